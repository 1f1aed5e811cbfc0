// The C interface's own rules: copies, clamps, defaults, the preview hand-out and null handles.
#include "lumora_api.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "run/testing/fake_engine.h"
#include "testing/engine_test_support.h"

namespace lumora {
namespace {

using namespace std::chrono_literals;
using testing::FakeConfig;
using testing::FakeEngine;

// Calls the exports as a client would and checks return values, written buffers and what stays
// untouched. Tests that need an engine take the handle from a FakeEngine, whose fake stages can
// hold the run at a chosen frame, refuse the camera and record the calls they receive. Init and
// shutdown are called here in repeated and unpaired order, because both must tolerate it.
TEST(CInterface, VersionAndInit) {
    EXPECT_STREQ(lumo_version(), "0.5.1");
    lumo_shutdown();  // without init: nothing
    EXPECT_EQ(lumo_init(), 0);
    EXPECT_EQ(lumo_init(), 0);
    lumo_shutdown();
    lumo_shutdown();
}

TEST(CInterface, WideTextCopiesFollowTheCapacityRule) {
    const std::wstring name = L"Test image: astronaut.png";
    const int length = static_cast<int>(name.size());
    const struct {
        bool with_buffer;
        int capacity;
        int result;
        std::wstring written;
    } cases[] = {
        {false, 64, length, L""},             // no buffer: the full length
        {true, 0, length, L"\x7f"},           // capacity below 1: the full length, nothing written
        {true, -3, length, L"\x7f"},
        {true, 1, 0, L""},                    // only the NUL
        {true, 5, 4, L"Test"},
        {true, length, length - 1, name.substr(0, name.size() - 1)},
        {true, length + 1, length, name},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.capacity);
        wchar_t buffer[64];
        // The marker tells an untouched buffer, which still reads back as one 0x7f character, from
        // one that received only a NUL and reads back empty.
        buffer[0] = L'\x7f';
        buffer[1] = L'\0';
        EXPECT_EQ(copy_wide_text(name, c.with_buffer ? buffer : nullptr, c.capacity), c.result);
        if (c.with_buffer) {
            EXPECT_EQ(std::wstring(buffer), c.written);
        }
    }
}

// The count itself is the first index past the end. With no cameras the indexes tried are -1, 0
// and 5, so the test needs no device.
TEST(CInterface, CameraGettersOutsideTheListReturnZero) {
    const int count = lumo_camera_count();
    wchar_t buffer[8] = L"x";
    for (int index : {-1, count, count + 5}) {
        EXPECT_EQ(lumo_camera_name(index, buffer, 8), 0);
        EXPECT_EQ(lumo_camera_symlink(index, nullptr, 0), 0);
    }
    EXPECT_STREQ(buffer, L"x");
}

TEST(CInterface, ParamsAreClampedWhenStored) {
    FakeEngine engine;
    LumoParams params{};
    lumo_get_params(engine.handle, &params);
    EXPECT_EQ(params.strength, 0.9f);
    EXPECT_EQ(params.radius, 13);
    EXPECT_EQ(params.repair, 0.5f);
    EXPECT_EQ(params.detail, 0.15f);
    EXPECT_EQ(params.mirror_preview, 1);
    EXPECT_EQ(params.view, 0);
    EXPECT_EQ(params.capture_w, 0u);
    EXPECT_EQ(params.capture_h, 0u);
    EXPECT_EQ(params.amount, 1.0f);
    EXPECT_EQ(params.brighten, 0.0f);
    EXPECT_EQ(params.redness, 0.0f);

    const struct {
        LumoParams in;
        LumoParams stored;
    } cases[] = {
        {{1.7f, 40, -0.2f, 0.5f, 5, 9, 1920, 1080, 3.0f, -1.0f, 2.0f},
         {1.0f, 25, 0.0f, 0.5f, 1, 9, 1920, 1080, 3.0f, -1.0f, 2.0f}},
        {{-1.0f, 1, 1.0f, 2.0f, 0, -4, 0, 0, 0.0f, 0.5f, 0.0f},
         {0.0f, 3, 1.0f, 1.0f, 0, -4, 0, 0, 0.0f, 0.5f, 0.0f}},
        {{0.25f, 3, 0.0f, 0.0f, -1, 3, 640, 480, 1.0f, 0.0f, 0.0f},
         {0.25f, 3, 0.0f, 0.0f, 1, 3, 640, 480, 1.0f, 0.0f, 0.0f}},
    };
    for (const auto& c : cases) {
        lumo_set_params(engine.handle, &c.in);
        LumoParams out{};
        lumo_get_params(engine.handle, &out);
        // Comparing bytes covers every field, including those the failure text does not print.
        EXPECT_EQ(std::memcmp(&out, &c.stored, sizeof out), 0)
            << out.strength << " " << out.radius << " " << out.repair << " " << out.detail << " "
            << out.mirror_preview;
    }
}

// Holding the run before a frame keeps new previews from arriving, so the second call can only
// return 0 if the first, failed one used the picture up.
TEST(CInterface, PreviewIsHandedOutOnce) {
    FakeEngine engine(FakeConfig{.hold_before_frame = 3});
    ASSERT_EQ(lumo_start(engine.handle, L"cam", nullptr, 0), 1);
    ASSERT_TRUE(engine.fake->wait_until_held(30s));
    const int size = 1280 * 720 * 3;
    EXPECT_EQ(size, 2764800);

    // One byte short: minus the size, the size is told, and the picture counts as delivered.
    std::vector<uint8_t> buffer(size);
    uint32_t width = 0, height = 0;
    EXPECT_EQ(lumo_preview(engine.handle, buffer.data(), size - 1, &width, &height), -size);
    EXPECT_EQ(width, 1280u);
    EXPECT_EQ(height, 720u);
    EXPECT_EQ(lumo_preview(engine.handle, buffer.data(), size, &width, &height), 0);

    engine.fake->release();
    ASSERT_TRUE(engine.fake->wait_for_frames(4, 30s));
    int got = 0;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // Frames having passed does not mean a preview is ready at this moment, so the call is
    // repeated until one is handed out. The null size pointers show that both are optional.
    while (got == 0 && std::chrono::steady_clock::now() < deadline) {
        got = lumo_preview(engine.handle, buffer.data(), size, nullptr, nullptr);
    }
    EXPECT_EQ(got, size);
    // In a mirrored row the last column, 1279, comes first, and its low byte is 255. Without
    // mirroring this byte would be 0.
    EXPECT_EQ(buffer[2], 1279 & 0xff);  // red is the fake picture's column; the preview is mirrored
    lumo_stop(engine.handle);
    // After the run there is nothing new, and a null buffer asks for nothing.
    lumo_preview(engine.handle, nullptr, 0, nullptr, nullptr);
    // The call before this one takes any preview the run left behind. Its result goes unchecked,
    // since there may or may not have been one.
    EXPECT_EQ(lumo_preview(engine.handle, nullptr, 0, nullptr, nullptr), 0);
}

// One 300-character sentence meets three limits: 512 bytes hold it whole, 10 bytes keep 9
// characters, and the status message keeps 255. The status is read after the failed starts, so it
// also shows that the refusal's sentence stays there.
TEST(CInterface, LongSentencesAreCut) {
    const std::string sentence(300, 's');
    FakeEngine engine(FakeConfig{.camera_opens = false, .camera_error = sentence});
    char error[512];
    EXPECT_EQ(lumo_start(engine.handle, L"cam", error, sizeof error), 0);
    EXPECT_EQ(std::string(error), sentence);
    char small[10];
    EXPECT_EQ(lumo_start(engine.handle, L"cam", small, sizeof small), 0);
    EXPECT_EQ(std::string(small), std::string(9, 's'));
    LumoStatus status{};
    lumo_status(engine.handle, &status);
    EXPECT_EQ(std::strlen(status.message), 255u);
    EXPECT_EQ(std::string(status.message), sentence.substr(0, 255));
}

TEST(CInterface, NullHandlesAndRecordsAreIgnored) {
    lumo_destroy(nullptr);
    lumo_stop(nullptr);
    EXPECT_EQ(lumo_running(nullptr), 0);
    uint32_t width = 7;
    EXPECT_EQ(lumo_preview(nullptr, nullptr, 0, &width, nullptr), 0);
    // The null handle is turned away before the size is written, so the caller's value survives.
    EXPECT_EQ(width, 7u);
    LumoParams params{};
    lumo_set_params(nullptr, &params);
    lumo_get_params(nullptr, &params);
    LumoStatus status{};
    lumo_status(nullptr, &status);

    FakeEngine engine;
    char error[16] = "untouched";
    EXPECT_EQ(lumo_start(nullptr, L"cam", error, sizeof error), 0);
    EXPECT_EQ(lumo_start(engine.handle, nullptr, error, sizeof error), 0);
    EXPECT_STREQ(error, "untouched");
    lumo_set_params(engine.handle, nullptr);
    lumo_get_params(engine.handle, nullptr);
    lumo_status(engine.handle, nullptr);
    lumo_get_params(engine.handle, &params);
    // Still the default, so the null record before it changed nothing.
    EXPECT_EQ(params.radius, 13);
    // The refused starts never reached a stage, not even to open the camera.
    EXPECT_TRUE(engine.fake->calls().empty());
}

}  // namespace
}  // namespace lumora
