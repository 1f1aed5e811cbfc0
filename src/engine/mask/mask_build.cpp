#include "mask/mask_build.h"

#include <onnxruntime_c_api.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/engine_log.h"
#include "core/row_clones.h"
#include "core/stage_clock.h"
#include "mask/face_landmarks.h"
#include "mask/ort_status.h"

namespace lumora {
namespace {

constexpr int32_t MAX_FACES = 5;
constexpr float MIN_FACE_SIZE = 16.0f;
constexpr int32_t MEDIAN_SAMPLES = 16;
// The landmark network runs on every second detection; the detections between follow its meshes.
constexpr int32_t LANDMARK_DETECTIONS = 2;

// Repeats the edge for indices outside 0..n-1: with n = 256, -3 becomes 0 and 258 becomes 255.
// Needs n of at least 1.
int32_t clamp_index(int32_t i, int32_t n) { return std::min(std::max(i, 0), n - 1); }

// lroundf of value * 255 clamped to 0..255, without the library call and without branches, so that a
// plane's loop is vectorised. For 0 < x < 254.5 (x = value * 255), t = trunc(x) and x - t are exact
// (x - t by Sterbenz's lemma once t >= 1), and x rounds half away from zero to t + (x - t >= 0.5); from
// 254.5 up it rounds to 255 or more; NaN and x <= 0 give 0.
inline uint8_t mask_byte_of(float value) {
    const float scaled = value * 255.0f;
    const float kept = scaled > 0.0f && scaled < 254.5f ? scaled : 0.0f;
    const int32_t whole = static_cast<int32_t>(kept);
    const int32_t rounded = whole + (kept - static_cast<float>(whole) >= 0.5f ? 1 : 0);
    return static_cast<uint8_t>(scaled >= 254.5f ? 255 : rounded);
}

// trunc of a plane coordinate, kept within int range before the conversion.
int32_t trunc_coordinate(float value) {
    // Converting a float beyond the int range is undefined, so a far-off coordinate is limited
    // first.
    return static_cast<int32_t>(std::trunc(std::clamp(value, -1.0e6f, 1.0e6f)));
}

void record_build_time(MaskModels* models, double ms) {
    models->last_build_ms = ms;
    models->build_ms_ring[models->ring_index] = ms;
    models->ring_index = (models->ring_index + 1) % TIMING_RING;
    // Stops at the ring's size, so it is also the number of valid entries.
    if (models->sample_count < TIMING_RING) ++models->sample_count;
    if (models->sample_count >= MEDIAN_SAMPLES && !models->median_logged) {
        // Sorts a copy, leaving the ring in time order. With 16 samples the logged value is
        // sorted[8], the upper of the two middle ones.
        std::vector<double> sorted(models->build_ms_ring, models->build_ms_ring + models->sample_count);
        std::sort(sorted.begin(), sorted.end());
        engine_log(LOG_INFO,
                   "brisela gpu: mask median %.3f ms n=%d (worker QPC around ORT+build, not a graphics-thread wait)",
                   sorted[static_cast<size_t>(models->sample_count / 2)], models->sample_count);
        models->median_logged = true;
    }
}

bool face_is_taken(const FaceDetection& face) { return face.w >= MIN_FACE_SIZE && face.h >= MIN_FACE_SIZE; }

// The part of a face's box inside the frame (its corner clamped to the frame, its size cut at the frame's
// edge); false when that is under MIN_FACE_SIZE either way.
bool face_box_in_frame(const FaceDetection& face, float frame_w, float frame_h, float* x0, float* y0, float* fw,
                       float* fh) {
    *x0 = std::clamp(face.x, 0.0f, frame_w - 1.0f);
    *fw = std::min(frame_w - *x0, face.w);
    *y0 = std::clamp(face.y, 0.0f, frame_h - 1.0f);
    *fh = std::min(frame_h - *y0, face.h);
    return *fw >= MIN_FACE_SIZE && *fh >= MIN_FACE_SIZE;
}

// The faces a build draws: the first MAX_FACES of at least MIN_FACE_SIZE.
std::vector<const FaceDetection*> taken_faces(const MaskModels& models) {
    std::vector<const FaceDetection*> taken;
    for (const FaceDetection& face : models.last_faces) {
        if (taken.size() == static_cast<size_t>(MAX_FACES)) break;
        if (face_is_taken(face)) taken.push_back(&face);
    }
    return taken;
}

// Moves each mesh with the face the detector found again: by the shift of its box's centre, scaled
// about it by the change of its width. False when a face has no mesh whose box is near enough (within
// half its width, at most 1.4 times larger or smaller), or the number of faces changed.
bool follow_meshes(MaskModels* models, const std::vector<const FaceDetection*>& taken) {
    if (taken.size() != models->last_meshes.size() || taken.size() != models->mesh_boxes.size()) return false;
    std::vector<FaceMesh> moved(taken.size());
    std::vector<FaceDetection> boxes(taken.size());
    std::vector<bool> used(taken.size(), false);
    for (size_t i = 0; i < taken.size(); ++i) {
        const FaceDetection& face = *taken[i];
        const float cx = face.x + 0.5f * face.w, cy = face.y + 0.5f * face.h;
        size_t best = taken.size();
        float best_distance = 0.5f * face.w;
        for (size_t j = 0; j < taken.size(); ++j) {
            const FaceDetection& old = models->mesh_boxes[j];
            const float distance = std::hypot(old.x + 0.5f * old.w - cx, old.y + 0.5f * old.h - cy);
            const float ratio = face.w / std::max(old.w, 1.0f);
            if (!used[j] && distance <= best_distance && ratio >= 1 / 1.4f && ratio <= 1.4f) {
                best = j;
                best_distance = distance;
            }
        }
        if (best == taken.size()) return false;
        used[best] = true;
        const FaceDetection& old = models->mesh_boxes[best];
        const float ocx = old.x + 0.5f * old.w, ocy = old.y + 0.5f * old.h, zoom = face.w / std::max(old.w, 1.0f);
        moved[i].presence = models->last_meshes[best].presence;
        for (int32_t k = 0; k < LANDMARK_POINTS; ++k) {
            moved[i].points[k][0] = cx + (models->last_meshes[best].points[k][0] - ocx) * zoom;
            moved[i].points[k][1] = cy + (models->last_meshes[best].points[k][1] - ocy) * zoom;
        }
        boxes[i] = face;
    }
    models->last_meshes = std::move(moved);
    models->mesh_boxes = std::move(boxes);
    return true;
}

// The mesh of each face taken, in their order: from the network on every LANDMARK_DETECTIONS-th
// detection (and whenever the faces cannot be followed), else the last meshes followed. A failing run
// ends the landmark network's use for the run (its line is logged once).
void find_meshes(const MaskModelRuns& runs, MaskModels* models, const uint8_t* rgba640, float letterbox_scale,
                 uint32_t frame_width, uint32_t frame_height) {
    const std::vector<const FaceDetection*> taken = taken_faces(*models);
    const bool due = models->landmark_counter % LANDMARK_DETECTIONS == 0;
    models->landmark_counter += 1;
    if (!due && follow_meshes(models, taken)) return;
    models->landmark_counter = 1;
    models->last_meshes.clear();
    models->mesh_boxes.clear();
    models->landmark_input.resize(LANDMARK_INPUT_FLOATS);
    models->landmark_output.resize(LANDMARK_OUTPUT_FLOATS);
    for (const FaceDetection* face : taken) {
        const FaceCrop crop = face_crop_from_detection(*face);
        prepare_landmark_input(rgba640, letterbox_scale, frame_width, frame_height, crop,
                               models->landmark_input.data());
        float logit = 0.0f;
        if (!runs.landmarks(models, models->landmark_output.data(), &logit)) {
            models->landmarks_ready = false;
            models->last_meshes.clear();
            models->mesh_boxes.clear();
            return;
        }
        models->last_meshes.emplace_back();
        face_mesh_from_output(models->landmark_output.data(), logit, crop, &models->last_meshes.back());
        models->mesh_boxes.push_back(*face);
    }
}

// The build's plane of skin: 1 where a face region or neck band holds skin by the segmentation, or
// inside a mesh face (cover, when not null) the face's own skin, and no hole; else 0. Every byte is read
// whatever the others say, so that the loop runs without branches.
void skin_plane(uint8_t* __restrict inside, const uint8_t* __restrict area, const uint8_t* __restrict band,
                const uint8_t* __restrict holes, const uint8_t* __restrict classes, const uint8_t* __restrict cover,
                const uint8_t* __restrict skin) {
    if (cover) {
        for (int32_t p = 0; p < MASK_PIXELS; ++p) {
            const bool segmented = ((area[p] | band[p]) != 0) & (classes[p] == 255);
            // Inside a mesh face the face's own skin decides, whatever the segmentation says there.
            const bool covered = cover[p] != 0;
            const bool judged = (covered & (skin[p] != 0)) | (!covered & segmented);
            inside[p] = static_cast<uint8_t>(judged & (holes[p] == 0));
        }
    } else {
        for (int32_t p = 0; p < MASK_PIXELS; ++p) {
            const bool segmented = ((area[p] | band[p]) != 0) & (classes[p] == 255);
            inside[p] = static_cast<uint8_t>(segmented & (holes[p] == 0));
        }
    }
}

// Draws the confirmed meshes and judges the colours inside them against each face's own skin, from the
// letterboxed frame of this detection: models->mesh_skin (255 where skin), mesh_cover (255 inside a
// mesh face), mesh_holes (its brows, eyes and lips) and mesh_drawn (per face taken).
void draw_meshes(MaskModels* models, const uint8_t* rgba640, float letterbox_scale, uint32_t frame_width,
                 uint32_t frame_height) {
    const float frame_w = static_cast<float>(frame_width), frame_h = static_cast<float>(frame_height);
    for (std::vector<uint8_t>* zeroed : {&models->mesh_skin, &models->mesh_cover, &models->mesh_holes}) {
        zeroed->assign(MASK_PIXELS, 0);
    }
    models->mesh_drawn.assign(models->last_meshes.size(), 0);
    SkinReference skin[MAX_FACES];
    for (size_t i = 0; i < models->last_meshes.size(); ++i) {
        const FaceMesh& mesh = models->last_meshes[i];
        if (mesh.presence < FACE_PRESENCE_THRESHOLD) continue;
        skin[i] = sample_face_skin(rgba640, letterbox_scale, frame_width, frame_height, mesh);
        if (!skin[i].valid) continue;
        // mesh_cover holds 1 + the face's index until the colours are judged.
        draw_face_mesh(models->mesh_cover.data(), models->mesh_holes.data(), SEG_SIZE, SEG_SIZE, frame_w, frame_h,
                       mesh, static_cast<uint8_t>(i + 1));
        models->mesh_drawn[i] = 1;
    }
    const LetterboxContent content = letterbox_content(frame_width, frame_height, letterbox_scale);
    const float s = content.scale;
    const int32_t content_w = std::max(content.width, 1);
    const int32_t content_h = std::max(content.height, 1);
    for (int32_t y = 0; y < SEG_SIZE; ++y) {
        const int32_t ly = std::min(static_cast<int32_t>((static_cast<float>(y) + 0.5f) * frame_h / SEG_SIZE * s),
                                    content_h - 1);
        for (int32_t x = 0; x < SEG_SIZE; ++x) {
            const size_t p = static_cast<size_t>(y) * SEG_SIZE + x;
            const uint8_t face = models->mesh_cover[p];
            if (!face) continue;
            models->mesh_cover[p] = 255;
            if (models->mesh_holes[p]) continue;
            const int32_t lx = std::min(
                static_cast<int32_t>((static_cast<float>(x) + 0.5f) * frame_w / SEG_SIZE * s), content_w - 1);
            const uint8_t* colour = rgba640 + (static_cast<size_t>(ly) * FACE_SIZE + lx) * 4;
            models->mesh_skin[p] = is_face_skin(skin[face - 1], colour) ? 255 : 0;
        }
    }
}

// Draws the faces taken (their meshes' neck bands, or the detector's geometry), keeps the skin and
// feathers it: models->feathered, feathered_faces (whether any face was taken) and what they were made for.
void feather_faces(MaskModels* models, uint32_t frame_width, uint32_t frame_height) {
    const float frame_w = static_cast<float>(frame_width);
    const float frame_h = static_cast<float>(frame_height);
    // The build's planes, kept from build to build on this thread (the mask thread, or a test's).
    struct Planes {
        std::vector<uint8_t> face_area, holes, neck, inside;
        std::vector<float> blurred;
    };
    static thread_local Planes planes;
    std::vector<uint8_t>& face_area = planes.face_area;
    std::vector<uint8_t>& holes = planes.holes;
    std::vector<uint8_t>& neck = planes.neck;
    for (std::vector<uint8_t>* zeroed : {&face_area, &holes, &neck}) zeroed->assign(MASK_PIXELS, 0);
    int taken = 0;
    bool any_mesh = false;
    for (const FaceDetection* face : taken_faces(*models)) {
        const bool mesh = static_cast<size_t>(taken) < models->mesh_drawn.size() && models->mesh_drawn[taken];
        if (mesh) {
            draw_neck_band(neck.data(), SEG_SIZE, SEG_SIZE, frame_w, frame_h, face);
            any_mesh = true;
        } else {
            draw_face_regions(face_area.data(), holes.data(), neck.data(), SEG_SIZE, SEG_SIZE, frame_w, frame_h, face);
        }
        ++taken;
    }
    if (taken > 0) {
        // 1 where the mask is skin, 0 elsewhere (bytes, so that the loop runs without branches).
        planes.inside.resize(MASK_PIXELS);
        skin_plane(planes.inside.data(), face_area.data(), neck.data(), holes.data(), models->class_mask.data(),
                   any_mesh ? models->mesh_cover.data() : nullptr, any_mesh ? models->mesh_skin.data() : nullptr);
        std::vector<float>& blurred = planes.blurred;
        blurred.resize(MASK_PIXELS);
        blur_binary_rows(blurred.data(), planes.inside.data(), SEG_SIZE, SEG_SIZE, mask_blur_radius(frame_width));
        models->feathered.resize(MASK_PIXELS);
        blur_columns(models->feathered.data(), blurred.data(), SEG_SIZE, SEG_SIZE, mask_blur_radius(frame_height));
    }
    models->feathered_faces = taken > 0;
    models->feathered_ready = true;
    models->feathered_width = frame_width;
    models->feathered_height = frame_height;
}

}  // namespace

void prepare_segmentation_input(const uint8_t* rgba256, float* input) {
    // Each byte's value worked out once: 196 608 look-ups instead of as many divisions.
    static const auto values = [] {
        std::array<float, 256> table{};
        for (int byte = 0; byte < 256; ++byte) table[byte] = 2.0f * (static_cast<float>(byte) / 255.0f - 0.5f);
        return table;
    }();
    for (int32_t p = 0; p < MASK_PIXELS; ++p) {
        for (int c = 0; c < 3; ++c) input[3 * p + c] = values[rgba256[static_cast<size_t>(p) * 4 + c]];
    }
}

bool run_segmentation(MaskModels* models) {
    const OrtApi* ort = ort_api();
    // Channels come last here, matching the interleaved floats, unlike the planar face input.
    const int64_t shape[4] = {1, SEG_SIZE, SEG_SIZE, 3};
    OrtValue* tensor = nullptr;
    // The tensor uses segmentation_input's memory directly, so the vector must already be filled
    // and must not be resized before Run returns.
    if (ort_failed(ort->CreateTensorWithDataAsOrtValue(models->memory_info, models->segmentation_input.data(),
                                                       sizeof(float) * static_cast<size_t>(SEG_INPUT_FLOATS), shape,
                                                       4, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &tensor),
                   "CreateTensor")) {
        return false;
    }
    const char* input_names[] = {"input_29"};
    const char* output_names[] = {"Identity"};
    OrtValue* output = nullptr;
    OrtStatus* status =
        ort->Run(models->segmentation_session, models->run_options, input_names, &tensor, 1, output_names, 1, &output);
    ort->ReleaseValue(tensor);
    if (status) {
        engine_log(LOG_ERROR, "brisela ort: seg Run: %s", ort->GetErrorMessage(status));
        ort->ReleaseStatus(status);
        return false;
    }
    void* values = nullptr;
    if (ort_failed(ort->GetTensorMutableData(output, &values), "seg data")) {
        ort->ReleaseValue(output);
        return false;
    }
    // A model with another output shape would be read past its end.
    const size_t count = ort_element_count(output);
    if (count != static_cast<size_t>(SEG_OUTPUT_FLOATS)) {
        engine_log(LOG_ERROR, "brisela ort: seg data: the output holds %zu values, not %d", count, SEG_OUTPUT_FLOATS);
        ort->ReleaseValue(output);
        return false;
    }
    models->segmentation_output.resize(SEG_OUTPUT_FLOATS);
    // The values belong to `output` and vanish when it is released, so they are copied out first.
    std::memcpy(models->segmentation_output.data(), values, sizeof(float) * static_cast<size_t>(SEG_OUTPUT_FLOATS));
    ort->ReleaseValue(output);
    return true;
}

void skin_classes(const float* scores, uint8_t* class_mask) {
    int32_t p = 0;
#if defined(__SSE2__)
    // Four pixels at a time: their 24 scores turned into one vector per class, then the scalar loop's
    // comparisons made in the four lanes (a NaN never wins, as there), keeping only whether the class
    // that wins so far is skin.
    for (; p + 4 <= MASK_PIXELS; p += 4) {
        const float* s = scores + static_cast<size_t>(p) * SEG_CLASSES;
        const __m128 v0 = _mm_loadu_ps(s), v1 = _mm_loadu_ps(s + 4), v2 = _mm_loadu_ps(s + 8);
        const __m128 v3 = _mm_loadu_ps(s + 12), v4 = _mm_loadu_ps(s + 16), v5 = _mm_loadu_ps(s + 20);
        // Pixel k's classes 0-3 (lo) and 4-5 (the low half of hi).
        __m128 class0 = v0, class1 = _mm_shuffle_ps(v1, v2, _MM_SHUFFLE(1, 0, 3, 2)), class2 = v3,
               class3 = _mm_shuffle_ps(v4, v5, _MM_SHUFFLE(1, 0, 3, 2));
        _MM_TRANSPOSE4_PS(class0, class1, class2, class3);
        const __m128 pair01 = _mm_unpacklo_ps(v1, _mm_movehl_ps(v2, v2));  // a4 b4 a5 b5
        const __m128 pair23 = _mm_unpacklo_ps(v4, _mm_movehl_ps(v5, v5));  // c4 d4 c5 d5
        const __m128 class4 = _mm_movelh_ps(pair01, pair23), class5 = _mm_movehl_ps(pair23, pair01);
        __m128 best = class0;
        __m128 skin = _mm_setzero_ps();
        const __m128 later[5] = {class1, class2, class3, class4, class5};
        for (int c = 1; c < SEG_CLASSES; ++c) {
            const __m128 higher = _mm_cmpgt_ps(later[c - 1], best);
            best = _mm_or_ps(_mm_and_ps(higher, later[c - 1]), _mm_andnot_ps(higher, best));
            skin = (c == 2 || c == 3) ? _mm_or_ps(skin, higher) : _mm_andnot_ps(higher, skin);
        }
        const __m128i words = _mm_castps_si128(skin);  // all ones or zero per pixel
        const __m128i bytes = _mm_packs_epi16(_mm_packs_epi32(words, words), _mm_setzero_si128());
        const int32_t four = _mm_cvtsi128_si32(bytes);
        std::memcpy(class_mask + p, &four, sizeof four);
    }
#endif
    for (; p < MASK_PIXELS; ++p) {
        const float* s = scores + static_cast<size_t>(p) * SEG_CLASSES;
        // Selects, not branches: which class wins changes from pixel to pixel at every edge.
        int best = 0;
        float best_score = s[0];
        for (int c = 1; c < SEG_CLASSES; ++c) {
            const bool higher = s[c] > best_score;
            best = higher ? c : best;
            best_score = higher ? s[c] : best_score;
        }
        class_mask[p] = static_cast<uint8_t>(best == 2 || best == 3 ? 255 : 0);
    }
}

// Sets cells to 255 and never clears one, so repeated calls on a plane add up. Centre and radii
// are in frame pixels; each axis is scaled on its own, as frame and plane may differ in shape.
void fill_ellipse(uint8_t* plane, int32_t w, int32_t h, float frame_w, float frame_h, float cx, float cy, float rx,
                  float ry) {
    // A radius of at least 1 keeps the divisions below away from zero.
    rx = std::max(rx, 1.0f);
    ry = std::max(ry, 1.0f);
    const float fw = static_cast<float>(w);
    const float fh = static_cast<float>(h);
    // The loops visit only the ellipse's bounds, widened by one cell to make up for truncation.
    // With a 1280-wide frame and 256 columns, cx 640 and rx 100 give columns 107 to 149. An
    // ellipse wholly outside the plane yields an empty range.
    const int32_t row_first = std::max(trunc_coordinate((cy - ry) / frame_h * fh) - 1, 0);
    const int32_t row_last = std::min(trunc_coordinate((cy + ry) / frame_h * fh) + 1, h - 1);
    const int32_t col_first = std::max(trunc_coordinate((cx - rx) / frame_w * fw) - 1, 0);
    const int32_t col_last = std::min(trunc_coordinate((cx + rx) / frame_w * fw) + 1, w - 1);
    // A cell is set when at least one of four points inside it falls in the ellipse, so edge cells
    // are included generously.
    static constexpr float SAMPLES[4][2] = {{0.25f, 0.25f}, {0.75f, 0.25f}, {0.25f, 0.75f}, {0.75f, 0.75f}};
    const float rx2 = rx * rx;
    const float ry2 = ry * ry;
    for (int32_t y = row_first; y <= row_last; ++y) {
        for (int32_t x = col_first; x <= col_last; ++x) {
            for (const auto& sample : SAMPLES) {
                const float px = (static_cast<float>(x) + sample[0]) * frame_w / fw;
                const float py = (static_cast<float>(y) + sample[1]) * frame_h / fh;
                const float dx = px - cx;
                const float dy = py - cy;
                if (dx * dx / rx2 + dy * dy / ry2 <= 1.0f) {
                    plane[static_cast<size_t>(y) * w + x] = 255;
                    break;
                }
            }
        }
    }
}

void draw_face_regions(uint8_t* face_area, uint8_t* holes, uint8_t* neck, int32_t w, int32_t h, float frame_w,
                       float frame_h, const FaceDetection* face) {
    float x0, y0, fw, fh;
    if (!face_box_in_frame(*face, frame_w, frame_h, &x0, &y0, &fw, &fh)) return;

    const float pad = std::max(std::round(0.12f * fw), 1.0f) * 0.5f;
    const float* lm = face->landmarks;
    const float cx = (lm[0] + lm[2] + lm[4] + lm[6] + lm[8]) / 5.0f;
    const float cy = (lm[1] + lm[3] + lm[5] + lm[7] + lm[9]) / 5.0f;
    fill_ellipse(face_area, w, h, frame_w, frame_h, cx, cy, 0.48f * fw + pad + 3.0f, 0.58f * fh + pad + 3.0f);

    const float e = std::max((std::round(0.04f * fw) - 1.0f) * 0.5f, 0.5f);
    const float eye_r = std::max(std::floor(0.13f * fw), 2.0f) + e;
    fill_ellipse(holes, w, h, frame_w, frame_h, lm[0], lm[1], eye_r, eye_r);
    fill_ellipse(holes, w, h, frame_w, frame_h, lm[2], lm[3], eye_r, eye_r);

    const float d = std::hypot(lm[8] - lm[6], lm[9] - lm[7]);
    fill_ellipse(holes, w, h, frame_w, frame_h, (lm[6] + lm[8]) * 0.5f, (lm[7] + lm[9]) * 0.5f,
                 std::max(d * 0.5f * 1.5f, 2.0f) + e, std::max(d * 0.5f * 0.8f, 2.0f) + e);

    draw_neck_band(neck, w, h, frame_w, frame_h, face);
}

void draw_neck_band(uint8_t* neck, int32_t w, int32_t h, float frame_w, float frame_h, const FaceDetection* face) {
    float x0, y0, fw, fh;
    if (!face_box_in_frame(*face, frame_w, frame_h, &x0, &y0, &fw, &fh)) return;
    const float neck_top = y0 + fh;
    const float neck_bottom = y0 + fh + 0.5f * fh;
    const float neck_left = x0 + 0.04f * fw;
    const float neck_right = x0 + fw - 0.04f * fw;
    for (int32_t y = 0; y < h; ++y) {
        const float row_centre = (static_cast<float>(y) + 0.5f) * frame_h / static_cast<float>(h);
        if (row_centre < neck_top || row_centre > neck_bottom) continue;
        for (int32_t x = 0; x < w; ++x) {
            const float column_centre = (static_cast<float>(x) + 0.5f) * frame_w / static_cast<float>(w);
            if (column_centre >= neck_left && column_centre <= neck_right) neck[static_cast<size_t>(y) * w + x] = 255;
        }
    }
}

// Box blur with a running sum, so the cost per cell does not grow with r. `dst` must not be `src`:
// cells already passed are read again when they leave the window.
void blur_rows(float* dst, const float* src, int32_t w, int32_t h, int32_t r) {
    const double width = 2.0 * r + 1.0;
    // Between the two ends neither index of the running sum needs clamping.
    const int32_t inner_begin = std::min(r, w);
    // With w = 256 and r = 2 the unclamped part is x 2 to 252, where x + r + 1 reaches at most
    // 255. The max leaves it empty when the row is shorter than the window.
    const int32_t inner_end = std::max(inner_begin, w - r - 1);
    for (int32_t y = 0; y < h; ++y) {
        const float* in = src + static_cast<size_t>(y) * w;
        float* out = dst + static_cast<size_t>(y) * w;
        double sum = 0.0;
        // The window around x = 0, with the first value standing in for cells left of the row.
        for (int32_t k = -r; k <= r; ++k) sum += in[clamp_index(k, w)];
        // Writes the mean before moving the window. For a row 1, 0, 0, ... and r = 1 the sum
        // starts at 2, giving 2/3, then drops by 1, giving 1/3.
        auto step = [&](int32_t x, float enter, float leave) {
            out[x] = static_cast<float>(sum / width);
            sum += enter - leave;
        };
        int32_t x = 0;
        for (; x < inner_begin; ++x) step(x, in[clamp_index(x + r + 1, w)], in[clamp_index(x - r, w)]);
        for (; x < inner_end; ++x) step(x, in[x + r + 1], in[x - r]);
        for (; x < w; ++x) step(x, in[clamp_index(x + r + 1, w)], in[clamp_index(x - r, w)]);
    }
}

void blur_binary_rows(float* dst, const uint8_t* src, int32_t w, int32_t h, int32_t r) {
    // blur_rows' running sum of 0s and 1s is a whole number below 2^53, exact in double; its quotients
    // are worked out once for every count the window can hold.
    const double width = 2.0 * r + 1.0;
    std::vector<float> quotient(static_cast<size_t>(2 * r + 2));
    for (size_t k = 0; k < quotient.size(); ++k) quotient[k] = static_cast<float>(static_cast<double>(k) / width);
    const int32_t inner_begin = std::min(r, w);
    const int32_t inner_end = std::max(inner_begin, w - r - 1);
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* in = src + static_cast<size_t>(y) * w;
        float* out = dst + static_cast<size_t>(y) * w;
        int32_t count = 0;
        for (int32_t k = -r; k <= r; ++k) count += in[clamp_index(k, w)];
        int32_t x = 0;
        for (; x < inner_begin; ++x) {
            out[x] = quotient[static_cast<size_t>(count)];
            count += in[clamp_index(x + r + 1, w)] - in[clamp_index(x - r, w)];
        }
        for (; x < inner_end; ++x) {
            out[x] = quotient[static_cast<size_t>(count)];
            count += in[x + r + 1] - in[x - r];
        }
        for (; x < w; ++x) {
            out[x] = quotient[static_cast<size_t>(count)];
            count += in[clamp_index(x + r + 1, w)] - in[clamp_index(x - r, w)];
        }
    }
}

