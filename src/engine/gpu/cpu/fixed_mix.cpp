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

// (a * b) / 32768 rounded, as the processor's rounding high multiply (vpmulhrsw) computes it.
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

// --- The fallback skin weight -----------------------------------------------------------------------
// Each ramp is r, g and b (bytes, taken as byte * 128) times its factors (the colour conversion and the
// ramp's slope, in 2^18ths of a ramp per byte) with products rounded to 1024ths, plus its offset; the
// chroma bands fall as fast as they rise, so their falling side is the band's width less the rising one.
// No sum leaves 16 bits (the largest reach +-25000).
constexpr double SKIN_SLOPE = 33.333333 / 255.0;  // the chroma ramps' slope, per byte
constexpr double SKIN_LUMA = 12.5 / 255.0;         // the shadow ramp's

constexpr int16_t factor_q18(double k) { return static_cast<int16_t>(k * 262144.0 + (k < 0 ? -0.5 : 0.5)); }
constexpr int16_t ramp_q10(double v) { return static_cast<int16_t>(v * 1024.0 + (v < 0 ? -0.5 : 0.5)); }

struct SkinRamp {
    int16_t r, g, b, offset;
};
constexpr SkinRamp RED_CHROMA = {factor_q18(0.5 * SKIN_SLOPE), factor_q18(-0.418688 * SKIN_SLOPE),
                                 factor_q18(-0.081312 * SKIN_SLOPE), ramp_q10(1.0 - 33.333333 * (0.55 - 0.5))};
constexpr SkinRamp BLUE_CHROMA = {factor_q18(-0.168736 * SKIN_SLOPE), factor_q18(-0.331264 * SKIN_SLOPE),
                                  factor_q18(0.5 * SKIN_SLOPE), ramp_q10(1.0 - 33.333333 * (0.30 - 0.5))};
constexpr SkinRamp SHADOW = {factor_q18(0.299 * SKIN_LUMA), factor_q18(0.587 * SKIN_LUMA),
                             factor_q18(0.114 * SKIN_LUMA), ramp_q10(-12.5 * 0.08)};
constexpr int16_t RED_BAND = ramp_q10(2.0 + 33.333333 * (0.68 - 0.55));
constexpr int16_t BLUE_BAND = ramp_q10(2.0 + 33.333333 * (0.47 - 0.30));
constexpr int16_t RAMP_ONE = 1024;

inline int32_t skin_ramp(int32_t r, int32_t g, int32_t b, const SkinRamp& k) {
    return round_product(r, k.r) + round_product(g, k.g) + round_product(b, k.b) + k.offset;
}

inline int16_t skin_weight_one(uint32_t pixel, int16_t gain) {
    const int32_t r = static_cast<int32_t>(pixel & 0xff) << 7;
    const int32_t g = static_cast<int32_t>((pixel >> 8) & 0xff) << 7;
    const int32_t b = static_cast<int32_t>((pixel >> 16) & 0xff) << 7;
    const int32_t red = skin_ramp(r, g, b, RED_CHROMA);
    const int32_t blue = skin_ramp(r, g, b, BLUE_CHROMA);
    const int32_t in_red = std::clamp<int32_t>(std::min(red, RED_BAND - red), 0, RAMP_ONE);
    const int32_t in_blue = std::clamp<int32_t>(std::min(blue, BLUE_BAND - blue), 0, RAMP_ONE);
    const int32_t lit = std::clamp<int32_t>(skin_ramp(r, g, b, SHADOW), 0, RAMP_ONE);
    // In 16384ths the ramps' product comes out in 8192ths; it is taken to 32768ths with saturation (the
    // product 1 would be 32768).
    const int32_t chroma = round_product(in_red << 4, in_blue << 4);
    const int32_t product = round_product(chroma << 1, lit << 4);
    return static_cast<int16_t>(round_product(std::min(product << 2, 32767), gain));
}

void skin_one_at_a_time(int16_t* out, const uint8_t* frame, int from, int to, int16_t gain) {
    for (int x = from; x < to; ++x) {
        uint32_t pixel;
        std::memcpy(&pixel, frame + 4 * static_cast<size_t>(x), sizeof pixel);
        out[x] = skin_weight_one(pixel, gain);
    }
}

