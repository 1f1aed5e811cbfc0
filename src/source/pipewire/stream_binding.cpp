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

    bool prepare(bool pattern_due) override {
        SampleDue due = SampleDue::nothing;
        return logic_.prepare_sample(pattern_due, &due).status == StreamStatus::ok && due != SampleDue::nothing;
    }

    bool fill(uint8_t* nv12, size_t capacity, FilledFrame* filled) override {
        trace("STR RequestSample");
        SampleFrame frame;
        if (!logic_.send_prepared_sample(now_100ns(), nv12, capacity, &frame)) return false;
        filled->width = frame.width;
        filled->height = frame.height;
        const bool engine = frame.source != ChannelFrame::pattern;
        filled->sequence = engine ? frame.sequence : 0;
        filled->publish_tick = engine ? frame.publish_tick : 0;
        return true;
    }

    ChannelView channel_view() override { return logic_.channel_view(); }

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
