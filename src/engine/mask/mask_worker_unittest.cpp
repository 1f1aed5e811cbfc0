// The mask worker's queue, hand-over and stop, driven with test textures and a scripted build.
#include "mask/mask_worker.h"

#include <gtest/gtest.h>

#include "testing/engine_test_support.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "mask/mask_worker_testing.h"
#include "mask/testing/fake_texture.h"

namespace lumora {
namespace {

using namespace std::chrono_literals;
using testing::make_texture;

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// The device handed to the worker; the CPU device's bridge reads only the textures.
GpuDevice* const CPU_DEVICE = nullptr;

// A scripted build: records what it is given, can be held before a sequence, and publishes a mask
// whose every byte is the sequence number.
class ScriptedBuild {
public:
    struct Seen {
        uint64_t sequence;
        uint8_t seg_red, face_red;
        uint32_t width, height;
    };

    ScriptedBuild() {
        hooks_.build = [this](uint64_t sequence, const uint8_t* rgba256, const uint8_t* rgba640, uint32_t width,
                              uint32_t height, uint8_t* mask) {
            std::unique_lock<std::mutex> hold(lock_);
            seen_.push_back({sequence, rgba256[(256 * 256 - 1) * 4], rgba640[(640 * 640 - 1) * 4], width, height});
            changed_.notify_all();
            changed_.wait(hold, [&] { return sequence != hold_at_ || released_; });
            std::fill(mask, mask + 256 * 256, static_cast<uint8_t>(sequence));
            return true;
        };
        mask_worker_set_test_hooks(&hooks_);
    }
    ~ScriptedBuild() {
        release();
        mask_worker_stop();
        mask_worker_set_test_hooks(nullptr);
    }

    MaskWorkerTestHooks& hooks() { return hooks_; }
    void hold_at(uint64_t sequence) { hold_at_ = sequence; }
    void release() {
        std::lock_guard<std::mutex> hold(lock_);
        released_ = true;
        changed_.notify_all();
    }
    std::vector<Seen> seen() {
        std::lock_guard<std::mutex> hold(lock_);
        return seen_;
    }
    bool wait_for_builds(size_t count) {
        std::unique_lock<std::mutex> hold(lock_);
        return changed_.wait_for(hold, 10s, [&] { return seen_.size() >= count; });
    }

private:
    MaskWorkerTestHooks hooks_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Seen> seen_;  // guarded by lock_
    uint64_t hold_at_ = 0;    // set before start
    bool released_ = false;   // guarded by lock_
};

// The two inputs of one frame, told apart by their red byte.
struct FrameInputs {
    explicit FrameInputs(uint8_t red)
        : seg(make_texture(256, 256, red, 1, 2)), face(make_texture(640, 640, red, 3, 4)) {}
    bool submit(uint32_t width = 1280, uint32_t height = 720) {
        return mask_worker_submit(&seg, &face, width, height);
    }
    GpuTexture seg, face;
};

TEST(MaskWorker, FullQueueRefusesAFrameAndTakesFramesStrictlyInOrder) {
    ScriptedBuild build;
    build.hold_at(1);
    EXPECT_FALSE(mask_worker_slot_free()) << "no worker";
    ASSERT_TRUE(mask_worker_start(CPU_DEVICE, "seg.onnx", "face.onnx"));

    std::vector<FrameInputs> frames;
    for (uint8_t red = 10; red <= 60; red += 10) frames.emplace_back(red);
    EXPECT_TRUE(frames[0].submit());
    ASSERT_TRUE(build.wait_for_builds(1));  // the mask thread now holds slot 0
    EXPECT_TRUE(frames[1].submit());
    EXPECT_TRUE(frames[2].submit());
    EXPECT_TRUE(mask_worker_slot_free());
    EXPECT_TRUE(frames[3].submit());
    EXPECT_FALSE(mask_worker_slot_free()) << "the next slot is the one the mask thread holds";
    EXPECT_FALSE(frames[4].submit()) << "all four slots are busy";

    build.release();
    // Sequence 5 goes to slot 0 once the mask thread has handed it back.
    EXPECT_TRUE(wait_until([&] { return frames[5].submit(); }));
    ASSERT_TRUE(build.wait_for_builds(5));
    const auto seen = build.seen();
    ASSERT_EQ(seen.size(), 5u);
    const uint8_t reds[] = {10, 20, 30, 40, 60};  // the refused frame (50) is never analysed
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].sequence, i + 1);
        EXPECT_EQ(seen[i].seg_red, reds[i]);
        EXPECT_EQ(seen[i].face_red, reds[i]);
        EXPECT_EQ(seen[i].width, 1280u);
        EXPECT_EQ(seen[i].height, 720u);
    }
}

