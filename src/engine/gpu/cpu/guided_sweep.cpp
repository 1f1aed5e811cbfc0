// The guided filter in one sweep. Per pixel it computes what the passes compute (see smooth.hlsl): the
// frame sampled at the half-size pixel centre (the mean of a 2 x 2 block), centred on 0.5; the means of I
// and I * I over the r1 box; a = var / (var + eps^2) and b = mean - a * mean; their means over the r1 box;
// q = mean(a) * I + mean(b) + 0.5; and the repair of q against its r2 box.
#include "gpu/cpu/guided_sweep.h"

#include <algorithm>
#include <atomic>

#include "gpu/cpu/row_loop.h"

namespace lumora {
namespace {

using namespace cpu_simd;
using f8 = float __attribute__((vector_size(32)));
using i8x32 = int __attribute__((vector_size(32)));
using u8x16 = uint8_t __attribute__((vector_size(16)));
using u16x16 = uint16_t __attribute__((vector_size(32)));
using u16x8 = uint16_t __attribute__((vector_size(16)));

// The steps of a, b, q and the repair come in two forms: two pixels at a time in 8-float vectors, built for
// AVX2 + FMA (x86-64-v3), which holds each in one register, on processors that have it; and one pixel at a
// time in 4-float vectors elsewhere (and where row loops are not built in copies, see core/row_clones.h).
// Written for 16-float vectors (four pixels), their selects and shuffles came out as single-lane compares
// and blends through the stack. The whole guided filter of a 640 x 360 half-size picture on one thread
// of an AVX2 processor: 7.9 ms so, 1.9 ms in pairs, 2.3 ms one pixel at a time; built without AVX2 (the
// form for other processors): 8.3 ms so, 3.2 ms one pixel at a time, 10.7 ms in pairs, which SSE2 splits
// into halves. Every form gives the floats the 16-float one gave on the same processor, to the bit.
// (Vectors go in and out through references: a 32-byte vector passed by value changes the ABI without AVX.)
// Two pixels of eight floats, [u v] each (u, v: four lanes), apart: [u0 u1] and [v0 v1]; and back.
struct Pair {
    f8 u, v;
};
__attribute__((always_inline)) inline void split2(Pair& h, const float* pixels) {
    f8 first, second;
    std::memcpy(&first, pixels, sizeof first);
    std::memcpy(&second, pixels + 8, sizeof second);
    h.u = __builtin_shufflevector(first, second, 0, 1, 2, 3, 8, 9, 10, 11);
    h.v = __builtin_shufflevector(first, second, 4, 5, 6, 7, 12, 13, 14, 15);
}
__attribute__((always_inline)) inline void join2(float* pixels, const f8& u, const f8& v) {
    const f8 first = __builtin_shufflevector(u, v, 0, 1, 2, 3, 8, 9, 10, 11);
    const f8 second = __builtin_shufflevector(u, v, 4, 5, 6, 7, 12, 13, 14, 15);
    std::memcpy(pixels, &first, sizeof first);
    std::memcpy(pixels + 8, &second, sizeof second);
}
// Two pixels stored with their alpha lanes set to 1.
__attribute__((always_inline)) inline void store_alpha_one(float* p, const f8& v) {
    const f8 ones = f8{} + 1.0f;
    const f8 stored = __builtin_shufflevector(v, ones, 0, 1, 2, 11, 4, 5, 6, 15);
    std::memcpy(p, &stored, sizeof stored);
}
__attribute__((always_inline)) inline void load8(f8& v, const float* p) { std::memcpy(&v, p, sizeof v); }

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__) && \
    !defined(_WIN32)
#define LUMORA_SWEEP_PAIRS 1
bool pairs_possible() {
    static const bool possible = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return possible;
}
std::atomic<bool> g_pairs_refused{false};  // tests: one pixel at a time even where pairs are possible
bool pairs_fit() { return pairs_possible() && !g_pairs_refused.load(std::memory_order_relaxed); }
// Step `name` with parameters `params` in both forms (the rest is its body, with the constant PAIRS) and the
// choice between them, which passes on `args`.
#define LUMORA_SWEEP_FORMS(name, params, args, ...)                                                      \
    __attribute__((target("arch=x86-64-v3"), noinline)) void name##_pairs params {                      \
        constexpr bool PAIRS = true;                                                                      \
        __VA_ARGS__;                                                                                      \
    }                                                                                                     \
    __attribute__((noinline)) void name##_single params {                                                 \
        constexpr bool PAIRS = false;                                                                     \
        __VA_ARGS__;                                                                                      \
    }                                                                                                     \
    inline void name params { pairs_fit() ? name##_pairs args : name##_single args; }
#else
#define LUMORA_SWEEP_FORMS(name, params, args, ...) \
    __attribute__((noinline)) void name params {     \
        constexpr bool PAIRS = false;                \
        __VA_ARGS__;                                 \
    }
#endif

template <int L>
struct Lanes;
template <>
struct Lanes<4> {
    using type = f4;
};
template <>
struct Lanes<8> {
    using type = f8;
};

// I of every pixel of a half-size row (4 floats a pixel; lane 3 is left over from alpha): the mean of the
// 2 x 2 block of the frame, centred on 0.5. Two pixels at a time from the 16 bytes of each frame row they
// cover, then the last one alone.
LUMORA_ROW_LOOP void centred_row(float* out, const uint8_t* top, const uint8_t* bottom, int width) {
    int x = 0;
    for (; x + 2 <= width; x += 2) {
        u8x16 t, b;
        std::memcpy(&t, top + 8 * x, sizeof t);
        std::memcpy(&b, bottom + 8 * x, sizeof b);
        const u16x16 column = __builtin_convertvector(t, u16x16) + __builtin_convertvector(b, u16x16);
        const u16x8 block = __builtin_shufflevector(column, column, 0, 1, 2, 3, 8, 9, 10, 11) +
                            __builtin_shufflevector(column, column, 4, 5, 6, 7, 12, 13, 14, 15);
        const f8 v = __builtin_convertvector(__builtin_convertvector(block, i8x32), f8) * (0.25f * INV_255) - 0.5f;
        std::memcpy(out + 4 * x, &v, sizeof v);
    }
    for (; x < width; ++x) {
        for (int c = 0; c < 4; ++c) {
            const int sum = top[8 * x + c] + bottom[8 * x + c] + top[8 * x + 4 + c] + bottom[8 * x + 4 + c];
            out[4 * x + c] = static_cast<float>(sum) * (0.25f * INV_255) - 0.5f;
        }
    }
}

constexpr f4 COLOUR_LANES = {1.0f, 1.0f, 1.0f, 0.0f};

// The row's end pixels repeated: r before it and r + 1 after it (the running sum reads one past the end).
template <int L>
void pad_row(float* padded, int width, int radius) {
    const float* first = padded + L * radius;
    const float* last = first + L * (width - 1);
    for (int k = 0; k < radius; ++k) std::memcpy(padded + L * k, first, L * sizeof(float));
    for (int k = 0; k <= radius; ++k) std::memcpy(padded + L * (radius + width + k), last, L * sizeof(float));
}

// The mean of 2r + 1 pixels along a padded row, as running sums: four of them, over the four quarters of
// the row side by side, so that the processor is not kept waiting by each sum's previous step. A pixel of
// the sums is what load(v, p) puts in v for the IN floats of the padded row at p (through a reference: a
// 32-byte vector is not returned by value).
template <typename V, int IN, typename Load>
__attribute__((always_inline)) inline void box_body(float* out, const float* padded, int width, int radius,
                                                    float inverse, Load load) {
    constexpr int L = sizeof(V) / sizeof(float);
    constexpr int PARTS = 4;
    const int part = width / PARTS;
    V sums[PARTS], add, drop;
    for (int p = 0; p < PARTS; ++p) {
        sums[p] = V{};
        for (int k = 0; k <= 2 * radius; ++k) {
            load(add, padded + IN * (p * part + k));
            sums[p] += add;
        }
    }
    const float* ahead = padded + IN * (2 * radius + 1);
    for (int x = 0; x < part; ++x) {
        for (int p = 0; p < PARTS; ++p) {
            const int at = p * part + x;
            const V mean = sums[p] * inverse;
            std::memcpy(out + L * at, &mean, sizeof mean);
            load(add, ahead + IN * at);
            load(drop, padded + IN * at);
            sums[p] += add - drop;
        }
    }
    // The last quarter's sum goes on over what the division left over.
    V& sum = sums[PARTS - 1];
    for (int x = PARTS * part; x < width; ++x) {
        const V mean = sum * inverse;
        std::memcpy(out + L * x, &mean, sizeof mean);
        load(add, ahead + IN * x);
        load(drop, padded + IN * x);
        sum += add - drop;
    }
}

template <int L>
LUMORA_ROW_LOOP void box_row(float* out, const float* padded, int width, int radius, float inverse) {
    using V = typename Lanes<L>::type;
    box_body<V, L>(out, padded, width, radius, inverse, [](V& v, const float* p) { std::memcpy(&v, p, sizeof v); });
}

// The same for I and I * I (8 floats a pixel, alpha's lanes 0) from I padded (4 floats a pixel): the
// squares made on the way.
LUMORA_ROW_LOOP void box_packed_row(float* out, const float* padded, int width, int radius, float inverse) {
    box_body<f8, 4>(out, padded, width, radius, inverse, [](f8& pair, const float* p) {
        const f4 v = load4(p) * COLOUR_LANES;
        pair = __builtin_shufflevector(v, v * v, 0, 1, 2, 3, 4, 5, 6, 7);
    });
}

LUMORA_ROW_LOOP void add_row(float* sums, const float* add, size_t count) {
    for (size_t i = 0; i < count; ++i) sums[i] += add[i];
}

// sums[i] += add[i] - drop[i] for `count` floats (a multiple of 8), when SLIDE: the slide of a vertical
// box done on the way by the step that reads its sums.
template <bool SLIDE>
__attribute__((always_inline)) inline void slide_here(float* sums, const float* add, const float* drop, size_t count) {
    if constexpr (SLIDE) {
        for (size_t i = 0; i < count; i += 8) {
            f8 s, a, d;
            load8(s, sums + i);
            load8(a, add + i);
            load8(d, drop + i);
            s += a - d;
            std::memcpy(sums + i, &s, sizeof s);
        }
    }
}
// The same for one pixel's floats (4 or 8), in 4-float vectors: written float by float, the vector loads
// right after the single stores waited for each store.
template <bool SLIDE>
__attribute__((always_inline)) inline void slide_one(float* sums, const float* add, const float* drop, size_t count) {
    if constexpr (SLIDE) {
        for (size_t i = 0; i < count; i += 4) store4(sums + i, load4(sums + i) + (load4(add + i) - load4(drop + i)));
    }
}

// a and b from the means of I and I * I (their sums times `scale`); two pixels at a time.
template <bool SLIDE, bool PAIRS>
__attribute__((always_inline)) inline void coeff_body(float* out, float* sums, const float* add, const float* drop,
                                                      float scale, int width, float eps2) {
    int x = 0;
    for (; PAIRS && x + 2 <= width; x += 2) {
        slide_here<SLIDE>(sums + 8 * x, add + 8 * x, drop + 8 * x, 16);
        Pair h;
        split2(h, sums + 8 * x);
        const f8 mean = h.u * scale;
        f8 variance = h.v * scale - mean * mean;
        variance = variance > 0.0f ? variance : f8{};
        const f8 a = variance / (variance + eps2);
        join2(out + 8 * x, a, mean - a * mean);
    }
    for (; x < width; ++x) {
        slide_one<SLIDE>(sums + 8 * x, add + 8 * x, drop + 8 * x, 8);
        const f4 mean = load4(sums + 8 * x) * scale;
        const f4 variance = vmax(load4(sums + 8 * x + 4) * scale - mean * mean, splat(0.0f));
        const f4 a = variance / (variance + eps2);
        store4(out + 8 * x, a);
        store4(out + 8 * x + 4, mean - a * mean);
    }
}
LUMORA_SWEEP_FORMS(coeff_row, (float* out, float* sums, float scale, int width, float eps2),
                   (out, sums, scale, width, eps2), coeff_body<false, PAIRS>(out, sums, nullptr, nullptr, scale, width, eps2))
// The same after sliding the sums down a row.
LUMORA_SWEEP_FORMS(slide_coeff_row,
                   (float* out, float* sums, const float* add, const float* drop, float scale, int width, float eps2),
                   (out, sums, add, drop, scale, width, eps2),
                   coeff_body<true, PAIRS>(out, sums, add, drop, scale, width, eps2))

// q = mean(a) * I + mean(b) + 0.5, alpha 1 (the means are sums times `scale`); two pixels at a time.
template <bool SLIDE, bool PAIRS>
__attribute__((always_inline)) inline void q_body(float* q, float* sums, const float* add, const float* drop,
                                                  float scale, const float* centred, int width) {
    int x = 0;
    for (; PAIRS && x + 2 <= width; x += 2) {
        slide_here<SLIDE>(sums + 8 * x, add + 8 * x, drop + 8 * x, 16);
        Pair h;
        split2(h, sums + 8 * x);
        f8 i;
        load8(i, centred + 4 * x);
        store_alpha_one(q + 4 * x, (h.u * i + h.v) * scale + 0.5f);
    }
    for (; x < width; ++x) {
        slide_one<SLIDE>(sums + 8 * x, add + 8 * x, drop + 8 * x, 8);
        f4 v = (load4(sums + 8 * x) * load4(centred + 4 * x) + load4(sums + 8 * x + 4)) * scale + 0.5f;
        v[3] = 1.0f;
        store4(q + 4 * x, v);
    }
}
LUMORA_SWEEP_FORMS(q_row, (float* q, float* sums, float scale, const float* centred, int width),
                   (q, sums, scale, centred, width), q_body<false, PAIRS>(q, sums, nullptr, nullptr, scale, centred, width))
LUMORA_SWEEP_FORMS(slide_q_row,
                   (float* q, float* sums, const float* add, const float* drop, float scale, const float* centred,
                    int width),
                   (q, sums, add, drop, scale, centred, width),
                   q_body<true, PAIRS>(q, sums, add, drop, scale, centred, width))

// q moved toward its wider blur (its sums times `scale`) where the two are close; two pixels at a time,
// the largest colour difference of each pixel found by turning its lanes.
template <bool SLIDE, bool PAIRS>
__attribute__((always_inline)) inline void repair_body(float* out, const float* q, float* wide, const float* add,
                                                       const float* drop, float scale, int width, float repair) {
    int x = 0;
    for (; PAIRS && x + 2 <= width; x += 2) {
        slide_here<SLIDE>(wide + 4 * x, add + 4 * x, drop + 4 * x, 8);
        f8 v, w;
        load8(v, q + 4 * x);
        load8(w, wide + 4 * x);
        const f8 d = w * scale - v;
        const f8 magnitude = d > 0.0f ? d : -d;
        const f8 turned_once = __builtin_shufflevector(magnitude, magnitude, 1, 2, 0, 3, 5, 6, 4, 7);
        const f8 turned_twice = __builtin_shufflevector(magnitude, magnitude, 2, 0, 1, 3, 6, 4, 5, 7);
        f8 largest = magnitude > turned_once ? magnitude : turned_once;
        largest = largest > turned_twice ? largest : turned_twice;
        f8 weight = (0.10f - largest) * 14.285714f;
        weight = weight < 0.0f ? 0.0f : (weight > 1.0f ? 1.0f : weight);
        store_alpha_one(out + 4 * x, v + d * (weight * repair));
    }
    for (; x < width; ++x) {
        slide_one<SLIDE>(wide + 4 * x, add + 4 * x, drop + 4 * x, 4);
        const f4 v = load4(q + 4 * x);
        const f4 d = load4(wide + 4 * x) * scale - v;
        const f4 magnitude = vmax(d, -d);
        const float largest = std::max(std::max(magnitude[0], magnitude[1]), magnitude[2]);
        const float weight = repair * saturate((0.10f - largest) * 14.285714f);
        f4 r = v + d * weight;
        r[3] = 1.0f;
        store4(out + 4 * x, r);
    }
}
LUMORA_SWEEP_FORMS(repair_row, (float* out, const float* q, float* wide, float scale, int width, float repair),
                   (out, q, wide, scale, width, repair),
                   repair_body<false, PAIRS>(out, q, wide, nullptr, nullptr, scale, width, repair))
LUMORA_SWEEP_FORMS(slide_repair_row,
                   (float* out, const float* q, float* wide, const float* add, const float* drop, float scale, int width,
                    float repair),
                   (out, q, wide, add, drop, scale, width, repair),
                   repair_body<true, PAIRS>(out, q, wide, add, drop, scale, width, repair))

template <typename T>
void grow(RowVector<T>& v, size_t n) {
    if (v.size() < n) v.resize(n);
}

}  // namespace

