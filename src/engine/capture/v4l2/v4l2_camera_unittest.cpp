/*
 * Runs the V4L2 reader and the camera list against a fake driver, entering through the public
 * capture functions and not through the reader class. A test describes cameras with their node,
 * formats, frames and failing requests, adds them to a fake, and then opens, reads or lists them.
 * The results are checked three ways: by what the functions return, by the log lines on stderr,
 * and by the fake's own counts of descriptors, mappings and buffers. The installed fake is shared
 * state, so a test that swaps in its own inside a loop puts the fixture's back after each case.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <linux/videodev2.h>

#include "capture/camera_backend.h"
#include "capture/capture.h"
#include "capture/v4l2/fake_frames.h"
#include "capture/v4l2/fake_v4l2.h"
#include "capture/v4l2/v4l2_interface.h"
#include "core/wide_text.h"
#include "testing/engine_test_support.h"

namespace lumora {
namespace {

using testing::FakeCamera;
using testing::FakeFormat;
using testing::FakeSize;
using testing::FakeV4l2;
using namespace std::chrono_literals;

// V4L2 intervals are seconds per frame, so 30 fps is 1/30. The numerator is 1 in all three, which
// lets a test tell them apart by the denominator.
const v4l2_fract FPS30{1, 30};
const v4l2_fract FPS60{1, 60};
const v4l2_fract FPS10{1, 10};

FakeFormat format(uint32_t fourcc, std::vector<FakeSize> sizes) { return {fourcc, std::move(sizes)}; }

// A camera with one format at one size, delivering the reference picture in that format.
FakeCamera camera_delivering(uint32_t fourcc, uint32_t width, uint32_t height) {
    // One encoded picture is enough for several reads: the fake goes on delivering after the list
    // has been used up.
    FakeCamera camera;
    camera.formats = {format(fourcc, {{width, height, {FPS30}}})};
    camera.frames = {testing::encode_frame(fourcc, testing::reference_picture(width, height), width, height)};
    return camera;
}

// Installs a fresh fake for every test and takes it out again before the fixture, which owns it,
// is destroyed.
class V4l2Camera : public ::testing::Test {
protected:
    void SetUp() override { v4l2_use_for_testing(&fake_); }
    void TearDown() override {
        v4l2_use_for_testing(nullptr);
        // The environment belongs to the whole process; a value left behind would add a test
        // picture to the camera list in later tests.
        unsetenv("LUMORA_TEST_IMAGE");
    }
    // Everything the reader took from the device has been given back.
    void expect_all_released() {
        // The three counts match the three things release() undoes: the descriptor, the mappings
        // and the driver's buffers. They are meaningful only after capture_close().
        EXPECT_EQ(fake_.open_descriptors(), 0);
        EXPECT_EQ(fake_.live_mappings(), 0u);
        EXPECT_EQ(fake_.buffers_allocated(), 0u);
    }

    FakeV4l2 fake_;
};

// Follows a picture through the whole path, from the encoded buffer to RGBA, for three pixel
// formats. The cameras have just 320x240 although 1280x720 is asked for, so the reported size must
// be the one the device set.
TEST_F(V4l2Camera, YuyvNv12AndMjpgCamerasDeliverTheReferencePicture) {
    const struct {
        uint32_t fourcc;
        const char* log_line;
        // The largest difference allowed for any one colour value. A negative number selects the
        // mean difference instead, because JPEG compression can move single pixels far while the
        // picture as a whole stays close.
        int tolerance;
    } cases[] = {
        {V4L2_PIX_FMT_YUYV, "lumora capture: 320x240 YUY2 at 30.00 fps -> RGB32", 3},
        {V4L2_PIX_FMT_NV12, "lumora capture: 320x240 NV12 at 30.00 fps -> RGB32", 3},
        {V4L2_PIX_FMT_MJPEG, "lumora capture: 320x240 MJPG at 30.00 fps -> RGB32", -1},
    };
    const std::vector<uint8_t> expected = testing::reference_picture(320, 240);
    int node = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.log_line);
        FakeCamera camera = camera_delivering(c.fourcc, 320, 240);
        // The fixture's fake keeps the cameras of earlier cases, so each case needs a node of its
        // own.
        camera.node = "/dev/video" + std::to_string(node++);
        fake_.add_camera(camera);

        // Starts before the open, because that is when the line with size, format and rate is
        // logged.
        testing::StderrCapture log;
        std::string error;
        CaptureSource* source = capture_open(wide_from_utf8(camera.node), 1280, 720, &error);
        ASSERT_NE(source, nullptr) << error;
        EXPECT_EQ(capture_width(source), 320u);
        EXPECT_EQ(capture_height(source), 240u);
        std::vector<uint8_t> frame;
        uint64_t times[3] = {};
        for (uint64_t& time : times) {
            ASSERT_TRUE(capture_read(source, frame, &time));
            // Excludes a negative result, which would otherwise slip under the upper limit checked
            // next.
            EXPECT_GE(testing::max_rgb_difference(expected, frame), 0);
            if (c.tolerance >= 0) {
                EXPECT_LE(testing::max_rgb_difference(expected, frame), c.tolerance);
            } else {
                EXPECT_LE(testing::mean_rgb_difference(expected, frame), 8.0);
            }
        }
        // The driver's buffer time, in 100-ns units (the fake counts from 1 s in steps of 33333 us).
        EXPECT_EQ(times[0], 10000000u);
        // Two frame steps of 33333 us are 66666 us, or 666660 units of 100 ns.
        EXPECT_EQ(times[2] - times[0], 666660u);
        capture_close(source);
        EXPECT_NE(log.text().find("[lumora info] " + std::string(c.log_line) + "\n"), std::string::npos);
        expect_all_released();
    }
}

// Checks the choice of format by what the fake was finally told to set. In the last case the range
// holds the wanted size exactly: 160 + 70 x 16 = 1280 and 120 + 75 x 8 = 720, so this size is
// offered beside the two ends of the range and wins.
TEST_F(V4l2Camera, OpensTheBestScoringFormatTheReaderCanConvert) {
    const struct {
        const char* name;
        std::vector<FakeFormat> formats;
        uint32_t wanted_width, wanted_height;
        uint32_t fourcc, width, height;
        v4l2_fract interval;
    } cases[] = {
        {"exact size in MJPG beats smaller NV12",
         {format(V4L2_PIX_FMT_NV12, {{640, 480, {FPS30}}}), format(V4L2_PIX_FMT_MJPEG, {{1280, 720, {FPS30}}})},
         1280, 720, V4L2_PIX_FMT_MJPEG, 1280, 720, FPS30},
        {"30 fps chosen among the intervals of one size",
         {format(V4L2_PIX_FMT_YUYV, {{1280, 720, {FPS60, FPS30, FPS10}}})},
         1280, 720, V4L2_PIX_FMT_YUYV, 1280, 720, FPS30},
        {"H264 at the exact size is passed over for what can be converted",
         {format(V4L2_PIX_FMT_H264, {{1280, 720, {FPS30}}}), format(V4L2_PIX_FMT_YUYV, {{640, 480, {FPS30}}})},
         1280, 720, V4L2_PIX_FMT_YUYV, 640, 480, FPS30},
        {"nearest size when the wanted one is missing",
         {format(V4L2_PIX_FMT_NV12, {{640, 480, {FPS30}}, {1280, 720, {FPS30}}})},
         1920, 1080, V4L2_PIX_FMT_NV12, 1280, 720, FPS30},
        {"the wanted size inside a range of sizes",
         {FakeFormat{V4L2_PIX_FMT_YUYV, {}, true, {160, 1920, 16, 120, 1080, 8}}},
         1280, 720, V4L2_PIX_FMT_YUYV, 1280, 720, FPS30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases use /dev/video0, so each gets its own fake. The fixture's is put back at the
        // end of the round, before this one goes out of scope.
        FakeV4l2 fake;
        v4l2_use_for_testing(&fake);
        FakeCamera camera;
        camera.formats = c.formats;
        // Placeholder bytes: no frame is read in this test, since the format is already settled
        // when capture_open() returns.
        camera.frames = {std::vector<uint8_t>(16)};
        fake.add_camera(camera);
        std::string error;
        CaptureSource* source = capture_open(L"/dev/video0", c.wanted_width, c.wanted_height, &error);
        ASSERT_NE(source, nullptr) << error;
        const v4l2_pix_format set = fake.set_format("/dev/video0");
        EXPECT_EQ(set.pixelformat, c.fourcc);
        EXPECT_EQ(set.width, c.width);
        EXPECT_EQ(set.height, c.height);
        EXPECT_EQ(capture_width(source), c.width);
        EXPECT_EQ(fake.set_interval("/dev/video0").denominator, c.interval.denominator);
        capture_close(source);
        EXPECT_EQ(fake.open_descriptors(), 0);
        v4l2_use_for_testing(&fake_);
    }
}

// Breaks one step of opening at a time and expects the sentence for that step, with the errno
// value in the low 16 bits of the code: ENOTTY is 25, giving 0x80070019, and EOPNOTSUPP is 95,
// giving 0x8007005f. The further a case gets, the more there is to release, up to a failing
// VIDIOC_STREAMON with every buffer mapped and queued.
TEST_F(V4l2Camera, EveryFailedOpenStepGivesItsSentenceAndReleasesTheDevice) {
    auto working = [] { return camera_delivering(V4L2_PIX_FMT_YUYV, 64, 48); };
    // Returns a working camera with a single change, so that the failure can come from nothing
    // else.
    auto with = [&](auto change) {
        FakeCamera camera = working();
        change(camera);
        return camera;
    };
    const struct {
        const char* link;
        FakeCamera camera;
        std::string sentence;
    } cases[] = {
        {"/dev/video9", working(), "open camera (hr=0x80070002)"},
        {"", working(), "open camera (hr=0x80070002)"},
        // The test picture's prefix is case-sensitive: this is a camera link, and no such device.
        {"FILE:/tmp/face.png", working(), "open camera (hr=0x80070002)"},
        {"/dev/video0", with([](FakeCamera& c) { c.failing_requests[VIDIOC_QUERYCAP] = ENOTTY; }),
         "source reader (hr=0x80070019)"},
        {"/dev/video0", with([](FakeCamera& c) { c.device_caps = V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING; }),
         "source reader (hr=0x8007005f)"},
        {"/dev/video0", with([](FakeCamera& c) { c.device_caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_READWRITE; }),
         "source reader (hr=0x8007005f)"},
        {"/dev/video0", with([](FakeCamera& c) { c.formats.clear(); }), "no native video type (hr=0x80004005)"},
        {"/dev/video0", with([](FakeCamera& c) { c.failing_requests[VIDIOC_S_FMT] = EBUSY; }),
         "set native type (hr=0x80070010)"},
        {"/dev/video0", with([](FakeCamera& c) { c.formats = {format(V4L2_PIX_FMT_H264, {{64, 48, {FPS30}}})}; }),
         "set RGB32 output (hr=0x8007005f)"},
        {"/dev/video0", with([](FakeCamera& c) { c.failing_requests[VIDIOC_REQBUFS] = ENOMEM; }),
         "set RGB32 output (hr=0x8007000c)"},
        {"/dev/video0", with([](FakeCamera& c) { c.mmap_fails = true; }), "set RGB32 output (hr=0x80070016)"},
        {"/dev/video0", with([](FakeCamera& c) { c.failing_requests[VIDIOC_QBUF] = EIO; }),
         "set RGB32 output (hr=0x80070005)"},
        {"/dev/video0", with([](FakeCamera& c) { c.failing_requests[VIDIOC_STREAMON] = ENOSPC; }),
         "set RGB32 output (hr=0x8007001c)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sentence);
        FakeV4l2 fake;
        v4l2_use_for_testing(&fake);
        fake.add_camera(c.camera);
        testing::StderrCapture log;
        std::string error;
        EXPECT_EQ(capture_open(wide_from_utf8(c.link), 640, 480, &error), nullptr);
        EXPECT_EQ(error, c.sentence);
        // The sentence has to reach the log as well as the caller.
        EXPECT_NE(log.text().find("[lumora error] lumora capture: " + c.sentence + "\n"), std::string::npos);
        // The open returned null, so there is nothing for the test to close; the counts can be
        // zero only if the failed open cleaned up after itself.
        EXPECT_EQ(fake.open_descriptors(), 0);
        EXPECT_EQ(fake.live_mappings(), 0u);
        EXPECT_EQ(fake.buffers_allocated(), 0u);
        v4l2_use_for_testing(&fake_);
    }
}

// Three reads succeed and the fourth meets a missing device. That must end the read with an error
// and not use up the attempts or the wait, and closing must still release everything although the
// device is gone.
TEST_F(V4l2Camera, ACameraThatDisappearsEndsTheReadsAndIsReleased) {
    FakeCamera camera = camera_delivering(V4L2_PIX_FMT_YUYV, 64, 48);
    camera.unplug_after_frames = 3;
    fake_.add_camera(camera);
    CaptureSource* source = capture_open(L"/dev/video0", 64, 48, nullptr);
    ASSERT_NE(source, nullptr);
    std::vector<uint8_t> frame;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(capture_read(source, frame, nullptr));
    // Capturing starts here so that the log text covers just the failing read.
    testing::StderrCapture log;
    EXPECT_FALSE(capture_read(source, frame, nullptr));
    EXPECT_NE(log.text().find("[lumora error] lumora capture: ReadSample 0x80070013\n"), std::string::npos);  // ENODEV
    capture_close(source);
    expect_all_released();
}

// Covers both outcomes of bad frames: a read passes over them to the next good one, and gives up
// when one call has met fifty.
TEST_F(V4l2Camera, UnusableFramesAreSkippedAndFiftyInARowEndTheReads) {
    const std::vector<uint8_t> picture = testing::reference_picture(64, 48);
    const std::vector<uint8_t> good = testing::encode_jpeg(picture, 64, 48);
    // The first half of a valid JPEG: it begins correctly and then breaks off.
    std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
    std::vector<uint8_t> noise(3000);
    // A fixed pattern starting 11, 48, 85, so the "noise" is the same in every run.
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>(i * 37 + 11);

    FakeCamera camera;
    camera.formats = {format(V4L2_PIX_FMT_MJPEG, {{64, 48, {FPS30}}})};
    // Frames 0-2 broken, 3 good, 4 broken, 5 flagged by the driver, 6 good.
    camera.frames = {noise, cut, testing::encode_jpeg(testing::reference_picture(32, 48), 32, 48), good, {}, good, good};
    // Frame 5 holds a good picture, so the driver's error flag is the only reason to skip it.
    camera.error_frames = {5};
    fake_.add_camera(camera);
    CaptureSource* source = capture_open(L"/dev/video0", 64, 48, nullptr);
    ASSERT_NE(source, nullptr);
    std::vector<uint8_t> frame;
    ASSERT_TRUE(capture_read(source, frame, nullptr));
    // The count shows what was skipped: frames 0, 1 and 2 are dropped and frame 3 is returned,
    // which makes four deliveries for one read.
    EXPECT_EQ(fake_.frames_delivered("/dev/video0"), 4);
    EXPECT_LE(testing::mean_rgb_difference(picture, frame), 8.0);
    ASSERT_TRUE(capture_read(source, frame, nullptr));
    // Frames 4 and 5 are dropped and frame 6 is returned, seven in all.
    EXPECT_EQ(fake_.frames_delivered("/dev/video0"), 7);
    capture_close(source);

    FakeCamera broken = camera;
    broken.node = "/dev/video1";
    broken.frames = {noise};
    fake_.add_camera(broken);
    source = capture_open(L"/dev/video1", 64, 48, nullptr);
    ASSERT_NE(source, nullptr);
    EXPECT_FALSE(capture_read(source, frame, nullptr));
    // Exactly the reader's limit of attempts: one delivery more or less would mean that unusable
    // buffers are counted differently.
    EXPECT_EQ(fake_.frames_delivered("/dev/video1"), 50);
    capture_close(source);
    expect_all_released();
}

// This test really waits out the full frame time, about two seconds.
TEST_F(V4l2Camera, ASilentCameraGivesUpAfterTheFrameWait) {
    FakeCamera camera = camera_delivering(V4L2_PIX_FMT_YUYV, 64, 48);
    // The formats stay, so opening succeeds; without frames the wait has nothing to report.
    camera.frames.clear();
    fake_.add_camera(camera);
    CaptureSource* source = capture_open(L"/dev/video0", 64, 48, nullptr);
    ASSERT_NE(source, nullptr);
    testing::StderrCapture log;
    std::vector<uint8_t> frame;
    const auto began = std::chrono::steady_clock::now();
    EXPECT_FALSE(capture_read(source, frame, nullptr));
    const auto waited = std::chrono::steady_clock::now() - began;
    // The reader's deadline is counted in whole milliseconds while this clock is finer, so the
    // measured wait may fall short by a fraction of one; the 1 ms allows for that.
    EXPECT_GE(waited, std::chrono::milliseconds(CAMERA_FRAME_WAIT_MS - 1));
    // Spells out 2000, so a change of CAMERA_FRAME_WAIT_MS has to be made here too.
    EXPECT_NE(log.text().find("lumora capture: no frame within 2000 ms"), std::string::npos);
    capture_close(source);
    expect_all_released();
}

// Seven devices go in and three come out. The metadata node, the two cards starting with "Lumora"
// and the node that refuses the query are left out; the order of the rest is kept.
TEST_F(V4l2Camera, TheListHasTheTestPictureFirstThenCaptureDevicesButNotLumora) {
    FakeCamera webcam;
    webcam.node = "/dev/video0";
    webcam.stable_name = "/dev/v4l/by-id/usb-Acme_HD_Webcam-video-index0";
    webcam.card = "HD Webcam";
    // Same card name as the webcam, so just the node's own capabilities can keep it off the list.
    FakeCamera metadata = webcam;
    metadata.node = "/dev/video1";
    metadata.stable_name = "/dev/v4l/by-id/usb-Acme_HD_Webcam-video-index1";
    metadata.device_caps = V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING;
    FakeCamera ours;
    ours.node = "/dev/video2";
    ours.card = "Lumora";
    FakeCamera ours_too = ours;
    ours_too.node = "/dev/video3";
    ours_too.card = "Lumora Camera";
    // Differs from the excluded name in case alone, and must stay.
    FakeCamera lower_case;
    lower_case.node = "/dev/video4";
    lower_case.card = "lumora";
    FakeCamera refuses_queries;
    refuses_queries.node = "/dev/video5";
    refuses_queries.failing_requests[VIDIOC_QUERYCAP] = EIO;
    FakeCamera second;
    second.node = "/dev/video6";
    // The two bytes C3 A9 are one character in UTF-8, expected below as the single wide character
    // U+00E9.
    second.card = "Caf\xC3\xA9 Cam";
    for (const FakeCamera& camera : {webcam, metadata, ours, ours_too, lower_case, refuses_queries, second}) {
        fake_.add_camera(camera);
    }
    const std::string picture = std::string(LUMORA_TEST_DATA_DIR) + "/astronaut.png";
    const std::wstring picture_wide = wide_from_utf8(picture);
    // The webcam is listed under its stable name; the other two have none and fall back to their
    // nodes.
    const std::vector<CameraEntry> cameras_only = {
        {L"HD Webcam", L"/dev/v4l/by-id/usb-Acme_HD_Webcam-video-index0"},
        {L"lumora", L"/dev/video4"},
        {L"Caf\u00E9 Cam", L"/dev/video6"},
    };
    std::vector<CameraEntry> with_picture = {{L"Test image: astronaut.png", L"file:" + picture_wide}};
    with_picture.insert(with_picture.end(), cameras_only.begin(), cameras_only.end());

    // The picture leads the list only when the variable names an existing file. Unset, empty and
    // missing values must all leave the cameras as they are.
    const struct {
        const char* name;
        const char* variable;  // null: unset
        std::vector<CameraEntry> expected;
    } cases[] = {
        {"picture set", picture.c_str(), with_picture},
        {"unset", nullptr, cameras_only},
        {"empty", "", cameras_only},
        {"missing file", "/nonexistent/face.png", cameras_only},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.variable != nullptr) {
            setenv("LUMORA_TEST_IMAGE", c.variable, 1);
        } else {
            unsetenv("LUMORA_TEST_IMAGE");
        }
        const std::vector<CameraEntry> listed = camera_list();
        // Stops the test on a wrong size, because the loop below indexes both lists with the same
        // counter.
        ASSERT_EQ(listed.size(), c.expected.size());
        for (size_t i = 0; i < listed.size(); ++i) {
            EXPECT_EQ(listed[i].name, c.expected[i].name);
            EXPECT_EQ(listed[i].link, c.expected[i].link);
        }
    }
    // Listing opens nodes to query them, and four passes over seven devices must leave none open.
    EXPECT_EQ(fake_.open_descriptors(), 0);

    // The link the list gives opens the camera.
    FakeV4l2 fresh;
    // A new fake with one camera under the same stable name, able to deliver frames, to show that
    // a link from the list can be passed to capture_open() unchanged.
    v4l2_use_for_testing(&fresh);
    FakeCamera stable = camera_delivering(V4L2_PIX_FMT_YUYV, 64, 48);
    stable.stable_name = webcam.stable_name;
    fresh.add_camera(stable);
    CaptureSource* source = capture_open(cameras_only[0].link, 64, 48, nullptr);
    EXPECT_NE(source, nullptr);
    capture_close(source);
}

// Tries both sides of the length limit: 1023 characters are accepted and 1024 are not. The value
// "." has no slash, so the name is the whole value.
TEST_F(V4l2Camera, TheTestPictureVariableIsTakenOnlyBelow1024CharactersAndNamedAfterTheLastSlash) {
    // "/" repeated is still the root folder, which exists; the name is what follows the last slash.
    const std::string long_root(1023, '/');
    const std::string too_long(1024, '/');
    const struct {
        std::string value;
        // Empty means that no entry is expected. This differs from the first case, whose entry
        // exists but has nothing after "Test image: " because its path ends in a slash.
        std::wstring name;
    } cases[] = {
        {long_root, L"Test image: "},
        {too_long, L""},
        {".", L"Test image: ."},
        {std::string(LUMORA_TEST_DATA_DIR) + "/face.jpg", L"Test image: face.jpg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.size());
        setenv("LUMORA_TEST_IMAGE", c.value.c_str(), 1);
        const std::vector<CameraEntry> listed = camera_list();
        if (c.name.empty()) {
            // The fake has no cameras in this test, so refusing the variable leaves the list with
            // nothing in it.
            EXPECT_TRUE(listed.empty());
            continue;
        }
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_EQ(listed[0].name, c.name);
        EXPECT_EQ(listed[0].link, L"file:" + wide_from_utf8(c.value));
    }
}

}  // namespace
}  // namespace lumora
