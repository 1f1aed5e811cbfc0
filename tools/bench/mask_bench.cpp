// mask_bench - what the mask thread costs on this machine.
//
//   1. One face detection at 640 x 640 and one segmentation run, with the engine's sessions.
//   2. The same two runs with other intra-op thread settings (1 thread; 2 threads without spinning;
//      2 threads spinning), idle and while a busy thread stands in for the frame loop on the other core.
//   3. build_mask with its cadences over a run of frames: the median of all builds and of each kind
//      (both models, one model, neither), against the 33.3 ms frame interval of a 30 fps camera.
//   4. The mask thread's own work on a webcam's frame (the astronaut's head and shoulders at 16:9, as
//      1280 x 720 and 1920 x 1080 frames), with the landmark network: the thread's processor time per
//      build outside the calls that run the three networks (which also copy or decode their outputs),
//      by kind of build, and a hash of every mask built (the
//      networks are deterministic on one machine, so a change that must leave the mask alone keeps it).
//
// Usage: mask_bench [runs] [--seg MODEL.onnx] [--quick | --own]
//        (default 40 runs per figure; medians are printed; --quick stops after the first block, --own
//        runs the fourth alone)
#include <onnxruntime_c_api.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <time.h>

#include "mask/face_detection.h"
#include "mask/mask_build.h"
#include "mask/mask_models.h"
#include "mask/mask_worker.h"
#include "mask/testing/test_pictures.h"

using namespace lumora;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes its own copy, so sorting leaves the caller's samples in order. With an even count it picks
// the upper of the two middle values: 40 samples give index 20, the 21st smallest. An empty list
// gives 0.0, which the printed figures rely on.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

template <typename F>
double median_of(int runs, F&& run) {
    std::vector<double> times;
    // The first call pays for one-time work such as allocations and cold caches, so it runs before
    // the clock starts and is not among the `runs` samples.
    run();  // warm-up
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        run();
        times.push_back(ms_since(start));
    }
    return median(times);
}

