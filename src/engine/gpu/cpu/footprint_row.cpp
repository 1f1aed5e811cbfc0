/*
 * Makes rows of pixels out of weighted sums, in three kinds: footprint sums of float texels,
 * stored as bytes or 16-bit integers; a fixed-point mix of 16-bit rows into bytes; and a float sum
 * of byte rows with fused multiply-adds. The first two have a portable loop beside their vector
 * forms. Their functions ending in _as take the form from the caller and turn it away before
 * writing if row_form_available says no, while the plain ones choose a form and pass it on. The
 * vector loops of the two mixes work on whole groups of 32 values and leave the rest of the row to
 * a scalar loop with the same rounding. The only state kept between calls is what the processor
 * was found to support.
 */
#include "gpu/cpu/footprint_row.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "gpu/cpu/row_loop.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
// The AVX2 and AVX-512 forms need x86-64 intrinsics and per-function target attributes. Where this
// is not defined, row_form_available knows only one_at_a_time, and the other forms are refused
// before any switch reaches them.
#define LUMORA_Q7_VECTORS 1
#endif

namespace lumora {
namespace {

using cpu_simd::f4;
using cpu_simd::f16;
using f8 = float __attribute__((vector_size(32)));
using i16 = int32_t __attribute__((vector_size(64)));
using s16 = int16_t __attribute__((vector_size(32)));
using b16 = uint8_t __attribute__((vector_size(16)));

// The sum of one block's taps (through a reference: a 64-byte vector is not returned by value).
__attribute__((always_inline)) inline void block_sum(f16& sum, const float* across, const int32_t* offsets,
                                                     const float* weights, int taps, int b) {
    // Starting from zero makes a block without taps come out as zero.
    sum = f16{};
    // The taps of a block lie together: with 3 taps, block 2 starts at tap 6, so at offset entry
    // 24 and weight 96.
    const size_t first = static_cast<size_t>(b) * static_cast<size_t>(taps);
    for (int k = 0; k < taps; ++k) {
        // Each tap has four offsets, one for each pixel of the block. They count floats in
        // `across`, not pixels, and four floats are read from each.
        const int32_t* at = offsets + (first + static_cast<size_t>(k)) * 4;
        const f8 low = __builtin_shufflevector(cpu_simd::load4(across + at[0]), cpu_simd::load4(across + at[1]), 0, 1, 2,
                                               3, 4, 5, 6, 7);
        const f8 high = __builtin_shufflevector(cpu_simd::load4(across + at[2]), cpu_simd::load4(across + at[3]), 0, 1,
                                                2, 3, 4, 5, 6, 7);
        const f16 texels = __builtin_shufflevector(low, high, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
        f16 weight;
        // Copied with memcpy because the weights need not be aligned to 64 bytes, which a direct
        // load through an f16 pointer would assume.
        std::memcpy(&weight, weights + (first + static_cast<size_t>(k)) * 16, sizeof weight);
        // Float sums depend on their order, so the taps are added in rising k; the AVX2 form keeps
        // the same order to reach the same bits.
        sum += texels * weight;
    }
}

// The mix of one value, as the vector forms do it lane by lane.
inline uint8_t q7_mix_one(const int16_t* const* rows, const int16_t* weights, int count, size_t i) {
    // 64 is half a level in 128ths, so the shift at the end rounds to nearest. A row value of
    // 12800 (level 100) with weight 32767 gives the product 12800, the sum 12864 and the byte 100.
    int32_t sum = 64;
    for (int k = 0; k < count; ++k) {
        // This is the rounding of the mulhrs instructions in the vector forms. They differ from it
        // only for -32768 times -32768, which weights of 0 or more keep clear of.
        const int32_t product = (static_cast<int32_t>(rows[k][i]) * weights[k] + 16384) >> 15;
        // Clamped after each row because the vector adds saturate at each step, and one clamp at
        // the end could give another byte. From 32000, adding 1000 and then -1000 gives 32767 and
        // then 31767, not 32000.
        sum = std::clamp(sum + product, -32768, 32767);
    }
    // The largest sum, 32767, shifts to exactly 255, so the clamp does its work on negative sums,
    // which become 0.
    return static_cast<uint8_t>(std::clamp(sum >> 7, 0, 255));
}

// The vector forms call this with the index where their loops stopped; a `begin` of 0 mixes the
// whole row.
void q7_mix_one_at_a_time(uint8_t* out, const int16_t* const* rows, const int16_t* weights, int count, size_t begin,
                          size_t values) {
    for (size_t i = begin; i < values; ++i) out[i] = q7_mix_one(rows, weights, count, i);
}

#if defined(LUMORA_Q7_VECTORS)
__attribute__((target("avx512f,avx512bw"))) void q7_mix_avx512(uint8_t* out, const int16_t* const* rows,
                                                               const int16_t* weights, int count, size_t values) {
    const __m512i half_level = _mm512_set1_epi16(64);
    size_t i = 0;
    // Only full groups of 32 are loaded and stored, so nothing past `values` is touched. Of 70
    // values, two rounds take 64 and the scalar loop takes the last 6.
    for (; i + 32 <= values; i += 32) {
        __m512i sum = half_level;
        for (int k = 0; k < count; ++k) {
            const __m512i row = _mm512_loadu_si512(rows[k] + i);
            // The multiply rounds and the add saturates in each lane, step for step as q7_mix_one
            // does; a plain wrapping add would turn an overflowing bright sum negative.
            sum = _mm512_adds_epi16(sum, _mm512_mulhrs_epi16(row, _mm512_set1_epi16(weights[k])));
        }
        // The narrowing below reads its lanes as unsigned, so negatives must go to 0 first: -1
        // would count as 65535 and come out as 255.
        sum = _mm512_max_epi16(_mm512_srai_epi16(sum, 7), _mm512_setzero_si512());
        // The mask has all 32 bits set, so every lane is kept and the result is the plain
        // saturating narrowing.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm512_maskz_cvtusepi16_epi8(~__mmask32{0}, sum));
    }
    q7_mix_one_at_a_time(out, rows, weights, count, i, values);
}

__attribute__((target("avx2"))) void q7_mix_avx2(uint8_t* out, const int16_t* const* rows, const int16_t* weights,
                                                 int count, size_t values) {
    const __m256i half_level = _mm256_set1_epi16(64);
    size_t i = 0;
    // A register holds 16 values here, so a round fills two of them, which the pack joins into one
    // register of 32 bytes.
    for (; i + 32 <= values; i += 32) {
        __m256i low = half_level;
        __m256i high = half_level;
        for (int k = 0; k < count; ++k) {
            const __m256i weight = _mm256_set1_epi16(weights[k]);
            low = _mm256_adds_epi16(low, _mm256_mulhrs_epi16(
                                             _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[k] + i)), weight));
            high = _mm256_adds_epi16(high, _mm256_mulhrs_epi16(
                                               _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[k] + i + 16)),
                                               weight));
        }
        // packus clamps to 0 .. 255 and interleaves the 128-bit halves; the permute puts them back in order.
        const __m256i bytes = _mm256_packus_epi16(_mm256_srai_epi16(low, 7), _mm256_srai_epi16(high, 7));
        // After the pack the quarters hold low 0-7, high 0-7, low 8-15 and high 8-15; 0xd8 takes
        // them in the order 0, 2, 1, 3.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_permute4x64_epi64(bytes, 0xd8));
    }
    q7_mix_one_at_a_time(out, rows, weights, count, i, values);
}
#endif

}  // namespace

