/*
 * Draws colour bars with a moving inverted band into an NV12 buffer: a full luma plane, then
 * half-height rows of interleaved U and V. make_test_pattern allocates the buffer and hands it to
 * fill_test_pattern, which works out the bar edges once per frame and then picks normal or
 * inverted colours row by row. The only state kept between frames is the colour table, built on
 * first use; the band's position comes from frame_index and the height alone.
 */
#include "test_pattern.h"

#include <algorithm>
#include <cstring>

namespace lumora {
namespace {

struct Yuv {
    uint8_t y, u, v;
};

uint8_t clamp_byte(double value) {
    const int truncated = static_cast<int>(value);  // towards zero
    return static_cast<uint8_t>(std::clamp(truncated, 0, 255));
}

// Limited-range BT.601 weights scaled by 256. Adding 0.5 before the truncation rounds to nearest:
// white gives 219.0 + 16.5 = 235.5, so Y is 235.
Yuv to_yuv(int r, int g, int b) {
    return {clamp_byte(((g * 129.057 + r * 65.738) + b * 25.064) * 0.00390625 + 16 + 0.5),
            clamp_byte(((r * -37.945 - g * 74.494) + b * 112.439) * 0.00390625 + 128 + 0.5),
            clamp_byte(((r * 112.439 - g * 94.154) - b * 18.285) * 0.00390625 + 128 + 0.5)};
}

constexpr uint8_t BARS[8][3] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                                {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {16, 16, 16}};

struct BarColours {
    Yuv normal[8];
    Yuv inverted[8];
};

const BarColours& bar_colours() {
    static const BarColours colours = [] {
        BarColours c{};
        for (int i = 0; i < 8; ++i) {
            c.normal[i] = to_yuv(BARS[i][0], BARS[i][1], BARS[i][2]);
            c.inverted[i] = to_yuv(255 - BARS[i][0], 255 - BARS[i][1], 255 - BARS[i][2]);
        }
        return c;
    }();
    return colours;
}

}  // namespace

void fill_test_pattern(uint32_t width, uint32_t height, uint64_t frame_index, uint8_t* nv12) {
    const uint64_t w = width & ~1u, h = height & ~1u;
    if (w == 0 || h == 0 || nv12 == nullptr) return;
    std::memset(nv12, 0, w * h * 3 / 2);
    const uint64_t band_height = std::max<uint64_t>(2, h / 24);
    const uint64_t band_top = (frame_index * 4) % h;
    const BarColours& colours = bar_colours();

    // Bar j covers the columns with (column * 8) / w == j.
    uint64_t bar_start[9];
    // Below 8 columns some bars are empty: width 2 gives column 0 to bar 0 and column 1 to bar 4,
    // and the other bars get zero-length writes.
    for (uint64_t bar = 0, column = 0; bar <= 8; ++bar) {
        while (column < w && column * 8 / w < bar) ++column;
        bar_start[bar] = column;
    }
    bar_start[8] = w;

    uint8_t* chroma = nv12 + w * h;
    for (uint64_t row = 0; row < h; ++row) {
        const bool inverted = row >= band_top && row < band_top + band_height;
        const Yuv* bars = inverted ? colours.inverted : colours.normal;
        uint8_t* luma_row = nv12 + row * w;
        for (int bar = 0; bar < 8; ++bar) {
            std::memset(luma_row + bar_start[bar], bars[bar].y, bar_start[bar + 1] - bar_start[bar]);
        }
        if ((row & 1) != 0) continue;
        // The chroma of a 2 x 2 block is that of its top-left pixel.
        uint8_t* chroma_row = chroma + (row / 2) * w;
        for (uint64_t column = 0; column < w; column += 2) {
            const Yuv& colour = bars[column * 8 / w];
            chroma_row[column] = colour.u;
            chroma_row[column + 1] = colour.v;
        }
    }
}

std::vector<uint8_t> make_test_pattern(uint32_t width, uint32_t height, uint64_t frame_index) {
    const uint64_t w = width & ~1u, h = height & ~1u;
    std::vector<uint8_t> frame(w * h * 3 / 2, 0);
    // For an empty frame data() may be null; the callee returns before writing anything.
    fill_test_pattern(width, height, frame_index, frame.data());
    return frame;
}

}  // namespace lumora
