#include "gpu/cpu/fixed_mix.h"

#include <algorithm>
#include <cstring>

#include "gpu/cpu/row_loop.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define LUMORA_Q6_VECTORS 1
#endif

namespace lumora {
namespace {

constexpr float Q6_ONE = 255.0f * 64.0f;  // a float of 1 in 64ths of a level

inline int32_t round_product(int32_t a, int32_t b) { return (a * b + 16384) >> 15; }
inline int32_t saturate16(int32_t v) { return std::clamp(v, -32768, 32767); }

// Three quarters of m and a quarter of n, without leaving 16 bits: m - m / 4 + n / 4 with the quarters
// rounded down. (A macro: it serves numbers and vectors alike.)
#define LUMORA_THREE_TO_ONE(m, n) ((m) - ((m) >> 2) + ((n) >> 2))

// One value of the mix, as the vector forms compute it lane by lane.
inline uint8_t mix_one(uint8_t frame, int16_t smooth, uint16_t blur, uint16_t factor, int16_t weight,
                       int16_t detail) {
    const int32_t f = frame << 6;
    const int32_t b = static_cast<int32_t>((static_cast<uint32_t>(blur) * factor) >> 16);
    const int32_t kept = f + round_product(b - f, detail);
    const int32_t change = round_product(saturate16(smooth - kept), weight);
    const int32_t out = saturate16(saturate16(f + change) + 32) >> 6;
    return static_cast<uint8_t>(std::clamp(out, 0, 255));
}

void mix_one_at_a_time(const FixedMixRow& r, int from, int to) {
    const int last = r.half_width - 1;
    for (int x = from; x < to; ++x) {
        const int j = x / 2;
        const int n = std::clamp(x % 2 ? j + 1 : j - 1, 0, last);
        for (int c = 0; c < 4; ++c) {
            const size_t i = static_cast<size_t>(x) * 4 + static_cast<size_t>(c);
            const int32_t near = r.half[4 * j + c], far = r.half[4 * n + c];
            const auto smooth = static_cast<int16_t>(LUMORA_THREE_TO_ONE(near, far));
            r.out[i] = mix_one(r.frame[i], smooth, r.blur[i], r.factor, c == 3 ? int16_t{0} : r.weights[x], r.detail);
        }
    }
}

// The pixels the vector forms take, [*begin, *end): blocks of 8 from an even pixel whose layer pixels (one
// before the block's first to two after its last) can be read and hold the right numbers; the rest go one
// at a time. A block from x reads layer pixels x / 2 - 1 .. x / 2 + 4, and its load (AVX-512) up to
// x / 2 + 6; the AVX2 form reads no further.
void vector_span(const FixedMixRow& r, int* begin, int* end) {
    int x = r.ends_repeated ? r.x0 : std::max(r.x0, 2);
    x += x & 1;
    const int last_start = r.ends_repeated ? 2 * (r.half_width + LAYER_SLACK - 7) : 2 * (r.half_width - 7);
    const int blocks = x <= last_start && x + 8 <= r.x1 ? std::min((r.x1 - x) / 8, (last_start - x) / 8 + 1) : 0;
    *begin = blocks > 0 ? x : r.x0;
    *end = blocks > 0 ? x + 8 * blocks : r.x0;
}

#if defined(LUMORA_Q6_VECTORS)
__attribute__((target("avx512f,avx512bw"))) void mix_avx512(const FixedMixRow& r, int begin, int end) {
    // Lane i takes pixel i / 4's weight; the alpha lanes take 0.
    const __m512i spread = _mm512_set_epi16(7, 7, 7, 7, 6, 6, 6, 6, 5, 5, 5, 5, 4, 4, 4, 4, 3, 3, 3, 3, 2, 2, 2, 2, 1,
                                            1, 1, 1, 0, 0, 0, 0);
    const __mmask32 colour = 0x77777777u;
    // Of the layer's pixels j - 1 .. j + 6 (each a 64-bit number): the near one of each output pixel,
    // j j j+1 j+1 ..., and the far one, j-1 j+1 j j+2 ...
    const __m512i nearer = _mm512_set_epi64(4, 4, 3, 3, 2, 2, 1, 1);
    const __m512i farther = _mm512_set_epi64(5, 3, 4, 2, 3, 1, 2, 0);
    const __m512i factor = _mm512_set1_epi16(static_cast<int16_t>(r.factor));
    const __m512i share = _mm512_set1_epi16(r.detail);
    const __m512i half_level = _mm512_set1_epi16(32);
    for (int x = begin; x < end; x += 8) {
        const size_t i = static_cast<size_t>(x) * 4;
        const __m512i f = _mm512_slli_epi16(
            _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(r.frame + i))), 6);
        const __m512i b = _mm512_mulhi_epu16(_mm512_loadu_si512(r.blur + i), factor);
        const __m512i layer = _mm512_loadu_si512(r.half + 4 * (x / 2 - 1));
        // (The zero-masking forms: GCC 12's plain ones start from an undefined vector it then warns about.)
        const __m512i near = _mm512_maskz_permutexvar_epi64(0xff, nearer, layer);
        const __m512i far = _mm512_maskz_permutexvar_epi64(0xff, farther, layer);
        const __m512i s = _mm512_add_epi16(_mm512_sub_epi16(near, _mm512_srai_epi16(near, 2)), _mm512_srai_epi16(far, 2));
        const __m512i w = _mm512_maskz_permutexvar_epi16(
            colour, spread, _mm512_castsi128_si512(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r.weights + x))));
        const __m512i kept = _mm512_add_epi16(f, _mm512_mulhrs_epi16(_mm512_sub_epi16(b, f), share));
        const __m512i change = _mm512_mulhrs_epi16(_mm512_subs_epi16(s, kept), w);
        __m512i mixed = _mm512_srai_epi16(_mm512_adds_epi16(_mm512_adds_epi16(f, change), half_level), 6);
        mixed = _mm512_max_epi16(mixed, _mm512_setzero_si512());
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(r.out + i), _mm512_maskz_cvtusepi16_epi8(~__mmask32{0}, mixed));
    }
}

