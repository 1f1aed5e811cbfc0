/*
 * Tests the camera list, the subtype mapping, the opening steps and the frame reader against
 * FakeMf instead of real devices. Most tests are tables: each row builds a fresh FakeMf, runs one
 * call and then checks the result together with the fake's counters. The counters show what the
 * return value cannot, such as which native type was set, how many reads were made and whether
 * samples, locks, readers and sources were given back. The helpers at the top build native types,
 * pictures with their expected RGBA, and scripted reads.
 */
#include "capture/mf/mf_camera.h"

#include <gtest/gtest.h>

#include "capture/mf/fake_mf.h"

namespace lumora {
namespace {

using testing::FakeMf;
using testing::FakeMfCamera;
using testing::FakeMfRead;

// Taking an array of exactly five chars makes the compiler refuse a literal that is not four
// characters plus the terminator.
constexpr uint32_t fourcc(const char (&code)[5]) {
    return uint32_t(uint8_t(code[0])) | uint32_t(uint8_t(code[1])) << 8 | uint32_t(uint8_t(code[2])) << 16 |
           uint32_t(uint8_t(code[3])) << 24;
}

// Packs the values the way mf_camera_open unpacks them: width and rate numerator in the upper 32
// bits, height and denominator in the lower. The subtype may be a FOURCC or a plain number such as
// 22.
MfNativeType native(uint32_t width, uint32_t height, uint32_t rate_numerator, uint32_t rate_denominator,
                    uint32_t subtype) {
    return MfNativeType{uint64_t{width} << 32 | height, uint64_t{rate_numerator} << 32 | rate_denominator,
                        mf_subtype_guid(subtype)};
}

// A B, G, R, X picture `width` x `height` stored with `pitch` bytes a row (negative: bottom row first),
// and the RGBA frame the reader must make of it.
struct Rgb32Picture {
    std::vector<uint8_t> stored;
    std::vector<uint8_t> rgba;
};

Rgb32Picture rgb32_picture(uint32_t width, uint32_t height, int64_t pitch) {
    // Bytes per stored row, padding included. A pitch of -40 for 6 pixels gives 24 bytes of
    // picture and 16 of padding.
    const size_t row = static_cast<size_t>(pitch < 0 ? -pitch : pitch);
    Rgb32Picture picture;
    // Padding keeps this filler value, so a reader that treats padded rows as packed produces a
    // frame that does not match.
    picture.stored.assign(row * height, 0xEE);
    for (uint32_t y = 0; y < height; ++y) {
        // With a negative pitch the top row is stored last: for a height of 4, row 0 goes to
        // stored row 3 and row 3 to stored row 0.
        const uint32_t stored_row = pitch < 0 ? height - 1 - y : y;
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* bgrx = &picture.stored[stored_row * row + x * 4];
            // Each channel follows its own formula, so swapped channels or misplaced rows change
            // the result. The pixel at x 2, y 1 is stored as 6, 5, 9 and expected as 9, 5, 6, 255.
            bgrx[0] = static_cast<uint8_t>(x * 3);        // blue
            bgrx[1] = static_cast<uint8_t>(y * 5);        // green
            bgrx[2] = static_cast<uint8_t>(x + 7 * y);    // red
            bgrx[3] = 0x11;                               // ignored
            // Appended in top-down order whatever the storage order, so the expected frame is the
            // same for each pitch.
            picture.rgba.insert(picture.rgba.end(), {bgrx[2], bgrx[1], bgrx[0], 255});
        }
    }
    return picture;
}

// The remaining fields keep their defaults: a successful read with a sample in a 2D buffer that
// can be locked. Tests then change the one field they are about.
FakeMfRead frame_read(const std::vector<uint8_t>& stored, int64_t pitch, uint64_t time) {
    FakeMfRead read;
    read.bytes = stored;
    read.pitch = pitch;
    read.time = time;
    return read;
}

// The near misses matter as much as the exclusions: "lumora" stays because case counts, and "Lumo"
// stays because it is shorter than the prefix.
TEST(MfCameraList, LeavesOutTheLumoraCameraAndDevicesWhoseNameOrLinkCannotBeRead) {
    FakeMf system;
    const auto camera = [](const wchar_t* name, const wchar_t* link, bool name_fails = false, bool link_fails = false) {
        FakeMfCamera c;
        c.name = name, c.link = link, c.name_fails = name_fails, c.link_fails = link_fails;
        return c;
    };
    system.cameras = {camera(L"USB Camera", L"\\\\?\\usb#1"),          camera(L"Lumora", L"\\\\?\\lumora"),
                      camera(L"Lumora Camera 2", L"\\\\?\\lumora2"),   camera(L"lumora", L"\\\\?\\lower"),
                      camera(L"Lumo", L"\\\\?\\short"),                camera(L"No Name", L"\\\\?\\x", true),
                      camera(L"No Link", L"\\\\?\\y", false, true),    camera(L"Back Camera", L"\\\\?\\usb#2")};
    const std::vector<CameraEntry> cameras = mf_camera_list(system);
    std::vector<std::wstring> names;
    for (const CameraEntry& entry : cameras) names.push_back(entry.name);
    EXPECT_EQ(names, (std::vector<std::wstring>{L"USB Camera", L"lumora", L"Lumo", L"Back Camera"}));
    // Stops the test here if the count is wrong, since the lines below index into the list.
    ASSERT_EQ(cameras.size(), 4u);
    EXPECT_EQ(cameras[0].link, L"\\\\?\\usb#1");
    EXPECT_EQ(cameras[3].link, L"\\\\?\\usb#2");

    // The cameras are still in place, so an empty list can only come from the failed enumeration.
    system.list_result = 0xC00D36E6;  // the enumeration itself fails
    EXPECT_TRUE(mf_camera_list(system).empty());
}

// Checks class and log name separately, because they can disagree: Y800 and the GUID off the base
// are both Other, yet both keep the name their first four bytes spell.
TEST(MfSubtypes, MapToTheScoringFormatsAndTheirLogNames) {
    const struct {
        MfGuid subtype;
        VideoSubtype expected;
        const char* name;
    } cases[] = {
        {mf_subtype_guid(fourcc("NV12")), VideoSubtype::NV12, "NV12"},
        {mf_subtype_guid(fourcc("YUY2")), VideoSubtype::YUY2, "YUY2"},
        {mf_subtype_guid(22), VideoSubtype::RGB32, "RGB32"},
        {mf_subtype_guid(20), VideoSubtype::RGB24, "RGB24"},
        {mf_subtype_guid(fourcc("MJPG")), VideoSubtype::MJPG, "MJPG"},
        {mf_subtype_guid(fourcc("H264")), VideoSubtype::H264, "H264"},
        {mf_subtype_guid(fourcc("I420")), VideoSubtype::I420, "I420"},
        {mf_subtype_guid(fourcc("Y800")), VideoSubtype::Other, "Y800"},
        // Not on Media Foundation's base GUID: not the NV12 its first bytes spell.
        {MfGuid{fourcc("NV12"), 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}}, VideoSubtype::Other, "NV12"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mf_video_subtype(c.subtype), c.expected);
        EXPECT_EQ(mf_subtype_name(c.subtype), c.name);
    }
}