// Adding a half before the truncation rounds to nearest: 0.5 becomes 16384. A weight of 1 would be
// 32768, one more than int16_t holds, hence the upper clamp; negative weights become 0. The clamp
// comes after the conversion, so the scaled weight must already fit in 32 bits.
int16_t q15_weight(float weight) {
    return static_cast<int16_t>(std::clamp(static_cast<int32_t>(weight * 32768.0f + 0.5f), 0, 32767));
}

// Answers for the build as well as the processor: a vector form that was not compiled in falls to
// the default and is reported as absent.
bool row_form_available(RowForm form) {
    switch (form) {
        case RowForm::one_at_a_time:
            return true;
#if defined(LUMORA_Q7_VECTORS)
        case RowForm::avx512:
            return __builtin_cpu_supports("avx512bw");
        case RowForm::avx2:
            return __builtin_cpu_supports("avx2");
#endif
        default:
            return false;
    }
}

RowForm best_row_form() {
    // Tried from the widest down. The static is initialised once, even when several threads arrive
    // together, and later calls only read it.
    static const RowForm best = row_form_available(RowForm::avx512) ? RowForm::avx512
                                : row_form_available(RowForm::avx2) ? RowForm::avx2
                                                                    : RowForm::one_at_a_time;
    return best;
}