void GuidedSweep::Ring::reset(int rows, size_t floats) {
    count = rows;
    row_floats = floats;
    grow(data, static_cast<size_t>(rows) * floats);
    held.assign(static_cast<size_t>(rows), -1);
}

// The sums of a vertical box of `radius` around row k over the rows `source(j)` gives, handed to
// fused(sums, add, drop), which slides them down from row k - 1 by the rows entering and leaving the box
// when row k - 1 was the last one made; else made afresh and handed to plain(sums). Rows are asked for
// in increasing order, the newest first, so that the ring of the source still holds the row that leaves
// the box.
template <typename Source, typename Fused, typename Plain>
void GuidedSweep::slide(Column& column, int k, int radius, Source source, size_t floats, Fused fused, Plain plain) {
    const int last_row = static_cast<int>(p_.height) - 1;
    grow(column.sums, floats);
    if (column.last == k - 1) {
        const float* add = source(std::min(k + radius, last_row));
        const float* drop = source(std::max(k - radius - 1, 0));
        column.last = k;
        fused(column.sums.data(), add, drop);
        return;
    }
    std::fill(column.sums.begin(), column.sums.begin() + static_cast<std::ptrdiff_t>(floats), 0.0f);
    for (int j = -radius; j <= radius; ++j) add_row(column.sums.data(), source(std::clamp(k + j, 0, last_row)), floats);
    column.last = k;
    plain(column.sums.data());
}

