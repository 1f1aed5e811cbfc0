// picture_rows - an RGBA picture given row by row, wherever its rows lie: how the processed picture goes
// from the smoothing to publishing and the preview without copying the parts the smoothing leaves as
// the frame had them.
//
// Row y's columns [span_begin, span_end) are at rows[y], its other columns at outside[y] (the same
// table when the span is the whole width); each entry points at the row's first pixel, whose columns
// outside its part need not hold that row's pixels. A packed picture is one whose entries lie width * 4
// bytes apart.
//
// Threads, owner: a description only; the tables and rows belong to whoever made it, for as long as
// they say.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lumora {

struct PictureRows {
    const uint8_t* const* rows = nullptr;  // null: no picture
    const uint8_t* const* outside = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t span_begin = 0;  // even, and so is span_end unless it is the width
    uint32_t span_end = 0;

    // The row that holds column x of row y (pointing at the row's first pixel).
    const uint8_t* row(uint32_t y, uint32_t x) const {
        return x >= span_begin && x < span_end ? rows[y] : outside[y];
    }
    // Calls part(begin, end) for the columns [0, span_begin), [span_begin, span_end) and [span_end, width),
    // skipping empty ones: one part for the whole width when both tables are the same.
    template <typename Part>
    void for_each_part(Part part) const {
        if (rows == outside || span_begin >= span_end) {
            if (width > 0) part(0u, width);
            return;
        }
        if (span_begin > 0) part(0u, span_begin);
        part(span_begin, span_end);
        if (span_end < width) part(span_end, width);
    }
};

// The table of a packed picture of height rows from `base` on, and the picture it describes.
inline PictureRows packed_picture(std::vector<const uint8_t*>& table, const uint8_t* base, uint32_t width,
                                  uint32_t height) {
    table.resize(height);
    for (uint32_t y = 0; y < height; ++y) table[y] = base + static_cast<size_t>(y) * width * 4;
    return PictureRows{table.data(), table.data(), width, height, 0, width};
}

}  // namespace lumora
