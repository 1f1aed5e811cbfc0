/*
 * Checks the colour conversion against known colours, against a plain scalar version of the
 * formula, and at the borders of its output buffer. The frame sizes are chosen so that the vector
 * loop and the scalar remainder both run, because the two must agree byte for byte. The reference
 * shares no code with the converter, so a change to the formula has to be made in both places.
 */
#include "output/rgba_to_nv12.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace lumora {
namespace {

// The formula, written out the plain way.
std::vector<uint8_t> reference_nv12(const std::vector<uint8_t>& rgba, uint32_t w, uint32_t h) {
    // Takes even sizes only: each step writes a whole 2 x 2 block, so an odd width or height would
    // index past the frame.
    std::vector<uint8_t> out(w * h * 3 / 2, 0);
    auto px = [&](uint32_t x, uint32_t y, int c) { return int32_t{rgba[(y * w + x) * 4 + c]}; };
    for (uint32_t y = 0; y < h; y += 2) {
        for (uint32_t x = 0; x < w; x += 2) {
            int32_t rs = 0, gs = 0, bs = 0;
            for (uint32_t dy = 0; dy < 2; ++dy) {
                for (uint32_t dx = 0; dx < 2; ++dx) {
                    const int32_t r = px(x + dx, y + dy, 0), g = px(x + dx, y + dy, 1), b = px(x + dx, y + dy, 2);
                    out[(y + dy) * w + x + dx] = static_cast<uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
                    rs += r;
                    gs += g;
                    bs += b;
                }
            }
            const int32_t ra = (rs + 2) >> 2, ga = (gs + 2) >> 2, ba = (bs + 2) >> 2;
            // Chroma rows follow the w * h luma bytes; column x is even and serves as the offset
            // of U, with V right after it.
            out[w * h + (y / 2) * w + x] = static_cast<uint8_t>(((112 * ba - 74 * ga - 38 * ra + 128) >> 8) + 128);
            out[w * h + (y / 2) * w + x + 1] = static_cast<uint8_t>(((112 * ra - 94 * ga - 18 * ba + 128) >> 8) + 128);
        }
    }
    return out;
}

TEST(RgbaToNv12, PlainColoursGiveTheirStudioRangeValues) {
    struct Case {
        const char* name;
        uint8_t r, g, b;
        uint8_t y, u, v;
    };
    // Red by hand: Y = ((66 * 255 + 128) >> 8) + 16 = 66 + 16 = 82, and V = ((112 * 255 + 128) >>
    // 8) + 128 = 112 + 128 = 240.
    const Case cases[] = {
        {"black", 0, 0, 0, 16, 128, 128},
        {"white", 255, 255, 255, 235, 128, 128},
        {"red", 255, 0, 0, 82, 90, 240},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t w = 70, h = 6;  // one vector width and a scalar tail on every target
        std::vector<uint8_t> rgba(w * h * 4);
        for (size_t i = 0; i < rgba.size(); i += 4) {
            rgba[i] = c.r;
            rgba[i + 1] = c.g;
            rgba[i + 2] = c.b;
            rgba[i + 3] = 0x5A;  // alpha is ignored
        }
        std::vector<uint8_t> nv12(w * h * 3 / 2, 0);
        rgba_to_nv12(rgba.data(), w, h, nv12.data());
        for (size_t i = 0; i < w * h; ++i) ASSERT_EQ(nv12[i], c.y) << "Y at " << i;
        for (size_t i = w * h; i < nv12.size(); i += 2) {
            ASSERT_EQ(nv12[i], c.u) << "U at " << i;
            ASSERT_EQ(nv12[i + 1], c.v) << "V at " << i;
        }
    }
}

TEST(RgbaToNv12, RandomFramesMatchTheFormulaByteForByte) {
    // Widths below, at and just above multiples of common vector sizes: 2 leaves everything to the
    // scalar loop, 66 and 1922 leave it a short rest.
    const struct {
        uint32_t w, h;
    } sizes[] = {{2, 2}, {30, 4}, {64, 2}, {66, 10}, {130, 8}, {1280, 720}, {1922, 6}};
    // The fixed seed gives the same frames on every run, so a failure can be repeated.
    std::mt19937 random(1234);
    for (const auto& size : sizes) {
        SCOPED_TRACE(::testing::Message() << size.w << "x" << size.h);
        std::vector<uint8_t> rgba(size.w * size.h * 4);
        for (uint8_t& b : rgba) b = static_cast<uint8_t>(random());
        // Extremes, where rounding and the arithmetic shift of negative values matter.
        for (uint32_t i = 0; i < size.w * size.h && i < 64; ++i) {
            // The pattern repeats every four pixels: green, red, cyan, magenta. Red and green
            // always oppose each other, which drives the chroma sums far to both sides of zero.
            const uint8_t v = (i & 1) ? 255 : 0;
            rgba[i * 4] = v;
            rgba[i * 4 + 1] = static_cast<uint8_t>(255 - v);
            rgba[i * 4 + 2] = (i & 2) ? 255 : 0;
        }
        // The 16 extra bytes keep the value 0xEE unless the converter writes beyond the frame.
        std::vector<uint8_t> nv12(size.w * size.h * 3 / 2 + 16, 0xEE);
        rgba_to_nv12(rgba.data(), size.w, size.h, nv12.data());
        const std::vector<uint8_t> expected = reference_nv12(rgba, size.w, size.h);
        for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(nv12[i], expected[i]) << "byte " << i;
        for (size_t i = expected.size(); i < nv12.size(); ++i) ASSERT_EQ(nv12[i], 0xEE) << "written past the end";
    }
}

TEST(RgbaToNv12, OddSizesStayInsideTheFrame) {
    const uint32_t w = 67, h = 5;
    std::vector<uint8_t> rgba(w * h * 4, 200);
    // 67 * 5 * 3 / 2 is 502 bytes. Chroma starts at 335 and its two rows end before byte 469, so
    // the output fits.
    std::vector<uint8_t> nv12(w * h * 3 / 2);  // exact size: AddressSanitizer sees any stray write
    rgba_to_nv12(rgba.data(), w, h, nv12.data());
    // Grey 200 gives 44128 >> 8 = 172, plus 16 is 188.
    EXPECT_EQ(nv12[0], ((66 * 200 + 129 * 200 + 25 * 200 + 128) >> 8) + 16);
}

}  // namespace
}  // namespace lumora
