// Windows-only capture behaviour: the test-picture entry read as UTF-16 and named after the last
// backslash, Media Foundation starting with no cameras (as under Wine), and the WIC decoder on threads
// with and without COM.
#include <gtest/gtest.h>
#include <windows.h>
#include <objbase.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "capture/capture.h"
#include "capture/mf/fake_mf.h"
#include "capture/mf/mf_camera.h"
#include "capture/test_image.h"
#include "core/platform.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;

// A minimal valid 2 x 2 PNG (RGB, 8 bits), so these tests need no encoder.
const uint8_t TWO_BY_TWO_PNG[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52,
    0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x08, 0x02, 0x00, 0x00, 0x00, 0xfd, 0xd4, 0x9a,
    0x73, 0x00, 0x00, 0x00, 0x12, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xc0,
    0x00, 0xc2, 0x0c, 0xff, 0x81, 0x00, 0x00, 0x1f, 0xee, 0x05, 0xfb, 0x0b, 0xd9, 0x68, 0x8b, 0x00,
    0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82,
};

class WindowsCapture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(platform_init(), 0);
        folder_ = fs::temp_directory_path() / (L"lumora_capture_" + std::to_wstring(GetCurrentProcessId()));
        fs::create_directories(folder_ / L"pics");
        SetEnvironmentVariableW(L"LUMORA_TEST_IMAGE", nullptr);
    }
    void TearDown() override {
        SetEnvironmentVariableW(L"LUMORA_TEST_IMAGE", nullptr);
        mf_use_for_testing(nullptr);
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
        platform_shutdown();
    }
    // Writes the 2 x 2 PNG as `name` inside the test folder and gives its full path.
    std::wstring write_png(const std::wstring& name) {
        const fs::path path = folder_ / name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(TWO_BY_TWO_PNG), sizeof TWO_BY_TWO_PNG);
        return path.wstring();
    }

    fs::path folder_;
};

TEST_F(WindowsCapture, WithoutCamerasOrVariableTheListIsEmpty) {
    // Media Foundation runs for real here; Wine knows no cameras.
    EXPECT_TRUE(camera_list().empty());
}

