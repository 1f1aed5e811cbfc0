// The publisher of a build without a frame channel: it never connects.
#include <string>

#include "output/frame_publisher.h"

namespace lumora {

struct FramePublisher {
    std::string status = "not connected yet";
};

FramePublisher* publisher_create(uint32_t, uint32_t) { return new FramePublisher(); }
bool publisher_consumer_size(const FramePublisher*, uint32_t*, uint32_t*) { return false; }
bool publisher_publish(FramePublisher*, const uint8_t*, uint32_t, uint32_t, uint64_t) { return false; }
const char* publisher_status_text(const FramePublisher* publisher) {
    return publisher == nullptr ? "" : publisher->status.c_str();
}
void publisher_destroy(FramePublisher* publisher) { delete publisher; }

}  // namespace lumora