bool weighted_q7_rows_to_bytes_as(RowForm form, uint8_t* out, const int16_t* const* rows, const int16_t* weights,
                                  int count, size_t values) {
    // This has to come before the switch, since running an instruction the processor lacks would
    // end the program. It also ensures that a refused form leaves `out` untouched.
    if (!row_form_available(form)) return false;
    switch (form) {
#if defined(LUMORA_Q7_VECTORS)
        case RowForm::avx512:
            q7_mix_avx512(out, rows, weights, count, values);
            break;
        case RowForm::avx2:
            q7_mix_avx2(out, rows, weights, count, values);
            break;
#endif
        // Only one_at_a_time arrives here; a vector form missing from the build was refused above.
        default:
            q7_mix_one_at_a_time(out, rows, weights, count, 0, values);
            break;
    }
    return true;
}

void weighted_q7_rows_to_bytes(uint8_t* out, const int16_t* const* rows, const int16_t* weights, int count,
                               size_t values) {
    // The result can be dropped: best_row_form returns only forms that are available.
    weighted_q7_rows_to_bytes_as(best_row_form(), out, rows, weights, count, values);
}

namespace {

LUMORA_ROW_LOOP void footprint_row_q7_vector(int16_t* out, const float* across, const int32_t* offsets,
                                             const float* weights, int taps, int blocks) {
    for (int b = 0; b < blocks; ++b) {
        f16 sum;
        block_sum(sum, across, offsets, weights, taps, b);
        // Half is added and the fraction cut off, which rounds sums of 0 or more to nearest: 100.6
        // becomes 101. The step to 16 bits does not saturate, while the AVX2 form's does, so the
        // two agree only for sums inside the 16-bit range.
        const s16 fixed = __builtin_convertvector(__builtin_convertvector(sum + 0.5f, i16), s16);
        // Whole blocks are stored, with no count of pixels to cut the last one short, so `out`
        // needs room for blocks * 16 values.
        std::memcpy(out + static_cast<size_t>(b) * 16, &fixed, sizeof fixed);
    }
}

LUMORA_ROW_LOOP void footprint_row_vector(uint8_t* out, const float* across, const int32_t* offsets,
                                          const float* weights, int taps, int blocks, int pixels) {
    const f16 zero = {};
    const f16 one = zero + 1.0f;
    for (int b = 0; b < blocks; ++b) {
        f16 sum;
        block_sum(sum, across, offsets, weights, taps, b);
        // Clamped before the conversion because the narrowing to bytes keeps only the low bits: a
        // sum just above 1 would otherwise wrap round to a dark value.
        sum = sum < zero ? zero : sum;
        sum = one < sum ? one : sum;
        // 0.5 becomes 127.5 + 0.5 = 128, and 1 becomes 255.5, cut to 255.
        const b16 bytes = __builtin_convertvector(__builtin_convertvector(sum * 255.0f + 0.5f, i16), b16);
        uint8_t* const at = out + static_cast<size_t>(b) * 16;
        // pixels - 4 * b is the number of pixels still to store. For 10 pixels in 3 blocks it is
        // 10, 6 and 2, so the last block writes 8 bytes and leaves what follows the row alone. At
        // zero or below, nothing is stored.
        if (pixels - 4 * b >= 4) {
            std::memcpy(at, &bytes, sizeof bytes);
        } else {
            for (int i = 0; i < (pixels - 4 * b) * 4; ++i) at[i] = bytes[i];
        }
    }
}

#if defined(LUMORA_Q7_VECTORS)
// The same sums with AVX2: a block's four pixels in two 8-lane halves, each tap's product and sum rounded
// on its own in the same order as the portable loop, whose 64-byte vectors the compiler splits into
// single lanes and stack copies when the processor has no AVX-512 (a third of the time of a model input
// went there).

// One tap's products for a block's four pixels, in two halves of eight lanes.
__attribute__((target("avx2"), always_inline)) inline void tap_products(__m256& low, __m256& high, const float* across,
                                                                        const int32_t* at, const float* weight) {
    // Pixels 0 and 1 share the low register and pixels 2 and 3 the high one, matching the tap's 16
    // weights, of which each register takes 8.
    const __m256 texels_low =
        _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(across + at[0])), _mm_loadu_ps(across + at[1]), 1);
    const __m256 texels_high =
        _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(across + at[2])), _mm_loadu_ps(across + at[3]), 1);
    low = _mm256_mul_ps(texels_low, _mm256_loadu_ps(weight));
    high = _mm256_mul_ps(texels_high, _mm256_loadu_ps(weight + 8));
}