// The inputs a frame's build will not read are not copied: the worker says which ones the next frame
// needs once everything before it is built, and both while a build is still outstanding.
TEST(MaskWorker, CopiesOnlyTheInputsTheNextBuildReads) {
    ScriptedBuild build;
    build.hooks().needs = [](uint64_t sequence, bool* segmentation, bool* face) {
        *segmentation = sequence != 2;  // frame 2: detection only
        *face = sequence != 3;          // frame 3: segmentation only
    };
    build.hold_at(1);
    ASSERT_TRUE(mask_worker_start(CPU_DEVICE, "seg.onnx", "face.onnx"));
    const auto needed = [] {
        const MaskInputsNeeded inputs = mask_worker_inputs_needed();
        return std::pair{inputs.segmentation, inputs.face};
    };

    std::vector<FrameInputs> frames;
    for (uint8_t red = 10; red <= 50; red += 10) frames.emplace_back(red);
    EXPECT_EQ(needed(), std::pair(true, true));
    ASSERT_TRUE(frames[0].submit());
    ASSERT_TRUE(build.wait_for_builds(1));
    EXPECT_EQ(needed(), std::pair(true, true)) << "frame 1 is not built yet";
    build.release();
    ASSERT_TRUE(wait_until([&] { return needed() == std::pair(false, true); }));
    ASSERT_TRUE(frames[1].submit());
    ASSERT_TRUE(build.wait_for_builds(2));
    ASSERT_TRUE(wait_until([&] { return needed() == std::pair(true, false); }));
    ASSERT_TRUE(frames[2].submit());
    ASSERT_TRUE(build.wait_for_builds(3));
    ASSERT_TRUE(wait_until([&] { return needed() == std::pair(true, true); }));
    ASSERT_TRUE(frames[3].submit());
    ASSERT_TRUE(build.wait_for_builds(4));

    // Frames 2 and 3 went to slots that had held nothing yet: the input not copied is still empty there.
    const auto seen = build.seen();
    ASSERT_EQ(seen.size(), 4u);
    const int expected[4][2] = {{10, 10}, {0, 20}, {30, 0}, {40, 40}};
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].seg_red, expected[i][0]) << "frame " << i + 1;
        EXPECT_EQ(seen[i].face_red, expected[i][1]) << "frame " << i + 1;
    }
}

TEST(MaskWorker, TakeCopiesEachNewMaskOnceAndOnlyAtItsSize) {
    ScriptedBuild build;
    std::vector<uint8_t> mask(256 * 256, 0xAB);
    EXPECT_FALSE(mask_worker_take_mask(mask.data(), 256, 256)) << "no worker";
    ASSERT_TRUE(mask_worker_start(CPU_DEVICE, "seg.onnx", "face.onnx"));
    EXPECT_FALSE(mask_worker_take_mask(mask.data(), 256, 256)) << "no mask yet";

    FrameInputs frame(10);
    ASSERT_TRUE(frame.submit());
    ASSERT_TRUE(wait_until([&] { return mask_worker_take_mask(mask.data(), 256, 256); }));
    EXPECT_EQ(mask, std::vector<uint8_t>(256 * 256, 1));
    EXPECT_FALSE(mask_worker_take_mask(mask.data(), 256, 256)) << "the same mask again";

    ASSERT_TRUE(frame.submit());
    ASSERT_TRUE(build.wait_for_builds(2));
    std::vector<uint8_t> small(128 * 128, 0xAB);
    EXPECT_FALSE(mask_worker_take_mask(small.data(), 128, 128));
    EXPECT_EQ(small, std::vector<uint8_t>(128 * 128, 0xAB));
    ASSERT_TRUE(wait_until([&] { return mask_worker_take_mask(mask.data(), 256, 256); }));
    EXPECT_EQ(mask, std::vector<uint8_t>(256 * 256, 2));
}

TEST(MaskWorker, StopLogsHowManyFramesMasksLaggedBehindTheirFrames) {
    lumora::testing::StderrCapture log;
    {
        ScriptedBuild build;
        build.hold_at(2);
        ASSERT_TRUE(mask_worker_start(CPU_DEVICE, "seg.onnx", "face.onnx"));
        std::vector<uint8_t> mask(256 * 256);
        FrameInputs frame(10);
        ASSERT_TRUE(frame.submit());  // frame 1: built at once
        ASSERT_TRUE(frame.submit());  // frame 2: held in the build, so frame 1's mask is the newest
        ASSERT_TRUE(build.wait_for_builds(2));
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(frame.submit());  // frames 3 to 5 fill the queue
        EXPECT_FALSE(frame.submit());                              // frame 6 is refused, yet it is a frame
        // Frame 1's mask goes into the picture of frame 6: five frames late.
        ASSERT_TRUE(mask_worker_take_mask(mask.data(), 256, 256));
        EXPECT_EQ(mask, std::vector<uint8_t>(256 * 256, 1));
        build.release();
        mask_worker_stop();
    }
    const std::string text = log.text();
    EXPECT_NE(text.find("brisela bridge: mask lag median 5 frames, longest 5 (n=1)"), std::string::npos) << text;
}

