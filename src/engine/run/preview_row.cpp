#include "run/preview_row.h"

#include <bit>
#include <cstring>

#include "core/row_clones.h"

namespace lumora {
namespace {

using Bytes16 = uint8_t __attribute__((vector_size(16)));

// Four neighbouring pixels at a time (the preview of outputs up to 2559 pixels wide takes every pixel):
// one 16-byte load turned into twelve bytes B, G, R, stored as 16 bytes whose last four the next group
// overwrites, so the loop stops while 16 bytes still fit in the row.
LUMORA_ROW_LOOP uint32_t four_at_a_time(uint8_t* out, const uint8_t* first, bool backwards, uint32_t count) {
    uint32_t c = 0;
    if (!backwards) {
        for (; c + 6 <= count; c += 4) {
            Bytes16 pixels;
            std::memcpy(&pixels, first + 4 * static_cast<size_t>(c), sizeof pixels);
            const Bytes16 bgr = __builtin_shufflevector(pixels, pixels, 2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, 3, 7, 11, 15);
            std::memcpy(out + 3 * static_cast<size_t>(c), &bgr, sizeof bgr);
        }
    } else {
        for (; c + 6 <= count; c += 4) {
            // Pixels c .. c + 3 of the mirrored row are the four that end at first - 4 c.
            Bytes16 pixels;
            std::memcpy(&pixels, first - 4 * static_cast<ptrdiff_t>(c + 3), sizeof pixels);
            const Bytes16 bgr = __builtin_shufflevector(pixels, pixels, 14, 13, 12, 10, 9, 8, 6, 5, 4, 2, 1, 0, 3, 7, 11, 15);
            std::memcpy(out + 3 * static_cast<size_t>(c), &bgr, sizeof bgr);
        }
    }
    return c;
}

}  // namespace

void bgr_row(uint8_t* out, const uint8_t* first, ptrdiff_t step, uint32_t count) {
    static_assert(std::endian::native == std::endian::little, "pixels are read as little-endian words");
    uint32_t c = step == 1 || step == -1 ? four_at_a_time(out, first, step < 0, count) : 0;
    const ptrdiff_t step_bytes = step * 4;
    const uint8_t* in = first + static_cast<ptrdiff_t>(c) * step_bytes;
    out += 3 * static_cast<size_t>(c);
    // One pixel a time: a 4-byte store whose fourth byte the next pixel overwrites; the last pixel byte by byte.
    for (; c + 1 < count; ++c, in += step_bytes, out += 3) {
        uint32_t pixel;
        std::memcpy(&pixel, in, 4);
        const uint32_t bgr = __builtin_bswap32(pixel) >> 8;  // R, G, B, A in memory become B, G, R, 0
        std::memcpy(out, &bgr, 4);
    }
    if (c < count) {
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
    }
}

}  // namespace lumora
