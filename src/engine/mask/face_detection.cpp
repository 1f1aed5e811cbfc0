/*
 * Turns a square RGBA picture into the planar float input of the face model, runs the model
 * through ONNX Runtime and decodes its outputs into scored boxes with five landmarks. One of the
 * two prepare functions fills the input buffer, then detect_faces reads that same buffer, so both
 * steps must agree on the input size. Decoding goes through three grids of strides 8, 16 and 32,
 * which append to one list before overlapping boxes are removed. The only state carried from frame
 * to frame is the caller's row flags, which describe what its input buffer holds.
 */
#include "mask/face_detection.h"

#include <onnxruntime_c_api.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/engine_log.h"
#include "core/row_clones.h"
#include "mask/mask_models.h"
#include "mask/ort_status.h"

namespace lumora {
namespace {

// The order matters: the values 0 to 3 index the pointer table in detect_faces, whose entries go
// to decode_face_level in this same order.
enum class OutputKind { cls, obj, bbox, kps };

struct FaceOutput {
    const char* name;
    int32_t stride;
    int32_t grid;  // anchors a side over the whole 640 x 640 square
    OutputKind kind;
};

// The model's twelve outputs, requested in this order.
constexpr FaceOutput FACE_OUTPUTS[12] = {
    {"cls_8", 8, 80, OutputKind::cls},    {"obj_8", 8, 80, OutputKind::obj},
    {"bbox_8", 8, 80, OutputKind::bbox},  {"kps_8", 8, 80, OutputKind::kps},
    {"cls_16", 16, 40, OutputKind::cls},  {"obj_16", 16, 40, OutputKind::obj},
    {"bbox_16", 16, 40, OutputKind::bbox}, {"kps_16", 16, 40, OutputKind::kps},
    {"cls_32", 32, 20, OutputKind::cls},  {"obj_32", 32, 20, OutputKind::obj},
    {"bbox_32", 32, 20, OutputKind::bbox}, {"kps_32", 32, 20, OutputKind::kps},
};

// Floats in one colour plane of the full square: 640 * 640 = 409600, so green starts there and red
// at 819200.
constexpr int32_t FACE_PLANE = FACE_SIZE * FACE_SIZE;

// Each pixel read as one little-endian word (R, G, B, A from the low byte up) and split with shifts and
// masks: a loop the compiler turns into a vector of pixels a step, unit-stride loads and stores only.
LUMORA_ROW_LOOP void planes_from_pixels(const uint8_t* __restrict rgba, float* __restrict blue,
                                        float* __restrict green, float* __restrict red, int32_t count) {
    for (int32_t p = 0; p < count; ++p) {
        uint32_t pixel;
        // memcpy reads the word without needing an aligned pointer or breaking the aliasing rules.
        std::memcpy(&pixel, rgba + static_cast<size_t>(p) * 4, sizeof pixel);
        // The values stay 0 to 255, with no scaling. The step through int32_t changes nothing in
        // that range, and signed integers convert to float with a plain vector instruction.
        red[p] = static_cast<float>(static_cast<int32_t>(pixel & 0xffu));
        green[p] = static_cast<float>(static_cast<int32_t>((pixel >> 8) & 0xffu));
        blue[p] = static_cast<float>(static_cast<int32_t>((pixel >> 16) & 0xffu));
    }
}

// True when every pixel of the row has red, green and blue 0 (alpha is not looked at). Stops after the
// first block of 64 pixels that holds a colour: a row of the picture's content nearly always shows one
// in its first block, and only the padding's rows are read to their end.
LUMORA_ROW_LOOP bool row_is_black(const uint8_t* rgba, int32_t count) {
    using Words16 = uint32_t __attribute__((vector_size(64)));
    constexpr uint32_t RGB = 0x00ffffffu;  // little-endian words: R, G, B in the low three bytes
    auto any_colour = [](Words16 words) {
        uint32_t any = 0;
        for (int lane = 0; lane < 16; ++lane) any |= words[lane];
        return (any & RGB) != 0;
    };
    Words16 colour = {};
    int32_t p = 0;
    // A count of 100 takes one block of 64 here, two groups of 16 in the next loop and the last 4
    // pixels one by one. A count of 0 reads nothing and counts as black.
    for (; p + 64 <= count; p += 64) {
        for (int32_t q = p; q < p + 64; q += 16) {
            Words16 pixels;
            std::memcpy(&pixels, rgba + static_cast<size_t>(q) * 4, sizeof pixels);
            colour |= pixels;
        }
        if (any_colour(colour)) return false;
    }
    for (; p + 16 <= count; p += 16) {
        Words16 pixels;
        std::memcpy(&pixels, rgba + static_cast<size_t>(p) * 4, sizeof pixels);
        colour |= pixels;
    }
    // Colour found in the groups of 16 is carried over as a non-zero value, so the final test
    // covers them together with the single pixels.
    uint32_t any = any_colour(colour) ? RGB : 0;
    for (; p < count; ++p) {
        uint32_t pixel;
        std::memcpy(&pixel, rgba + static_cast<size_t>(p) * 4, 4);
        any |= pixel;
    }
    return (any & RGB) == 0;
}

}  // namespace

// Fills the full square, planes in the order blue, green, red. It does not update row flags, so
// flags kept for prepare_face_input_again no longer describe a buffer written here.
void prepare_face_input(const uint8_t* rgba640, float* input) {
    planes_from_pixels(rgba640, input, input + FACE_PLANE, input + 2 * FACE_PLANE, FACE_PLANE);
}

// The frame scaled to fit the square, each side rounded up to a multiple of 32 so that it divides
// exactly by the three strides. 1280 x 720 gives s = 0.5 and a content of 640 x 360; 360 becomes
// 384, so the input is 640 x 384.
FaceInputSize face_input_size(uint32_t frame_width, uint32_t frame_height) {
    if (frame_width == 0 || frame_height == 0) return {};
    const float s = std::min(static_cast<float>(FACE_SIZE) / static_cast<float>(frame_width),
                             static_cast<float>(FACE_SIZE) / static_cast<float>(frame_height));
    const auto side = [s](uint32_t frame_side) {
        const long content = std::lroundf(s * static_cast<float>(frame_side));
        const long rounded = (content + 31) / 32 * 32;
        // A very thin frame can round to a content of 0 pixels; the lower bound still leaves one
        // cell of the coarsest grid.
        return static_cast<int32_t>(std::clamp(rounded, 32L, static_cast<long>(FACE_SIZE)));
    };
    return {side(frame_width), side(frame_height)};
}

// Fills a smaller input from the top left of the square: source rows are FACE_SIZE pixels apart,
// destination rows size.width floats. A flag in zero_rows means that row is already zero in all
// three planes, so black padding is written once and then skipped. The flags hold only for this
// buffer at this size, because another size moves the rows and planes.
void prepare_face_input_again(const uint8_t* rgba640, float* input, std::vector<uint8_t>* zero_rows,
                              FaceInputSize size) {
    const size_t plane = static_cast<size_t>(size.width) * size.height;
    // Existing flags are kept; added rows start as not known to be zero and get written.
    zero_rows->resize(static_cast<size_t>(size.height), 0);
    for (int32_t row = 0; row < size.height; ++row) {
        const uint8_t* pixels = rgba640 + static_cast<size_t>(row) * FACE_SIZE * 4;
        float* const blue = input + static_cast<size_t>(row) * size.width;
        uint8_t& known_zero = (*zero_rows)[static_cast<size_t>(row)];
        if (row_is_black(pixels, size.width)) {
            if (!known_zero) {
                for (int p = 0; p < 3; ++p) std::fill_n(blue + p * plane, size.width, 0.0f);
                known_zero = 1;
            }
            continue;
        }
        planes_from_pixels(pixels, blue, blue + plane, blue + 2 * plane, size.width);
        // Without this, a later black row would be skipped and keep these pixels.
        known_zero = 0;
    }
}

// Appends the anchors above the threshold; earlier entries stay. With stride 16, scale 1 and 40
// columns, anchor 45 is column 5, row 1. Offsets of 0.5 and size values of 0 give a 16 x 16 box
// centred on (88, 24), so its corner is (80, 16).
void decode_face_level(const float* cls, const float* obj, const float* bbox, const float* kps, int32_t stride,
                       int32_t columns, int32_t rows, float coordinate_scale, std::vector<FaceDetection>* faces) {
    const float k = static_cast<float>(stride) * coordinate_scale;
    const int32_t anchors = columns * rows;
    for (int32_t i = 0; i < anchors; ++i) {
        const float row = static_cast<float>(i / columns);
        const float column = static_cast<float>(i % columns);
        // A negative product would give NaN, which the comparison below would let through.
        const float score = std::sqrt(std::max(cls[i] * obj[i], 0.0f));
        if (score <= FACE_SCORE_THRESHOLD) continue;
        const float* box = bbox + static_cast<size_t>(i) * 4;
        const float* points = kps + static_cast<size_t>(i) * 10;
        FaceDetection face;
        face.w = std::exp(box[2]) * k;
        face.h = std::exp(box[3]) * k;
        face.x = (column + box[0]) * k - face.w * 0.5f;
        face.y = (row + box[1]) * k - face.h * 0.5f;
        for (int j = 0; j < 5; ++j) {
            face.landmarks[2 * j] = (column + points[2 * j]) * k;
            face.landmarks[2 * j + 1] = (row + points[2 * j + 1]) * k;
        }
        face.score = score;
        faces->push_back(face);
    }
}

// Intersection over union: two 10 x 10 boxes shifted by 5 sideways share 50 of 150, about 0.33.
float face_overlap(const FaceDetection& a, const FaceDetection& b) {
    // Clamped because two negative extents of separate boxes would multiply to a positive area.
    const float inter_w = std::max(std::min(a.x + a.w, b.x + b.w) - std::max(a.x, b.x), 0.0f);
    const float inter_h = std::max(std::min(a.y + a.h, b.y + b.h) - std::max(a.y, b.y), 0.0f);
    const float inter = inter_w * inter_h;
    const float uni = a.w * a.h + b.w * b.h - inter;
    return uni > 0.0f ? inter / uni : 0.0f;
}

// Keeps the best box, drops later ones overlapping it too much, then repeats with the next
// survivor. A dropped box suppresses nothing: if A removes B, a box C that overlaps only B stays.
// Equal scores keep their order of decoding.
void suppress_overlaps(std::vector<FaceDetection>* faces, float iou_threshold) {
    std::stable_sort(faces->begin(), faces->end(),
                     [](const FaceDetection& a, const FaceDetection& b) { return a.score > b.score; });
    std::vector<bool> live(faces->size(), true);
    std::vector<FaceDetection> kept;
    for (size_t a = 0; a < faces->size(); ++a) {
        if (!live[a]) continue;
        kept.push_back((*faces)[a]);
        for (size_t b = a + 1; b < faces->size(); ++b) {
            if (live[b] && face_overlap((*faces)[a], (*faces)[b]) > iou_threshold) live[b] = false;
        }
    }
    *faces = std::move(kept);
}

// On false, the faces list is left as it was; on true, it is replaced and may be empty. The size
// must be the one the input was laid out with.
bool detect_faces(MaskModels* models, const float* input, std::vector<FaceDetection>* faces,
                  float coordinate_scale, FaceInputSize size) {
    const OrtApi* ort = ort_api();
    const int64_t shape[4] = {1, 3, size.height, size.width};
    const size_t floats = 3 * static_cast<size_t>(size.width) * static_cast<size_t>(size.height);
    OrtValue* tensor = nullptr;
    // The tensor wraps the caller's buffer without copying it, so the input must stay alive and
    // unchanged until Run returns.
    if (ort_failed(ort->CreateTensorWithDataAsOrtValue(models->memory_info, const_cast<float*>(input),
                                                       sizeof(float) * floats, shape,
                                                       4, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &tensor),
                   "CreateTensor")) {
        return false;
    }
    const char* input_names[] = {"input"};
    const char* output_names[12];
    for (int n = 0; n < 12; ++n) output_names[n] = FACE_OUTPUTS[n].name;
    // Null entries make the runtime allocate the outputs, which are then released here on both
    // paths.
    OrtValue* outputs[12] = {};
    OrtStatus* status = ort->Run(models->face_session, models->run_options, input_names, &tensor, 1, output_names,
                                 12, outputs);
    ort->ReleaseValue(tensor);
    if (status) {
        engine_log(LOG_ERROR, "brisela ort: yunet Run: %s", ort->GetErrorMessage(status));
        ort->ReleaseStatus(status);
        for (OrtValue* output : outputs) {
            if (output) ort->ReleaseValue(output);
        }
        return false;
    }

    faces->clear();
    // [level][kind]: levels stride 8, 16, 32.
    const float* data[3][4] = {};
    for (int n = 0; n < 12; ++n) {
        void* values = nullptr;
        if (OrtStatus* failed = ort->GetTensorMutableData(outputs[n], &values)) {
            ort->ReleaseStatus(failed);
            values = nullptr;
        }
        // An output of another size than the table says would be read past its end: skip its level.
        const size_t per_anchor = FACE_OUTPUTS[n].kind == OutputKind::bbox  ? 4
                                  : FACE_OUTPUTS[n].kind == OutputKind::kps ? 10
                                                                            : 1;
        const int32_t stride = FACE_OUTPUTS[n].stride;
        const size_t expected = per_anchor * static_cast<size_t>((size.width / stride) * (size.height / stride));
        if (values && ort_element_count(outputs[n]) != expected) values = nullptr;
        data[n / 4][static_cast<int>(FACE_OUTPUTS[n].kind)] = static_cast<const float*>(values);
    }
    for (int level = 0; level < 3; ++level) {
        const float* const* d = data[level];
        // One unusable output drops its whole level, while the other levels still count.
        if (!d[0] || !d[1] || !d[2] || !d[3]) continue;
        const FaceOutput& info = FACE_OUTPUTS[level * 4];
        decode_face_level(d[0], d[1], d[2], d[3], info.stride, size.width / info.stride, size.height / info.stride,
                          coordinate_scale, faces);
    }
    // Only now, since the decoded pointers lead into these values' memory.
    for (OrtValue* output : outputs) {
        if (output) ort->ReleaseValue(output);
    }
    // Runs over the levels together, as neighbouring anchors and different strides can report the
    // same face.
    suppress_overlaps(faces, FACE_OVERLAP_THRESHOLD);
    return true;
}

}  // namespace lumora
