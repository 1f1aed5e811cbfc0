// Frame channel benchmark: what one 1920x1080 frame costs on each side of the channel.
//
//   publish        publisher_publish: RGBA -> NV12 straight into the slot
//   convert        our exact RGBA -> NV12 conversion alone
//   libyuv         libyuv's ABGRToNV12 alone (RGBA bytes in; close to, but not exactly, our formula)
//   plain copy     memcpy of one NV12 frame between private buffers
//   slot copy      a reader taking a new frame out of the section (ChannelReader::read)
//
// Targets: publish <= 1.3 x libyuv; slot copy <= 1.2 x plain copy. Medians of many runs, interleaved
// in rounds, so that the machine's background load hits every row alike.
#include <libyuv/convert_from_argb.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "frame_channel.h"
#include "frame_section.h"
#include "output/frame_publisher.h"
#include "output/frame_publisher_testing.h"
#include "output/rgba_to_nv12.h"

namespace {

using Clock = std::chrono::steady_clock;

double time_ms(const std::function<void()>& body) {
    const auto start = Clock::now();
    body();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    using namespace lumora;
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
    constexpr int PER_ROUND = 20;
    constexpr uint32_t W = 1920, H = 1080;
    const size_t nv12_bytes = nv12_frame_bytes(W, H);

    std::vector<uint8_t> rgba(size_t{W} * H * 4);
    std::mt19937 random(7);
    for (uint8_t& b : rgba) b = static_cast<uint8_t>(random());
    std::vector<uint8_t> ours(nv12_bytes), theirs(nv12_bytes), copy_source(nv12_bytes, 1), copy_target(nv12_bytes);

    const std::string name = "/lumora-bench-" + std::to_string(::getpid());
    remove_frame_section_for_testing(name);
    bool created = false;
    SectionFailure failure;
    auto camera = FrameSection::create_or_open(name, &created, &failure);
    if (camera == nullptr) {
        std::fprintf(stderr, "cannot create the section (%s %lu)\n", failure.step, failure.code);
        return 1;
    }
    channel_init_header(camera->view(), created, W, H);
    FramePublisher* publisher = publisher_create_for_testing(W, H, name, channel_tick_ms);
    if (!publisher_publish(publisher, rgba.data(), W, H, 0)) {
        std::fprintf(stderr, "publisher did not connect: %s\n", publisher_status_text(publisher));
        return 1;
    }
    ChannelReader reader;
    FrameChannelHeader* header = camera->view().header();

    // Exactness of libyuv against the formula, for the record.
    rgba_to_nv12(rgba.data(), W, H, ours.data());
    libyuv::ABGRToNV12(rgba.data(), static_cast<int>(W * 4), theirs.data(), static_cast<int>(W),
                       theirs.data() + size_t{W} * H, static_cast<int>(W), static_cast<int>(W), static_cast<int>(H));
    size_t y_differ = 0, uv_differ = 0;
    for (size_t i = 0; i < nv12_bytes; ++i) (i < size_t{W} * H ? y_differ : uv_differ) += ours[i] != theirs[i];

    std::vector<double> publish, convert, yuv, plain, slot;
    for (int round = 0; round < rounds; ++round) {
        for (int i = 0; i < PER_ROUND; ++i) {
            publish.push_back(time_ms([&] { publisher_publish(publisher, rgba.data(), W, H, i); }));
            convert.push_back(time_ms([&] { rgba_to_nv12(rgba.data(), W, H, ours.data()); }));
            yuv.push_back(time_ms([&] {
                libyuv::ABGRToNV12(rgba.data(), static_cast<int>(W * 4), theirs.data(), static_cast<int>(W),
                                   theirs.data() + size_t{W} * H, static_cast<int>(W), static_cast<int>(W),
                                   static_cast<int>(H));
            }));
            plain.push_back(time_ms([&] { std::memcpy(copy_target.data(), copy_source.data(), nv12_bytes); }));
            // A new sequence number makes the reader copy the slot again.
            header->sequence += 1;
            header->publish_tick = channel_tick_ms();
            slot.push_back(time_ms([&] { reader.read(camera->view(), W, H, channel_tick_ms()); }));
        }
    }
    publisher_destroy(publisher);
    camera.reset();
    remove_frame_section_for_testing(name);

    const double m_publish = median(publish), m_convert = median(convert), m_yuv = median(yuv);
    const double m_plain = median(plain), m_slot = median(slot);
    std::printf("frame channel, 1920x1080, medians of %zu runs\n", publish.size());
    std::printf("  publisher_publish      %7.3f ms   %.2f x libyuv (target <= 1.3)\n", m_publish, m_publish / m_yuv);
    std::printf("  rgba_to_nv12 alone     %7.3f ms   %.2f x libyuv\n", m_convert, m_convert / m_yuv);
    std::printf("  libyuv ABGRToNV12      %7.3f ms   (Y bytes differing from the formula: %zu, U/V: %zu of %zu)\n",
                m_yuv, y_differ, uv_differ, nv12_bytes - size_t{W} * H);
    std::printf("  plain NV12 copy        %7.3f ms\n", m_plain);
    std::printf("  reader slot copy       %7.3f ms   %.2f x plain copy (target <= 1.2)\n", m_slot, m_slot / m_plain);
    return 0;
}