// I of row k, made when its ring does not hold it: in the ring with its end pixels repeated r1 times on
// each side, which the box along the row reads (the row itself starts 4 r1 floats in).
const float* GuidedSweep::centred(int k) {
    if (centred_.has(k)) return centred_.row(k);
    const int width = static_cast<int>(p_.width);
    const size_t frame_row = p_.frame_row_bytes;
    const uint8_t* top = p_.frame + static_cast<size_t>(2 * k) * frame_row;
    float* padded = centred_.slot(k);
    centred_row(padded + 4 * p_.r1, top, top + frame_row, width);
    pad_row<4>(padded, width, p_.r1);
    return padded;
}

const float* GuidedSweep::packed(int k) {
    if (packed_.has(k)) return packed_.row(k);
    float* out = packed_.slot(k);
    box_packed_row(out, centred(k), static_cast<int>(p_.width), p_.r1, 1.0f / static_cast<float>(2 * p_.r1 + 1));
    return out;
}

const float* GuidedSweep::coeffs(int k) {
    if (coeffs_.has(k)) return coeffs_.row(k);
    const int width = static_cast<int>(p_.width);
    float* const body = padded_.data() + 8 * p_.r1;
    const float scale = 1.0f / static_cast<float>(2 * p_.r1 + 1), eps2 = p_.regularisation * p_.regularisation;
    slide(
        means_, k, p_.r1, [this](int j) { return packed(j); }, static_cast<size_t>(width) * 8,
        [&](float* sums, const float* add, const float* drop) {
            slide_coeff_row(body, sums, add, drop, scale, width, eps2);
        },
        [&](float* sums) { coeff_row(body, sums, scale, width, eps2); });
    pad_row<8>(padded_.data(), width, p_.r1);
    float* out = coeffs_.slot(k);
    box_row<8>(out, padded_.data(), width, p_.r1, 1.0f / static_cast<float>(2 * p_.r1 + 1));
    return out;
}