TEST_F(WindowsCapture, TheTestEntryIsNamedAfterTheLastBackslashOnlyAndLinksTheWholeValue) {
    const std::wstring plain = write_png(L"face.png");
    const std::wstring unicode = write_png(L"Gesicht \u00e4\u4eba.png");
    write_png(L"pics\\inner.png");
    // A forward slash leads to the file but does not cut the name.
    const std::wstring slashed = folder_.wstring() + L"\\pics/inner.png";
    const struct {
        std::wstring value;
        std::wstring name;
    } cases[] = {
        {plain, L"Test image: face.png"},
        {unicode, L"Test image: Gesicht \u00e4\u4eba.png"},
        {slashed, L"Test image: pics/inner.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.name));
        ASSERT_TRUE(SetEnvironmentVariableW(L"LUMORA_TEST_IMAGE", c.value.c_str()));
        const std::vector<CameraEntry> cameras = camera_list();
        ASSERT_EQ(cameras.size(), 1u);
        EXPECT_EQ(cameras[0].name, c.name);
        EXPECT_EQ(cameras[0].link, L"file:" + c.value);
        // The link opens the picture it names.
        std::string error;
        CaptureSource* source = capture_open(cameras[0].link, 1280, 720, &error);
        ASSERT_NE(source, nullptr) << error;
        EXPECT_EQ(capture_width(source), 2u);
        capture_close(source);
    }
}

TEST_F(WindowsCapture, MissingEmptyOrOverlongValuesAddNothing) {
    write_png(L"face.png");
    std::wstring overlong = folder_.wstring() + L"\\";
    overlong += std::wstring(1024 - overlong.size(), L'a');
    const std::wstring values[] = {folder_.wstring() + L"\\missing.png", L"", overlong};
    for (const std::wstring& value : values) {
        SetEnvironmentVariableW(L"LUMORA_TEST_IMAGE", value.c_str());
        EXPECT_TRUE(camera_list().empty());
    }
}

TEST(EnvironmentText, ReadsUtf16AndRefusesValuesThatFillTheBuffer) {
    const std::wstring longest(1023, L'\u00e4');
    const std::wstring too_long = longest + L"x";
    const struct {
        const wchar_t* value;  // null: unset
        std::wstring expected;
    } cases[] = {
        {nullptr, L""},
        {L"", L""},
        {L"C:\\Bilder\\\u4eba.png", L"C:\\Bilder\\\u4eba.png"},
        {longest.c_str(), longest},
        {too_long.c_str(), L""},
    };
    for (const auto& c : cases) {
        SetEnvironmentVariableW(L"LUMORA_TEST_VALUE", c.value);
        EXPECT_EQ(environment_text("LUMORA_TEST_VALUE", 1024), c.expected);
    }
    SetEnvironmentVariableW(L"LUMORA_TEST_VALUE", nullptr);
}

TEST_F(WindowsCapture, TheTestEntryComesFirstAndTheLumoraCameraIsLeftOut) {
    const std::wstring picture = write_png(L"face.png");
    SetEnvironmentVariableW(L"LUMORA_TEST_IMAGE", picture.c_str());
    testing::FakeMf fake;
    testing::FakeMfCamera webcam;
    webcam.name = L"USB Camera";
    testing::FakeMfCamera virtual_camera;
    virtual_camera.name = L"Lumora";
    fake.cameras = {virtual_camera, webcam};
    mf_use_for_testing(&fake);
    const std::vector<CameraEntry> cameras = camera_list();
    ASSERT_EQ(cameras.size(), 2u);
    EXPECT_EQ(cameras[0].name, L"Test image: face.png");
    EXPECT_EQ(cameras[1].name, L"USB Camera");
}

// Wine's Media Foundation has no MFCreateDeviceSource (it raises an exception), so opening goes through
// the fake here: capture_open and capture_read reach Media Foundation's camera code through the seam.
TEST_F(WindowsCapture, CameraLinksOpenAndReadThroughMediaFoundationsCameraCode) {
    testing::FakeMf fake;
    testing::FakeMfCamera webcam;
    webcam.types = {MfNativeType{uint64_t{2} << 32 | 2, uint64_t{30} << 32 | 1, mf_subtype_guid(22)}};
    testing::FakeMfRead read;
    read.bytes = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 0};  // B, G, R, X
    read.pitch = -8;
    read.time = 4242;
    webcam.reads = {read};
    fake.cameras = {webcam};
    mf_use_for_testing(&fake);

    std::string error;
    EXPECT_EQ(capture_open(L"FILE:" + write_png(L"face.png"), 1280, 720, &error), nullptr);
    EXPECT_EQ(error, "open camera (hr=0x80070002)");

    CaptureSource* source = capture_open(webcam.link, 1280, 720, &error);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(capture_width(source), 2u);
    std::vector<uint8_t> frame;
    uint64_t time = 0;
    ASSERT_TRUE(capture_read(source, frame, &time));
    // Stored bottom-up: the top row is the second stored one.
    EXPECT_EQ(frame, (std::vector<uint8_t>{9, 8, 7, 255, 12, 11, 10, 255, 3, 2, 1, 255, 6, 5, 4, 255}));
    EXPECT_EQ(time, 4242u);
    EXPECT_FALSE(capture_read(source, frame, &time));  // end of stream
    capture_close(source);
    EXPECT_EQ(fake.counts.live_sources, 0);
    EXPECT_EQ(fake.counts.shutdowns, 1);
}

// Decodes the 2 x 2 PNG on a new thread after `prepare` ran there; gives back whether it decoded and
// what CoInitializeEx (multi-threaded) answered on that thread afterwards.
std::pair<bool, HRESULT> decode_on_thread(DWORD apartment, bool start_com) {
    std::pair<bool, HRESULT> result{false, E_FAIL};
    std::thread worker([&] {
        if (start_com) CoInitializeEx(nullptr, apartment);
        std::vector<uint8_t> pixels;
        uint32_t width = 0;
        uint32_t height = 0;
        result.first = decode_test_image_bytes(TWO_BY_TWO_PNG, sizeof TWO_BY_TWO_PNG, pixels, &width, &height);
        result.second = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        if (SUCCEEDED(result.second)) CoUninitialize();
        if (start_com) CoUninitialize();
    });
    worker.join();
    return result;
}

TEST(WicDecoder, WorksWithAndWithoutComOnTheThreadAndUndoesOnlyItsOwnStart) {
    // No COM on the thread: the decoder starts it for the call and ends it again, so the thread's next
    // start is a first one (S_OK), not a nested one (S_FALSE).
    const auto bare = decode_on_thread(0, false);
    EXPECT_TRUE(bare.first);
    EXPECT_EQ(bare.second, S_OK);
    // The engine's worker: COM already started for the multi-threaded apartment, and still started after.
    const auto worker = decode_on_thread(COINIT_MULTITHREADED, true);
    EXPECT_TRUE(worker.first);
    EXPECT_EQ(worker.second, S_FALSE);
    // A single-threaded apartment stays one.
    const auto single = decode_on_thread(COINIT_APARTMENTTHREADED, true);
    EXPECT_TRUE(single.first);
    EXPECT_EQ(single.second, RPC_E_CHANGED_MODE);
}

}  // namespace
}  // namespace lumora
