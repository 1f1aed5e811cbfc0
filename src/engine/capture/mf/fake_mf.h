// FakeMf - Media Foundation cameras in memory, for tests: the device list, the open steps each able to
// fail with a chosen code, native types, and samples scripted by the test (gaps, flags, buffers that
// cannot be had, 2D buffers with any pitch, plain buffers of any length). It counts what is alive,
// locked and shut down, so a test can check that every path gave everything back. Test-only.
//
// Threads: one test thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "capture/mf/mf_interface.h"

namespace lumora::testing {

// One answer of read_sample.
struct FakeMfRead {
    MfResult result = 0;
    uint32_t flags = 0;
    bool has_sample = true;
    MfResult buffer_result = 0;  // what locking the first buffer answers
    bool two_dimensional = true;
    int64_t pitch = 0;            // 2D only: row distance, negative for bottom-up storage
    std::vector<uint8_t> bytes;   // the buffer's rows as stored in memory, first stored row first
    uint64_t time = 0;
};

struct FakeMfCamera {
    std::wstring name = L"Fake Camera";
    std::wstring link = L"\\\\?\\usb#fake";
    bool name_fails = false;
    bool link_fails = false;
    MfResult source_result = 0;
    MfResult reader_result = 0;
    MfResult set_native_result = 0;
    MfResult rgb32_result = 0;
    std::vector<MfNativeType> types;
    std::vector<FakeMfRead> reads;  // answered in order; after the last, every read is end of stream
};

struct FakeMfCounts {
    int live_sources = 0;   // device sources not yet shut down
    int live_readers = 0;
    int live_samples = 0;
    int locked_buffers = 0;
    int shutdowns = 0;
    int reads = 0;
    int native_type_set = -1;  // index given to set_native_type; -1 before
    bool rgb32_output = false;
    bool stream_selected = false;
};

class FakeMf final : public MfInterface {
public:
    MfResult list_result = 0;
    std::vector<FakeMfCamera> cameras;
    FakeMfCounts counts;

    MfResult list_video_devices(std::vector<MfDeviceInfo>* devices) override;
    MfResult create_device_source(const std::wstring& link, std::unique_ptr<MfDeviceSource>* source) override;
    MfResult create_source_reader(std::unique_ptr<MfDeviceSource> source,
                                  std::unique_ptr<MfSourceReader>* reader) override;
};

}  // namespace lumora::testing
