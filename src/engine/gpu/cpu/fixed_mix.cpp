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

using h32 = int16_t __attribute__((vector_size(64)));  // eight pixels in 16-bit lanes

constexpr float Q6_ONE = 255.0f * 64.0f;  // a float of 1 in 64ths of a level

inline int32_t round_product(int32_t a, int32_t b) { return (a * b + 16384) >> 15; }
inline int32_t saturate16(int32_t v) { return std::clamp(v, -32768, 32767); }

// One value of the mix, as the vector forms compute it lane by lane.
inline uint8_t mix_one(uint8_t frame, int16_t smooth, uint16_t blur, uint16_t blur_factor, int16_t weight,
                       int16_t detail) {
    const int32_t f = frame << 6;
    const int32_t b = static_cast<int32_t>((static_cast<uint32_t>(blur) * blur_factor) >> 16);
    const int32_t kept = f + round_product(b - f, detail);
    const int32_t change = round_product(saturate16(smooth - kept), weight);
    const int32_t out = saturate16(saturate16(f + change) + 32) >> 6;
    return static_cast<uint8_t>(std::clamp(out, 0, 255));
}

void mix_one_at_a_time(uint8_t* out, const uint8_t* frame, const int16_t* smooth, const uint16_t* blur,
                       uint16_t blur_factor, const int16_t* weights, int16_t detail, size_t begin, size_t pixels) {
    for (size_t p = begin; p < pixels; ++p) {
        for (size_t c = 0; c < 4; ++c) {
            const size_t i = 4 * p + c;
            out[i] = mix_one(frame[i], smooth[i], blur[i], blur_factor, c == 3 ? int16_t{0} : weights[p], detail);
        }
    }
}

#if defined(LUMORA_Q6_VECTORS)
__attribute__((target("avx512f,avx512bw"))) void mix_avx512(uint8_t* out, const uint8_t* frame,
                                                            const int16_t* smooth, const uint16_t* blur,
                                                            uint16_t blur_factor, const int16_t* weights,
                                                            int16_t detail, size_t pixels) {
    // Lane i takes pixel i / 4's weight; the alpha lanes take 0.
    const __m512i spread = _mm512_set_epi16(7, 7, 7, 7, 6, 6, 6, 6, 5, 5, 5, 5, 4, 4, 4, 4, 3, 3, 3, 3, 2, 2, 2, 2, 1,
                                            1, 1, 1, 0, 0, 0, 0);
    const __mmask32 colour = 0x77777777u;
    const __m512i factor = _mm512_set1_epi16(static_cast<int16_t>(blur_factor));
    const __m512i share = _mm512_set1_epi16(detail);
    const __m512i half_level = _mm512_set1_epi16(32);
    size_t p = 0;
    for (; p + 8 <= pixels; p += 8) {
        const size_t i = 4 * p;
        const __m512i f = _mm512_slli_epi16(
            _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(frame + i))), 6);
        const __m512i b = _mm512_mulhi_epu16(_mm512_loadu_si512(blur + i), factor);
        const __m512i s = _mm512_loadu_si512(smooth + i);
        const __m512i w = _mm512_maskz_permutexvar_epi16(
            colour, spread, _mm512_castsi128_si512(_mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + p))));
        const __m512i kept = _mm512_add_epi16(f, _mm512_mulhrs_epi16(_mm512_sub_epi16(b, f), share));
        const __m512i change = _mm512_mulhrs_epi16(_mm512_subs_epi16(s, kept), w);
        __m512i mixed = _mm512_srai_epi16(_mm512_adds_epi16(_mm512_adds_epi16(f, change), half_level), 6);
        mixed = _mm512_max_epi16(mixed, _mm512_setzero_si512());
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm512_maskz_cvtusepi16_epi8(~__mmask32{0}, mixed));
    }
    mix_one_at_a_time(out, frame, smooth, blur, blur_factor, weights, detail, p, pixels);
}

// Sixteen values (four pixels) of the mix, shifted down to levels but not yet clamped.
__attribute__((target("avx2"), always_inline)) inline __m256i mix_avx2_16(const uint8_t* frame, const int16_t* smooth,
                                                                          const uint16_t* blur, const int16_t* weights,
                                                                          __m256i factor, __m256i share) {
    // Lanes of pixels 0 and 1 in the low half, 2 and 3 in the high half; -128 gives 0 (alpha).
    const __m256i spread = _mm256_setr_epi8(0, 1, 0, 1, 0, 1, -128, -128, 2, 3, 2, 3, 2, 3, -128, -128, 4, 5, 4, 5, 4,
                                            5, -128, -128, 6, 7, 6, 7, 6, 7, -128, -128);
    const __m256i f = _mm256_slli_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(frame))), 6);
    const __m256i b = _mm256_mulhi_epu16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(blur)), factor);
    const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(smooth));
    const __m256i w = _mm256_shuffle_epi8(
        _mm256_broadcastq_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(weights))), spread);
    const __m256i kept = _mm256_add_epi16(f, _mm256_mulhrs_epi16(_mm256_sub_epi16(b, f), share));
    const __m256i change = _mm256_mulhrs_epi16(_mm256_subs_epi16(s, kept), w);
    return _mm256_srai_epi16(_mm256_adds_epi16(_mm256_adds_epi16(f, change), _mm256_set1_epi16(32)), 6);
}

