/*
 * Tests the decoding of a still picture and the capture source that replays one at a steady pace.
 * The fixture writes pictures into a temporary folder, and free helpers assemble BMP, GIF and
 * altered JPEG bytes by hand for layouts and claims the tests need. Pixel values follow from
 * column and row, so an expected picture can be computed rather than stored. Decoding is reached
 * either through a file path or directly with bytes in memory, while the timing tests go through
 * capture_open, the read calls and capture_close, and measure against a steady clock taken right
 * after the first read.
 */
#include "capture/test_image.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "capture/capture.h"
#include "capture/fake_pictures.h"
#include "capture/progressive_jpeg_fixture.h"
#include "core/wide_text.h"
#include "testing/engine_test_support.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace lumora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Pictures written for one test into a folder of their own.
class TestPictures : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time out of each other's files.
        // Tests within one process reuse the name, which works because TearDown removes the folder
        // after each of them.
        folder_ = fs::temp_directory_path() / ("lumora_pictures_" + std::to_string(::getpid()));
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    // A picture whose red is the column and green the row (mod 256), blue 90 and alpha 0.
    static std::vector<uint8_t> pattern(int width, int height) {
        std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                uint8_t* pixel = &rgba[(static_cast<size_t>(y) * width + x) * 4];
                // The casts wrap at 256, so column 999 is stored as 231. Alpha 0 makes a decoder
                // that passes the file's alpha through distinguishable from one that sets it to
                // 255.
                pixel[0] = static_cast<uint8_t>(x), pixel[1] = static_cast<uint8_t>(y), pixel[2] = 90, pixel[3] = 0;
            }
        }
        return rgba;
    }
    std::string write_png(const std::string& name, int width, int height) {
        const std::string path = (folder_ / name).string();
        const std::vector<uint8_t> rgba = pattern(width, height);
        // The last argument is the row stride in bytes, hence width * 4. A failed write returns 0
        // and is recorded here, but the path is still returned and the test goes on.
        EXPECT_NE(stbi_write_png(path.c_str(), width, height, 4, rgba.data(), width * 4), 0);
        return path;
    }
    std::string write_bmp(const std::string& name, int width, int height) {
        const std::string path = (folder_ / name).string();
        const std::vector<uint8_t> rgba = pattern(width, height);
        EXPECT_NE(stbi_write_bmp(path.c_str(), width, height, 4, rgba.data()), 0);
        return path;
    }
    std::string write_text(const std::string& name, const std::string& text) {
        const std::string path = (folder_ / name).string();
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before a test opens it. Empty text still creates a file, of zero bytes.
        std::ofstream(path) << text;
        return path;
    }
    std::string write_bytes(const std::string& name, const std::vector<uint8_t>& bytes) {
        const std::string path = (folder_ / name).string();
        // Binary mode matters on Windows, where text mode would expand each 0x0A byte of the
        // picture into two bytes.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    // Set in SetUp, so the write helpers can be used only from a test body, not from a constructor
    // or static data.
    fs::path folder_;
};

// What one decode gave. After a refusal the vector is still empty and both sides are 0, because
// the decoder leaves its outputs alone.
struct Decoded {
    bool ok = false;
    std::vector<uint8_t> pixels;
    uint32_t width = 0;
    uint32_t height = 0;
};

Decoded decode(const std::string& path) {
    Decoded out;
    // Goes through the entry point that reads a file, so opening and reading errors are covered
    // along with decoding.
    out.ok = decode_test_image(wide_from_utf8(path), out.pixels, &out.width, &out.height);
    return out;
}

