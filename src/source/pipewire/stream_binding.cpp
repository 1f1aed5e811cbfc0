// The stream binding of lumo-source: the PipeWire host's calls on the media source's stream logic, with
// the source's trace lines for the requests that the host turns into calls.
#include "stream_binding.h"

#include <cstring>
#include <ctime>

#include "size_preference.h"
#include "stream_logic.h"
#include "trace.h"

namespace lumora {
namespace {

// Sample times on Linux: the monotonic clock in 100-ns units.
int64_t now_100ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 10000000 + now.tv_nsec / 100;
}

class LogicBinding : public StreamBinding, private StreamEvents {
public:
    bool prefer_1080p() override { return read_size_preference(); }

    void start(uint32_t width, uint32_t height) override {
        trace("--> Start (stream 0 selected, %ux%u)", width != 0 ? width : logic_.width(),
              height != 0 ? height : logic_.height());
        logic_.start_streaming(width, height);
    }

    void stop() override {
        trace("--> Stop");
        logic_.stop_streaming();
    }

    bool fill(uint8_t* nv12, size_t capacity, uint32_t* width, uint32_t* height) override {
        trace("STR RequestSample");
        if (logic_.begin_request().status != StreamStatus::ok) return false;
        const StreamResult made = logic_.make_sample(now_100ns(), [&](const SampleFrame& frame) -> long {
            if (frame.bytes > capacity) return -1;
            std::memcpy(nv12, frame.data, frame.bytes);
            *width = frame.width;
            *height = frame.height;
            return 0;
        });
        return made.status == StreamStatus::ok && made.host_code >= 0;
    }

    void shutdown() override {
        trace("--> Shutdown");
        logic_.shutdown();
    }

private:
    // PipeWire announces the stream's state itself; the stream logic's announcements need no answer.
    long stream_started() override { return 0; }
    long stream_stopped() override { return 0; }

    StreamLogic logic_{this};
};

}  // namespace

std::unique_ptr<StreamBinding> make_stream_binding() { return std::make_unique<LogicBinding>(); }

}  // namespace lumora
