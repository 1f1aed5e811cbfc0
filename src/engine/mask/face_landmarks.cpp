#include "mask/face_landmarks.h"

#include <onnxruntime_c_api.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/engine_log.h"
#include "mask/face_mesh_topology.h"
#include "mask/ort_status.h"

namespace lumora {
namespace {

constexpr float CROP_SCALE = 1.5f;
// How far each hole is grown beyond its contour, in eye distances: lashes and the shadow of the lid,
// the brow's outer hairs, the lips' edge.
constexpr float EYE_GROWTH = 0.15f;
constexpr float BROW_GROWTH = 0.10f;
constexpr float LIPS_GROWTH = 0.07f;
// The skin patches: cheeks (below the cheekbones, above where a beard grows) and forehead, radius in eye
// distances.
constexpr uint16_t SKIN_PATCH_POINTS[] = {50, 280, 101, 330, 151, 108, 337};
constexpr float SKIN_PATCH_RADIUS = 0.14f;
// The judgement of a colour against the face's skin: its brightness from SKIN_LUMA_LOW to SKIN_LUMA_HIGH
// times the skin's (shadow on one side of the face, a highlight on the other; hair, a beard, the dark
// frame of glasses and the shadow of a hand are darker), and its chromaticity within the larger of
// SKIN_CHROMA_LEAST and SKIN_CHROMA_SPREADS times the patches' own spread (grey or white hair, the
// lenses' reflections, a coloured wall). Tuned with mask_eval on the project's photographs.
constexpr float SKIN_LUMA_LOW = 0.38f;
constexpr float SKIN_LUMA_HIGH = 1.9f;
constexpr float SKIN_CHROMA_LEAST = 0.045f;
constexpr float SKIN_CHROMA_SPREADS = 3.0f;

struct Axes {
    float ux, uy, vx, vy;  // the crop's x axis and y axis in the frame
};
Axes axes_of(float angle) {
    const float c = std::cos(angle), s = std::sin(angle);
    return {c, s, -s, c};
}

using Floats4 = float __attribute__((vector_size(16)));

// A pixel's four bytes as floats.
Floats4 colour_of(const uint8_t* rgba) {
    return Floats4{float(rgba[0]), float(rgba[1]), float(rgba[2]), float(rgba[3])};
}

// Two neighbouring pixels' bytes as floats, from one 8-byte load.
void colours_of_pair(const uint8_t* rgba, Floats4* left, Floats4* right) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i words = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(rgba)), zero);
    *left = _mm_cvtepi32_ps(_mm_unpacklo_epi16(words, zero));
    *right = _mm_cvtepi32_ps(_mm_unpackhi_epi16(words, zero));
#else
    *left = colour_of(rgba);
    *right = colour_of(rgba + 4);
#endif
}

float luma_of(const uint8_t* rgb) { return 0.299f * rgb[0] + 0.587f * rgb[1] + 0.114f * rgb[2]; }

void contour_centre(const FaceMesh& mesh, const uint16_t* contour, int32_t n, float* x, float* y) {
    float sx = 0, sy = 0;
    for (int32_t i = 0; i < n; ++i) {
        sx += mesh.points[contour[i]][0];
        sy += mesh.points[contour[i]][1];
    }
    *x = sx / static_cast<float>(n);
    *y = sy / static_cast<float>(n);
}

// The squared distance from (px, py) to the segment a-b.
float segment_distance2(float px, float py, const float* a, const float* b) {
    const float dx = b[0] - a[0], dy = b[1] - a[1];
    const float length2 = dx * dx + dy * dy;
    float t = length2 > 0 ? ((px - a[0]) * dx + (py - a[1]) * dy) / length2 : 0.0f;
    t = std::clamp(t, 0.0f, 1.0f);
    const float ex = a[0] + t * dx - px, ey = a[1] + t * dy - py;
    return ex * ex + ey * ey;
}

// The plane rows or columns whose centres lie within [low, high] frame pixels, clamped to the plane.
void plane_span(float low, float high, float frame_size, int32_t size, int32_t* first, int32_t* last) {
    const float scale = static_cast<float>(size) / frame_size;
    *first = std::max(static_cast<int32_t>(std::floor(std::clamp(low * scale - 0.5f, -1.0f, 1.0e6f))), 0);
    *last = std::min(static_cast<int32_t>(std::ceil(std::clamp(high * scale - 0.5f, -1.0f, 1.0e6f))), size - 1);
}