const float* GuidedSweep::q_across(int k) {
    if (q_across_.has(k)) return q_across_.row(k);
    const int width = static_cast<int>(p_.width);
    const float scale = 1.0f / static_cast<float>(2 * p_.r1 + 1);
    // I of row k was made with its packed row, which the means of the coefficients need (so it is asked
    // for after them, and made again only if the sweep started afresh since).
    const auto i_row = [&] { return centred(k) + 4 * p_.r1; };
    // q goes into its ring with room for its end pixels repeated, which the box along the row reads.
    float* const padded_q = q_.slot(k);
    float* const q = padded_q + 4 * p_.r2;
    slide(
        coeff_means_, k, p_.r1, [this](int j) { return coeffs(j); }, static_cast<size_t>(width) * 8,
        [&](float* sums, const float* add, const float* drop) {
            slide_q_row(q, sums, add, drop, scale, i_row(), width);
        },
        [&](float* sums) { q_row(q, sums, scale, i_row(), width); });
    pad_row<4>(padded_q, width, p_.r2);
    float* out = q_across_.slot(k);
    box_row<4>(out, padded_q, width, p_.r2, 1.0f / static_cast<float>(2 * p_.r2 + 1));
    return out;
}

void GuidedSweep::start(const GuidedSweepParams& params) {
    p_ = params;
    const size_t width = params.width;
    // Each ring holds the rows its readers may still ask for: a vertical box of radius r reads 2r + 2
    // rows (the one leaving it included); I of row k is read while the rows up to k + 2 r1 are packed, and
    // q of row y while q is made up to row y + r2.
    centred_.reset(2 * params.r1 + 2, (width + 2 * static_cast<size_t>(params.r1) + 1) * 4);
    packed_.reset(2 * params.r1 + 2, width * 8);
    coeffs_.reset(2 * params.r1 + 2, width * 8);
    q_.reset(params.r2 + 2, (width + 2 * static_cast<size_t>(params.r2) + 1) * 4);
    q_across_.reset(2 * params.r2 + 2, width * 4);
    for (Column* column : {&means_, &coeff_means_, &wide_}) column->last = -2;
    grow(padded_, (width + 2 * static_cast<size_t>(p_.r1) + 1) * 8);
}

void GuidedSweep::row(int y, float* out) {
    const size_t width = p_.width;
    const float scale = 1.0f / static_cast<float>(2 * p_.r2 + 1);
    // q of row y is still in its ring (see start()), r2 pixels in.
    const float* q = q_.row(y) + 4 * p_.r2;
    slide(
        wide_, y, p_.r2, [this](int j) { return q_across(j); }, width * 4,
        [&](float* sums, const float* add, const float* drop) {
            slide_repair_row(out, q, sums, add, drop, scale, static_cast<int>(width), p_.repair);
        },
        [&](float* sums) { repair_row(out, q, sums, scale, static_cast<int>(width), p_.repair); });
}

bool guided_sweep_pairs_for_testing(bool pairs) {
#if defined(LUMORA_SWEEP_PAIRS)
    g_pairs_refused.store(!pairs, std::memory_order_relaxed);
    return pairs_possible();
#else
    (void)pairs;
    return false;
#endif
}

}  // namespace lumora