// Appends the lowest `bytes` bytes of the value, low byte first: 54 in 4 bytes becomes 36 00 00 00
// in hex. Higher bytes are dropped, so a value for a 2-byte field must stay below 65536.
void put_le(std::vector<uint8_t>& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A 24-bit bitmap stored top-down (negative height), which stb_image_write never writes.
std::vector<uint8_t> top_down_bmp(const std::vector<uint8_t>& rgba, uint32_t width, uint32_t height) {
    // Bitmap rows are padded to a multiple of 4 bytes: 35 pixels take 105 bytes and are stored as
    // 108, while 64 pixels take 192 and need no padding.
    const uint32_t row_bytes = (width * 3 + 3) / 4 * 4;
    std::vector<uint8_t> out = {'B', 'M'};
    // The 54 bytes before the pixels are the 14-byte file header and the 40-byte information
    // header.
    put_le(out, 54 + row_bytes * height, 4);
    put_le(out, 0, 4);
    put_le(out, 54, 4);  // where the pixels start
    // The information header's own size, at offset 14. The decoder's row check reads it there, and
    // for any size other than 12 takes the bits per pixel from offset 28, where the 24 below
    // lands.
    put_le(out, 40, 4);
    put_le(out, width, 4);
    // A negative height marks rows stored from the top. It is written in two's complement, so 19
    // becomes 0xFFFFFFED.
    put_le(out, static_cast<uint32_t>(-static_cast<int32_t>(height)), 4);
    put_le(out, 1, 2);
    put_le(out, 24, 2);
    put_le(out, 0, 4);  // uncompressed
    put_le(out, row_bytes * height, 4);
    // Resolution and palette counts, left at 0; these 16 bytes complete the 40-byte header.
    for (int i = 0; i < 4; ++i) put_le(out, 0, 4);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t* pixel = &rgba[(size_t{y} * width + x) * 4];
            // Bitmaps store blue first, so the channels are reversed and alpha is dropped.
            out.insert(out.end(), {pixel[2], pixel[1], pixel[0]});
        }
        // Fills the row up to its padded length: 3 zero bytes at width 35, none at width 64.
        out.resize(out.size() + row_bytes - width * 3, 0);
    }
    return out;
}

// A GIF of palette indices 0 to 3. Its LZW codes stay 3 bits wide: a clear code before every pair of
// pixels keeps the code table from growing.
std::vector<uint8_t> gif_file(uint32_t width, uint32_t height, const std::vector<uint8_t>& indices,
                              const uint8_t (&palette)[4][3]) {
    std::vector<uint8_t> out = {'G', 'I', 'F', '8', '9', 'a'};
    put_le(out, width, 2);
    put_le(out, height, 2);
    // The top bit of 0x91 announces the table and its low three bits hold 1, which means 2^(1+1) =
    // 4 entries. The two zeros are the background index and the aspect ratio.
    out.insert(out.end(), {0x91, 0, 0});  // a global table of 4 colours
    for (const auto& colour : palette) out.insert(out.end(), colour, colour + 3);
    // Starts the image descriptor. The four zero bytes that follow are its left and top offsets,
    // so the frame covers the whole canvas.
    out.push_back(0x2C);
    put_le(out, 0, 4);
    put_le(out, width, 2);
    put_le(out, height, 2);
    out.insert(out.end(), {0, 2});  // no local table; LZW minimum code size 2
    std::vector<uint8_t> codes;
    for (size_t i = 0; i < indices.size(); ++i) {
        // With a minimum code size of 2, code 4 clears, code 5 ends and new table entries start at
        // 6. The second pixel after a clear adds entry 6; clearing again before entry 7 fills the
        // table keeps codes at 3 bits. Indices 0, 1, 2 become 4, 0, 1, 4, 2, 5.
        if (i % 2 == 0) codes.push_back(4);  // clear
        codes.push_back(indices[i]);
    }
    codes.push_back(5);  // end
    // Rounds up to whole bytes: 35 pixels need 18 clear codes and one end code, so 54 codes of 3
    // bits, 162 bits in all, take 21 bytes.
    std::vector<uint8_t> packed((codes.size() * 3 + 7) / 8, 0);
    for (size_t i = 0; i < codes.size(); ++i) {
        for (int bit = 0; bit < 3; ++bit) {
            // GIF packs codes from the lowest bit up, and a code may straddle two bytes. Codes 4,
            // 0, 1, 5 set bits 2, 6, 9 and 11, giving the bytes 0x44 and 0x0A.
            if (codes[i] >> bit & 1) packed[(i * 3 + bit) / 8] |= static_cast<uint8_t>(1 << ((i * 3 + bit) % 8));
        }
    }
    // Image data travels in blocks of at most 255 bytes, each preceded by its length in one byte.
    for (size_t at = 0; at < packed.size(); at += 255) {
        const size_t length = std::min<size_t>(255, packed.size() - at);
        out.push_back(static_cast<uint8_t>(length));
        out.insert(out.end(), packed.begin() + static_cast<ptrdiff_t>(at),
                   packed.begin() + static_cast<ptrdiff_t>(at + length));
    }
    // A block of length 0 ends the image data, and 0x3B ends the file.
    out.insert(out.end(), {0, 0x3B});
    return out;
}

