// face_landmarks - the face-landmark network ("face_landmark.onnx", 468 points of a face mesh) and the
// face drawn from its points.
//
// For each face the detector found, a square crop around its box, turned upright by its eyes, is cut from
// the 640 x 640 letterboxed frame and scaled to the network's 192 x 192 input; the network's points, in
// crop pixels, are mapped back to frame pixels. The mesh then gives the face's area (the union of the
// mesh's triangles, which also covers the far cheek of a turned face; its top edge lies about 0.86 eye
// distances above the eyes, below the hair line of many foreheads, and is not extended: on our
// photographs every band above it took more hair than skin), its holes (brows, eyes and lips, each
// grown a little) and patches of its own skin on the cheeks and forehead, against which the colours
// inside the face are judged.
//
// Threads: the mask thread only (the session and buffers of MaskModels belong to it).
// Fails: run_face_landmarks returns false when the tensor cannot be made ("brisela ort: CreateTensor:
// <message>"), the run fails ("brisela ort: landmark Run: <message>") or an output has another size
// ("brisela ort: landmark data: <what>").
#pragma once

#include <cstdint>
#include <vector>

#include "mask/face_detection.h"
#include "mask/face_mesh.h"
#include "mask/mask_models.h"

namespace lumora {

// A face's presence probability must be at least this for its mesh to be drawn.
inline constexpr float FACE_PRESENCE_THRESHOLD = 0.5f;

// A square crop of the frame: centre and side in frame pixels, turned by `angle` (radians, clockwise on
// the screen, as the face's eye line is turned against the horizontal).
struct FaceCrop {
    float cx = 0, cy = 0, side = 0, angle = 0;
};

// The crop for a detected face: its box's centre, 1.5 times its longer side, turned by the line from its
// right eye (landmark 0) to its left eye (landmark 1).
FaceCrop face_crop_from_detection(const FaceDetection& face);

// The letterboxed picture's content: the frame scaled by `scale` (letterbox_scale, or 1 when that is not
// positive), width x height pixels of the 640 x 640 picture from its top-left corner.
struct LetterboxContent {
    float scale = 1.0f;
    int32_t width = 0;
    int32_t height = 0;
};
LetterboxContent letterbox_content(uint32_t frame_width, uint32_t frame_height, float letterbox_scale);

// Fills the network's input (192 x 192 x R, G, B in [0, 1]) with the crop, sampled bilinearly from the
// letterboxed picture (a frame point f lies at f * letterbox_scale there); outside the letterbox's content
// (frame_width x frame_height scaled) the input is black.
void prepare_landmark_input(const uint8_t* rgba640, float letterbox_scale, uint32_t frame_width,
                            uint32_t frame_height, const FaceCrop& crop, float* input);
// Tests: whether prepare_landmark_input takes eight pixels at a time where the processor can (AVX2 and
// FMA; the default) or one at a time everywhere; both give the same floats. Returns whether this
// processor and build have the vector form at all.
bool landmark_input_vectors_for_testing(bool vectors);

// The mesh from the network's outputs: 1404 values (x, y, z in crop pixels of 192) and the presence logit.
void face_mesh_from_output(const float* output, float presence_logit, const FaceCrop& crop, FaceMesh* mesh);

// Runs the landmark session over models->landmark_input; fills `output` (1404 values) and the logit.
bool run_face_landmarks(MaskModels* models, float* output, float* presence_logit);

// The distance between the centres of the mesh's eyes, in frame pixels.
float mesh_eye_distance(const FaceMesh& mesh);

// Draws a mesh on planes of w x h pixels over a frame_w x frame_h frame: the union of its triangles into
// face_area as `value`, its brows, eyes and lips (grown) into holes as 255. A plane pixel is inside a
// shape when its centre is.
void draw_face_mesh(uint8_t* face_area, uint8_t* holes, int32_t w, int32_t h, float frame_w, float frame_h,
                    const FaceMesh& mesh, uint8_t value);

// The colour of a face's own skin, from patches on its cheeks and forehead placed by its mesh, read
// from the letterboxed frame (a frame point f lies at f * letterbox_scale there). Colours are compared by
// their brightness and by their chromaticity (r / (r + g + b), g / (r + g + b)), which shading leaves
// nearly alone. Not valid when the patches hold too few lit pixels.
struct SkinReference {
    bool valid = false;
    float luma = 0;        // median brightness, 0..255
    float r = 0, g = 0;    // median chromaticity
    float spread = 0;      // how far the patches' chromaticities lie from the median (their 80th percentile)
};
SkinReference sample_face_skin(const uint8_t* rgba640, float letterbox_scale, uint32_t frame_width,
                               uint32_t frame_height, const FaceMesh& mesh);
// Whether a colour is this face's skin: brightness from 0.38 to 1.9 times the reference's and a
// chromaticity within max(0.045, 3 x spread) of it.
bool is_face_skin(const SkinReference& reference, const uint8_t* rgb);

// Sets to `value` every pixel of a w x h plane over a frame_w x frame_h frame whose centre lies inside the
// closed polygon of n points (frame pixels) or within `grow` frame pixels of its edge.
void fill_polygon(uint8_t* plane, int32_t w, int32_t h, float frame_w, float frame_h, const float (*points)[2],
                  int32_t n, float grow, uint8_t value);

}  // namespace lumora