// Adds, subtracts and divides only, so the vector widths of the copies give the same floats.
LUMORA_ROW_LOOP void blur_columns(float* dst, const float* src, int32_t w, int32_t h, int32_t r) {
    const double width = 2.0 * r + 1.0;
    std::vector<double> sums(static_cast<size_t>(w), 0.0);
    for (int32_t k = -r; k <= r; ++k) {
        const float* in = src + static_cast<size_t>(clamp_index(k, h)) * w;
        for (int32_t x = 0; x < w; ++x) sums[x] += in[x];
    }
    for (int32_t y = 0; y < h; ++y) {
        const float* enter = src + static_cast<size_t>(clamp_index(y + r + 1, h)) * w;
        const float* leave = src + static_cast<size_t>(clamp_index(y - r, h)) * w;
        float* out = dst + static_cast<size_t>(y) * w;
        for (int32_t x = 0; x < w; ++x) {
            out[x] = static_cast<float>(sums[x] / width);
            sums[x] += enter[x] - leave[x];
        }
    }
}

// Gives a window of about 25 frame pixels whatever the frame size: 1280 gives 5 / 2 = 2, or five
// cells of 5 pixels; 720 gives 9 / 2 = 4. Very large frames still get radius 1. The size must not
// be 0.
int32_t mask_blur_radius(uint32_t frame_size) {
    const long rounded = std::lroundf(6400.0f / static_cast<float>(frame_size));
    return std::max(static_cast<int32_t>(rounded / 2), 1);
}