// The top-left `width` x `height` part of a packed RGBA picture `full_width` wide.
std::vector<uint8_t> top_left(const std::vector<uint8_t>& rgba, uint32_t full_width, uint32_t width,
                              uint32_t height) {
    std::vector<uint8_t> out;
    for (uint32_t y = 0; y < height; ++y) {
        // Row starts advance by the full width while only `width` pixels are copied. Cutting 35
        // columns to 34, row 1 starts at byte 140 and gives 136 bytes, which is the result the
        // decoder's in-place crop has to match.
        const auto row = rgba.begin() + static_cast<ptrdiff_t>(size_t{y} * full_width * 4);
        out.insert(out.end(), row, row + static_cast<ptrdiff_t>(width * 4));
    }
    return out;
}

// Writes a big-endian 16-bit number, as JPEG headers hold them.
void put_be16(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    bytes[at] = static_cast<uint8_t>(value >> 8), bytes[at + 1] = static_cast<uint8_t>(value);
}

// A JPEG whose frame header claims another size; the scan data stays that of the real size.
std::vector<uint8_t> jpeg_claiming(std::vector<uint8_t> jpeg, uint32_t width, uint32_t height) {
    // Starts after the two-byte start marker and looks for a baseline (0xC0) or progressive (0xC2)
    // frame header. Marker, segment length and sample precision take 5 bytes, so height is at +5
    // and width at +7; the loop bound keeps the last byte written, at +8, inside the vector. The
    // vector is a copy, so one source JPEG can serve several cases.
    for (size_t at = 2; at + 9 < jpeg.size(); ++at) {
        if (jpeg[at] == 0xFF && (jpeg[at + 1] == 0xC0 || jpeg[at + 1] == 0xC2)) {
            put_be16(jpeg, at + 5, height);
            put_be16(jpeg, at + 7, width);
            return jpeg;
        }
    }
    ADD_FAILURE() << "no frame header";
    return jpeg;
}

TEST_F(TestPictures, SizesAreRoundedDownToEvenAndTinyOrUnreadableFilesAreRefused) {
    // The initializers write the files, so the table has to be built inside the test, after SetUp
    // has made the folder. A side of 3 becomes 2, while a side of 1 is refused rather than rounded
    // to 0. The empty file has no signature to match, and the folder itself stands for a path that
    // exists but cannot be read as a file.
    const struct {
        std::string path;
        bool ok;
        uint32_t width, height;
    } cases[] = {
        {write_png("odd.png", 1001, 751), true, 1000, 750},
        {write_png("even.png", 64, 48), true, 64, 48},
        {write_png("smallest.png", 2, 3), true, 2, 2},
        {write_png("dot.png", 1, 1), false, 0, 0},
        {write_png("line.png", 40, 1), false, 0, 0},
        {write_bmp("bitmap.bmp", 17, 9), true, 16, 8},
        {write_text("words.png", "this is text, not a picture\n"), false, 0, 0},
        {write_text("empty.png", ""), false, 0, 0},
        {(folder_ / "missing.png").string(), false, 0, 0},
        {folder_.string(), false, 0, 0},
        {std::string(LUMORA_TEST_DATA_DIR) + "/face.jpg", true, 150, 122},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const Decoded decoded = decode(c.path);
        EXPECT_EQ(decoded.ok, c.ok);
        // Refused cases have no size to compare; the zeros in their rows are only placeholders.
        if (!c.ok) continue;
        EXPECT_EQ(decoded.width, c.width);
        EXPECT_EQ(decoded.height, c.height);
        EXPECT_EQ(decoded.pixels.size(), size_t{c.width} * c.height * 4);
    }
}

