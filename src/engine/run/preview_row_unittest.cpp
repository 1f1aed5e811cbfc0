// The preview's rows against a pixel-by-pixel reading, over the lengths and steps where the four-pixel
// loop and the one-pixel tail meet.
#include "run/preview_row.h"

#include <gtest/gtest.h>

#include <vector>

namespace lumora {
namespace {

TEST(PreviewRow, EveryPixelIsTheSourcePixelAtItsStepInBlueGreenRed) {
    const uint32_t source_pixels = 200;
    std::vector<uint8_t> source(source_pixels * 4);
    for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i * 7 + i / 4);
    for (const ptrdiff_t step : {1, -1, 2, -3}) {
        for (uint32_t count = 0; count <= 40; ++count) {
            SCOPED_TRACE(::testing::Message() << "step " << step << ", " << count << " pixels");
            // Backwards rows start at the source's last pixel.
            const uint32_t start = step > 0 ? 0 : source_pixels - 1;
            // A guard byte after the row: nothing may be written past 3 * count bytes.
            std::vector<uint8_t> out(3 * count + 1, 0xee);
            bgr_row(out.data(), &source[start * 4], step, count);
            for (uint32_t c = 0; c < count; ++c) {
                const uint8_t* pixel = &source[(start + c * step) * 4];
                ASSERT_EQ(out[3 * c], pixel[2]) << "pixel " << c;
                ASSERT_EQ(out[3 * c + 1], pixel[1]) << "pixel " << c;
                ASSERT_EQ(out[3 * c + 2], pixel[0]) << "pixel " << c;
            }
            EXPECT_EQ(out.back(), 0xee);
        }
    }
}

}  // namespace
}  // namespace lumora