TEST(MaskWorker, RefusesInputsThatDoNotFitAndReadsPaddedRows) {
    ScriptedBuild build;
    FrameInputs frame(10);
    EXPECT_FALSE(frame.submit()) << "not started";
    ASSERT_TRUE(mask_worker_start(CPU_DEVICE, "seg.onnx", "face.onnx"));

    GpuTexture wrong_seg = make_texture(255, 256, 1, 1, 1);
    GpuTexture wrong_face = make_texture(640, 480, 1, 1, 1);
    GpuTexture empty;
    EXPECT_FALSE(mask_worker_submit(&wrong_seg, &frame.face, 1280, 720));
    EXPECT_FALSE(mask_worker_submit(&frame.seg, &wrong_face, 1280, 720));
    EXPECT_FALSE(mask_worker_submit(&frame.seg, &empty, 1280, 720));
    EXPECT_FALSE(mask_worker_submit(nullptr, &frame.face, 1280, 720));
    EXPECT_FALSE(mask_worker_submit(&frame.seg, nullptr, 1280, 720));

    // Refused frames use up no sequence number: the next good frame is sequence 1.
    GpuTexture padded_seg = make_texture(256, 256, 77, 0, 0, 64);
    GpuTexture padded_face = make_texture(640, 640, 88, 0, 0, 16);
    ASSERT_TRUE(mask_worker_submit(&padded_seg, &padded_face, 1280, 720));
    ASSERT_TRUE(build.wait_for_builds(1));
    const auto seen = build.seen();
    EXPECT_EQ(seen[0].sequence, 1u);
    EXPECT_EQ(seen[0].seg_red, 77);  // the last pixel: padding skipped on every row
    EXPECT_EQ(seen[0].face_red, 88);
}

TEST(MaskWorker, FramesWithoutASizeAreTakenButNotBuilt) {
    ScriptedBuild build;
    ASSERT_TRUE(mask_worker_start(CPU_DEVICE, "seg.onnx", "face.onnx"));
    FrameInputs frame(10);
    ASSERT_TRUE(frame.submit(0, 720));
    ASSERT_TRUE(frame.submit(1280, 0));
    ASSERT_TRUE(frame.submit(640, 480));
    ASSERT_TRUE(build.wait_for_builds(1));
    const auto seen = build.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].sequence, 3u);
    EXPECT_EQ(seen[0].width, 640u);
}

TEST(MaskWorker, StopWakesAWaitingMaskThreadAndARestartCountsFromOne) {
    ScriptedBuild build;
    build.hooks().frame_wait = 20s;  // only the wake can end the wait soon
    ASSERT_TRUE(mask_worker_start(CPU_DEVICE, "seg.onnx", "face.onnx"));
    EXPECT_TRUE(mask_worker_start(CPU_DEVICE, "other.onnx", "other.onnx")) << "already started";
    FrameInputs frame(10);
    ASSERT_TRUE(frame.submit());
    ASSERT_TRUE(build.wait_for_builds(1));
    std::this_thread::sleep_for(30ms);  // the mask thread is back in its wait for sequence 2

    const auto began = std::chrono::steady_clock::now();
    mask_worker_stop();
    EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);
    std::vector<uint8_t> mask(256 * 256);
    EXPECT_FALSE(mask_worker_take_mask(mask.data(), 256, 256)) << "stopped";
    EXPECT_FALSE(frame.submit()) << "stopped";
    mask_worker_stop();  // a second stop does nothing

    ASSERT_TRUE(mask_worker_start(CPU_DEVICE, "seg.onnx", "face.onnx"));
    ASSERT_TRUE(frame.submit());
    ASSERT_TRUE(build.wait_for_builds(2));
    EXPECT_EQ(build.seen()[1].sequence, 1u);
}

TEST(MaskWorker, MissingModelPathsFailTheStart) {
    EXPECT_FALSE(mask_worker_start(CPU_DEVICE, nullptr, "face.onnx"));
    EXPECT_FALSE(mask_worker_start(CPU_DEVICE, "seg.onnx", nullptr));
    FrameInputs frame(10);
    EXPECT_FALSE(frame.submit());
    mask_worker_stop();  // an unstarted worker: nothing to stop
}

}  // namespace
}  // namespace lumora
