// mask_worker - the asynchronous skin-mask worker: takes the two model inputs of a frame from the
// smoothing pipeline, runs face detection and segmentation on its own thread and hands finished
// 256 x 256 masks back.
//
// Threads: start, stop, submit and take on the engine's worker thread; the models run on the mask
// thread that start creates. The worker never waits for the mask thread.
// Owns: the mask thread, its slots and the model sessions, from start to stop.
// Fails: mask_worker_start returns false when the worker cannot be set up on the device; missing model
// files do not fail it (no mask ever arrives, and the reason is logged); a missing or unusable landmark
// file logs one line and the masks are built from the face detector alone.
#pragma once

#include <cstdint>

namespace lumora {

struct GpuDevice;
struct GpuTexture;

// The landmark network is the file LANDMARK_MODEL_FILE in the face model's folder, where the engine's
// models are installed together.
inline constexpr const char* LANDMARK_MODEL_FILE = "face_landmark.onnx";
bool mask_worker_start(GpuDevice* device, const char* segmentation_model_path, const char* face_model_path);
void mask_worker_stop();
// The 256 x 256 stretched frame and the 640 x 640 letterboxed frame of one frame of frame_width x
// frame_height. False when every slot is busy or the inputs do not fit.
bool mask_worker_submit(GpuTexture* segmentation_input, GpuTexture* face_input, uint32_t frame_width,
                        uint32_t frame_height);
// Whether the slot the next submit would use is free, so that a frame is worth rendering the inputs for.
// A busy slot can only become free meanwhile (the mask thread frees it), so false may be over-cautious
// for a moment but true stays true until the next submit. A frame refused here still counts as offered
// (the mask lag is measured in frames), so call it once per frame, on the graphics thread, instead of
// submitting.
bool mask_worker_slot_free();
// Which of the two model inputs the frame submitted next will be analysed with, so that the graphics
// thread draws only those (the slot keeps older pictures in the other's place, which nothing reads). Both,
// unless the mask thread has built every frame submitted so far and its models say otherwise. Graphics
// thread.
struct MaskInputsNeeded {
    bool segmentation = true;
    bool face = true;
};
MaskInputsNeeded mask_worker_inputs_needed();
// Copies the newest finished mask (width x height bytes) once; false when there is none new.
bool mask_worker_take_mask(uint8_t* mask, uint32_t width, uint32_t height);

}  // namespace lumora