// The first tap's products are the sums so far: adding them to zero would change no bit (every product
// here is a number, and +0 and -0 are clamped and rounded alike).
template <int TAPS>
__attribute__((target("avx2"), always_inline)) inline void block_sum_avx2(__m256& low, __m256& high,
                                                                          const float* across,
                                                                          const int32_t* offsets,
                                                                          const float* weights, int taps, int b) {
    // A TAPS of 0 means the count is known only at run time. Any other value must equal the `taps`
    // passed in, since it also sets the stride between blocks.
    if (TAPS > 0) taps = TAPS;  // a tap count known here unrolls the loop
    const size_t first = static_cast<size_t>(b) * static_cast<size_t>(taps);
    low = _mm256_setzero_ps();
    high = _mm256_setzero_ps();
    // Without this return, a block with no taps would still read a first tap that does not exist;
    // the zeros set above are its result.
    if (taps == 0) return;
    tap_products(low, high, across, offsets + first * 4, weights + first * 16);
    for (int k = 1; k < taps; ++k) {
        __m256 product_low, product_high;
        const size_t tap = first + static_cast<size_t>(k);
        tap_products(product_low, product_high, across, offsets + tap * 4, weights + tap * 16);
        low = _mm256_add_ps(low, product_low);
        high = _mm256_add_ps(high, product_high);
    }
}

// Sixteen 32-bit values (two halves of eight, in order) as sixteen 16-bit ones, saturated.
__attribute__((target("avx2"), always_inline)) inline __m256i words_of(__m256i low, __m256i high, bool is_unsigned) {
    // packs / packus work within 128-bit lanes; the permute puts the four quarters back in order.
    const __m256i packed = is_unsigned ? _mm256_packus_epi32(low, high) : _mm256_packs_epi32(low, high);
    return _mm256_permute4x64_epi64(packed, 0xd8);
}

template <int TAPS>
__attribute__((target("avx2"))) void footprint_row_q7_avx2_taps(int16_t* out, const float* across,
                                                                const int32_t* offsets, const float* weights, int taps,
                                                                int blocks) {
    const __m256 half = _mm256_set1_ps(0.5f);
    for (int b = 0; b < blocks; ++b) {
        __m256 low, high;
        block_sum_avx2<TAPS>(low, high, across, offsets, weights, taps, b);
        // The signed pack fits the int16_t output, holding larger sums at 32767 where the unsigned
        // one would let them pass as far as 65535.
        const __m256i words = words_of(_mm256_cvttps_epi32(_mm256_add_ps(low, half)),
                                       _mm256_cvttps_epi32(_mm256_add_ps(high, half)), false);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + static_cast<size_t>(b) * 16), words);
    }
}

void footprint_row_q7_avx2(int16_t* out, const float* across, const int32_t* offsets, const float* weights, int taps,
                           int blocks) {
    // One instance serves every tap count here, read at run time.
    footprint_row_q7_avx2_taps<0>(out, across, offsets, weights, taps, blocks);
}

// A sum in levels, truncated, unclamped: the saturating packs that follow clamp it to 0 .. 255 as the
// portable loop's clamp to [0, 1] does (a sum inside [0, 1] is not changed by it, one below rounds to 0 or
// less and one above to 255 or more). Sums stay far inside the 32-bit integers: a footprint averages
// values of about [0, 1].
__attribute__((target("avx2"), always_inline)) inline __m256i levels_of(__m256 sum) {
    return _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(sum, _mm256_set1_ps(255.0f)), _mm256_set1_ps(0.5f)));
}

