#include "gpu/cpu/footprint_row.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "gpu/cpu/row_loop.h"

namespace lumora {
namespace {

using cpu_simd::f4;
using cpu_simd::f16;
using f8 = float __attribute__((vector_size(32)));
using i16 = int32_t __attribute__((vector_size(64)));
using b16 = uint8_t __attribute__((vector_size(16)));

// The sum of one block's taps (through a reference: a 64-byte vector is not returned by value).
__attribute__((always_inline)) inline void block_sum(f16& sum, const float* across, const int32_t* offsets,
                                                     const float* weights, int taps, int b) {
    sum = f16{};
    const size_t first = static_cast<size_t>(b) * static_cast<size_t>(taps);
    for (int k = 0; k < taps; ++k) {
        const int32_t* at = offsets + (first + static_cast<size_t>(k)) * 4;
        const f8 low = __builtin_shufflevector(cpu_simd::load4(across + at[0]), cpu_simd::load4(across + at[1]), 0, 1, 2,
                                               3, 4, 5, 6, 7);
        const f8 high = __builtin_shufflevector(cpu_simd::load4(across + at[2]), cpu_simd::load4(across + at[3]), 0, 1,
                                                2, 3, 4, 5, 6, 7);
        const f16 texels = __builtin_shufflevector(low, high, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
        f16 weight;
        std::memcpy(&weight, weights + (first + static_cast<size_t>(k)) * 16, sizeof weight);
        sum += texels * weight;
    }
}

}  // namespace

LUMORA_ROW_LOOP void footprint_row_floats(float* out, const float* across, const int32_t* offsets,
                                          const float* weights, int taps, int blocks) {
    for (int b = 0; b < blocks; ++b) {
        f16 sum;
        block_sum(sum, across, offsets, weights, taps, b);
        std::memcpy(out + static_cast<size_t>(b) * 16, &sum, sizeof sum);
    }
}

LUMORA_ROW_LOOP void weighted_rows_to_bytes(uint8_t* out, const float* const* rows, const float* weights, int count,
                                            size_t floats) {
    size_t i = 0;
    for (; i + 16 <= floats; i += 16) {
        f16 sum = {};
        for (int k = 0; k < count; ++k) {
            f16 row;
            std::memcpy(&row, rows[k] + i, sizeof row);
            sum += row * weights[k];
        }
        sum = sum < 0.0f ? f16{} : sum;
        sum = sum > 1.0f ? f16{} + 1.0f : sum;
        const b16 bytes = __builtin_convertvector(__builtin_convertvector(sum * 255.0f + 0.5f, i16), b16);
        std::memcpy(out + i, &bytes, sizeof bytes);
    }
    for (; i < floats; ++i) {
        float sum = 0.0f;
        for (int k = 0; k < count; ++k) sum += rows[k][i] * weights[k];
        sum = std::clamp(sum, 0.0f, 1.0f);
        out[i] = static_cast<uint8_t>(static_cast<int32_t>(sum * 255.0f + 0.5f));
    }
}

LUMORA_ROW_LOOP void footprint_row(uint8_t* out, const float* across, const int32_t* offsets, const float* weights,
                                   int taps, int blocks, int pixels) {
    const f16 zero = {};
    const f16 one = zero + 1.0f;
    for (int b = 0; b < blocks; ++b) {
        f16 sum;
        block_sum(sum, across, offsets, weights, taps, b);
        sum = sum < zero ? zero : sum;
        sum = one < sum ? one : sum;
        const b16 bytes = __builtin_convertvector(__builtin_convertvector(sum * 255.0f + 0.5f, i16), b16);
        uint8_t* const at = out + static_cast<size_t>(b) * 16;
        if (pixels - 4 * b >= 4) {
            std::memcpy(at, &bytes, sizeof bytes);
        } else {
            for (int i = 0; i < (pixels - 4 * b) * 4; ++i) at[i] = bytes[i];
        }
    }
}

}  // namespace lumora
