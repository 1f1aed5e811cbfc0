// gpu_bench - frame time of the smoothing pipeline (upload, render, read-back of the processed picture)
// at 1280 x 720 and 1920 x 1080, against OpenCV's guided filter (ximgproc, each colour channel guided by
// itself, the same radius, on the half-size picture) timed in the same run, in turns of ten frames.
// It prints the whole frame and the render alone (gpu_render, every pass) with their ratios to the
// reference. The two model inputs (drawn by the pipeline only for a free slot of a running mask worker,
// which this benchmark does not start; engine_bench times them as the stage "model inputs") are timed
// on the device itself: both in one sweep of the frame, and each in a pass of its own.
//
// Usage: gpu_bench [frames] [--pipeline-only] [--size WIDTHxHEIGHT]
//   frames           frames timed at each size (default 120, at least 10); medians are printed
//   --pipeline-only  skip the OpenCV reference (for instruction counts under callgrind)
//   --size           time only that output size
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <malloc.h>
#include <time.h>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/ximgproc.hpp>

#include "gpu/gpu_device.h"
#include "gpu/gpu_pipeline.h"
#include "gpu/pass_constants.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// CPU time of the whole process (all its threads), in milliseconds: unlike the wall clock it does not
// count the time other programs on the machine take.
double process_cpu_ms() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A picture with soft gradients, edges and fine noise, like a face in a room.
std::vector<uint8_t> test_picture(uint32_t width, uint32_t height) {
    std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4);
    std::mt19937 random(7);
    std::uniform_int_distribution<int> noise(-6, 6);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
            const int base = (x * 160 / width) + ((x / 97 + y / 83) % 2) * 60;
            p[0] = static_cast<uint8_t>(std::clamp(base + 40 + noise(random), 0, 255));
            p[1] = static_cast<uint8_t>(std::clamp(base + 10 + noise(random), 0, 255));
            p[2] = static_cast<uint8_t>(std::clamp(base + noise(random), 0, 255));
            p[3] = 255;
        }
    }
    return rgba;
}

// Processor ms (medians) of the two model inputs of a frame: in one sweep where the device has it, and
// as two passes, in turns.
void time_model_inputs(const std::vector<uint8_t>& picture, uint32_t width, uint32_t height, int frames) {
    std::unique_ptr<lumora::GpuDevice> device = lumora::make_gpu_device();
    if (!device) return;
    auto frame = device->create_texture(width, height, lumora::FORMAT_RGBA8_UNORM, lumora::TextureUse::picture, "frame");
    auto seg = device->create_texture(256, 256, lumora::FORMAT_RGBA8_UNORM, lumora::TextureUse::render_target, "seg");
    auto face = device->create_texture(640, 640, lumora::FORMAT_RGBA8_UNORM, lumora::TextureUse::render_target, "face");
    if (!frame || !seg || !face) return;
    device->upload(frame.get(), picture.data(), width * 4);
    const lumora::PassConstants stretched = lumora::make_pass_constants(lumora::RenderParams{}, width, height);
    lumora::PassConstants letterbox = stretched;
    lumora::set_letterbox(letterbox, width, height, 640);
    const lumora::GpuTexture* inputs[4] = {frame.get(), nullptr, nullptr, nullptr};
    std::vector<double> sweep_ms, passes_ms;
    bool swept = true;
    for (int i = -10; i < frames; ++i) {
        double start = process_cpu_ms();
        swept = device->draw_model_inputs(seg.get(), face.get(), frame.get(), stretched, letterbox);
        if (i >= 0) sweep_ms.push_back(process_cpu_ms() - start);
        start = process_cpu_ms();
        device->draw(seg.get(), lumora::PS_DOWNSCALE, inputs, stretched);
        device->draw(face.get(), lumora::PS_LETTERBOX, inputs, letterbox);
        if (i >= 0) passes_ms.push_back(process_cpu_ms() - start);
    }
    if (swept) {
        std::printf("%ux%u CPU:   model inputs in one sweep %.2f ms, as two passes %.2f ms\n", width, height,
                    median(sweep_ms), median(passes_ms));
    } else {
        std::printf("%ux%u CPU:   model inputs as two passes %.2f ms (no sweep of both here)\n", width, height,
                    median(passes_ms));
    }
}

}  // namespace