#if defined(LUMORA_Q6_VECTORS)
__attribute__((target("avx512f,avx512bw"), always_inline)) inline __m512i skin_ramp512(__m512i r, __m512i g,
                                                                                      __m512i b, const SkinRamp& k) {
    return _mm512_add_epi16(
        _mm512_add_epi16(_mm512_mulhrs_epi16(r, _mm512_set1_epi16(k.r)), _mm512_mulhrs_epi16(g, _mm512_set1_epi16(k.g))),
        _mm512_add_epi16(_mm512_mulhrs_epi16(b, _mm512_set1_epi16(k.b)), _mm512_set1_epi16(k.offset)));
}

// 32 pixels at a time: their bytes * 128 in 32-bit lanes (a pixel is one 32-bit number), packed to 16 bits
// two vectors at a time, which interleaves them by 128-bit lanes; the weights are put back in order at the
// end. (The zero-masking shifts: GCC 12's plain ones start from an undefined vector it then warns about.)
__attribute__((target("avx512f,avx512bw"))) int skin_avx512(int16_t* out, const uint8_t* frame, int count,
                                                            int16_t gain) {
    const __m512i byte = _mm512_set1_epi32(0xff << 7);
    const __m512i order = _mm512_set_epi64(7, 5, 3, 1, 6, 4, 2, 0);
    const __m512i zero = _mm512_setzero_si512(), one = _mm512_set1_epi16(RAMP_ONE);
    const __m512i red_band = _mm512_set1_epi16(RED_BAND), blue_band = _mm512_set1_epi16(BLUE_BAND);
    const __m512i scale = _mm512_set1_epi16(gain);
    int x = 0;
    for (; x + 32 <= count; x += 32) {
        const __m512i first = _mm512_loadu_si512(frame + 4 * static_cast<size_t>(x));
        const __m512i second = _mm512_loadu_si512(frame + 4 * static_cast<size_t>(x) + 64);
        const __m512i r = _mm512_packus_epi32(_mm512_and_si512(_mm512_maskz_slli_epi32(0xffff, first, 7), byte),
                                              _mm512_and_si512(_mm512_maskz_slli_epi32(0xffff, second, 7), byte));
        const __m512i g = _mm512_packus_epi32(_mm512_and_si512(_mm512_maskz_srli_epi32(0xffff, first, 1), byte),
                                              _mm512_and_si512(_mm512_maskz_srli_epi32(0xffff, second, 1), byte));
        const __m512i b = _mm512_packus_epi32(_mm512_and_si512(_mm512_maskz_srli_epi32(0xffff, first, 9), byte),
                                              _mm512_and_si512(_mm512_maskz_srli_epi32(0xffff, second, 9), byte));
        const __m512i red = skin_ramp512(r, g, b, RED_CHROMA), blue = skin_ramp512(r, g, b, BLUE_CHROMA);
        const __m512i in_red =
            _mm512_min_epi16(_mm512_max_epi16(_mm512_min_epi16(red, _mm512_sub_epi16(red_band, red)), zero), one);
        const __m512i in_blue =
            _mm512_min_epi16(_mm512_max_epi16(_mm512_min_epi16(blue, _mm512_sub_epi16(blue_band, blue)), zero), one);
        const __m512i lit = _mm512_min_epi16(_mm512_max_epi16(skin_ramp512(r, g, b, SHADOW), zero), one);
        const __m512i chroma = _mm512_mulhrs_epi16(_mm512_slli_epi16(in_red, 4), _mm512_slli_epi16(in_blue, 4));
        const __m512i product = _mm512_mulhrs_epi16(_mm512_slli_epi16(chroma, 1), _mm512_slli_epi16(lit, 4));
        const __m512i twice = _mm512_slli_epi16(product, 1);
        const __m512i weights = _mm512_mulhrs_epi16(_mm512_adds_epi16(twice, twice), scale);
        _mm512_storeu_si512(out + x, _mm512_maskz_permutexvar_epi64(0xff, order, weights));
    }
    return x;
}

