/*
 * Arranges photographs in the columns of one sheet, draws them enlarged into it and finds which
 * one a sheet point falls on. lay_out_sheet computes the cells, and compose_sheet and cell_at must
 * be given that same layout, because index i means photograph i throughout.
 */
#include "eval_sheet.h"

#include <algorithm>
#include <cmath>

namespace lumora::eval {
namespace {

constexpr uint8_t BACKGROUND = 128;

// Bilinear sample of the photograph at (u, v) in its own pixels, pixel centres at +0.5, edges clamped.
void sample(const testing::Picture& photo, float u, float v, uint8_t* out) {
    // The half-pixel shift puts pixel centres on whole numbers: u = 2.0 becomes 1.5, midway
    // between pixels 1 and 2. The photograph must be at least one pixel wide and high, since width
    // - 1 is unsigned and would wrap.
    const float x = std::clamp(u - 0.5f, 0.0f, static_cast<float>(photo.width - 1));
    const float y = std::clamp(v - 0.5f, 0.0f, static_cast<float>(photo.height - 1));
    const uint32_t x0 = static_cast<uint32_t>(x), y0 = static_cast<uint32_t>(y);
    const uint32_t x1 = std::min(x0 + 1, photo.width - 1), y1 = std::min(y0 + 1, photo.height - 1);
    const float fx = x - static_cast<float>(x0), fy = y - static_cast<float>(y0);
    const auto at = [&](uint32_t px, uint32_t py, int c) {
        return static_cast<float>(photo.rgba[(static_cast<size_t>(py) * photo.width + px) * 4 + c]);
    };
    for (int c = 0; c < 3; ++c) {
        const float top = at(x0, y0, c) * (1 - fx) + at(x1, y0, c) * fx;
        const float bottom = at(x0, y1, c) * (1 - fx) + at(x1, y1, c) * fx;
        out[c] = static_cast<uint8_t>(std::lround(top * (1 - fy) + bottom * fy));
    }
    out[3] = 255;
}

}  // namespace

SheetLayout lay_out_sheet(const std::vector<std::pair<uint32_t, uint32_t>>& sizes, int32_t columns,
                          uint32_t sheet_width, uint32_t sheet_height) {
    SheetLayout layout;
    layout.width = sheet_width;
    layout.height = sheet_height;
    // At least one column, so that the division below cannot be by zero.
    layout.columns = std::max(columns, 1);
    const int32_t column_width = static_cast<int32_t>(sheet_width) / layout.columns;
    for (size_t i = 0; i < sizes.size(); ++i) {
        const auto [w, h] = sizes[i];
        SheetCell cell;
        if (w > 0 && h > 0 && static_cast<int32_t>(i) < layout.columns) {
            // A 120 x 160 photograph in three columns of a 1280 x 720 sheet has 426 pixels of
            // width: min(3.55, 4.5) = 3.55 gives 426 x 568, placed 76 from the top.
            const double scale = std::min(static_cast<double>(column_width) / w, static_cast<double>(sheet_height) / h);
            cell.width = std::min(static_cast<int32_t>(std::lround(w * scale)), column_width);
            cell.height = std::min(static_cast<int32_t>(std::lround(h * scale)), static_cast<int32_t>(sheet_height));
            cell.x = static_cast<int32_t>(i % layout.columns) * column_width + (column_width - cell.width) / 2;
            cell.y = (static_cast<int32_t>(sheet_height) - cell.height) / 2;
        }
        // Pushed even when empty, so that later cells keep their photograph's index.
        layout.cells.push_back(cell);
    }
    return layout;
}

testing::Picture compose_sheet(const std::vector<const testing::Picture*>& photos, const SheetLayout& layout) {
    testing::Picture sheet{std::vector<uint8_t>(static_cast<size_t>(layout.width) * layout.height * 4, BACKGROUND),
                           layout.width, layout.height};
    // The fill also set alpha to 128; this makes the grey opaque.
    for (size_t p = 3; p < sheet.rgba.size(); p += 4) sheet.rgba[p] = 255;
    for (size_t i = 0; i < photos.size() && i < layout.cells.size(); ++i) {
        const testing::Picture& photo = *photos[i];
        const SheetCell& cell = layout.cells[i];
        if (cell.width == 0 || photo.width == 0) continue;
        // Photograph pixels per sheet pixel, 120 / 426 or about 0.28 in the case above.
        const float sx = static_cast<float>(photo.width) / cell.width, sy = static_cast<float>(photo.height) / cell.height;
        for (int32_t y = 0; y < cell.height; ++y) {
            for (int32_t x = 0; x < cell.width; ++x) {
                uint8_t* out = &sheet.rgba[(static_cast<size_t>(cell.y + y) * layout.width + cell.x + x) * 4];
                sample(photo, (x + 0.5f) * sx, (y + 0.5f) * sy, out);
            }
        }
    }
    return sheet;
}

// Right and bottom edges are exclusive, so an empty cell holds no point, and the grey bands give
// -1.
int cell_at(const SheetLayout& layout, float x, float y) {
    for (size_t i = 0; i < layout.cells.size(); ++i) {
        const SheetCell& c = layout.cells[i];
        if (x >= c.x && x < c.x + c.width && y >= c.y && y < c.y + c.height) return static_cast<int>(i);
    }
    return -1;
}

}  // namespace lumora::eval