TEST_F(TestPictures, EveryFormatGivesThePictureThatWasWrittenWhateverTheFileIsCalled) {
    // Odd sides: the last column and row are dropped on every path.
    const std::vector<uint8_t> picture = pattern(35, 19);
    const std::vector<uint8_t> expected = top_left(picture, 35, 34, 18);
    const uint8_t palette[4][3] = {{200, 30, 40}, {10, 220, 60}, {20, 40, 230}, {250, 250, 240}};
    std::vector<uint8_t> indices(7 * 5);
    std::vector<uint8_t> gif_rgba;
    for (size_t i = 0; i < indices.size(); ++i) {
        // The index is (column + 2 x row) mod 4, so pixel 8, at column 1 of row 1, gets 3.
        // Neighbours to the side and below always differ in colour, which makes a shift by one
        // column or row visible.
        indices[i] = static_cast<uint8_t>((i % 7 + 2 * (i / 7)) % 4);
        gif_rgba.insert(gif_rgba.end(), palette[indices[i]], palette[indices[i]] + 3);
        gif_rgba.push_back(255);
    }
    // Tolerance is the largest difference allowed in a colour channel: 0 for formats that keep
    // pixels exactly, a few steps for JPEG, which is lossy.
    const struct {
        std::string name;
        std::string path;
        std::vector<uint8_t> expected;
        uint32_t width, height;
        int tolerance;
    } cases[] = {
        {"png", write_png("a.png", 35, 19), expected, 34, 18, 0},
        {"bitmap, bottom-up", write_bmp("a.bmp", 35, 19), expected, 34, 18, 0},
        {"bitmap, top-down", write_bytes("b.bmp", top_down_bmp(picture, 35, 19)), expected, 34, 18, 0},
        // Baseline files come from the platform's encoder; Wine's WIC encoder keeps 4:2:0 colour and
        // is off by up to 4.
        {"jpeg", write_bytes("a.jpg", testing::encode_jpeg(picture, 35, 19, 100, true)), expected, 34, 18, 4},
        {"progressive jpeg",
         write_bytes("b.jpg", {std::begin(testing::PROGRESSIVE_PATTERN_JPEG), std::end(testing::PROGRESSIVE_PATTERN_JPEG)}),
         expected, 34, 18, 3},
        {"jpeg named like a png", write_bytes("photo.png", testing::encode_jpeg(picture, 35, 19, 100, true)),
         expected, 34, 18, 4},
        {"gif", write_bytes("a.gif", gif_file(7, 5, indices, palette)), top_left(gif_rgba, 7, 6, 4), 6, 4, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Decoded decoded = decode(c.path);
        // Stops the test on a refusal, since the comparisons below need decoded pixels.
        ASSERT_TRUE(decoded.ok);
        EXPECT_EQ(decoded.width, c.width);
        EXPECT_EQ(decoded.height, c.height);
        const int difference = testing::max_rgb_difference(c.expected, decoded.pixels);  // -1: size or alpha
        // Needed beside the upper bound: the helper's -1 for a mismatch would otherwise pass as
        // being below the tolerance.
        EXPECT_GE(difference, 0);
        EXPECT_LE(difference, c.tolerance);
    }
}

TEST_F(TestPictures, ForeignDamagedAndOversizedFilesAreRefusedWithTheOutputsLeftAlone) {
    // Both patch helpers take the bytes by value and return the changed copy, so calls can be
    // nested to alter width and height in turn. Bitmaps hold these low byte first at offsets 18
    // and 22, PNG files high byte first at 16 and 20.
    const auto patch_le32 = [](std::vector<uint8_t> bytes, size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
        return bytes;
    };
    const auto patch_be32 = [](std::vector<uint8_t> bytes, size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
        return bytes;
    };
    const auto file_bytes = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    };
    const std::vector<uint8_t> picture = pattern(64, 64);
    const std::vector<uint8_t> jpeg = testing::encode_jpeg(picture, 64, 64);
    const uint8_t palette[4][3] = {};
    // An 18-byte header for 4 x 4 pixels at 24 bits, followed by all 48 pixel bytes. Like the
    // pixmap below, it is complete and small, so what rules it out is that its first bytes match
    // none of the accepted signatures.
    std::vector<uint8_t> targa = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 4, 0, 24, 0};
    targa.resize(targa.size() + 4 * 4 * 3, 0x80);
    const std::string pnm = "P6\n4 4\n255\n" + std::string(48, '\x80');
    std::vector<uint8_t> short_bitmap = top_down_bmp(picture, 64, 64);
    // At width 64 a row is exactly 192 bytes without padding, so this removes one whole row. The
    // 12150 bytes left are fewer than the 12288 that 64 rows need.
    short_bitmap.resize(short_bitmap.size() - 64 * 3);
    const std::vector<uint8_t> tiny_png = file_bytes(write_png("tiny.png", 2, 2));

    // The claimed sizes reach different limits. 16384 x 16384 has permitted sides but 268435456
    // pixels, over the limit of 67108864, and 9000 x 9000 exceeds that limit too. 20000 x 2 has
    // few pixels but too long a side, and 1 x 64 is too narrow. 8000 x 8000 is within both limits,
    // so the bitmap is left to the row check: 24000 bytes a row would need 192000000 bytes.
    const struct {
        std::string name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"targa", targa},
        {"a 29-byte targa that claims 11776 x 12903 pixels",
         {0x05, 0x00, 0x02, 0x03, 0x04, 0x06, 0x61, 0x59, 0x67, 0x00, 0x28, 0x10, 0x00, 0x2e, 0x67,
          0x32, 0x10, 0x2e, 0xe2, 0xe2, 0xe2, 0xe2, 0xe2, 0x67, 0x10, 0x00, 0x10, 0x2f, 0xaf}},
        {"portable pixmap", std::vector<uint8_t>(pnm.begin(), pnm.end())},
        {"jpeg cut off halfway", std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + jpeg.size() / 2)},
        {"jpeg that claims 9000 x 9000", jpeg_claiming(jpeg, 9000, 9000)},
        {"jpeg that claims 1 x 64", jpeg_claiming(jpeg, 1, 64)},
        {"bitmap without its last row", short_bitmap},
        {"bitmap of 54 bytes that claims 8000 x 8000",
         patch_le32(patch_le32(top_down_bmp(picture, 2, 2), 18, 8000), 22, static_cast<uint32_t>(-8000))},
        {"png that claims 16384 x 16384", patch_be32(patch_be32(tiny_png, 16, 16384), 20, 16384)},
        {"gif that claims 16384 x 16384", gif_file(16384, 16384, {0, 1}, palette)},
        {"gif that claims 20000 x 2", gif_file(20000, 2, {0, 1}, palette)},
        {"nothing after the jpeg signature", {0xFF, 0xD8, 0xFF}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Recognisable non-zero starting values, so that a decoder which clears, resizes or partly
        // fills an output before refusing is caught.
        std::vector<uint8_t> pixels = {1, 2, 3};
        uint32_t width = 7;
        uint32_t height = 9;
        EXPECT_FALSE(decode_test_image_bytes(c.bytes.data(), c.bytes.size(), pixels, &width, &height));
        EXPECT_EQ(pixels, (std::vector<uint8_t>{1, 2, 3}));
        EXPECT_EQ(width, 7u);
        EXPECT_EQ(height, 9u);
    }
}