template <int TAPS>
__attribute__((target("avx2"))) void footprint_row_avx2_taps(uint8_t* out, const float* across, const int32_t* offsets,
                                                             const float* weights, int taps, int blocks, int pixels) {
    for (int b = 0; b < blocks; ++b) {
        __m256 low, high;
        block_sum_avx2<TAPS>(low, high, across, offsets, weights, taps, b);
        // The next pack reads these 16-bit lanes as signed, so they must stay at 32767 or below,
        // which sums near [0, 1] do by far: 1.2 gives 306 here and then 255, and -0.2 gives -50
        // and so 0.
        const __m256i words = words_of(levels_of(low), levels_of(high), true);
        // The two halves go in as separate 128-bit operands, so the bytes come out in order and
        // need no permute.
        const __m128i bytes = _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
        uint8_t* const at = out + static_cast<size_t>(b) * 16;
        if (pixels - 4 * b >= 4) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(at), bytes);
        } else {
            // The last, partial block goes through a buffer, because a 16-byte store would run
            // past the row. The aligned store needs the alignas.
            alignas(16) uint8_t lanes[16];
            _mm_store_si128(reinterpret_cast<__m128i*>(lanes), bytes);
            for (int i = 0; i < (pixels - 4 * b) * 4; ++i) at[i] = lanes[i];
        }
    }
}

// The footprints of the model inputs from the usual frame sizes span 2 to 8 texels.
void footprint_row_avx2(uint8_t* out, const float* across, const int32_t* offsets, const float* weights, int taps,
                        int blocks, int pixels) {
    // Turns the run-time count into a template argument, so that the common counts get loops of
    // fixed length. The other counts, 0 and 1 among them, take the run-time loop and the same
    // arithmetic.
    switch (taps) {
        case 2: return footprint_row_avx2_taps<2>(out, across, offsets, weights, taps, blocks, pixels);
        case 3: return footprint_row_avx2_taps<3>(out, across, offsets, weights, taps, blocks, pixels);
        case 4: return footprint_row_avx2_taps<4>(out, across, offsets, weights, taps, blocks, pixels);
        case 5: return footprint_row_avx2_taps<5>(out, across, offsets, weights, taps, blocks, pixels);
        case 6: return footprint_row_avx2_taps<6>(out, across, offsets, weights, taps, blocks, pixels);
        case 7: return footprint_row_avx2_taps<7>(out, across, offsets, weights, taps, blocks, pixels);
        case 8: return footprint_row_avx2_taps<8>(out, across, offsets, weights, taps, blocks, pixels);
        default: return footprint_row_avx2_taps<0>(out, across, offsets, weights, taps, blocks, pixels);
    }
}
#endif

#if defined(LUMORA_ROW_CLONES)
// Eight bytes as eight floats.
__attribute__((target("avx2,fma"), always_inline)) inline __m256 floats_of(const uint8_t* bytes) {
    // Loads exactly 8 bytes, so a group of 32 values reads nothing beyond its own end. Every byte
    // value is exact as a float, so no rounding happens here.
    return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes))));
}

__attribute__((target("avx2,fma"))) void weighted_byte_rows_fma(float* out, const uint8_t* const* rows,
                                                                const float* weights, int count, size_t values) {
    size_t i = 0;
    // 32 values at a time: four independent sums hide the multiply-adds' latency.
    for (; i + 32 <= values; i += 32) {
        // Row 0 is read without a check, so `count` must be at least 1. Its plain product starts
        // the sums, and the other rows are fused onto it in order.
        const __m256 first = _mm256_set1_ps(weights[0]);
        __m256 a = _mm256_mul_ps(floats_of(rows[0] + i), first);
        __m256 b = _mm256_mul_ps(floats_of(rows[0] + i + 8), first);
        __m256 c = _mm256_mul_ps(floats_of(rows[0] + i + 16), first);
        __m256 d = _mm256_mul_ps(floats_of(rows[0] + i + 24), first);
        for (int k = 1; k < count; ++k) {
            const uint8_t* const row = rows[k] + i;
            const __m256 weight = _mm256_set1_ps(weights[k]);
            a = _mm256_fmadd_ps(floats_of(row), weight, a);
            b = _mm256_fmadd_ps(floats_of(row + 8), weight, b);
            c = _mm256_fmadd_ps(floats_of(row + 16), weight, c);
            d = _mm256_fmadd_ps(floats_of(row + 24), weight, d);
        }
        _mm256_storeu_ps(out + i, a);
        _mm256_storeu_ps(out + i + 8, b);
        _mm256_storeu_ps(out + i + 16, c);
        _mm256_storeu_ps(out + i + 24, d);
    }
    for (; i < values; ++i) {
        float sum = static_cast<float>(rows[0][i]) * weights[0];
        // The builtin rounds once, as the vector multiply-adds do; a separate product and sum
        // could differ in the last bit, and a value would then depend on whether it fell in a full
        // group.
        for (int k = 1; k < count; ++k) sum = __builtin_fmaf(static_cast<float>(rows[k][i]), weights[k], sum);
        out[i] = sum;
    }
}
#endif

