// fake_mask_worker - a stand-in for the mask worker in the smoothing pipeline's tests: it keeps copies of
// the model inputs it is given (read through gpu_texture_pixels, as the real worker reads them) and hands
// out the masks a test queues. Test-only; never linked into the engine library.
//
// Threads: the mask_worker_* calls come from the engine's worker thread, the rest from the test; all are
// locked.
#pragma once

#include <cstdint>
#include <vector>

namespace lumora::testing {

struct SubmittedInputs {
    std::vector<uint8_t> segmentation;  // 256 x 256 RGBA
    std::vector<uint8_t> face;          // 640 x 640 RGBA
    uint32_t frame_width = 0;
    uint32_t frame_height = 0;
};

void fake_mask_reset();
// The next mask_worker_take_mask returns these 256 x 256 bytes (once).
void fake_mask_queue(const std::vector<uint8_t>& mask);
// From now on every accepted submission queues this mask (empty: none).
void fake_mask_answer_every_submission(const std::vector<uint8_t>& mask);
// While set, the worker has no free slot: every submission is refused.
void fake_mask_set_slots_busy(bool busy);
// What mask_worker_inputs_needed answers (both until set).
void fake_mask_set_inputs_needed(bool segmentation, bool face);
int fake_mask_submissions();
SubmittedInputs fake_mask_last_inputs();
bool fake_mask_running();

}  // namespace lumora::testing
