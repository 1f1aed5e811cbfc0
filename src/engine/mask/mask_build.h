// mask_build - turns one analysed frame into the 256 x 256 skin mask: the face detector says where the
// faces are; with the landmark network, each face's mesh gives its area and cuts out its brows, eyes and
// lips, and inside it the colours are judged against the face's own skin (face_landmarks.h); a face the
// network does not confirm, or a run without it, gets fixed geometry from the detector (an ellipse, eye
// circles and a mouth ellipse) in which the segmentation model says which pixels are skin. The neck band
// below each face takes the segmentation's skin. The result is feathered with a box blur and smoothed
// over time.
//
// The mask: 256 x 256 bytes, row-major, top row first, 255 = smooth fully, 0 = leave alone, covering the
// whole frame stretched, unmirrored. Mask pixel (x, y) stands for the frame point
// ((x + 0.5) * W / 256, (y + 0.5) * H / 256).
//
// Cadence: segmentation runs on builds 1, 2, 6, 10, 14, ... of a run, face detection on builds 1, 3, 6,
// 9, 12, ...; the other builds reuse the last class mask and faces. The landmark network runs on each
// face at every second detection (and when the faces cannot be followed); the detections between move
// the last meshes with the detector's boxes. The meshes and the colours inside them are judged on the
// detection's own letterboxed frame; the other builds reuse them. A build that runs neither model takes
// the last build's feathered plane as it is (MaskModels::feathered) when its frame has the same size.
// Without faces the last mask fades by 0.85 per build. The median of the first 16 build times is logged
// once per run.
//
// Threads: the mask thread only. `mask` belongs to the caller until the call returns.
// Fails: build_mask returns false (mask and previous mask untouched) when the models are not ready or a
// model run fails ("brisela ort: seg Run: ...", "brisela ort: CreateTensor: ...", "brisela ort: seg
// data: ...", or the face detector's lines). A landmark run that fails logs its line, and the builds of
// the run go on without the landmark network.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "mask/face_detection.h"
#include "mask/mask_models.h"

namespace lumora {

bool build_mask(MaskModels* models, const uint8_t* rgba256, const uint8_t* rgba640, float letterbox_scale,
                uint32_t frame_width, uint32_t frame_height, uint8_t* mask);

// Which of the two models the next build_mask call on `models` runs: segmentation before the first
// class mask and on builds 2, 6, 10, ...; detection before the first faces and on builds 3, 6, 9, ...
// (a failed run changes the answer as it changes the counters). The inputs of a model that does not run
// are not read.
struct MaskBuildNeeds {
    bool segmentation = true;
    bool detection = true;
};
MaskBuildNeeds mask_build_needs(const MaskModels& models);

// The model runs of a build. The product runs the sessions; tests script them.
struct MaskModelRuns {
    // Fills models->segmentation_output (256 x 256 x 6) from models->segmentation_input.
    std::function<bool(MaskModels*)> segment;
    // detect_faces' contract.
    std::function<bool(MaskModels*, const float*, std::vector<FaceDetection>*, float, FaceInputSize)> detect;
    // run_face_landmarks' contract; used when models->landmarks_ready (empty: never).
    std::function<bool(MaskModels*, float*, float*)> landmarks;
};
// The product's runs: run_segmentation, detect_faces and run_face_landmarks.
MaskModelRuns session_runs();
bool build_mask_with(const MaskModelRuns& runs, MaskModels* models, const uint8_t* rgba256,
                     const uint8_t* rgba640, float letterbox_scale, uint32_t frame_width, uint32_t frame_height,
                     uint8_t* mask);

// Fills the segmentation input (R, G, B interleaved, 2 * (byte / 255 - 0.5)) from a 256 x 256 RGBA picture.
void prepare_segmentation_input(const uint8_t* rgba256, float* input);
// Runs the segmentation session over models->segmentation_input into models->segmentation_output.
bool run_segmentation(MaskModels* models);

// 255 where a pixel's arg-max class (lower channel on a tie) is body skin (2) or face skin (3), else 0.
void skin_classes(const float* scores, uint8_t* class_mask);

// Draws one face's ellipse into face_area, its eye circles and mouth ellipse into holes and its neck
// band into neck (planes w x h over a frame_w x frame_h frame).
void draw_face_regions(uint8_t* face_area, uint8_t* holes, uint8_t* neck, int32_t w, int32_t h, float frame_w,
                       float frame_h, const FaceDetection* face);
// The neck band of draw_face_regions alone.
void draw_neck_band(uint8_t* neck, int32_t w, int32_t h, float frame_w, float frame_h, const FaceDetection* face);
// Sets to 255 every plane pixel that one of its four sample points puts inside the ellipse (frame pixels).
void fill_ellipse(uint8_t* plane, int32_t w, int32_t h, float frame_w, float frame_h, float cx, float cy, float rx,
                  float ry);

// Box filter of width 2r + 1 along rows / columns, edges clamped, running sums in double.
void blur_rows(float* dst, const float* src, int32_t w, int32_t h, int32_t r);
void blur_columns(float* dst, const float* src, int32_t w, int32_t h, int32_t r);
// blur_rows of a plane of 0s and 1s held as bytes (every other byte value is outside its contract):
// the same floats, bit for bit, as blur_rows gives for that plane as floats.
void blur_binary_rows(float* dst, const uint8_t* src, int32_t w, int32_t h, int32_t r);

// The feather radii in mask pixels for a frame size: max(lroundf(6400 / size) / 2, 1).
int32_t mask_blur_radius(uint32_t frame_size);

// Mask value in [0, 1] to its byte: value * 255 rounded half away from zero, clamped to 0..255.
uint8_t mask_byte(float value);
// mask_byte of each of `count` values.
void mask_bytes(const float* plane, uint8_t* mask, int32_t count);

}  // namespace lumora
