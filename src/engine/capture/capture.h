// capture - the camera list and the capture reader: delivers frames of one camera (or of the test
// picture named by LUMORA_TEST_IMAGE) as RGBA.
//
// Threads: camera_list on the caller's thread of the C interface; every CaptureSource operation on the
// engine's worker thread of the run that opened it.
// Owns: a CaptureSource owns its device, buffers and decoded picture; capture_close frees it.
// Fails: capture_open returns null with a user sentence in *error_text (and a "lumora capture: " log
// line); capture_read returns false when the camera has failed for good.
//
// Links: "file:" followed by a path (case-sensitive prefix) names the test picture, which is decoded
// once and handed out every 33 ms (a late caller catches up without waiting); anything else is a
// camera's link as camera_list gives it. On Linux that is the device path, the stable
// /dev/v4l/by-id/... name when the device has one.
//
// Failure sentences have the form "<step> (hr=0x%08lx)":
//   "That test image could not be read."   the picture cannot be decoded, is smaller than 2 x 2 or
//                          larger than 16384 on a side
//   open camera            the device cannot be opened
//   source reader          it cannot be queried, or cannot capture video through streaming I/O
//   no native video type   it lists no format at all (always hr=0x80004005)
//   set native type        the chosen format, size or rate is refused
//   set RGB32 output       no listed format can be converted to RGBA, or the stream cannot be set up
//                          (buffers requested, mapped, queued, streaming started)
// On Linux the code is 0x80070000 | errno of the failing system call (0x80070002: no such file,
// 0x8007000d: permission denied, 0x80070010: device busy, 0x80070013: no such device, 0x8007005f:
// operation not supported), the form Windows gives a wrapped system error.
//
// Reading a camera: capture_read waits at most 2 s for a frame (so a stalled camera ends the run and a
// stop never waits longer), skips unusable frames (damaged JPEG, driver error flag, short data) up to
// 50 in a row, and returns false at once when the device is gone, logging
// "lumora capture: ReadSample 0x%08lx" with the code. Time stamps are the driver's capture time in
// 100-ns units; for the test picture the monotonic clock at delivery.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lumora {

// One entry of the camera list: the name shown to the user and the link that lumo_start takes.
struct CameraEntry {
    std::wstring name;
    std::wstring link;
};

// The test picture (when LUMORA_TEST_IMAGE is set) first, then every physical camera that can capture
// video, in a stable order, except the Lumora camera itself. Never fails: unreadable devices are left out.
std::vector<CameraEntry> camera_list();

struct CaptureSource;

// Opens the camera named by `link` and chooses the native format closest to wanted_width x
// wanted_height at 30 frames per second. Null on failure, with the sentence in *error_text when given.
CaptureSource* capture_open(const std::wstring& link, uint32_t wanted_width, uint32_t wanted_height,
                            std::string* error_text);

// Blocks until the next frame arrives and stores it in `frame` (resized here) as width x height RGBA
// pixels, rows packed top-down; its capture time in 100-ns units goes to *timestamp when given.
// False when no frame can be had any more (the device is gone).
bool capture_read(CaptureSource* source, std::vector<uint8_t>& frame, uint64_t* timestamp);

// The same without a copy where the source keeps the frame itself: the test picture hands out its own
// decoded pixels (valid until capture_close; `frame` is left alone), a camera's frame goes into `frame`
// as with capture_read. Returns the frame's pixels (width x height RGBA, packed), null when capture_read
// would return false. At 1920 x 1080 the still picture's copy per frame cost 1.0 ms of processor time.
const uint8_t* capture_read_pixels(CaptureSource* source, std::vector<uint8_t>& frame, uint64_t* timestamp);

// True when the source is the test picture; false for a camera and for null.
bool capture_is_test_picture(const CaptureSource* source);

// The size of the frames capture_read delivers; 0 for null.
uint32_t capture_width(const CaptureSource* source);
uint32_t capture_height(const CaptureSource* source);

// Releases everything and frees the source. Null is allowed.
void capture_close(CaptureSource* source);

}  // namespace lumora
