// eval_sheet - small photographs (official portraits of 120 x 160) shown as a webcam would show them:
// several side by side in one camera-sized picture, each enlarged (bilinear, which softens it as a
// camera's own scaling does) so that its face is as large as a face in a video call.
//
// Layout: the sheet (1280 x 720 unless told) is cut into `columns` columns of equal width; photograph i
// sits in column i, enlarged by the largest factor that fits the column and the sheet's height, aspect
// kept, centred in its column. Columns without a photograph and the bands around the photographs are mid
// grey. The last sheet of a folder may hold fewer photographs than columns: they keep the same size.
//
// Threads: any. Owns: its pictures. Fails: never; photographs of zero size and those beyond `columns`
// are not placed (their cell is empty, width = height = 0).
#pragma once

#include <cstdint>
#include <vector>

#include "mask/testing/test_pictures.h"

namespace lumora::eval {

struct SheetCell {
    int32_t x = 0, y = 0;          // top-left of the enlarged photograph in the sheet
    int32_t width = 0, height = 0;  // its size in the sheet
};

struct SheetLayout {
    uint32_t width = 1280, height = 720;
    int32_t columns = 3;
    std::vector<SheetCell> cells;  // one per photograph, in the order given
};

// sizes: each photograph's width and height.
SheetLayout lay_out_sheet(const std::vector<std::pair<uint32_t, uint32_t>>& sizes, int32_t columns,
                          uint32_t sheet_width = 1280, uint32_t sheet_height = 720);

// The sheet picture; photos[i] goes into layout.cells[i].
testing::Picture compose_sheet(const std::vector<const testing::Picture*>& photos, const SheetLayout& layout);

// The photograph whose cell holds sheet point (x, y) (sheet pixels), or -1.
int cell_at(const SheetLayout& layout, float x, float y);

}  // namespace lumora::eval