TEST_F(TestPictures, PixelsAreRgbaRowsFromTheTopWithOpaqueAlpha) {
    // An odd width makes the crop move rows: they shrink from 4004 to 4000 bytes. If they were not
    // moved, each row would start one pixel further off than the one before.
    const Decoded decoded = decode(write_png("odd.png", 1001, 751));
    ASSERT_TRUE(decoded.ok);
    // Three corners and one inner pixel. The last is the final pixel kept, with red 999 mod 256 =
    // 231 and green 749 mod 256 = 237.
    for (const auto& [x, y] : {std::pair{0u, 0u}, {999u, 0u}, {5u, 300u}, {999u, 749u}}) {
        SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
        // The stride is the cropped width of 1000, not the file's 1001.
        const uint8_t* pixel = &decoded.pixels[(static_cast<size_t>(y) * 1000 + x) * 4];
        EXPECT_EQ(pixel[0], x & 0xFF);
        EXPECT_EQ(pixel[1], y & 0xFF);
        EXPECT_EQ(pixel[2], 90);
        EXPECT_EQ(pixel[3], 255);  // the file's alpha is 0
    }
}

TEST_F(TestPictures, OpeningAFileLinkDecodesOnceAndLogsScreenshotMode) {
    const std::string path = write_png("odd.png", 1001, 751);
    testing::StderrCapture log;
    std::string error;
    // The wanted 1280 x 720 must not scale or refuse the picture; the size expected below is the
    // file's own, rounded down to even.
    CaptureSource* source = capture_open(L"file:" + wide_from_utf8(path), 1280, 720, &error);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(capture_width(source), 1000u);
    EXPECT_EQ(capture_height(source), 750u);
    capture_close(source);
    EXPECT_NE(log.text().find("[lumora info] lumora capture: test image 1000x750 (screenshot mode)\n"),
              std::string::npos);
}