uint8_t mask_byte(float value) { return mask_byte_of(value); }

void mask_bytes(const float* plane, uint8_t* mask, int32_t count) {
    for (int32_t p = 0; p < count; ++p) mask[p] = mask_byte_of(plane[p]);
}

// Predicts what the next build will run without changing a counter, so it can be asked before that
// build.
MaskBuildNeeds mask_build_needs(const MaskModels& models) {
    MaskBuildNeeds needs;
    if (models.class_mask.size() == static_cast<size_t>(MASK_PIXELS)) {
        // Once a class mask exists, one build in four segments: the one whose advanced counter is
        // 1.
        needs.segmentation = (models.segmentation_counter + 1) % 4 == 1;
    }
    // Detects until a first detection has succeeded, then whenever the advanced counter is a
    // multiple of 3.
    needs.detection = !models.have_faces || (models.detection_counter + 1) % 3 == 0;
    return needs;
}

MaskModelRuns session_runs() { return {run_segmentation, detect_faces, run_face_landmarks}; }

bool build_mask(MaskModels* models, const uint8_t* rgba256, const uint8_t* rgba640, float letterbox_scale,
                uint32_t frame_width, uint32_t frame_height, uint8_t* mask) {
    static const MaskModelRuns runs = session_runs();
    return build_mask_with(runs, models, rgba256, rgba640, letterbox_scale, frame_width, frame_height, mask);
}