// Most rows put the expected winner second, so simply taking the first type would fail them. The
// rows with equal scores and with 30000/1001 (about 29.97) against 2990/100 (29.90) expect the
// first, which rules out always taking the last.
TEST(MfCameraOpen, SetsTheBestScoringNativeTypeAndReportsItsSize) {
    const uint32_t NV12 = fourcc("NV12"), MJPG = fourcc("MJPG"), YUY2 = fourcc("YUY2");
    const struct {
        const char* name;
        uint32_t wanted_width, wanted_height;
        std::vector<MfNativeType> types;
        int chosen;
        uint32_t width, height;
    } cases[] = {
        {"exact size wins", 1280, 720, {native(640, 480, 30, 1, NV12), native(1280, 720, 30, 1, MJPG)}, 1, 1280, 720},
        {"NV12 over MJPG", 1280, 720, {native(1280, 720, 30, 1, MJPG), native(1280, 720, 30, 1, NV12)}, 1, 1280, 720},
        {"30 fps MJPG over 10 fps YUY2", 1280, 720,
         {native(1280, 720, 10, 1, YUY2), native(1280, 720, 30, 1, MJPG)}, 1, 1280, 720},
        {"30 over 60 fps", 1280, 720, {native(1280, 720, 60, 1, NV12), native(1280, 720, 30, 1, NV12)}, 1, 1280, 720},
        {"29.97 fps counts as 2997", 1280, 720,
         {native(1280, 720, 30000, 1001, MJPG), native(1280, 720, 2990, 100, MJPG)}, 0, 1280, 720},
        {"nearest size", 1920, 1080, {native(640, 480, 30, 1, NV12), native(1280, 720, 30, 1, NV12)}, 1, 1280, 720},
        {"a lone 4K type", 1280, 720, {native(3840, 2160, 30, 1, NV12)}, 0, 3840, 2160},
        {"equal scores keep the first", 1280, 720,
         {native(1280, 720, 30, 1, 22), native(1280, 720, 30, 1, 20)}, 0, 1280, 720},
        {"a rate with denominator 0 scores 0", 640, 480,
         {native(640, 480, 30, 0, NV12), native(640, 480, 15, 1, MJPG)}, 1, 640, 480},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the reader so that it is destroyed after it; the fake reader still
        // writes to these counters in its destructor.
        FakeMf system;
        FakeMfCamera camera;
        camera.types = c.types;
        system.cameras = {camera};
        // Filled beforehand to show that a successful open leaves the caller's text alone.
        std::string error = "untouched";
        std::unique_ptr<CameraReader> reader =
            mf_camera_open(system, camera.link, c.wanted_width, c.wanted_height, &error);
        ASSERT_NE(reader, nullptr);
        EXPECT_EQ(error, "untouched");
        EXPECT_EQ(system.counts.native_type_set, c.chosen);
        EXPECT_TRUE(system.counts.rgb32_output);
        EXPECT_TRUE(system.counts.stream_selected);
        EXPECT_EQ(reader->width(), c.width);
        EXPECT_EQ(reader->height(), c.height);
        // Destroying the camera must release the whole chain. One shutdown shows that the source
        // went with its reader, exactly once.
        reader.reset();
        EXPECT_EQ(system.counts.live_readers, 0);
        EXPECT_EQ(system.counts.live_sources, 0);
        EXPECT_EQ(system.counts.shutdowns, 1);
    }
}