TEST_F(TestPictures, LinksThatFailToOpenGiveTheirSentence) {
    const std::string text = write_text("words.png", "not a picture");
    const struct {
        std::wstring link;
        std::string sentence;
    } cases[] = {
        {L"file:" + wide_from_utf8(text), "That test image could not be read."},
        {L"file:" + wide_from_utf8((folder_ / "missing.png").string()), "That test image could not be read."},
        // "FILE:" (the prefix is case-sensitive) is tried as a camera: see each camera backend's tests.
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sentence);
        testing::StderrCapture log;
        // Declared inside the loop so that a sentence left by the previous case cannot satisfy
        // this one.
        std::string error;
        EXPECT_EQ(capture_open(c.link, 1280, 720, &error), nullptr);
        EXPECT_EQ(error, c.sentence);
        EXPECT_NE(log.text().find("[lumora error] lumora capture: cannot decode test image\n"), std::string::npos);
        // A null error text is allowed.
        EXPECT_EQ(capture_open(c.link, 1280, 720, nullptr), nullptr);
    }
}

TEST_F(TestPictures, FramesComeEvery33MsWithIdenticalBytesAndGrowingTimes) {
    CaptureSource* source = capture_open(L"file:" + wide_from_utf8(write_png("small.png", 64, 48)), 1280, 720, nullptr);
    ASSERT_NE(source, nullptr);
    std::vector<uint8_t> first;
    uint64_t first_time = 0;
    ASSERT_TRUE(capture_read(source, first, &first_time));
    // Taken after the first read returns, so it can lie slightly later than the moment the
    // schedule counts from. The 1 ms taken off the lower bounds leaves little room for that delay.
    const auto first_arrival = std::chrono::steady_clock::now();
    EXPECT_EQ(first.size(), 64u * 48 * 4);
    uint64_t previous_time = first_time;
    for (int frame = 1; frame <= 4; ++frame) {
        SCOPED_TRACE(frame);
        std::vector<uint8_t> next;
        uint64_t time = 0;
        ASSERT_TRUE(capture_read(source, next, &time));
        // Frames keep a 33 ms schedule from the first (less 1 ms for the tick's truncation): a frame
        // that came late makes the next gap shorter, never the schedule earlier.
        const auto since_first = std::chrono::steady_clock::now() - first_arrival;
        // Measured from the first frame, not the previous one, so errors cannot add up unnoticed:
        // frame 4 must arrive no sooner than 131 ms and before 282 ms.
        EXPECT_GE(since_first, std::chrono::milliseconds(33 * frame - 1));
        EXPECT_LT(since_first, std::chrono::milliseconds(33 * frame + 150));
        EXPECT_EQ(next, first);
        EXPECT_GT(time, previous_time);
        // One millisecond is 10000 units, so frame 1 must be stamped at least 320000 units after
        // the first.
        EXPECT_GE(time - first_time, uint64_t(33 * frame - 1) * 10000);  // 100-ns units
        previous_time = time;
    }
    capture_close(source);
}