__attribute__((target("avx2"), always_inline)) inline __m256i skin_ramp256(__m256i r, __m256i g, __m256i b,
                                                                           const SkinRamp& k) {
    return _mm256_add_epi16(
        _mm256_add_epi16(_mm256_mulhrs_epi16(r, _mm256_set1_epi16(k.r)), _mm256_mulhrs_epi16(g, _mm256_set1_epi16(k.g))),
        _mm256_add_epi16(_mm256_mulhrs_epi16(b, _mm256_set1_epi16(k.b)), _mm256_set1_epi16(k.offset)));
}

// The same, 16 pixels at a time.
__attribute__((target("avx2"))) int skin_avx2(int16_t* out, const uint8_t* frame, int count, int16_t gain) {
    const __m256i byte = _mm256_set1_epi32(0xff << 7);
    const __m256i zero = _mm256_setzero_si256(), one = _mm256_set1_epi16(RAMP_ONE);
    const __m256i red_band = _mm256_set1_epi16(RED_BAND), blue_band = _mm256_set1_epi16(BLUE_BAND);
    const __m256i scale = _mm256_set1_epi16(gain);
    int x = 0;
    for (; x + 16 <= count; x += 16) {
        const __m256i first =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(frame + 4 * static_cast<size_t>(x)));
        const __m256i second =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(frame + 4 * static_cast<size_t>(x) + 32));
        const __m256i r = _mm256_packus_epi32(_mm256_and_si256(_mm256_slli_epi32(first, 7), byte),
                                              _mm256_and_si256(_mm256_slli_epi32(second, 7), byte));
        const __m256i g = _mm256_packus_epi32(_mm256_and_si256(_mm256_srli_epi32(first, 1), byte),
                                              _mm256_and_si256(_mm256_srli_epi32(second, 1), byte));
        const __m256i b = _mm256_packus_epi32(_mm256_and_si256(_mm256_srli_epi32(first, 9), byte),
                                              _mm256_and_si256(_mm256_srli_epi32(second, 9), byte));
        const __m256i red = skin_ramp256(r, g, b, RED_CHROMA), blue = skin_ramp256(r, g, b, BLUE_CHROMA);
        const __m256i in_red =
            _mm256_min_epi16(_mm256_max_epi16(_mm256_min_epi16(red, _mm256_sub_epi16(red_band, red)), zero), one);
        const __m256i in_blue =
            _mm256_min_epi16(_mm256_max_epi16(_mm256_min_epi16(blue, _mm256_sub_epi16(blue_band, blue)), zero), one);
        const __m256i lit = _mm256_min_epi16(_mm256_max_epi16(skin_ramp256(r, g, b, SHADOW), zero), one);
        const __m256i chroma = _mm256_mulhrs_epi16(_mm256_slli_epi16(in_red, 4), _mm256_slli_epi16(in_blue, 4));
        const __m256i product = _mm256_mulhrs_epi16(_mm256_slli_epi16(chroma, 1), _mm256_slli_epi16(lit, 4));
        const __m256i twice = _mm256_slli_epi16(product, 1);
        const __m256i weights = _mm256_mulhrs_epi16(_mm256_adds_epi16(twice, twice), scale);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_permute4x64_epi64(weights, 0xd8));
    }
    return x;
}
#endif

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

bool skin_weights_q15_as(RowForm form, int16_t* out, const uint8_t* frame, int count, int16_t gain) {
    if (!row_form_available(form)) return false;
    int done = 0;
#if defined(LUMORA_Q6_VECTORS)
    if (form == RowForm::avx512) done = skin_avx512(out, frame, count, gain);
    if (form == RowForm::avx2) done = skin_avx2(out, frame, count, gain);
#endif
    skin_one_at_a_time(out, frame, done, count, gain);
    return true;
}

void skin_weights_q15(int16_t* out, const uint8_t* frame, int count, int16_t gain) {
    skin_weights_q15_as(best_row_form(), out, frame, count, gain);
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