// Each row makes one step fail and leaves the steps before it working. The shutdown count tells
// how far the opening got: 0 when no source was made, 1 when a source existed and had to be
// released.
TEST(MfCameraOpen, EveryFailingStepGivesItsSentenceAndReleasesWhatWasOpened) {
    const MfNativeType good = native(640, 480, 30, 1, fourcc("NV12"));
    const struct {
        const char* name;
        FakeMfCamera camera;
        std::wstring link;
        std::string sentence;
        int shutdowns;
    } cases[] = {
        {"no such device", {}, L"\\\\?\\gone", "open camera (hr=0x80070002)", 0},
        {"device source refused", {.source_result = 0x80070005, .types = {good}}, L"", "open camera (hr=0x80070005)", 0},
        {"reader refused", {.reader_result = 0xC00D36B2, .types = {good}}, L"", "source reader (hr=0xc00d36b2)", 1},
        {"no native type", {}, L"", "no native video type (hr=0x80004005)", 1},
        {"native type refused", {.set_native_result = 0xC00D5212, .types = {good}}, L"",
         "set native type (hr=0xc00d5212)", 1},
        {"RGB32 refused", {.rgb32_result = 0xC00D36B4, .types = {good}}, L"", "set RGB32 output (hr=0xc00d36b4)", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeMf system;
        system.cameras = {c.camera};
        // An empty link in a row means the camera's own; only the first row names a device that is
        // not there.
        const std::wstring link = c.link.empty() ? c.camera.link : c.link;
        std::string error;
        EXPECT_EQ(mf_camera_open(system, link, 1280, 720, &error), nullptr);
        EXPECT_EQ(error, c.sentence);
        // The second open runs on the same fake, so the counters below cover both attempts and the
        // expected shutdowns are doubled.
        EXPECT_EQ(mf_camera_open(system, link, 1280, 720, nullptr), nullptr);  // no error text is fine
        EXPECT_EQ(system.counts.live_sources, 0);
        EXPECT_EQ(system.counts.live_readers, 0);
        EXPECT_EQ(system.counts.shutdowns, 2 * c.shutdowns);
    }
}

// Opens a 6 x 4 RGB32 camera whose reads are `reads`.
std::unique_ptr<CameraReader> open_scripted(FakeMf& system, std::vector<FakeMfRead> reads) {
    FakeMfCamera camera;
    // Subtype 22 is RGB32, and 6 x 4 pixels make a frame of 96 bytes, the size the short-buffer
    // test depends on.
    camera.types = {native(6, 4, 30, 1, 22)};
    camera.reads = std::move(reads);
    // The fake keeps its own copy of the camera, so the local one may go, but the caller's system
    // has to outlive the returned reader.
    system.cameras = {camera};
    return mf_camera_open(system, camera.link, 6, 4, nullptr);
}

// The same picture is stored in five ways and must come out identical. In the plain case the pitch
// of 24 only lays out the test data; the fake reports 0 for it, so the reader has to work out the
// row distance from the width.
TEST(MfCameraRead, TopDownBottomUpAndPlainBuffersAllGiveTopDownRgba) {
    const struct {
        const char* name;
        int64_t pitch;
        bool two_dimensional;
    } cases[] = {
        {"2D, packed rows", 24, true},
        {"2D, padded rows", 32, true},
        {"2D, bottom-up (negative pitch)", -24, true},
        {"2D, bottom-up and padded", -40, true},
        {"plain buffer", 24, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Rgb32Picture picture = rgb32_picture(6, 4, c.pitch);
        FakeMfRead read = frame_read(picture.stored, c.pitch, 123456789);
        read.two_dimensional = c.two_dimensional;
        FakeMf system;
        std::unique_ptr<CameraReader> reader = open_scripted(system, {read});
        ASSERT_NE(reader, nullptr);
        // Starts with the wrong size to show that read resizes the caller's vector and does not
        // append to it.
        std::vector<uint8_t> frame(3, 0);
        uint64_t time = 0;
        ASSERT_TRUE(reader->read(frame, &time));
        EXPECT_EQ(frame, picture.rgba);
        EXPECT_EQ(time, 123456789u);
        // Checked while the reader is still alive, so the lock and the sample must have been given
        // back by read itself.
        EXPECT_EQ(system.counts.locked_buffers, 0);
        EXPECT_EQ(system.counts.live_samples, 0);
    }
}

// Four unusable answers of three kinds come before one good frame. The timestamp 77 and the count
// of 5 reads show that the fifth answer was returned and that none was read twice or skipped.
TEST(MfCameraRead, GapsMissingBuffersAndShortPlainBuffersAreSkipped) {
    const Rgb32Picture picture = rgb32_picture(6, 4, 24);
    FakeMfRead gap;
    gap.has_sample = false;
    FakeMfRead no_buffer = frame_read(picture.stored, 24, 1);
    no_buffer.buffer_result = 0x80004005;
    FakeMfRead short_plain = frame_read(picture.stored, 24, 2);
    short_plain.two_dimensional = false;
    // One byte less than the frame needs, 95 instead of 96, which tests the exact limit of the
    // length check.
    short_plain.bytes.pop_back();
    FakeMf system;
    std::unique_ptr<CameraReader> reader =
        open_scripted(system, {gap, no_buffer, short_plain, gap, frame_read(picture.stored, 24, 77)});
    ASSERT_NE(reader, nullptr);
    std::vector<uint8_t> frame;
    uint64_t time = 0;
    ASSERT_TRUE(reader->read(frame, &time));
    EXPECT_EQ(frame, picture.rgba);
    EXPECT_EQ(time, 77u);
    EXPECT_EQ(system.counts.reads, 5);
    EXPECT_EQ(system.counts.locked_buffers, 0);  // the short buffer was unlocked too
    EXPECT_EQ(system.counts.live_samples, 0);
}

// Covers the three ways read can give up, plus the last attempt that still succeeds. The rows
// expected to fail have a good frame right after the stopping point, so a reader that went on too
// long would return true.
TEST(MfCameraRead, GivesUpAfterFiftyUnusableSamplesOrAtTheEndOrAFailedRead) {
    const Rgb32Picture picture = rgb32_picture(6, 4, 24);
    FakeMfRead gap;
    gap.has_sample = false;
    FakeMfRead failure;
    failure.result = 0xC00D3EA2;
    FakeMfRead end;
    end.flags = MF_READ_FLAG_END_OF_STREAM;
    end.bytes = picture.stored;  // a sample beside the flag does not count
    end.pitch = 24;

    // Derived from MF_READ_ATTEMPTS so that the limit can change without touching the rows: the
    // frame after one gap fewer falls on the last attempt, and the one after the full number comes
    // one read too late.
    std::vector<FakeMfRead> forty_nine_gaps(MF_READ_ATTEMPTS - 1, gap);
    std::vector<FakeMfRead> fifty_gaps(MF_READ_ATTEMPTS, gap);
    std::vector<FakeMfRead> late_frame = forty_nine_gaps;
    late_frame.push_back(frame_read(picture.stored, 24, 5));
    fifty_gaps.push_back(frame_read(picture.stored, 24, 5));

    const struct {
        const char* name;
        std::vector<FakeMfRead> reads;
        bool ok;
        int reads_made;
    } cases[] = {
        {"a frame after 49 gaps", late_frame, true, MF_READ_ATTEMPTS},
        {"50 gaps", fifty_gaps, false, MF_READ_ATTEMPTS},
        {"read failure", {failure, frame_read(picture.stored, 24, 5)}, false, 1},
        {"end of stream", {end, frame_read(picture.stored, 24, 5)}, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeMf system;
        std::unique_ptr<CameraReader> reader = open_scripted(system, c.reads);
        ASSERT_NE(reader, nullptr);
        std::vector<uint8_t> frame;
        // The null timestamp also checks that a caller may leave it out, which matters in the row
        // where a frame is returned.
        EXPECT_EQ(reader->read(frame, nullptr), c.ok);
        // The read count separates the failures that look alike from outside: a failed read or the
        // end of the stream must stop after 1 read, not use up the attempts.
        EXPECT_EQ(system.counts.reads, c.reads_made);
        EXPECT_EQ(system.counts.live_samples, 0);
    }
}

}  // namespace
}  // namespace lumora