// Four pixels of the mix from pixel x (even), shifted down to levels but not yet clamped.
__attribute__((target("avx2"), always_inline)) inline __m256i mix_avx2_4(const FixedMixRow& r, int x, __m256i factor,
                                                                         __m256i share) {
    // Lanes of pixels 0 and 1 in the low half, 2 and 3 in the high half; -128 gives 0 (alpha).
    const __m256i spread = _mm256_setr_epi8(0, 1, 0, 1, 0, 1, -128, -128, 2, 3, 2, 3, 2, 3, -128, -128, 4, 5, 4, 5, 4,
                                            5, -128, -128, 6, 7, 6, 7, 6, 7, -128, -128);
    const size_t i = static_cast<size_t>(x) * 4;
    const __m256i f =
        _mm256_slli_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r.frame + i))), 6);
    const __m256i b = _mm256_mulhi_epu16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(r.blur + i)), factor);
    // The layer's pixels j - 1 .. j + 2: near j j j+1 j+1, far j-1 j+1 j j+2.
    const __m256i layer = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r.half + 4 * (x / 2 - 1)));
    const __m256i near = _mm256_permute4x64_epi64(layer, 0xa5);
    const __m256i far = _mm256_permute4x64_epi64(layer, 0xd8);
    const __m256i s = _mm256_add_epi16(_mm256_sub_epi16(near, _mm256_srai_epi16(near, 2)), _mm256_srai_epi16(far, 2));
    const __m256i w = _mm256_shuffle_epi8(
        _mm256_broadcastq_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(r.weights + x))), spread);
    const __m256i kept = _mm256_add_epi16(f, _mm256_mulhrs_epi16(_mm256_sub_epi16(b, f), share));
    const __m256i change = _mm256_mulhrs_epi16(_mm256_subs_epi16(s, kept), w);
    return _mm256_srai_epi16(_mm256_adds_epi16(_mm256_adds_epi16(f, change), _mm256_set1_epi16(32)), 6);
}

__attribute__((target("avx2"))) void mix_avx2(const FixedMixRow& r, int begin, int end) {
    const __m256i factor = _mm256_set1_epi16(static_cast<int16_t>(r.factor));
    const __m256i share = _mm256_set1_epi16(r.detail);
    for (int x = begin; x < end; x += 8) {
        // packus clamps to 0 .. 255 and interleaves the 128-bit halves; the permute puts them back in order.
        const __m256i bytes = _mm256_packus_epi16(mix_avx2_4(r, x, factor, share), mix_avx2_4(r, x + 4, factor, share));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(r.out + static_cast<size_t>(x) * 4),
                            _mm256_permute4x64_epi64(bytes, 0xd8));
    }
}
#endif

// v clamped to -1 .. 2 in 64ths of a level, rounded (the offset keeps the truncation's input positive).
inline int16_t to_q6(float v) {
    v = v < -1.0f ? -1.0f : v;
    v = v > 2.0f ? 2.0f : v;
    return static_cast<int16_t>(static_cast<int32_t>(v * Q6_ONE + (Q6_ONE + 0.5f)) - static_cast<int32_t>(Q6_ONE));
}

}  // namespace

LUMORA_ROW_LOOP void rows_q6(int16_t* out, const float* values, size_t count) {
    for (size_t i = 0; i < count; ++i) out[i] = to_q6(values[i]);
}

LUMORA_ROW_LOOP void lerp_rows_q6(int16_t* out, const float* top, const float* bottom, float f, size_t count) {
    for (size_t i = 0; i < count; ++i) out[i] = to_q6(top[i] + (bottom[i] - top[i]) * f);
}

LUMORA_ROW_LOOP void three_to_one_q6(int16_t* out, const int16_t* near, const int16_t* far, size_t count) {
    for (size_t i = 0; i < count; ++i) out[i] = static_cast<int16_t>(LUMORA_THREE_TO_ONE(near[i], far[i]));
}

LUMORA_ROW_LOOP void weights_q15(int16_t* out, const float* weights, float gain, int count) {
    for (int i = 0; i < count; ++i) {
        float v = weights[i] * gain;
        v = v < 0.0f ? 0.0f : v;
        v = v * 32768.0f + 0.5f;
        v = v > 32767.0f ? 32767.0f : v;
        out[i] = static_cast<int16_t>(static_cast<int32_t>(v));
    }
}

uint16_t blur_q6_factor(int taps) {
    if (taps < 9 || taps > 15) return 0;
    return static_cast<uint16_t>((65536u * 64u + static_cast<unsigned>(taps * taps) / 2) /
                                 static_cast<unsigned>(taps * taps));
}

bool mix_q6_row_as(RowForm form, const FixedMixRow& row) {
    if (!row_form_available(form)) return false;
    int begin = row.x0, end = row.x0;
    if (form != RowForm::one_at_a_time) vector_span(row, &begin, &end);
    mix_one_at_a_time(row, row.x0, begin);
    switch (form) {
#if defined(LUMORA_Q6_VECTORS)
        case RowForm::avx512:
            mix_avx512(row, begin, end);
            break;
        case RowForm::avx2:
            mix_avx2(row, begin, end);
            break;
#endif
        default:
            break;
    }
    mix_one_at_a_time(row, end, row.x1);
    return true;
}

void mix_q6_row(const FixedMixRow& row) {
    mix_q6_row_as(best_row_form(), row);
}

}  // namespace lumora