int main(int argc, char** argv) {
    int frames = 120;
    bool with_reference = true;
    std::vector<std::pair<uint32_t, uint32_t>> sizes = {{1280u, 720u}, {1920u, 1080u}};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        unsigned w = 0, h = 0;
        if (arg == "--pipeline-only") {
            with_reference = false;
        } else if (arg == "--size" && i + 1 < argc && std::sscanf(argv[i + 1], "%ux%u", &w, &h) == 2) {
            sizes = {{w, h}};
            ++i;
        } else if (std::atoi(arg.c_str()) > 0) {
            frames = std::max(std::atoi(arg.c_str()), 10);
        } else {
            std::fprintf(stderr, "usage: gpu_bench [frames] [--pipeline-only] [--size WIDTHxHEIGHT]\n");
            return 2;
        }
    }
    const int warm_up = 10;
    lumora::RenderParams params;  // the "Standard" look
    params.mask_flags = 0;
    const int radius = lumora::box_radii(params.radius).r1;

    // OpenCV's filter allocates its working pictures on every call. Left to the allocator's defaults,
    // whether those come back from the heap or from fresh pages of the system (zeroed, at tens of
    // milliseconds a frame here) depends on what else the process allocated before. The reference is
    // given its best case: large blocks stay in the heap and are reused.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 512 * 1024 * 1024);
    std::printf("frames %d (median), radius %d (half-size box radius %d)\n", frames, params.radius, radius);
    for (const auto& [width, height] : sizes) {
        const std::vector<uint8_t> frame = test_picture(width, height);
        std::vector<uint8_t> processed(frame.size());

        lumora::GpuPipeline* pipeline = lumora::gpu_create();
        if (!pipeline || !lumora::gpu_set_output_size(pipeline, width, height)) {
            std::fprintf(stderr, "no pipeline\n");
            return 1;
        }

        // The reference: OpenCV's guided filter of each channel by itself on the half-size picture.
        cv::Mat rgba(static_cast<int>(height), static_cast<int>(width), CV_8UC4, const_cast<uint8_t*>(frame.data()));
        cv::Mat half, half_float;
        cv::resize(rgba, half, cv::Size(static_cast<int>(width / 2), static_cast<int>(height / 2)), 0, 0, cv::INTER_AREA);
        half.convertTo(half_float, CV_32FC4, 1.0 / 255.0);
        std::vector<cv::Mat> channels;
        cv::split(half_float, channels);
        cv::Mat filtered;
        const double eps = lumora::FILTER_REGULARISATION * lumora::FILTER_REGULARISATION;

        // In turns of BLOCK frames, ours then the reference, so that both meet the same machine (other
        // programs on a shared machine come and go over seconds) while each library's threads settle into
        // their own rhythm within a turn.
        const int BLOCK = 10;
        std::vector<double> ours_ms, ours_cpu_ms, render_ms, opencv_ms, opencv_cpu_ms;
        for (int done = -warm_up; done < frames; done += BLOCK) {
            for (int i = 0; i < BLOCK; ++i) {
                const auto start = Clock::now();
                const double cpu_start = process_cpu_ms();
                lumora::gpu_upload_frame(pipeline, frame.data(), width, height);
                const auto render_start = Clock::now();
                lumora::gpu_render(pipeline, params);
                const double render = ms_since(render_start);
                if (!lumora::gpu_read_processed(pipeline, processed.data(), width, height)) return 1;
                if (done >= 0) {
                    ours_ms.push_back(ms_since(start));
                    ours_cpu_ms.push_back(process_cpu_ms() - cpu_start);
                    render_ms.push_back(render);
                }
            }
            if (!with_reference) continue;
            for (int i = 0; i < BLOCK; ++i) {
                const auto start = Clock::now();
                const double cpu_start = process_cpu_ms();
                for (int c = 0; c < 3; ++c) cv::ximgproc::guidedFilter(channels[c], channels[c], filtered, radius, eps);
                if (done >= 0) {
                    opencv_ms.push_back(ms_since(start));
                    opencv_cpu_ms.push_back(process_cpu_ms() - cpu_start);
                }
            }
        }
        lumora::gpu_destroy(pipeline);

        const double ours = median(ours_ms);
        const double ours_cpu = median(ours_cpu_ms);
        const double render = median(render_ms);
        if (!with_reference) {
            std::printf("%ux%u wall:  upload+render+read-back %.2f ms (render alone %.2f ms)\n", width, height, ours,
                        render);
            std::printf("%ux%u CPU:   upload+render+read-back %.2f ms\n", width, height, ours_cpu);
            time_model_inputs(frame, width, height, frames);
            continue;
        }
        const double reference = median(opencv_ms);
        const double reference_cpu = median(opencv_cpu_ms);
        std::printf("%ux%u wall:  upload+render+read-back %.2f ms, render alone %.2f ms; OpenCV guided filter %.2f ms; "
                    "OpenCV / ours = %.2fx (render alone %.2fx)\n",
                    width, height, ours, render, reference, reference / ours, reference / render);
        std::printf("%ux%u CPU:   upload+render+read-back %.2f ms; OpenCV guided filter %.2f ms; OpenCV / ours = %.2fx\n",
                    width, height, ours_cpu, reference_cpu, reference_cpu / ours_cpu);
        time_model_inputs(frame, width, height, frames);
    }
    std::printf("OpenCV threads: %d\n", cv::getNumThreads());
    return 0;
}
