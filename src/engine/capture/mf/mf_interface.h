// mf_interface - the Media Foundation calls through which capture lists and reads cameras, behind a
// small interface so that the camera code (mf_camera.cpp) runs against a fake in tests, on Windows and,
// as it is written without Windows types, on Linux too.
//
// Codes are HRESULT bits (MfResult); a set top bit is a failure. Every object hands back what it holds
// in its destructor: a sample unlocks its buffer and releases it; a source reader releases the reader,
// then shuts the media source down and releases it.
//
// Threads: mf_system's interface may be used from any thread that has COM and Media Foundation started;
// one camera's objects only from the thread that opened it. Tests replace the interface while no camera
// is being listed or open.
// Owns: the unique_ptrs it hands out; nothing else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lumora {

using MfResult = uint32_t;
inline bool mf_failed(MfResult result) { return (result & 0x80000000u) != 0; }
inline constexpr MfResult MF_RESULT_FAIL = 0x80004005;         // E_FAIL
inline constexpr uint32_t MF_READ_FLAG_END_OF_STREAM = 0x2;    // MF_SOURCE_READERF_ENDOFSTREAM

// A GUID by its fields, as Windows lays it out.
struct MfGuid {
    uint32_t data1 = 0;
    uint16_t data2 = 0;
    uint16_t data3 = 0;
    uint8_t data4[8] = {};
};

// One enumerated capture device; a string that could not be read is marked so.
struct MfDeviceInfo {
    bool name_read = false;
    std::wstring name;
    bool link_read = false;
    std::wstring link;
};

// A native media type as its attributes hold it: MF_MT_FRAME_SIZE (width high, height low; 0 when the
// type has none), MF_MT_FRAME_RATE (numerator high, denominator low; 0/1 when it has none), MF_MT_SUBTYPE.
struct MfNativeType {
    uint64_t frame_size = 0;
    uint64_t frame_rate = 1;
    MfGuid subtype;
};

// A sample's first buffer while locked: through IMF2DBuffer (first scan line and signed pitch, negative
// for bottom-up pictures) or as a plain buffer (start and current length; pitch unset).
struct MfLockedBuffer {
    const uint8_t* first_line = nullptr;
    int64_t pitch = 0;
    size_t length = 0;
    bool two_dimensional = false;
};

class MfSample {
public:
    virtual ~MfSample() = default;
    // Takes the first buffer and locks it; a failure code when there is none or it cannot be locked.
    virtual MfResult lock_first_buffer(MfLockedBuffer* locked) = 0;
    virtual void unlock() = 0;
};

// A camera's media source (shut down and released by the destructor).
class MfDeviceSource {
public:
    virtual ~MfDeviceSource() = default;
};

// A synchronous source reader with advanced video processing on a camera's media source; every call
// concerns the first video stream.
class MfSourceReader {
public:
    virtual ~MfSourceReader() = default;
    virtual MfResult native_type(uint32_t index, MfNativeType* type) = 0;  // fails past the last one
    virtual MfResult set_native_type(uint32_t index) = 0;
    virtual MfResult set_rgb32_output() = 0;  // major type video, subtype RGB32
    virtual MfResult select_first_video_stream() = 0;
    // Blocks until the reader has something: a sample, a gap (no sample) or a flag. `time` in 100-ns units.
    virtual MfResult read_sample(uint32_t* flags, uint64_t* time, std::unique_ptr<MfSample>* sample) = 0;
};

class MfInterface {
public:
    virtual ~MfInterface() = default;
    // The devices of source type video capture, in the system's order.
    virtual MfResult list_video_devices(std::vector<MfDeviceInfo>* devices) = 0;
    virtual MfResult create_device_source(const std::wstring& link, std::unique_ptr<MfDeviceSource>* source) = 0;
    // Takes the source over; on failure it is shut down and released here.
    virtual MfResult create_source_reader(std::unique_ptr<MfDeviceSource> source,
                                          std::unique_ptr<MfSourceReader>* reader) = 0;
};

// The interface capture uses: Media Foundation's, unless a test replaced it (Windows only).
MfInterface& mf_system();

// For tests: makes capture use `replacement` (null restores Media Foundation). Call it only while no
// camera is being listed or open.
void mf_use_for_testing(MfInterface* replacement);

}  // namespace lumora
