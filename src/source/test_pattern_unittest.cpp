/*
 * Checks the pattern by reading single bytes and pixels out of generated NV12 frames. pixel
 * gathers one colour from both planes for the bar values, while band_rows finds the inverted band
 * from luma alone, so movement can be tested on narrow frames. The expected numbers are written
 * out instead of being computed with the production conversion, so a change in its weights or
 * rounding shows up here.
 */
#include "test_pattern.h"

#include <gtest/gtest.h>

#include <vector>

namespace lumora {
namespace {

// Holds ints so that a failure prints numbers; uint8_t members would be streamed as characters.
struct Yuv {
    int y, u, v;
    friend bool operator==(const Yuv&, const Yuv&) = default;
};

std::ostream& operator<<(std::ostream& out, const Yuv& c) { return out << "(" << c.y << ", " << c.u << ", " << c.v << ")"; }

// Expects the already rounded, even w and h. Column 5 reads U at offset 4 and V at offset 5 of its
// chroma row.
Yuv pixel(const std::vector<uint8_t>& frame, uint32_t w, uint32_t h, uint32_t row, uint32_t column) {
    const size_t chroma = size_t{w} * h + (row / 2) * w + (column & ~1u);
    return {frame[size_t{row} * w + column], frame[chroma], frame[chroma + 1]};
}

// The rows inverted in frame `index`: white bar (column 0) shows Y 16 there instead of 235.
std::vector<uint32_t> band_rows(uint32_t w, uint32_t h, uint64_t index) {
    const std::vector<uint8_t> frame = make_test_pattern(w, h, index);
    std::vector<uint32_t> rows;
    for (uint32_t row = 0; row < h; ++row) {
        if (frame[size_t{row} * w] == 16) rows.push_back(row);
    }
    return rows;
}

TEST(TestPattern, BarsHaveTheirValuesInNormalRowsAndInTheBand) {
    struct Bar {
        const char* name;
        Yuv normal, band;
    };
    // The band inverts RGB before the conversion, so yellow there has blue's normal values.
    // Near-black (16) inverts to 239, not 255, hence Y 221 instead of 235.
    const Bar bars[8] = {
        {"white", {235, 128, 128}, {16, 128, 128}},   {"yellow", {210, 16, 146}, {41, 240, 110}},
        {"cyan", {170, 166, 16}, {81, 90, 240}},      {"green", {145, 54, 34}, {106, 202, 222}},
        {"magenta", {106, 202, 222}, {145, 54, 34}},  {"red", {81, 90, 240}, {170, 166, 16}},
        {"blue", {41, 240, 110}, {210, 16, 146}},     {"near-black", {30, 128, 128}, {221, 128, 128}},
    };
    const uint32_t w = 1280, h = 720;
    const std::vector<uint8_t> frame = make_test_pattern(w, h, 0);  // band on rows 0..29
    ASSERT_EQ(frame.size(), size_t{w} * h * 3 / 2);
    for (uint32_t j = 0; j < 8; ++j) {
        SCOPED_TRACE(bars[j].name);
        // First, middle and last column of each 160-column bar, so an edge that is off by one
        // fails.
        for (uint32_t column : {j * 160, j * 160 + 80, j * 160 + 159}) {
            EXPECT_EQ(pixel(frame, w, h, 100, column), bars[j].normal) << "column " << column;
            EXPECT_EQ(pixel(frame, w, h, 10, column), bars[j].band) << "column " << column;
        }
    }
}

TEST(TestPattern, BandHeightAndMovement) {
    struct Case {
        uint32_t h;
        uint32_t band;
        uint64_t period;
    };
    for (const Case c : {Case{720, 30, 180}, Case{1080, 45, 270}}) {
        SCOPED_TRACE(c.h);
        std::vector<uint32_t> rows = band_rows(64, c.h, 0);
        ASSERT_EQ(rows.size(), c.band);
        EXPECT_EQ(rows.front(), 0u);
        rows = band_rows(64, c.h, 1);
        EXPECT_EQ(rows.front(), 4u) << "4 rows lower each frame";
        EXPECT_EQ(rows.size(), c.band);
        // At 720 rows, frame 179 puts the band's top at 716, which leaves 4 of its 30 rows; at
        // 1080 rows, frame 269 puts it at 1076.
        rows = band_rows(64, c.h, c.period - 1);
        EXPECT_EQ(rows, (std::vector<uint32_t>{c.h - 4, c.h - 3, c.h - 2, c.h - 1})) << "cut off, no wrap";
        rows = band_rows(64, c.h, c.period);
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(rows.front(), 0u) << "back at the top";
    }
    EXPECT_EQ(band_rows(16, 24, 0).size(), 2u) << "at least two rows";
}

TEST(TestPattern, ChromaOfABlockIsThatOfItsTopLeftPixel) {
    // 46 rows: the band is 2 rows; at index 1 it covers rows 4-5; at 720 rows an odd-height band (45 at
    // 1080) ends on an even row whose block below keeps the inverted chroma of its top row.
    const uint32_t w = 64, h = 1080;
    const std::vector<uint8_t> frame = make_test_pattern(w, h, 0);  // band rows 0..44
    // Column 8 of 64 is the first of bar 1, since 8 * 8 / 64 = 1.
    EXPECT_EQ(frame[44 * w + 8], 41) << "row 44: inverted yellow";
    EXPECT_EQ(frame[45 * w + 8], 210) << "row 45: normal yellow";
    EXPECT_EQ(frame[w * h + 22 * w + 8], 240) << "block rows 44-45 take row 44's inverted chroma";
}

TEST(TestPattern, SizesAreRoundedDownToEven) {
    EXPECT_TRUE(make_test_pattern(0, 720, 0).empty());
    EXPECT_TRUE(make_test_pattern(1, 1, 0).empty());
    // 17 x 9 becomes 16 x 8, so each bar is 2 columns wide and the band covers rows 0 and 1.
    const std::vector<uint8_t> frame = make_test_pattern(17, 9, 0);
    EXPECT_EQ(frame.size(), 16u * 8u * 3u / 2u);
    EXPECT_EQ(frame[0], 16) << "band on top";
    EXPECT_EQ(frame[2 * 16], 235);
    EXPECT_EQ(frame[2 * 16 + 15], 30) << "last column: near-black";
}

}  // namespace
}  // namespace lumora