// The engine's read: the picture's own memory every time (no copy into the caller's vector, which is
// left alone), the same bytes as capture_read, on the same 33 ms schedule.
TEST_F(TestPictures, PixelsAreHandedOutWithoutACopyOnTheSameSchedule) {
    CaptureSource* source = capture_open(L"file:" + wide_from_utf8(write_png("small.png", 64, 48)), 1280, 720, nullptr);
    ASSERT_NE(source, nullptr);
    EXPECT_TRUE(capture_is_test_picture(source));
    std::vector<uint8_t> copied;
    uint64_t copied_time = 0;
    ASSERT_TRUE(capture_read(source, copied, &copied_time));
    const auto first_arrival = std::chrono::steady_clock::now();
    const std::vector<uint8_t> untouched = {1, 2, 3};
    // Starts with known content, so any write into the caller's vector would show in the
    // comparison below.
    std::vector<uint8_t> frame = untouched;
    uint64_t time = 0;
    const uint8_t* first = capture_read_pixels(source, frame, &time);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(first, first + copied.size()), copied);
    EXPECT_EQ(frame, untouched);
    EXPECT_GT(time, copied_time);
    const uint64_t first_time = time;
    // The same address as before shows that no new buffer was made for this frame.
    EXPECT_EQ(capture_read_pixels(source, frame, &time), first);
    // Two frames have followed the one that set the start, so at least 2 x 33 - 1 = 65 ms must
    // have passed.
    EXPECT_GE(std::chrono::steady_clock::now() - first_arrival, std::chrono::milliseconds(2 * 33 - 1));
    EXPECT_GT(time, first_time);
    capture_close(source);
}

TEST_F(TestPictures, ALateReaderCatchesUpWithoutWaiting) {
    CaptureSource* source = capture_open(L"file:" + wide_from_utf8(write_png("small.png", 16, 16)), 1280, 720, nullptr);
    ASSERT_NE(source, nullptr);
    std::vector<uint8_t> frame;
    ASSERT_TRUE(capture_read(source, frame, nullptr));
    const auto first = std::chrono::steady_clock::now();
    // Sleeps past the third due time, +99 ms, but normally wakes before the fourth at +132 ms.
    std::this_thread::sleep_for(120ms);
    // Frames were due at +33, +66 and +99 ms: all three come at once; the one due at +132 waits for it.
    const auto began = std::chrono::steady_clock::now();
    for (int frame_index = 0; frame_index < 3; ++frame_index) ASSERT_TRUE(capture_read(source, frame, nullptr));
    // Less than one 33 ms interval, so a reader that paced even one of the three overdue frames
    // afresh would fail.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 25ms);
    ASSERT_TRUE(capture_read(source, frame, nullptr));
    // The fourth frame is held to the original schedule, 4 x 33 - 1 = 131 ms after the first, even
    // though the reads before it came late.
    EXPECT_GE(std::chrono::steady_clock::now() - first, 131ms);
    capture_close(source);
}

// Needs no picture folder, hence no fixture. A null source must give false, a null pointer or 0
// depending on the call, and closing it must simply return.
TEST(CaptureSourceNull, NullSourcesAreHarmless) {
    std::vector<uint8_t> frame;
    EXPECT_FALSE(capture_read(nullptr, frame, nullptr));
    EXPECT_EQ(capture_read_pixels(nullptr, frame, nullptr), nullptr);
    EXPECT_FALSE(capture_is_test_picture(nullptr));
    EXPECT_EQ(capture_width(nullptr), 0u);
    EXPECT_EQ(capture_height(nullptr), 0u);
    capture_close(nullptr);
}

}  // namespace
}  // namespace lumora