void fill_triangle(uint8_t* plane, int32_t w, int32_t h, float frame_w, float frame_h, const float* a, const float* b,
                   const float* c, uint8_t value) {
    int32_t x0, x1, y0, y1;
    plane_span(std::min({a[0], b[0], c[0]}), std::max({a[0], b[0], c[0]}), frame_w, w, &x0, &x1);
    plane_span(std::min({a[1], b[1], c[1]}), std::max({a[1], b[1], c[1]}), frame_h, h, &y0, &y1);
    const float area = (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
    if (area == 0.0f) return;
    const float sign = area > 0 ? 1.0f : -1.0f;
    const float sx = frame_w / static_cast<float>(w), sy = frame_h / static_cast<float>(h);
    // The corners as values (a byte stored into the plane could alias them, which would have them read
    // again for every pixel), and each edge function's part that depends on the row only.
    const float ax = a[0], ay = a[1], bx = b[0], by = b[1], cx = c[0], cy = c[1];
    for (int32_t y = y0; y <= y1; ++y) {
        const float py = (static_cast<float>(y) + 0.5f) * sy;
        const float r0 = (bx - ax) * (py - ay), r1 = (cx - bx) * (py - by), r2 = (ax - cx) * (py - cy);
        uint8_t* const row = plane + static_cast<size_t>(y) * w;
        for (int32_t x = x0; x <= x1; ++x) {
            const float px = (static_cast<float>(x) + 0.5f) * sx;
            const float e0 = sign * (r0 - (by - ay) * (px - ax));
            const float e1 = sign * (r1 - (cy - by) * (px - bx));
            const float e2 = sign * (r2 - (ay - cy) * (px - cx));
            // Without branches: at a triangle's edges they would be mispredicted pixel after pixel.
            const uint8_t set = static_cast<uint8_t>(-static_cast<int32_t>((e0 >= 0) & (e1 >= 0) & (e2 >= 0)));
            row[x] = static_cast<uint8_t>((row[x] & ~set) | (value & set));
        }
    }
}

template <size_t N>
void fill_contour(uint8_t* plane, int32_t w, int32_t h, float frame_w, float frame_h, const FaceMesh& mesh,
                  const uint16_t (&contour)[N], float grow) {
    float points[N][2];
    for (size_t i = 0; i < N; ++i) {
        points[i][0] = mesh.points[contour[i]][0];
        points[i][1] = mesh.points[contour[i]][1];
    }
    fill_polygon(plane, w, h, frame_w, frame_h, points, static_cast<int32_t>(N), grow, 255);
}

// One row of the landmark input, pixel by pixel: each the bilinear sample of the letterbox at its point
// of the crop (offset[i] along the crop's x axis, b along its y axis), R, G and B (and alpha, unused) in
// the lanes of one vector, whose products, sums and quotient are the ones a colour channel's own
// arithmetic would make.
void landmark_row_per_pixel(const uint8_t* rgba640, const float* offset, float b, float cx, float cy,
                            const Axes& axes, float s, int32_t content_w, int32_t content_h, float* out) {
    auto tap = [&](int32_t x, int32_t y, float weight, Floats4* rgb) {
        if (x < 0 || y < 0 || x >= content_w || y >= content_h || weight == 0.0f) return;
        *rgb += weight * colour_of(rgba640 + (static_cast<size_t>(y) * FACE_SIZE + static_cast<size_t>(x)) * 4);
    };
    for (int32_t i = 0; i < LANDMARK_SIZE; ++i) {
        const float a = offset[i];
        // The letterbox's pixel grid: pixel k covers [k, k + 1) there.
        const float qx = (cx + a * axes.ux + b * axes.vx) * s - 0.5f;
        const float qy = (cy + a * axes.uy + b * axes.vy) * s - 0.5f;
        Floats4 rgb = {0, 0, 0, 0};
        if (qx > -1.0f && qy > -1.0f && qx < static_cast<float>(content_w) && qy < static_cast<float>(content_h)) {
            // floor without the library call: q lies in (-1, 640), where truncation toward zero is one
            // too high only for a negative q with a fraction.
            int32_t x = static_cast<int32_t>(qx), y = static_cast<int32_t>(qy);
            x -= static_cast<float>(x) > qx ? 1 : 0;
            y -= static_cast<float>(y) > qy ? 1 : 0;
            const float tx = qx - static_cast<float>(x), ty = qy - static_cast<float>(y);
            const float w00 = (1 - tx) * (1 - ty), w10 = tx * (1 - ty), w01 = (1 - tx) * ty, w11 = tx * ty;
            if (x >= 0 && y >= 0 && x + 1 < content_w && y + 1 < content_h) {
                // All four taps inside the content (nearly every pixel of a crop): no tests. A tap of
                // weight 0 adds 0 to a sum that is not negative, as skipping it would.
                const uint8_t* p = rgba640 + (static_cast<size_t>(y) * FACE_SIZE + static_cast<size_t>(x)) * 4;
                const uint8_t* below = p + static_cast<size_t>(FACE_SIZE) * 4;
                Floats4 top_left, top_right, bottom_left, bottom_right;
                colours_of_pair(p, &top_left, &top_right);
                colours_of_pair(below, &bottom_left, &bottom_right);
                rgb = w00 * top_left;  // 0 + this, as a sum starting at 0 would be
                rgb += w10 * top_right;
                rgb += w01 * bottom_left;
                rgb += w11 * bottom_right;
            } else {
                tap(x, y, w00, &rgb);
                tap(x + 1, y, w10, &rgb);
                tap(x, y + 1, w01, &rgb);
                tap(x + 1, y + 1, w11, &rgb);
            }
        }
        const Floats4 unit = rgb / 255.0f;
        std::memcpy(out + static_cast<size_t>(i) * 3, &unit, 3 * sizeof(float));
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
#define LUMORA_LANDMARK_VECTORS 1
// The same row as eight pixels at a time (AVX2), in three loops over the row that the compiler turns into
// vectors of pixels: where each sample lies and its four taps' weights (a tap outside the letterbox's
// content, or of a sample outside it, weighs 0 and reads the first pixel instead), the taps' pixels, and
// each colour's weighted sum over its taps divided by 255. Every lane makes the products, sums and
// quotient of the per-pixel form (this file keeps each rounding of its own), and as the weights are not
// negative, a tap that weighs 0 adds 0 where that form leaves it out: the same floats.
__attribute__((target("arch=x86-64-v3"), noinline)) void landmark_row_vectors(
    const uint8_t* __restrict rgba640, const float* __restrict offset, float b, float cx, float cy,
    const Axes& axes, float s, int32_t content_w, int32_t content_h, float* __restrict out) {
    constexpr int32_t N = LANDMARK_SIZE;
    constexpr int32_t ROW = FACE_SIZE * 4;  // bytes from a letterbox row to the next
    // The taps in the order top left, top right, bottom left, bottom right.
    int32_t at[4][N];  // byte offsets into the letterbox
    float weight[4][N];
    const float ux = axes.ux, uy = axes.uy, vx = axes.vx, vy = axes.vy;
    const float right = static_cast<float>(content_w), bottom = static_cast<float>(content_h);
    for (int32_t i = 0; i < N; ++i) {
        const float a = offset[i];
        const float qx = (cx + a * ux + b * vx) * s - 0.5f;
        const float qy = (cy + a * uy + b * vy) * s - 0.5f;
        const bool sampled = qx > -1.0f && qy > -1.0f && qx < right && qy < bottom;
        // A sample outside is moved to 0 before the conversion (it weighs nothing).
        const float kx = sampled ? qx : 0.0f, ky = sampled ? qy : 0.0f;
        int32_t x = static_cast<int32_t>(kx), y = static_cast<int32_t>(ky);
        x -= static_cast<float>(x) > kx ? 1 : 0;
        y -= static_cast<float>(y) > ky ? 1 : 0;
        const float tx = kx - static_cast<float>(x), ty = ky - static_cast<float>(y);
        const bool left_in = x >= 0, right_in = x + 1 < content_w, top_in = y >= 0, bottom_in = y + 1 < content_h;
        const bool in00 = sampled & left_in & top_in, in10 = sampled & right_in & top_in;
        const bool in01 = sampled & left_in & bottom_in, in11 = sampled & right_in & bottom_in;
        weight[0][i] = in00 ? (1 - tx) * (1 - ty) : 0.0f;
        weight[1][i] = in10 ? tx * (1 - ty) : 0.0f;
        weight[2][i] = in01 ? (1 - tx) * ty : 0.0f;
        weight[3][i] = in11 ? tx * ty : 0.0f;
        const int32_t here = y * ROW + x * 4;
        at[0][i] = in00 ? here : 0;
        at[1][i] = in10 ? here + 4 : 0;
        at[2][i] = in01 ? here + ROW : 0;
        at[3][i] = in11 ? here + ROW + 4 : 0;
    }
    uint32_t taps[4][N];
    for (int32_t k = 0; k < 4; ++k) {
        for (int32_t i = 0; i < N; ++i) std::memcpy(&taps[k][i], rgba640 + at[k][i], sizeof(uint32_t));
    }
    for (int32_t i = 0; i < N; ++i) {
        for (int32_t c = 0; c < 3; ++c) {
            const int32_t shift = 8 * c;
            float sum = weight[0][i] * static_cast<float>(static_cast<int32_t>((taps[0][i] >> shift) & 0xffu));
            sum += weight[1][i] * static_cast<float>(static_cast<int32_t>((taps[1][i] >> shift) & 0xffu));
            sum += weight[2][i] * static_cast<float>(static_cast<int32_t>((taps[2][i] >> shift) & 0xffu));
            sum += weight[3][i] * static_cast<float>(static_cast<int32_t>((taps[3][i] >> shift) & 0xffu));
            out[3 * i + c] = sum / 255.0f;
        }
    }
}

bool landmark_vectors_possible() {
    static const bool possible = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return possible;
}
std::atomic<bool> g_landmark_vectors_refused{false};  // tests: pixel by pixel even where vectors are possible
#endif

bool landmark_vectors_used() {
#if defined(LUMORA_LANDMARK_VECTORS)
    return landmark_vectors_possible() && !g_landmark_vectors_refused.load(std::memory_order_relaxed);
#else
    return false;
#endif
}

}  // namespace

LetterboxContent letterbox_content(uint32_t frame_width, uint32_t frame_height, float letterbox_scale) {
    LetterboxContent content;
    content.scale = letterbox_scale > 0.0f ? letterbox_scale : 1.0f;
    auto side = [&](uint32_t frame_side) {
        return std::clamp(static_cast<int32_t>(std::lround(static_cast<float>(frame_side) * content.scale)), 0,
                          FACE_SIZE);
    };
    content.width = side(frame_width);
    content.height = side(frame_height);
    return content;
}

FaceCrop face_crop_from_detection(const FaceDetection& face) {
    FaceCrop crop;
    crop.cx = face.x + 0.5f * face.w;
    crop.cy = face.y + 0.5f * face.h;
    crop.side = CROP_SCALE * std::max(face.w, face.h);
    crop.angle = std::atan2(face.landmarks[3] - face.landmarks[1], face.landmarks[2] - face.landmarks[0]);
    return crop;
}

bool landmark_input_vectors_for_testing(bool vectors) {
#if defined(LUMORA_LANDMARK_VECTORS)
    g_landmark_vectors_refused.store(!vectors, std::memory_order_relaxed);
    return landmark_vectors_possible();
#else
    (void)vectors;
    return false;
#endif
}

void prepare_landmark_input(const uint8_t* rgba640, float letterbox_scale, uint32_t frame_width,
                            uint32_t frame_height, const FaceCrop& crop, float* input) {
    const LetterboxContent content = letterbox_content(frame_width, frame_height, letterbox_scale);
    const Axes axes = axes_of(crop.angle);
    const float step = crop.side / static_cast<float>(LANDMARK_SIZE);
    // The crop's offsets along its axes, the same for every row and every column.
    float offset[LANDMARK_SIZE];
    for (int32_t k = 0; k < LANDMARK_SIZE; ++k) offset[k] = (static_cast<float>(k) + 0.5f) * step - 0.5f * crop.side;
    const bool vectors = landmark_vectors_used();
    for (int32_t j = 0; j < LANDMARK_SIZE; ++j) {
        float* const row = input + static_cast<size_t>(j) * LANDMARK_SIZE * 3;
#if defined(LUMORA_LANDMARK_VECTORS)
        if (vectors) {
            landmark_row_vectors(rgba640, offset, offset[j], crop.cx, crop.cy, axes, content.scale, content.width,
                                 content.height, row);
            continue;
        }
#endif
        (void)vectors;
        landmark_row_per_pixel(rgba640, offset, offset[j], crop.cx, crop.cy, axes, content.scale, content.width,
                               content.height, row);
    }
}

void face_mesh_from_output(const float* output, float presence_logit, const FaceCrop& crop, FaceMesh* mesh) {
    const Axes axes = axes_of(crop.angle);
    const float scale = crop.side / static_cast<float>(LANDMARK_SIZE);
    for (int32_t k = 0; k < LANDMARK_POINTS; ++k) {
        const float a = output[3 * k] * scale - 0.5f * crop.side;
        const float b = output[3 * k + 1] * scale - 0.5f * crop.side;
        mesh->points[k][0] = crop.cx + a * axes.ux + b * axes.vx;
        mesh->points[k][1] = crop.cy + a * axes.uy + b * axes.vy;
    }
    mesh->presence = 1.0f / (1.0f + std::exp(-std::clamp(presence_logit, -80.0f, 80.0f)));
}

bool run_face_landmarks(MaskModels* models, float* output, float* presence_logit) {
    const OrtApi* ort = ort_api();
    const int64_t shape[4] = {1, LANDMARK_SIZE, LANDMARK_SIZE, 3};
    OrtValue* tensor = nullptr;
    if (ort_failed(ort->CreateTensorWithDataAsOrtValue(models->memory_info, models->landmark_input.data(),
                                                       sizeof(float) * static_cast<size_t>(LANDMARK_INPUT_FLOATS),
                                                       shape, 4, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &tensor),
                   "CreateTensor")) {
        return false;
    }
    const char* input_names[] = {"input_1"};
    const char* output_names[] = {"conv2d_21", "conv2d_31"};
    OrtValue* outputs[2] = {nullptr, nullptr};
    OrtStatus* status =
        ort->Run(models->landmark_session, models->run_options, input_names, &tensor, 1, output_names, 2, outputs);
    ort->ReleaseValue(tensor);
    if (status) {
        engine_log(LOG_ERROR, "brisela ort: landmark Run: %s", ort->GetErrorMessage(status));
        ort->ReleaseStatus(status);
        return false;
    }
    bool ok = true;
    const size_t expected[2] = {static_cast<size_t>(LANDMARK_OUTPUT_FLOATS), 1};
    float* targets[2] = {output, presence_logit};
    for (int i = 0; i < 2 && ok; ++i) {
        void* values = nullptr;
        const size_t count = ort_element_count(outputs[i]);
        if (count != expected[i]) {
            engine_log(LOG_ERROR, "brisela ort: landmark data: %s holds %zu values, not %zu", output_names[i], count,
                       expected[i]);
            ok = false;
        } else if (ort_failed(ort->GetTensorMutableData(outputs[i], &values), "landmark data")) {
            ok = false;
        } else {
            std::memcpy(targets[i], values, sizeof(float) * expected[i]);
        }
    }
    for (OrtValue* value : outputs) {
        if (value) ort->ReleaseValue(value);
    }
    return ok;
}

float mesh_eye_distance(const FaceMesh& mesh) {
    float rx, ry, lx, ly;
    contour_centre(mesh, RIGHT_EYE_CONTOUR, 16, &rx, &ry);
    contour_centre(mesh, LEFT_EYE_CONTOUR, 16, &lx, &ly);
    return std::hypot(lx - rx, ly - ry);
}

void fill_polygon(uint8_t* plane, int32_t w, int32_t h, float frame_w, float frame_h, const float (*points)[2],
                  int32_t n, float grow, uint8_t value) {
    if (n < 3) return;
    float x_low = 1e30f, x_high = -1e30f, y_low = 1e30f, y_high = -1e30f;
    for (int32_t i = 0; i < n; ++i) {
        x_low = std::min(x_low, points[i][0]);
        x_high = std::max(x_high, points[i][0]);
        y_low = std::min(y_low, points[i][1]);
        y_high = std::max(y_high, points[i][1]);
    }
    grow = std::max(grow, 0.0f);
    int32_t x0, x1, y0, y1;
    plane_span(x_low - grow, x_high + grow, frame_w, w, &x0, &x1);
    plane_span(y_low - grow, y_high + grow, frame_h, h, &y0, &y1);
    const float sx = frame_w / static_cast<float>(w), sy = frame_h / static_cast<float>(h);
    const float grow2 = grow * grow;

    // Edge k runs from point k to the point before it. A pixel centre farther than `reach` from an
    // edge's box is farther than `grow` from the edge, also as segment_distance2 rounds it: the slack
    // covers its roundings many times over (a few units in the last place of the largest coordinate).
    const float magnitude = 1.0f + std::max({std::fabs(x_low), std::fabs(x_high), std::fabs(y_low), std::fabs(y_high),
                                             std::fabs(frame_w), std::fabs(frame_h)});
    const float reach = grow + 1e-3f * grow + 1e-5f * magnitude;
    struct Edge {
        const float* a;
        const float* b;
        float x_low, x_high, y_low, y_high;  // the edge's box grown by reach
        bool crosses;                        // the row's centre line crosses it
        float crossing;                      // where, when it does
    };
    std::vector<Edge> edges(static_cast<size_t>(n));
    for (int32_t i = 0, j = n - 1; i < n; j = i++) {
        Edge& edge = edges[static_cast<size_t>(i)];
        edge.a = points[i];
        edge.b = points[j];
        edge.x_low = std::min(edge.a[0], edge.b[0]) - reach;
        edge.x_high = std::max(edge.a[0], edge.b[0]) + reach;
        edge.y_low = std::min(edge.a[1], edge.b[1]) - reach;
        edge.y_high = std::max(edge.a[1], edge.b[1]) + reach;
    }
    for (int32_t y = y0; y <= y1; ++y) {
        const float py = (static_cast<float>(y) + 0.5f) * sy;
        // Whether and where each edge crosses the row depends on the row only.
        for (Edge& edge : edges) {
            const float* a = edge.a;
            const float* b = edge.b;
            edge.crosses = (a[1] > py) != (b[1] > py);
            edge.crossing = edge.crosses ? (b[0] - a[0]) * (py - a[1]) / (b[1] - a[1]) + a[0] : 0.0f;
        }
        for (int32_t x = x0; x <= x1; ++x) {
            const float px = (static_cast<float>(x) + 0.5f) * sx;
            bool inside = false;
            for (const Edge& edge : edges) inside ^= edge.crosses && px < edge.crossing;
            bool near = false;
            if (!inside && grow2 > 0) {
                for (const Edge& edge : edges) {
                    // NaN bounds never skip: the distance then decides, as it does without the boxes.
                    if (px < edge.x_low || px > edge.x_high || py < edge.y_low || py > edge.y_high) continue;
                    if (segment_distance2(px, py, edge.a, edge.b) <= grow2) {
                        near = true;
                        break;
                    }
                }
            }
            if (inside || near) plane[static_cast<size_t>(y) * w + x] = value;
        }
    }
}

void draw_face_mesh(uint8_t* face_area, uint8_t* holes, int32_t w, int32_t h, float frame_w, float frame_h,
                    const FaceMesh& mesh, uint8_t value) {
    for (int32_t t = 0; t < FACE_MESH_TRIANGLES; ++t) {
        const uint16_t* corner = FACE_MESH_TRIANGLE_POINTS + 3 * t;
        fill_triangle(face_area, w, h, frame_w, frame_h, mesh.points[corner[0]], mesh.points[corner[1]],
                      mesh.points[corner[2]], value);
    }

    const float eye_distance = mesh_eye_distance(mesh);
    fill_contour(holes, w, h, frame_w, frame_h, mesh, RIGHT_EYE_CONTOUR, EYE_GROWTH * eye_distance);
    fill_contour(holes, w, h, frame_w, frame_h, mesh, LEFT_EYE_CONTOUR, EYE_GROWTH * eye_distance);
    fill_contour(holes, w, h, frame_w, frame_h, mesh, RIGHT_BROW_CONTOUR, BROW_GROWTH * eye_distance);
    fill_contour(holes, w, h, frame_w, frame_h, mesh, LEFT_BROW_CONTOUR, BROW_GROWTH * eye_distance);
    fill_contour(holes, w, h, frame_w, frame_h, mesh, OUTER_LIPS_CONTOUR, LIPS_GROWTH * eye_distance);
}

SkinReference sample_face_skin(const uint8_t* rgba640, float letterbox_scale, uint32_t frame_width,
                               uint32_t frame_height, const FaceMesh& mesh) {
    SkinReference reference;
    const LetterboxContent content = letterbox_content(frame_width, frame_height, letterbox_scale);
    const float s = content.scale;
    // The patches in letterbox pixels.
    const float radius = SKIN_PATCH_RADIUS * mesh_eye_distance(mesh) * s;
    if (!(radius > 0.0f)) return reference;
    const int32_t content_w = content.width, content_h = content.height;
    std::vector<float> lumas, rs, gs;
    for (const uint16_t point : SKIN_PATCH_POINTS) {
        const float cx = mesh.points[point][0] * s, cy = mesh.points[point][1] * s;
        const int32_t x0 = std::max(static_cast<int32_t>(std::floor(std::max(cx - radius, -1.0f))), 0);
        const int32_t x1 = std::min(static_cast<int32_t>(std::ceil(std::min(cx + radius, 1.0e6f))), content_w - 1);
        const int32_t y0 = std::max(static_cast<int32_t>(std::floor(std::max(cy - radius, -1.0f))), 0);
        const int32_t y1 = std::min(static_cast<int32_t>(std::ceil(std::min(cy + radius, 1.0e6f))), content_h - 1);
        for (int32_t y = y0; y <= y1; ++y) {
            const float dy = static_cast<float>(y) + 0.5f - cy;
            for (int32_t x = x0; x <= x1; ++x) {
                const float dx = static_cast<float>(x) + 0.5f - cx;
                if (dx * dx + dy * dy > radius * radius) continue;
                const uint8_t* p = rgba640 + (static_cast<size_t>(y) * FACE_SIZE + x) * 4;
                const float sum = static_cast<float>(p[0]) + p[1] + p[2];
                if (sum < 1.0f) continue;
                lumas.push_back(luma_of(p));
                rs.push_back(p[0] / sum);
                gs.push_back(p[1] / sum);
            }
        }
    }
    if (lumas.size() < 4) return reference;
    auto median = [](std::vector<float> values) {
        const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
        std::nth_element(values.begin(), middle, values.end());
        return *middle;
    };
    reference.luma = median(lumas);
    reference.r = median(rs);
    reference.g = median(gs);
    std::vector<float> distances(rs.size());
    for (size_t i = 0; i < rs.size(); ++i) distances[i] = std::hypot(rs[i] - reference.r, gs[i] - reference.g);
    const auto at = distances.begin() + static_cast<std::ptrdiff_t>(distances.size() * 8 / 10);
    std::nth_element(distances.begin(), at, distances.end());
    reference.spread = *at;
    reference.valid = reference.luma > 0.0f;
    return reference;
}

bool is_face_skin(const SkinReference& reference, const uint8_t* rgb) {
    if (!reference.valid) return false;
    const float ratio = luma_of(rgb) / reference.luma;
    if (ratio < SKIN_LUMA_LOW || ratio > SKIN_LUMA_HIGH) return false;
    const float sum = static_cast<float>(rgb[0]) + rgb[1] + rgb[2];
    if (sum < 1.0f) return false;
    const float dr = rgb[0] / sum - reference.r, dg = rgb[1] / sum - reference.g;
    const float limit = std::max(SKIN_CHROMA_LEAST, SKIN_CHROMA_SPREADS * reference.spread);
    // hypot is a library call, made for every pixel inside a face. Its float lies within a unit in the
    // last place (1.2e-7 of it) of the exact distance, whose square is the double below to 1e-16: only
    // a distance within a millionth of the limit needs the call to be judged as the call judges it.
    const double square = static_cast<double>(dr) * dr + static_cast<double>(dg) * dg;
    const double below = static_cast<double>(limit) * (1.0 - 1e-6), above = static_cast<double>(limit) * (1.0 + 1e-6);
    if (square <= below * below) return true;
    if (square >= above * above) return false;
    return std::hypot(dr, dg) <= limit;
}

}  // namespace lumora
