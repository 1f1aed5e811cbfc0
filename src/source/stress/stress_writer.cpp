// Stress test writer: publishes checksummed 1280x720 frames into the section named by argv[1] as fast as
// it can, until it is killed. Waits for a reader to create the section first.
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "frame_section.h"
#include "stress_frame.h"

int main(int argc, char** argv) {
    using namespace lumora;
    if (argc != 2) return 100;
    constexpr uint32_t W = 1280, H = 720;
    std::unique_ptr<FrameSection> section;
    for (int i = 0; i < 500 && section == nullptr; ++i) {
        SectionFailure failure;
        section = FrameSection::open_existing(argv[1], &failure);
        if (section == nullptr || !channel_header_valid(section->view())) {
            section.reset();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    if (section == nullptr) return 101;
    std::vector<uint8_t> frame(nv12_frame_bytes(W, H));
    for (uint64_t seed = 1;; ++seed) {
        stress::fill_frame(frame.data(), frame.size(), seed);
        if (channel_write_frame(section->view(), frame.data(), W, H, seed, channel_tick_ms()) != ChannelWrite::ready) {
            return 102;
        }
    }
}