__attribute__((target("avx2"))) void mix_avx2(uint8_t* out, const uint8_t* frame, const int16_t* smooth,
                                              const uint16_t* blur, uint16_t blur_factor, const int16_t* weights,
                                              int16_t detail, size_t pixels) {
    const __m256i factor = _mm256_set1_epi16(static_cast<int16_t>(blur_factor));
    const __m256i share = _mm256_set1_epi16(detail);
    size_t p = 0;
    for (; p + 8 <= pixels; p += 8) {
        const size_t i = 4 * p;
        const __m256i low = mix_avx2_16(frame + i, smooth + i, blur + i, weights + p, factor, share);
        const __m256i high = mix_avx2_16(frame + i + 16, smooth + i + 16, blur + i + 16, weights + p + 4, factor, share);
        // packus clamps to 0 .. 255 and interleaves the 128-bit halves; the permute puts them back in order.
        const __m256i bytes = _mm256_packus_epi16(low, high);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_permute4x64_epi64(bytes, 0xd8));
    }
    mix_one_at_a_time(out, frame, smooth, blur, blur_factor, weights, detail, p, pixels);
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

// Three quarters of m and a quarter of n, without leaving 16 bits: m - m / 4 + n / 4 with the quarters
// rounded down. (A macro: a 64-byte vector is not returned by value.)
#define LUMORA_THREE_TO_ONE(m, n) ((m) - ((m) >> 2) + ((n) >> 2))

LUMORA_ROW_LOOP void three_to_one_q6(int16_t* out, const int16_t* near, const int16_t* far, size_t count) {
    for (size_t i = 0; i < count; ++i) out[i] = static_cast<int16_t>(LUMORA_THREE_TO_ONE(near[i], far[i]));
}

LUMORA_ROW_LOOP void double_row_q6(int16_t* out, const int16_t* half, int half_width) {
    const int last = half_width - 1;
    auto one = [&](int j) {
        const int16_t* left = half + 4 * (j > 0 ? j - 1 : 0);
        const int16_t* middle = half + 4 * j;
        const int16_t* right = half + 4 * (j < last ? j + 1 : last);
        for (int c = 0; c < 4; ++c) {
            out[8 * j + c] = static_cast<int16_t>(LUMORA_THREE_TO_ONE(middle[c], left[c]));
            out[8 * j + 4 + c] = static_cast<int16_t>(LUMORA_THREE_TO_ONE(middle[c], right[c]));
        }
    };
    one(0);
    int j = 1;
    for (; j + 8 < half_width; j += 8) {
        h32 left, middle, right;
        std::memcpy(&left, half + 4 * (j - 1), sizeof left);
        std::memcpy(&middle, half + 4 * j, sizeof middle);
        std::memcpy(&right, half + 4 * (j + 1), sizeof right);
        const h32 even = LUMORA_THREE_TO_ONE(middle, left);  // pixels 2j, 2j + 2, ..., 2j + 14
        const h32 odd = LUMORA_THREE_TO_ONE(middle, right);  // pixels 2j + 1, ...
        // Pixels alternate, four lanes (64 bits) each.
        const h32 first = __builtin_shufflevector(even, odd, 0, 1, 2, 3, 32, 33, 34, 35, 4, 5, 6, 7, 36, 37, 38, 39, 8, 9,
                                                  10, 11, 40, 41, 42, 43, 12, 13, 14, 15, 44, 45, 46, 47);
        const h32 second = __builtin_shufflevector(even, odd, 16, 17, 18, 19, 48, 49, 50, 51, 20, 21, 22, 23, 52, 53, 54,
                                                   55, 24, 25, 26, 27, 56, 57, 58, 59, 28, 29, 30, 31, 60, 61, 62, 63);
        std::memcpy(out + 8 * j, &first, sizeof first);
        std::memcpy(out + 8 * j + 32, &second, sizeof second);
    }
    for (; j < half_width; ++j) one(j);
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

bool mix_q6_row_as(RowForm form, uint8_t* out, const uint8_t* frame, const int16_t* smooth, const uint16_t* blur,
                   uint16_t blur_factor, const int16_t* weights, int16_t detail, size_t pixels) {
    if (!row_form_available(form)) return false;
    switch (form) {
#if defined(LUMORA_Q6_VECTORS)
        case RowForm::avx512:
            mix_avx512(out, frame, smooth, blur, blur_factor, weights, detail, pixels);
            break;
        case RowForm::avx2:
            mix_avx2(out, frame, smooth, blur, blur_factor, weights, detail, pixels);
            break;
#endif
        default:
            mix_one_at_a_time(out, frame, smooth, blur, blur_factor, weights, detail, 0, pixels);
            break;
    }
    return true;
}

void mix_q6_row(uint8_t* out, const uint8_t* frame, const int16_t* smooth, const uint16_t* blur, uint16_t blur_factor,
                const int16_t* weights, int16_t detail, size_t pixels) {
    static const RowForm best = row_form_available(RowForm::avx512) ? RowForm::avx512
                                : row_form_available(RowForm::avx2) ? RowForm::avx2
                                                                    : RowForm::one_at_a_time;
    mix_q6_row_as(best, out, frame, smooth, blur, blur_factor, weights, detail, pixels);
}

}  // namespace lumora
