#include "capture/test_image.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "capture/capture.h"
#include "capture/wide_text.h"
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
                pixel[0] = static_cast<uint8_t>(x), pixel[1] = static_cast<uint8_t>(y), pixel[2] = 90, pixel[3] = 0;
            }
        }
        return rgba;
    }
    std::string write_png(const std::string& name, int width, int height) {
        const std::string path = (folder_ / name).string();
        const std::vector<uint8_t> rgba = pattern(width, height);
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
        std::ofstream(path) << text;
        return path;
    }

    fs::path folder_;
};

struct Decoded {
    bool ok = false;
    std::vector<uint8_t> pixels;
    uint32_t width = 0;
    uint32_t height = 0;
};

Decoded decode(const std::string& path) {
    Decoded out;
    out.ok = decode_test_image(wide_from_utf8(path), out.pixels, &out.width, &out.height);
    return out;
}

TEST_F(TestPictures, SizesAreRoundedDownToEvenAndTinyOrUnreadableFilesAreRefused) {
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
        if (!c.ok) continue;
        EXPECT_EQ(decoded.width, c.width);
        EXPECT_EQ(decoded.height, c.height);
        EXPECT_EQ(decoded.pixels.size(), size_t{c.width} * c.height * 4);
    }
}

TEST_F(TestPictures, PixelsAreRgbaRowsFromTheTopWithOpaqueAlpha) {
    const Decoded decoded = decode(write_png("odd.png", 1001, 751));
    ASSERT_TRUE(decoded.ok);
    for (const auto& [x, y] : {std::pair{0u, 0u}, {999u, 0u}, {5u, 300u}, {999u, 749u}}) {
        SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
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
    const std::string png = write_png("fine.png", 8, 8);
    const struct {
        std::wstring link;
        std::string sentence;
    } cases[] = {
        {L"file:" + wide_from_utf8(text), "That test image could not be read."},
        {L"file:" + wide_from_utf8((folder_ / "missing.png").string()), "That test image could not be read."},
        // The prefix is case-sensitive: this is tried as a camera, which does not exist.
        {L"FILE:" + wide_from_utf8(png), "open camera (hr=0x80070002)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sentence);
        testing::StderrCapture log;
        std::string error;
        EXPECT_EQ(capture_open(c.link, 1280, 720, &error), nullptr);
        EXPECT_EQ(error, c.sentence);
        const std::string logged = c.sentence.rfind("That", 0) == 0 ? "cannot decode test image" : c.sentence;
        EXPECT_NE(log.text().find("[lumora error] lumora capture: " + logged + "\n"), std::string::npos);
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
        EXPECT_GE(since_first, std::chrono::milliseconds(33 * frame - 1));
        EXPECT_LT(since_first, std::chrono::milliseconds(33 * frame + 150));
        EXPECT_EQ(next, first);
        EXPECT_GT(time, previous_time);
        EXPECT_GE(time - first_time, uint64_t(33 * frame - 1) * 10000);  // 100-ns units
        previous_time = time;
    }
    capture_close(source);
}

TEST_F(TestPictures, ALateReaderCatchesUpWithoutWaiting) {
    CaptureSource* source = capture_open(L"file:" + wide_from_utf8(write_png("small.png", 16, 16)), 1280, 720, nullptr);
    ASSERT_NE(source, nullptr);
    std::vector<uint8_t> frame;
    ASSERT_TRUE(capture_read(source, frame, nullptr));
    const auto first = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(120ms);
    // Frames were due at +33, +66 and +99 ms: all three come at once; the one due at +132 waits for it.
    const auto began = std::chrono::steady_clock::now();
    for (int frame_index = 0; frame_index < 3; ++frame_index) ASSERT_TRUE(capture_read(source, frame, nullptr));
    EXPECT_LT(std::chrono::steady_clock::now() - began, 25ms);
    ASSERT_TRUE(capture_read(source, frame, nullptr));
    EXPECT_GE(std::chrono::steady_clock::now() - first, 131ms);
    capture_close(source);
}

TEST(CaptureSourceNull, NullSourcesAreHarmless) {
    std::vector<uint8_t> frame;
    EXPECT_FALSE(capture_read(nullptr, frame, nullptr));
    EXPECT_EQ(capture_width(nullptr), 0u);
    EXPECT_EQ(capture_height(nullptr), 0u);
    capture_close(nullptr);
}

}  // namespace
}  // namespace lumora
