/*
 * Checks the conversion against a synthetic reference picture: it is encoded into each format,
 * converted back and compared by largest or mean difference. Further tests feed short, mis-sized
 * and damaged frames that have to be refused, and pin down the class, log name and convertibility
 * of each listed fourcc. The pictures come from the fake frame helpers and the line lengths from
 * FakeV4l2's static functions, so no device is opened.
 */
#include "capture/v4l2/frame_convert.h"

#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include "capture/v4l2/fake_frames.h"
#include "capture/v4l2/fake_v4l2.h"

namespace lumora {
namespace {

using testing::encode_frame;
using testing::encode_jpeg;
using testing::max_rgb_difference;
using testing::reference_picture;

// The tolerance follows from the path taken: 0 for RGB layouts, whose bytes are only moved, and 3
// for YUV, where rounding to and from YUV shifts values slightly.
struct FormatCase {
    uint32_t fourcc;
    uint32_t extra_per_line;  // padding after each line
    int tolerance;            // largest difference of a byte; -1: lossy, judged by the mean
};

// Lossy JPEG frames are judged by their mean difference; swapped channels or a wrong colour space
// move the mean by about 60 on this picture.
constexpr double JPEG_MEAN_TOLERANCE = 8.0;

// The number is added because several codes share a log name, for example every 32-bit layout is
// "RGB32".
std::string name_of(uint32_t fourcc) { return fourcc_log_name(fourcc) + "/" + std::to_string(fourcc); }

// Every converted format against the reference picture: catches swapped channels or chroma planes,
// ignored line padding, a wrong colour matrix and a fourth byte taken as alpha.
TEST(FrameConvert, EveryFormatGivesTheReferencePixels) {
    // The four 32-bit byte orders each appear at least once, so every branch of convert_rgb32
    // runs. Padded entries shift each row, which shows up if a stride is mistaken for the packed
    // width.
    const FormatCase cases[] = {
        {V4L2_PIX_FMT_NV12, 0, 3},    {V4L2_PIX_FMT_NV12, 64, 3},   {V4L2_PIX_FMT_NV21, 0, 3},
        {V4L2_PIX_FMT_YUYV, 0, 3},    {V4L2_PIX_FMT_YUYV, 32, 3},   {V4L2_PIX_FMT_UYVY, 0, 3},
        {V4L2_PIX_FMT_YUV420, 0, 3},  {V4L2_PIX_FMT_YUV420, 64, 3}, {V4L2_PIX_FMT_YVU420, 0, 3},
        {V4L2_PIX_FMT_RGB24, 0, 0},   {V4L2_PIX_FMT_BGR24, 12, 0},  {V4L2_PIX_FMT_XBGR32, 0, 0},
        {V4L2_PIX_FMT_ABGR32, 16, 0}, {V4L2_PIX_FMT_RGBX32, 0, 0},  {V4L2_PIX_FMT_XRGB32, 0, 0},
        {V4L2_PIX_FMT_BGRA32, 0, 0},  {V4L2_PIX_FMT_MJPEG, 0, -1},
    };
    const uint32_t width = 96;
    // Not a multiple of 16, so the packed 4:2:2 formats end with a short strip of 2 rows. The
    // 4:2:0 formats get 25 chroma rows.
    const uint32_t height = 50;
    const std::vector<uint8_t> expected = reference_picture(width, height);
    FrameConverter converter;
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(name_of(c.fourcc) + " padding " + std::to_string(c.extra_per_line));
        const uint32_t line = testing::FakeV4l2::natural_bytes_per_line(c.fourcc, width) + c.extra_per_line;
        const std::vector<uint8_t> frame = encode_frame(c.fourcc, expected, width, height, line);
        std::vector<uint8_t> rgba;
        // Asserted, not expected: after a refused frame the comparisons below would judge
        // meaningless pixels. A failure therefore also ends the loop for the remaining formats.
        ASSERT_TRUE(converter.convert({c.fourcc, width, height, line}, frame.data(), frame.size(), rgba));
        // A negative result signals that the pictures cannot be compared at all, so it is checked
        // apart from the tolerance; otherwise -1 would pass as a small difference.
        const int difference = max_rgb_difference(expected, rgba);
        EXPECT_GE(difference, 0) << "wrong size or alpha not 255";
        if (c.tolerance >= 0) {
            EXPECT_LE(difference, c.tolerance);
        } else {
            EXPECT_LE(testing::mean_rgb_difference(expected, rgba), JPEG_MEAN_TOLERANCE);
        }
    }
}

// A frame one byte short of its layout is refused, never read past its end (ASan watches).
TEST(FrameConvert, FramesShorterThanTheirLayoutAreRefused) {
    // JPEG is absent because its length does not follow from a line length. XBGR32 stands for all
    // 32-bit layouts, which share one size check.
    const uint32_t fourccs[] = {V4L2_PIX_FMT_NV12,  V4L2_PIX_FMT_NV21,  V4L2_PIX_FMT_YUYV,
                                V4L2_PIX_FMT_UYVY,  V4L2_PIX_FMT_YUV420, V4L2_PIX_FMT_YVU420,
                                V4L2_PIX_FMT_RGB24, V4L2_PIX_FMT_BGR24, V4L2_PIX_FMT_XBGR32};
    const uint32_t width = 64;
    const uint32_t height = 32;
    FrameConverter converter;
    for (uint32_t fourcc : fourccs) {
        SCOPED_TRACE(name_of(fourcc));
        const uint32_t line = testing::FakeV4l2::natural_bytes_per_line(fourcc, width);
        // Also used with a halved line length below. The full frame has more than enough bytes for
        // that layout, so only the check of line length against width can refuse it.
        const std::vector<uint8_t> full = encode_frame(fourcc, reference_picture(width, height), width, height);
        // An exact-size heap copy, so that reading one byte too far is an ASan error.
        std::vector<uint8_t> short_frame(full.begin(), full.end() - 1);
        short_frame.shrink_to_fit();
        std::vector<uint8_t> rgba;
        // For NV12 with a 64-byte line the layout needs 2048 + 64 * 16 = 3072 bytes, and 3071 must
        // fail.
        EXPECT_FALSE(converter.convert({fourcc, width, height, line}, short_frame.data(), short_frame.size(), rgba));
        // A line length too small for the width is refused as well.
        EXPECT_FALSE(converter.convert({fourcc, width, height, line / 2}, full.data(), full.size(), rgba));
    }
}

TEST(FrameConvert, DamagedOrMismatchedJpegFramesAreRefused) {
    const uint32_t width = 64;
    const uint32_t height = 48;
    const std::vector<uint8_t> good = encode_jpeg(reference_picture(width, height), width, height);
    // A sound JPEG in itself; it is refused only because its header says 32x48 while the layout
    // says 64x48.
    const std::vector<uint8_t> other_size = encode_jpeg(reference_picture(32, 48), 32, 48);
    std::vector<uint8_t> truncated(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
    std::vector<uint8_t> garbage(good.size());
    // The bytes start 7, 138, 13, so there is no JPEG start marker (0xFF, 0xD8) at the front.
    for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<uint8_t>(i * 131 + 7);
    std::vector<uint8_t> flipped = good;
    // Inverts every seventh byte from a third of the way in. The beginning and the last two bytes,
    // where the end marker sits, stay intact, so the damage lies in between.
    for (size_t i = good.size() / 3; i < good.size() - 2; i += 7) flipped[i] ^= 0xFF;

    const struct {
        const char* name;
        const std::vector<uint8_t>* bytes;
        bool usable;
    } cases[] = {
        {"intact", &good, true},        {"another size", &other_size, false}, {"cut in half", &truncated, false},
        {"not a JPEG", &garbage, false}, {"damaged entropy data", &flipped, false},
    };
    // Shared by all the cases, so the decoder made for the intact frame also meets the bad ones.
    FrameConverter converter;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> rgba;
        // The line length of 0 is deliberate: the JPEG branch never reads it, whereas an
        // uncompressed format would be refused.
        EXPECT_EQ(converter.convert({V4L2_PIX_FMT_MJPEG, width, height, 0}, c.bytes->data(), c.bytes->size(), rgba),
                  c.usable);
    }
}

TEST(FrameConvert, FormatsHaveTheirScoringClassAndLogName) {
    // Class and convertibility vary independently: H264 has a class but no conversion, UYVY a
    // conversion but only the class Other. In names taken from the code itself, the trailing space
    // of "Y16 " is kept and the unprintable bytes 0x01 and 0x7F become question marks.
    const struct {
        uint32_t fourcc;
        VideoSubtype subtype;
        const char* name;
        bool convertible;
    } cases[] = {
        {V4L2_PIX_FMT_NV12, VideoSubtype::NV12, "NV12", true},
        {V4L2_PIX_FMT_YUYV, VideoSubtype::YUY2, "YUY2", true},
        {V4L2_PIX_FMT_XBGR32, VideoSubtype::RGB32, "RGB32", true},
        {V4L2_PIX_FMT_BGRA32, VideoSubtype::RGB32, "RGB32", true},
        {V4L2_PIX_FMT_BGR24, VideoSubtype::RGB24, "RGB24", true},
        {V4L2_PIX_FMT_MJPEG, VideoSubtype::MJPG, "MJPG", true},
        {V4L2_PIX_FMT_JPEG, VideoSubtype::MJPG, "MJPG", true},
        {V4L2_PIX_FMT_YUV420, VideoSubtype::I420, "I420", true},
        {V4L2_PIX_FMT_H264, VideoSubtype::H264, "H264", false},
        {V4L2_PIX_FMT_UYVY, VideoSubtype::Other, "UYVY", true},
        {v4l2_fourcc('Y', '1', '6', ' '), VideoSubtype::Other, "Y16 ", false},
        {v4l2_fourcc('a', 0x01, 'b', 0x7F), VideoSubtype::Other, "a?b?", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(subtype_of_fourcc(c.fourcc), c.subtype);
        EXPECT_EQ(fourcc_log_name(c.fourcc), c.name);
        EXPECT_EQ(fourcc_convertible(c.fourcc), c.convertible);
    }
}

}  // namespace
}  // namespace lumora
