// The publisher and readers in one process, on threads, so that ThreadSanitizer watches the protocol's
// header accesses: one publisher thread writing uniform grey frames as fast as it can, two reader
// threads copying them; every accepted frame must be one whole grey frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "frame_channel.h"
#include "frame_section.h"
#include "output/frame_publisher.h"
#include "output/frame_publisher_testing.h"
#include "testing/test_process.h"

namespace lumora {
namespace {

constexpr uint32_t W = 320, H = 240;

// Whole when every Y byte is the same and the chroma is neutral.
bool grey_and_whole(const uint8_t* frame) {
    for (size_t i = 1; i < size_t{W} * H; ++i) {
        if (frame[i] != frame[0]) return false;
    }
    for (size_t i = size_t{W} * H; i < nv12_frame_bytes(W, H); ++i) {
        if (frame[i] != 128) return false;
    }
    return true;
}

TEST(FramePublisherThreads, ReadersOnOtherThreadsOnlyAcceptWholeFrames) {
    const std::string name = testing::test_section_name("publisher-threads");
    remove_frame_section_for_testing(name);
    bool created = false;
    SectionFailure failure;
    auto camera = FrameSection::create_or_open(name, &created, &failure);
    ASSERT_NE(camera, nullptr);
    channel_init_header(camera->view(), created, W, H);

    std::atomic<bool> done{false};
    std::atomic<unsigned> published{0};
    std::thread writer([&] {
        FramePublisher* publisher = publisher_create_for_testing(W, H, name, channel_tick_ms);
        std::vector<uint8_t> rgba(size_t{W} * H * 4);
        for (unsigned k = 0; !done; ++k) {
            std::fill(rgba.begin(), rgba.end(), static_cast<uint8_t>(k % 256));
            for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
            if (publisher_publish(publisher, rgba.data(), W, H, k)) ++published;
        }
        publisher_destroy(publisher);
    });
    std::atomic<unsigned> accepted{0}, broken{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r) {
        readers.emplace_back([&] {
            ChannelReader reader;
            uint32_t last = 0;
            while (!done) {
                const ChannelReadResult result = reader.read(camera->view(), W, H, channel_tick_ms());
                if (result.frame != ChannelFrame::producer) continue;
                ++accepted;
                if (!grey_and_whole(result.data) || static_cast<int32_t>(result.sequence - last) <= 0) ++broken;
                last = result.sequence;
            }
        });
    }
    const auto until = channel_tick_ms() + 1500;
    while (channel_tick_ms() < until && (published < 200 || accepted < 100)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    done = true;
    writer.join();
    for (std::thread& t : readers) t.join();
    camera.reset();
    remove_frame_section_for_testing(name);

    EXPECT_GT(published.load(), 20u);
    EXPECT_GT(accepted.load(), 10u);
    EXPECT_EQ(broken.load(), 0u);
}

}  // namespace
}  // namespace lumora