bool build_mask_with(const MaskModelRuns& runs, MaskModels* models, const uint8_t* rgba256,
                     const uint8_t* rgba640, float letterbox_scale, uint32_t frame_width, uint32_t frame_height,
                     uint8_t* mask) {
    // A frame without a size has no geometry (the worker never hands one in).
    if (!models || !models->ready || frame_width == 0 || frame_height == 0) return false;
    const auto start = std::chrono::steady_clock::now();

    const MaskBuildNeeds needs = mask_build_needs(*models);
    // What the feathered plane is made from changes only in builds that run a model (whether the run
    // succeeds or fails halfway).
    const bool reuse_feathered = !needs.segmentation && !needs.detection && models->feathered_ready &&
                                 models->feathered_width == frame_width && models->feathered_height == frame_height;
    if (!reuse_feathered) models->feathered_ready = false;
    if (models->class_mask.size() == static_cast<size_t>(MASK_PIXELS)) {
        models->segmentation_counter = (models->segmentation_counter + 1) % 4;
    }
    if (needs.segmentation) {
        StageScope scope(Stage::mask_segmentation);
        models->segmentation_input.resize(SEG_INPUT_FLOATS);
        prepare_segmentation_input(rgba256, models->segmentation_input.data());
        if (!runs.segment(models)) return false;
        models->class_mask.resize(MASK_PIXELS);
        skin_classes(models->segmentation_output.data(), models->class_mask.data());
    }

    models->detection_counter += 1;
    if (needs.detection) {
        StageScope scope(Stage::mask_detection);
        const FaceInputSize size = face_input_size(frame_width, frame_height);
        if (models->face_input.size() != static_cast<size_t>(FACE_INPUT_FLOATS) || models->face_input_layout != size) {
            models->face_input.resize(FACE_INPUT_FLOATS);
            models->face_input_zero_rows.clear();
            models->face_input_layout = size;
        }
        prepare_face_input_again(rgba640, models->face_input.data(), &models->face_input_zero_rows, size);
        const float scale = letterbox_scale > 0.0f ? 1.0f / letterbox_scale : 1.0f;
        std::vector<FaceDetection> faces;
        if (!runs.detect(models, models->face_input.data(), &faces, scale, size)) return false;
        models->last_faces = std::move(faces);
        models->have_faces = true;
        if (models->landmarks_ready && runs.landmarks) {
            find_meshes(runs, models, rgba640, letterbox_scale, frame_width, frame_height);
        }
        if (models->landmarks_ready) {
            draw_meshes(models, rgba640, letterbox_scale, frame_width, frame_height);
        } else {
            models->last_meshes.clear();
            models->mesh_drawn.clear();
        }
    }

    if (!reuse_feathered) feather_faces(models, frame_width, frame_height);

    const bool have_previous = models->previous_mask.size() == static_cast<size_t>(MASK_PIXELS);
    static thread_local std::vector<float> next;  // the build's plane, kept from build to build on this thread
    std::vector<float>& plane = next;
    plane.resize(MASK_PIXELS);
    if (models->feathered_faces) {
        const float* const feathered = models->feathered.data();
        if (have_previous) {
            const float* const previous = models->previous_mask.data();
            float* const blended = plane.data();
            for (int32_t p = 0; p < MASK_PIXELS; ++p) blended[p] = 0.55f * previous[p] + 0.45f * feathered[p];
        } else {
            std::copy(feathered, feathered + MASK_PIXELS, plane.begin());
        }
    } else if (have_previous) {
        const float* const previous = models->previous_mask.data();
        float* const faded = plane.data();
        for (int32_t p = 0; p < MASK_PIXELS; ++p) faded[p] = 0.85f * previous[p];
    } else {
        std::fill(plane.begin(), plane.end(), 0.0f);
    }

    mask_bytes(plane.data(), mask, MASK_PIXELS);
    models->previous_mask.swap(plane);  // the plane's memory serves the next build

    const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
    record_build_time(models, elapsed.count());
    return true;
}

}  // namespace lumora