// The AVX2 form where the processor has AVX2 but not AVX-512 (with it, the portable loop is as wide).
bool footprint_avx2_is_best() {
    static const bool best = best_row_form() == RowForm::avx2;
    return best;
}

}  // namespace

bool footprint_row_as(RowForm form, uint8_t* out, const float* across, const int32_t* offsets, const float* weights,
                      int taps, int blocks, int pixels) {
    // avx512 is refused even on processors that have it, since there is no such code for
    // footprints.
    if (form == RowForm::avx512 || !row_form_available(form)) return false;
#if defined(LUMORA_Q7_VECTORS)
    if (form == RowForm::avx2) {
        footprint_row_avx2(out, across, offsets, weights, taps, blocks, pixels);
        return true;
    }
#endif
    // The portable loop also serves builds without the vector forms, where one_at_a_time is the
    // only form to pass the check.
    footprint_row_vector(out, across, offsets, weights, taps, blocks, pixels);
    return true;
}

bool footprint_row_q7_as(RowForm form, int16_t* out, const float* across, const int32_t* offsets,
                         const float* weights, int taps, int blocks) {
    // The same refusal as in footprint_row_as, so both functions accept the same forms.
    if (form == RowForm::avx512 || !row_form_available(form)) return false;
#if defined(LUMORA_Q7_VECTORS)
    if (form == RowForm::avx2) {
        footprint_row_q7_avx2(out, across, offsets, weights, taps, blocks);
        return true;
    }
#endif
    footprint_row_q7_vector(out, across, offsets, weights, taps, blocks);
    return true;
}

bool weighted_byte_rows_fused(float* out, const uint8_t* const* rows, const float* weights, int count, size_t values) {
#if defined(LUMORA_ROW_CLONES)
    // x86-64-v3 includes both AVX2 and FMA, the two sets weighted_byte_rows_fma is built for. The
    // answer is kept after the first call.
    static const bool fused = __builtin_cpu_supports("x86-64-v3");
    if (fused) {
        weighted_byte_rows_fma(out, rows, weights, count, values);
        return true;
    }
#endif
    (void)out, (void)rows, (void)weights, (void)count, (void)values;
    // `out` has not been touched at this point, so the caller has to make the sums in another way.
    return false;
}

void footprint_row(uint8_t* out, const float* across, const int32_t* offsets, const float* weights, int taps,
                   int blocks, int pixels) {
    // Neither choice can be refused: avx2 is passed only where it was found to be the best form,
    // and one_at_a_time is available everywhere. Processors with AVX-512 take the portable loop.
    footprint_row_as(footprint_avx2_is_best() ? RowForm::avx2 : RowForm::one_at_a_time, out, across, offsets,
                     weights, taps, blocks, pixels);
}

void footprint_row_q7(int16_t* out, const float* across, const int32_t* offsets, const float* weights, int taps,
                      int blocks) {
    // Chosen by the same test as in footprint_row, so on one processor the byte rows and the
    // 16-bit rows use the same form.
    footprint_row_q7_as(footprint_avx2_is_best() ? RowForm::avx2 : RowForm::one_at_a_time, out, across, offsets,
                        weights, taps, blocks);
}

}  // namespace lumora
