// Stress test writer: publishes checksummed frames into the section named by argv[1] until it is killed.
// Waits for a reader to create the section first.
//   lumora_stress_writer NAME          1280x720 frames as fast as it can; exits 102 when a frame is refused
//   lumora_stress_writer NAME follow   frames of the size the header asks for, one every 5 ms, following
//                                      every size change (as the engine's publisher does)
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "frame_section.h"
#include "stress_frame.h"

int main(int argc, char** argv) {
    using namespace lumora;
    if (argc != 2 && !(argc == 3 && std::strcmp(argv[2], "follow") == 0)) return 100;
    const bool follow = argc == 3;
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
    uint32_t width = 1280, height = 720;
    std::vector<uint8_t> frame;
    for (uint64_t seed = 1;; ++seed) {
        if (follow) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (!channel_consumer_size(section->view(), &width, &height)) continue;
        }
        frame.resize(nv12_frame_bytes(width, height));
        stress::fill_frame(frame.data(), frame.size(), seed);
        const ChannelWrite written =
            channel_write_frame(section->view(), frame.data(), width, height, seed, channel_tick_ms());
        if (written != ChannelWrite::ready && !follow) return 102;
    }
}
