// face_detection - faces in a camera frame from the YuNet model "face_detection_yunet_2023mar.onnx".
//
// The input is the 640 x 640 copy of the frame letterboxed at the top-left corner; the result is a list
// of faces in frame pixels, highest score first, overlapping duplicates removed. All arithmetic is
// 32-bit float.
//
// The model takes any input whose sides are multiples of 32 (its coarsest stride), so it is run on the
// letterbox's content only, its sides rounded up to 32: 640 x 384 for a 16:9 frame instead of the whole
// square, of which 44 % is padding. The anchors it keeps are those of the full square's top rows, with
// the same coordinates; a face whose box reaches into the padding may score a little differently, since
// the model's receptive field there now ends at the input's edge instead of in black rows
// (mask_models_unittest.cpp measures how much on our photographs).
//
// Threads: the mask thread only (the buffers and session of MaskModels belong to it).
// Fails: detect_faces returns false and leaves `faces` as it was when the tensor cannot be made
// ("brisela ort: CreateTensor: <message>") or the run fails ("brisela ort: yunet Run: <message>"). A
// model output that cannot be read skips its level silently.
#pragma once

#include <cstdint>
#include <vector>

namespace lumora {

struct MaskModels;

// A face box, five landmarks and a score, in frame pixels: the model's landmark order is right eye, left
// eye, nose tip, right mouth corner, left mouth corner.
struct FaceDetection {
    float x = 0, y = 0, w = 0, h = 0;
    float landmarks[10] = {};  // x, y of landmark 0 .. 4
    float score = 0;
};
static_assert(sizeof(FaceDetection) == 15 * sizeof(float), "FaceDetection is 15 floats");

inline constexpr float FACE_SCORE_THRESHOLD = 0.6f;  // kept only when greater
inline constexpr float FACE_OVERLAP_THRESHOLD = 0.3f;  // dropped only when greater

// The part of the 640 x 640 face input that the model runs on: its top-left width x height pixels, both
// multiples of 32 from 32 to 640.
struct FaceInputSize {
    int32_t width = 640;
    int32_t height = 640;
    bool operator==(const FaceInputSize&) const = default;
};
// The letterbox's content for a frame_width x frame_height frame (the frame scaled by
// s = min(640 / W, 640 / H), each side rounded as the letterbox pass rounds it), its sides rounded up to
// 32: 640 x 384 for 16:9, 640 x 480 for 4:3, 384 x 640 for 9:16. The whole square for a frame without a
// size.
FaceInputSize face_input_size(uint32_t frame_width, uint32_t frame_height);

// Fills the planar B, G, R face input (3 x 640 x 640 floats, raw 0..255) from a 640 x 640 RGBA picture.
void prepare_face_input(const uint8_t* rgba640, float* input);
// The same for an input buffer that is filled again for every run, for the model's input of `size`:
// the top-left size.width x size.height pixels of the picture, as the planes of a 1 x 3 x height x width
// tensor at the start of the buffer (each plane width x height floats, one after the other). A row whose
// pixels are all black (the letterbox's padding) is written only when the buffer does not already hold
// zeros there. `zero_rows` (one flag a row, sized here) records which rows of all three planes hold
// zeros in this size's layout; whoever writes the buffer otherwise, or changes the size, must clear it.
void prepare_face_input_again(const uint8_t* rgba640, float* input, std::vector<uint8_t>* zero_rows,
                              FaceInputSize size = {});

// Runs the face model over `input` (1 x 3 x size.height x size.width, laid out as
// prepare_face_input_again leaves it) and leaves the kept faces in `faces`. `coordinate_scale` converts
// input pixels to frame pixels (1 / letterbox scale). True on success, also when no face is found.
bool detect_faces(MaskModels* models, const float* input, std::vector<FaceDetection>* faces,
                  float coordinate_scale, FaceInputSize size = {});

// Appends the faces of one output level (stride 8, 16 or 32): `columns` x `rows` anchors, numbered row by
// row (anchor i is at row i / columns, column i mod columns).
void decode_face_level(const float* cls, const float* obj, const float* bbox, const float* kps, int32_t stride,
                       int32_t columns, int32_t rows, float coordinate_scale, std::vector<FaceDetection>* faces);

// Greedy non-maximum suppression: sorts by score, highest first, and drops every face that overlaps a
// kept higher-scored one by more than `iou_threshold` (intersection over union).
void suppress_overlaps(std::vector<FaceDetection>* faces, float iou_threshold);

// Intersection over union of two boxes; 0 when the union is empty.
float face_overlap(const FaceDetection& a, const FaceDetection& b);

}  // namespace lumora
