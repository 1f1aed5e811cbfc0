// camera_backend - the seam between the portable capture layer (capture.cpp: the list, "file:" links,
// the test picture) and the platform's cameras (v4l2/ on Linux, mf/ on Windows).
//
// Threads: camera_backend_list on the caller's thread of camera_list; a CameraReader on the worker
// thread that opened it.
// Owns: a CameraReader owns its device and buffers and releases them in its destructor.
// Fails: camera_backend_open returns null with the sentence of the failing step in *error_text (already
// logged); CameraReader::read returns false when the camera is gone for good.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "capture/capture.h"

namespace lumora {

// How long a V4L2 camera read waits for a frame before it gives the camera up, so that a stalled camera
// ends the run instead of holding the worker (and a stop) forever. (Media Foundation's synchronous
// source reader blocks until the camera delivers or fails.)
inline constexpr uint32_t CAMERA_FRAME_WAIT_MS = 2000;

class CameraReader {
public:
    virtual ~CameraReader() = default;
    virtual uint32_t width() const = 0;
    virtual uint32_t height() const = 0;
    // Blocks until the next usable frame, converts it to RGBA into `frame` (resized here) and stores its
    // capture time in 100-ns units in *timestamp when given.
    virtual bool read(std::vector<uint8_t>& frame, uint64_t* timestamp) = 0;
};

// Every physical camera that can capture video, in a stable order, the Lumora camera left out.
std::vector<CameraEntry> camera_backend_list();

// Opens the camera at `link` with the native format that scores best for the wanted size.
std::unique_ptr<CameraReader> camera_backend_open(const std::wstring& link, uint32_t wanted_width,
                                                  uint32_t wanted_height, std::string* error_text);

// "%s (hr=0x%08lx)" from a step name and its code, cut to 255 characters; logged at level 100 as
// "lumora capture: <sentence>" and stored in *error_text when given.
void report_open_failure(const char* step, uint32_t code, std::string* error_text);

}  // namespace lumora