// A thread that keeps one core busy, as the frame loop does during a run.
class BusyCore {
public:
    BusyCore() : thread_([this] {
        // The volatile variable makes each pass a real load and store, so the compiler cannot drop
        // the arithmetic and the core stays occupied.
        volatile double x = 1.0;
        while (!stop_.load(std::memory_order_relaxed)) x = x * 1.0000001 + 1e-9;
    }) {}
    ~BusyCore() {
        // The flag has to be set before the join, or the join would wait on a loop that never
        // ends. Joining is needed because destroying a joinable std::thread terminates the
        // program.
        stop_.store(true);
        thread_.join();
    }

private:
    // Declared before thread_ because members are initialised in declaration order: the new thread
    // reads the flag at once, so it must already hold false.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};


// A session with explicit thread settings, for the comparison only.
OrtSession* make_session(OrtEnv* env, const std::string& path, int threads, bool spinning) {
    const OrtApi* ort = ort_api();
    OrtSessionOptions* options = nullptr;
    // Option errors are printed and released, and setup goes on. ONNX Runtime returns a null
    // status for success, and a non-null one belongs to the caller.
    auto check = [ort](OrtStatus* status) {
        if (!status) return;
        std::fprintf(stderr, "options: %s\n", ort->GetErrorMessage(status));
        ort->ReleaseStatus(status);
    };
    check(ort->CreateSessionOptions(&options));
    check(ort->SetIntraOpNumThreads(options, threads));
    // With spinning on, idle intra-op workers poll for the next piece of work before they sleep:
    // quicker hand-over, at the price of processor time the frame loop could use.
    check(ort->AddSessionConfigEntry(options, "session.intra_op.allow_spinning", spinning ? "1" : "0"));
    OrtSession* session = nullptr;
    if (OrtStatus* status = ort->CreateSession(env, path.c_str(), options, &session)) {
        std::fprintf(stderr, "session: %s\n", ort->GetErrorMessage(status));
        ort->ReleaseStatus(status);
    }
    // The session keeps the settings it was created with, so the options can go right away. The
    // session itself belongs to the caller, and it is null if creation failed.
    ort->ReleaseSessionOptions(options);
    return session;
}

// The calling thread's processor time. The sessions run on the calling thread (one intra-op thread), so
// a network's run shows in it too.
double thread_cpu_ms() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The astronaut's head and shoulders as a 16:9 webcam frame: the photograph's top band of that shape.
// The model inputs are sampled from the band directly; the build is told the frame's own size.
testing::Picture webcam_band(const testing::Picture& photo) {
    testing::Picture band;
    band.width = photo.width;
    band.height = std::min(photo.height, photo.width * 9 / 16);
    band.rgba.assign(photo.rgba.begin(), photo.rgba.begin() + static_cast<std::ptrdiff_t>(band.width) * band.height * 4);
    return band;
}

// Builds on one webcam frame of frame_w x frame_h with the product's runs, each network run's processor
// time counted apart. Twelve builds make one cycle of the cadences (segmentation 1 in 4, detection 1 in
// 3, the landmark network on every second detection); the first cycle warms up.
void own_work(const std::string& seg_path, const std::string& face_path, const std::string& landmark_path,
              const testing::Picture& band, uint32_t frame_w, uint32_t frame_h, int cycles) {
    constexpr int CYCLE = 12;
    MaskModels models;
    if (!mask_models_open(&models, seg_path.c_str(), face_path.c_str(), 0)) {
        std::fprintf(stderr, "mask_bench: the models could not be opened\n");
        return;
    }
    const bool landmarks = mask_models_open_landmarks(&models, landmark_path.c_str());
    const testing::Picture seg_input = testing::segmentation_input_of(band);
    const testing::Picture face_input = testing::face_input_of(band);
    const float s = std::min(640.0f / static_cast<float>(frame_w), 640.0f / static_cast<float>(frame_h));

    const MaskModelRuns product = session_runs();
    double network_ms = 0.0;
    int landmark_runs = 0;
    auto timed = [&network_ms](auto&& run) {
        const double start = thread_cpu_ms();
        const bool ok = run();
        network_ms += thread_cpu_ms() - start;
        return ok;
    };
    MaskModelRuns runs;
    runs.segment = [&](MaskModels* m) { return timed([&] { return product.segment(m); }); };
    runs.detect = [&](MaskModels* m, const float* input, std::vector<FaceDetection>* faces, float scale,
                      FaceInputSize size) { return timed([&] { return product.detect(m, input, faces, scale, size); }); };
    runs.landmarks = [&](MaskModels* m, float* output, float* logit) {
        ++landmark_runs;
        return timed([&] { return product.landmarks(m, output, logit); });
    };

    std::vector<uint8_t> mask(MASK_PIXELS);
    uint64_t hash = 1469598103934665603ull;  // FNV-1a over every mask
    // Own time by kind of build: [segmentation][detection][landmark network].
    double kind_ms[2][2][2] = {};
    int kind_count[2][2][2] = {};
    std::vector<double> cycle_own, cycle_network;
    double own_sum = 0.0, network_sum = 0.0;
    for (int build = 0; build < CYCLE * (cycles + 1); ++build) {
        const MaskBuildNeeds needs = mask_build_needs(models);
        network_ms = 0.0;
        landmark_runs = 0;
        const double start = thread_cpu_ms();
        if (!build_mask_with(runs, &models, seg_input.rgba.data(), face_input.rgba.data(), s, frame_w, frame_h,
                             mask.data())) {
            std::fprintf(stderr, "mask_bench: build %d failed\n", build + 1);
            break;
        }
        const double own = thread_cpu_ms() - start - network_ms;
        for (const uint8_t byte : mask) hash = (hash ^ byte) * 1099511628211ull;
        if (build < CYCLE) continue;
        kind_ms[needs.segmentation][needs.detection][landmark_runs > 0] += own;
        kind_count[needs.segmentation][needs.detection][landmark_runs > 0] += 1;
        own_sum += own;
        network_sum += network_ms;
        if ((build + 1) % CYCLE == 0) {
            cycle_own.push_back(own_sum / CYCLE);
            cycle_network.push_back(network_sum / CYCLE);
            own_sum = network_sum = 0.0;
        }
    }
    std::printf("  %u x %u%s: own work %.3f ms a build (median of %zu cycles of %d; least %.3f), the networks "
                "%.3f ms; mask hash %016llx\n",
                frame_w, frame_h, landmarks ? "" : " (no landmark network)", median(cycle_own), cycle_own.size(),
                CYCLE, cycle_own.empty() ? 0.0 : *std::min_element(cycle_own.begin(), cycle_own.end()),
                median(cycle_network), static_cast<unsigned long long>(hash));
    for (int seg = 1; seg >= 0; --seg) {
        for (int det = 1; det >= 0; --det) {
            for (int mesh = 1; mesh >= 0; --mesh) {
                const int n = kind_count[seg][det][mesh];
                if (n == 0) continue;
                std::printf("    %-13s %-10s %-10s %7.3f ms  (mean of %d)\n", seg ? "segmentation" : "-",
                            det ? "detection" : "-", mesh ? "landmarks" : "-", kind_ms[seg][det][mesh] / n, n);
            }
        }
    }
    mask_models_close(&models);
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 40;
    bool quick = false;
    bool own_only = false;
    const std::string models_dir = LUMORA_MODELS_DIR;
    std::string seg_path = models_dir + "/selfie_multiclass_256x256.onnx";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--seg" && i + 1 < argc) {
            seg_path = argv[++i];
        } else if (arg == "--quick") {
            quick = true;
        } else if (arg == "--own") {
            own_only = true;
        } else {
            runs = std::max(1, std::atoi(argv[i]));
        }
    }
    const std::string face_path = models_dir + "/face_detection_yunet_2023mar.onnx";

    const testing::Picture photo = testing::load_test_picture("astronaut.png");
    if (photo.rgba.empty()) {
        std::fprintf(stderr, "mask_bench: the astronaut photograph is missing (run scripts/setup)\n");
        return 1;
    }
    const testing::Picture seg_input = testing::segmentation_input_of(photo);
    const testing::Picture face_input = testing::face_input_of(photo);
    const float s = testing::letterbox_scale_of(photo);

    const std::string landmark_path = models_dir + "/" + LANDMARK_MODEL_FILE;
    auto own_block = [&] {
        const int cycles = std::max(runs / 4, 10);
        std::printf("the mask thread's own work (outside the networks' runs), webcam frame, thread processor time:\n");
        const testing::Picture band = webcam_band(photo);
        own_work(seg_path, face_path, landmark_path, band, 1280, 720, cycles);
        own_work(seg_path, face_path, landmark_path, band, 1920, 1080, cycles);
    };
    if (own_only) {
        own_block();
        return 0;
    }

    MaskModels models;
    if (!mask_models_open(&models, seg_path.c_str(), face_path.c_str(), 0)) {
        std::fprintf(stderr, "mask_bench: the models could not be opened\n");
        return 1;
    }
    prepare_face_input_again(face_input.rgba.data(), models.face_input.data(), &models.face_input_zero_rows);
    prepare_segmentation_input(seg_input.rgba.data(), models.segmentation_input.data());

    std::vector<FaceDetection> faces;
    const double detect_ms = median_of(runs, [&] { detect_faces(&models, models.face_input.data(), &faces, 1 / s); });
    // The letterbox content of a 16:9 frame, as the engine runs it: 640 x 384 (the astronaut's top rows).
    const FaceInputSize wide = face_input_size(1280, 720);
    std::vector<uint8_t> zero_rows;
    std::vector<float> wide_input(FACE_INPUT_FLOATS);
    prepare_face_input_again(face_input.rgba.data(), wide_input.data(), &zero_rows, wide);
    std::vector<FaceDetection> wide_faces;
    const double wide_ms =
        median_of(runs, [&] { detect_faces(&models, wide_input.data(), &wide_faces, 1 / s, wide); });
    const double segment_ms = median_of(runs, [&] { run_segmentation(&models); });
    std::printf("engine sessions (1 intra-op thread, no spinning), median of %d runs:\n", runs);
    std::printf("  face detection 640x640   %7.2f ms  (%zu face)\n", detect_ms, faces.size());
    std::printf("  face detection %dx%d   %7.2f ms  (%.2fx the whole square; the content of a 16:9 frame)\n",
                wide.width, wide.height, wide_ms, wide_ms / detect_ms);
    std::printf("  segmentation 256x256     %7.2f ms  (%.2fx face detection; budget 10 ms: %.2fx)\n", segment_ms,
                segment_ms / detect_ms, segment_ms / 10.0);
    std::printf("  frame interval at 30 fps %7.2f ms\n\n", 1000.0 / 30.0);
    if (quick) {
        mask_models_close(&models);
        return 0;
    }

    // Thread settings, the reference being the engine's 1 thread.
    std::printf("intra-op thread settings, face detection / segmentation medians (ratio to 1 thread):\n");
    const OrtApi* ort = ort_api();
    const struct {
        const char* name;
        int threads;
        bool spinning;
    } settings[] = {{"1 thread", 1, false}, {"2 threads, no spinning", 2, false}, {"2 threads, spinning", 2, true}};
    for (int loaded = 0; loaded < 2; ++loaded) {
        double reference[2] = {0, 0};
        for (const auto& setting : settings) {
            OrtSession* face = make_session(models.environment, face_path, setting.threads, setting.spinning);
            OrtSession* seg = make_session(models.environment, seg_path, setting.threads, setting.spinning);
            MaskModels trial = {};
            trial.memory_info = models.memory_info;
            trial.run_options = models.run_options;
            trial.face_session = face;
            trial.segmentation_session = seg;
            trial.segmentation_input = models.segmentation_input;
            double times[2];
            {
                std::unique_ptr<BusyCore> busy;
                if (loaded) busy = std::make_unique<BusyCore>();
                times[0] = median_of(runs, [&] { detect_faces(&trial, models.face_input.data(), &faces, 1 / s); });
                times[1] = median_of(runs, [&] { run_segmentation(&trial); });
            }
            if (setting.threads == 1) {
                reference[0] = times[0];
                reference[1] = times[1];
            }
            std::printf("  %-6s %-24s %7.2f ms (%.2fx)  %7.2f ms (%.2fx)\n", loaded ? "loaded" : "idle", setting.name,
                        times[0], times[0] / reference[0], times[1], times[1] / reference[1]);
            ort->ReleaseSession(face);
            ort->ReleaseSession(seg);
            trial.memory_info = nullptr;
            trial.run_options = nullptr;
        }
    }

    // build_mask over a run, by kind of build.
    mask_models_close(&models);
    mask_models_open(&models, seg_path.c_str(), face_path.c_str(), 0);
    std::vector<uint8_t> mask(MASK_PIXELS);
    std::vector<double> all, both, one, neither;
    const int builds = std::max(runs, 24);
    for (int build = 1; build <= builds; ++build) {
        const bool seg = build == 1 || build % 4 == 2;
        const bool det = build == 1 || build % 3 == 0;
        const auto start = Clock::now();
        build_mask(&models, seg_input.rgba.data(), face_input.rgba.data(), s, photo.width, photo.height, mask.data());
        const double ms = ms_since(start);
        all.push_back(ms);
        (seg && det ? both : (seg || det) ? one : neither).push_back(ms);
    }
    std::printf("\nbuild_mask over %d builds (segmentation on 1 in 4, detection on 1 in 3):\n", builds);
    std::printf("  all builds       %7.2f ms  (%.2fx the 30 fps frame interval)\n", median(all),
                median(all) / (1000.0 / 30.0));
    std::printf("  both models      %7.2f ms  (%zu builds)\n", median(both), both.size());
    std::printf("  one model        %7.2f ms  (%zu builds)\n", median(one), one.size());
    std::printf("  neither model    %7.2f ms  (%zu builds)\n", median(neither), neither.size());
    mask_models_close(&models);

    std::printf("\n");
    own_block();
    return 0;
}
