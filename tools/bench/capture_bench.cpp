// capture_bench - what the camera reader costs per 1280 x 720 frame, beside the libraries' own calls.
//
// For YUYV and MJPG frames it times, in the same run and interleaved round by round:
//   reference  the conversion alone, called directly on the frame bytes: libyuv's YUY2ToARGB followed by
//              ARGBToABGR (libyuv has no direct YUY2 to R,G,B,A call), and libjpeg-turbo's
//              tjDecompress2 to RGBA;
//   reader     capture_read on a fake V4L2 camera delivering the same bytes (dequeue, check, convert,
//              queue again), the path the engine takes.
// It prints the median milliseconds per frame over the rounds and the ratio reader / reference; the
// reader's target is at most 1.10.
//
//   capture_bench [rounds] [frames per round]
#include <linux/videodev2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include <libyuv/convert_argb.h>
#include <libyuv/convert_from_argb.h>
#include <turbojpeg.h>

#include "capture/capture.h"
#include "capture/v4l2/fake_frames.h"
#include "capture/v4l2/fake_v4l2.h"
#include "capture/v4l2/v4l2_interface.h"

namespace {

constexpr uint32_t WIDTH = 1280;
constexpr uint32_t HEIGHT = 720;

// A webcam-like picture: smooth gradients with a little texture, so JPEG sizes are realistic.
std::vector<uint8_t> camera_like_picture() {
    std::vector<uint8_t> rgba(size_t{WIDTH} * HEIGHT * 4);
    for (uint32_t y = 0; y < HEIGHT; ++y) {
        for (uint32_t x = 0; x < WIDTH; ++x) {
            uint8_t* pixel = &rgba[(size_t{y} * WIDTH + x) * 4];
            const int texture = static_cast<int>((x * 2654435761u ^ y * 40503u) >> 28);
            pixel[0] = static_cast<uint8_t>(40 + x * 150 / WIDTH + texture);
            pixel[1] = static_cast<uint8_t>(60 + y * 120 / HEIGHT + texture);
            pixel[2] = static_cast<uint8_t>(90 + (x + y) * 80 / (WIDTH + HEIGHT));
            pixel[3] = 255;
        }
    }
    return rgba;
}

std::vector<uint8_t> jpeg_422(const std::vector<uint8_t>& rgba) {
    tjhandle encoder = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    tjCompress2(encoder, rgba.data(), WIDTH, WIDTH * 4, HEIGHT, TJPF_RGBA, &jpeg, &size, TJSAMP_422, 85, 0);
    std::vector<uint8_t> out(jpeg, jpeg + size);
    tjFree(jpeg);
    tjDestroy(encoder);
    return out;
}

double milliseconds_per_frame(int frames, const std::function<void()>& one_frame) {
    const auto began = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) one_frame();
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - began;
    return took.count() / frames;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void compare(const char* name, uint32_t fourcc, const std::vector<uint8_t>& bytes,
             const std::function<void(std::vector<uint8_t>&)>& reference, int rounds, int frames) {
    lumora::testing::FakeV4l2 fake;
    lumora::testing::FakeCamera camera;
    camera.formats = {{fourcc, {{WIDTH, HEIGHT, {{1, 30}}}}}};
    camera.frames = {bytes};
    fake.add_camera(camera);
    lumora::v4l2_use_for_testing(&fake);
    lumora::CaptureSource* source = lumora::capture_open(L"/dev/video0", WIDTH, HEIGHT, nullptr);
    if (source == nullptr) {
        std::printf("%s: the fake camera did not open\n", name);
        std::exit(1);
    }
    std::vector<uint8_t> frame;
    std::vector<uint8_t> direct(size_t{WIDTH} * HEIGHT * 4);
    // Warm both paths (first JPEG decoder, buffer faults).
    for (int i = 0; i < 8; ++i) {
        reference(direct);
        lumora::capture_read(source, frame, nullptr);
    }
    std::vector<double> reference_ms;
    std::vector<double> reader_ms;
    for (int round = 0; round < rounds; ++round) {
        reference_ms.push_back(milliseconds_per_frame(frames, [&] { reference(direct); }));
        reader_ms.push_back(milliseconds_per_frame(frames, [&] {
            if (!lumora::capture_read(source, frame, nullptr)) std::exit(1);
        }));
    }
    lumora::capture_close(source);
    lumora::v4l2_use_for_testing(nullptr);
    if (frame != direct) std::printf("%s: warning: the reader's frame differs from the reference's\n", name);
    const double reference_median = median(reference_ms);
    const double reader_median = median(reader_ms);
    std::printf("%-14s reference %.3f ms/frame   reader %.3f ms/frame   ratio %.3f   (%s)\n", name,
                reference_median, reader_median, reader_median / reference_median,
                reader_median / reference_median <= 1.10 ? "within 1.10" : "OVER 1.10");
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 9;
    const int frames = argc > 2 ? std::atoi(argv[2]) : 40;
    const std::vector<uint8_t> picture = camera_like_picture();
    std::printf("capture_bench: %ux%u, %d rounds of %d frames, medians\n", WIDTH, HEIGHT, rounds, frames);

    const std::vector<uint8_t> yuyv = lumora::testing::encode_frame(V4L2_PIX_FMT_YUYV, picture, WIDTH, HEIGHT);
    compare("YUYV -> RGBA", V4L2_PIX_FMT_YUYV, yuyv, [&](std::vector<uint8_t>& out) {
        libyuv::YUY2ToARGB(yuyv.data(), WIDTH * 2, out.data(), WIDTH * 4, WIDTH, HEIGHT);
        libyuv::ARGBToABGR(out.data(), WIDTH * 4, out.data(), WIDTH * 4, WIDTH, HEIGHT);
    }, rounds, frames);

    // Context: libyuv's one call without the channel swap, the least any YUYV path can cost.
    std::vector<uint8_t> argb(size_t{WIDTH} * HEIGHT * 4);
    std::vector<double> single;
    for (int round = 0; round < rounds; ++round) {
        single.push_back(milliseconds_per_frame(frames, [&] {
            libyuv::YUY2ToARGB(yuyv.data(), WIDTH * 2, argb.data(), WIDTH * 4, WIDTH, HEIGHT);
        }));
    }
    std::printf("%-14s YUY2ToARGB alone (B,G,R,A order, context) %.3f ms/frame\n", "YUYV", median(single));

    const std::vector<uint8_t> mjpg = jpeg_422(picture);
    tjhandle decoder = tjInitDecompress();
    compare("MJPG -> RGBA", V4L2_PIX_FMT_MJPEG, mjpg, [&](std::vector<uint8_t>& out) {
        tjDecompress2(decoder, mjpg.data(), mjpg.size(), out.data(), WIDTH, WIDTH * 4, HEIGHT, TJPF_RGBA, 0);
    }, rounds, frames);
    tjDestroy(decoder);
    std::printf("MJPG frame: %zu bytes\n", mjpg.size());
    return 0;
}
