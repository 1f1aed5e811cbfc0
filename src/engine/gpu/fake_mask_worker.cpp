/*
 * Implements the mask worker's calls without a model, so that a test decides what the pipeline
 * gets back. An accepted submission copies both input textures and keeps the latest pair; if a
 * standing answer is set, that becomes the waiting mask. Taking a mask clears its ready flag, so
 * it is handed out once. The pipeline's calls and the test's controls share one process-wide state
 * behind a mutex; it outlives a single test, so fake_mask_reset has to come before a test that
 * needs a fresh start.
 */
#include "gpu/fake_mask_worker.h"

#include <cstring>
#include <mutex>

#include "gpu/gpu_texture.h"
#include "mask/mask_worker.h"

namespace lumora {
namespace {

struct FakeState {
    std::mutex lock;
    bool running = false;
    bool mask_ready = false;
    std::vector<uint8_t> mask;
    // While this is empty, a submission leaves mask and mask_ready as they were.
    std::vector<uint8_t> answer;
    bool slots_busy = false;
    MaskInputsNeeded needed;
    int submissions = 0;
    testing::SubmittedInputs last;
};

FakeState& state() {
    static FakeState fake;
    return fake;
}

bool copy_pixels(GpuTexture* texture, uint32_t size, std::vector<uint8_t>& out) {
    TexturePixels pixels;
    if (!gpu_texture_pixels(texture, &pixels) || pixels.width != size || pixels.height != size) return false;
    out.resize(static_cast<size_t>(size) * size * 4);
    for (uint32_t y = 0; y < size; ++y) {
        // Rows are copied singly because row_bytes may be larger than size * 4: with size 256 and
        // row_bytes 1280, row 2 is read at byte 2560 and written at byte 2048.
        std::memcpy(&out[static_cast<size_t>(y) * size * 4], pixels.rgba + static_cast<size_t>(y) * pixels.row_bytes,
                    static_cast<size_t>(size) * 4);
    }
    return true;
}

}  // namespace

bool mask_worker_start(GpuDevice*, const char*, const char*) {
    std::lock_guard<std::mutex> hold(state().lock);
    state().running = true;
    return true;
}

void mask_worker_stop() {
    std::lock_guard<std::mutex> hold(state().lock);
    state().running = false;
}

bool mask_worker_submit(GpuTexture* segmentation_input, GpuTexture* face_input, uint32_t frame_width,
                        uint32_t frame_height) {
    // This call takes the lock itself and std::mutex is not recursive, so it must come before the
    // hold further down.
    if (!mask_worker_slot_free()) return false;
    testing::SubmittedInputs inputs;
    // Both copies must succeed before anything is stored; a texture of another size leaves the
    // count and the last inputs unchanged.
    if (!copy_pixels(segmentation_input, 256, inputs.segmentation) || !copy_pixels(face_input, 640, inputs.face)) {
        return false;
    }
    inputs.frame_width = frame_width;
    inputs.frame_height = frame_height;
    std::lock_guard<std::mutex> hold(state().lock);
    state().last = std::move(inputs);
    ++state().submissions;
    if (!state().answer.empty()) {
        state().mask = state().answer;
        state().mask_ready = true;
    }
    return true;
}

bool mask_worker_slot_free() {
    std::lock_guard<std::mutex> hold(state().lock);
    return !state().slots_busy;
}

MaskInputsNeeded mask_worker_inputs_needed() {
    std::lock_guard<std::mutex> hold(state().lock);
    return state().needed;
}

bool mask_worker_take_mask(uint8_t* mask, uint32_t width, uint32_t height) {
    std::lock_guard<std::mutex> hold(state().lock);
    // A 256 x 256 request needs a mask of exactly 65536 bytes. On a mismatch the mask stays ready
    // for a later call with the right size.
    if (!state().mask_ready || state().mask.size() != static_cast<size_t>(width) * height) return false;
    std::memcpy(mask, state().mask.data(), state().mask.size());
    state().mask_ready = false;
    return true;
}

namespace testing {

void fake_mask_reset() {
    std::lock_guard<std::mutex> hold(state().lock);
    state().running = false;
    state().mask_ready = false;
    state().mask.clear();
    state().answer.clear();
    state().slots_busy = false;
    state().needed = MaskInputsNeeded{};
    state().submissions = 0;
    state().last = SubmittedInputs{};
}

void fake_mask_set_slots_busy(bool busy) {
    std::lock_guard<std::mutex> hold(state().lock);
    state().slots_busy = busy;
}

void fake_mask_set_inputs_needed(bool segmentation, bool face) {
    std::lock_guard<std::mutex> hold(state().lock);
    state().needed = MaskInputsNeeded{segmentation, face};
}

// Only one mask is held, so a second call before the first is taken replaces it.
void fake_mask_queue(const std::vector<uint8_t>& mask) {
    std::lock_guard<std::mutex> hold(state().lock);
    state().mask = mask;
    state().mask_ready = true;
}

void fake_mask_answer_every_submission(const std::vector<uint8_t>& mask) {
    std::lock_guard<std::mutex> hold(state().lock);
    state().answer = mask;
}

int fake_mask_submissions() {
    std::lock_guard<std::mutex> hold(state().lock);
    return state().submissions;
}

SubmittedInputs fake_mask_last_inputs() {
    std::lock_guard<std::mutex> hold(state().lock);
    return state().last;
}

bool fake_mask_running() {
    std::lock_guard<std::mutex> hold(state().lock);
    return state().running;
}

}  // namespace testing
}  // namespace lumora
