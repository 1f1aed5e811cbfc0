#include "capture/mf/fake_mf.h"

#include <cstdlib>

namespace lumora::testing {
namespace {

// Answered when no camera has the requested link. The open test compares these digits in its error
// sentence, so changing the value breaks that test.
constexpr MfResult NOT_FOUND = 0x80070002;

// Holds its own copy of the scripted read, so the pointer given out by a lock stays valid for as
// long as the sample lives.
class FakeSample final : public MfSample {
public:
    FakeSample(FakeMfCounts& counts, const FakeMfRead& read) : counts_(counts), read_(read) { ++counts_.live_samples; }
    ~FakeSample() override {
        // A sample dropped while still locked gives its lock back here, so locked_buffers returns
        // to 0 even when the user never called unlock.
        unlock();
        --counts_.live_samples;
    }
    MfResult lock_first_buffer(MfLockedBuffer* locked) override {
        if (mf_failed(read_.buffer_result)) return read_.buffer_result;
        const uint8_t* start = read_.bytes.data();
        if (read_.two_dimensional) {
            // The row length is the pitch without its sign, and the number of rows follows from
            // the bytes stored. With 160 bytes and a pitch of -40 there are 4 rows, so the top row
            // starts at byte 120. A pitch of 0 counts as no rows, which avoids dividing by zero.
            const size_t row = static_cast<size_t>(std::llabs(read_.pitch));
            const size_t rows = row == 0 ? 0 : read_.bytes.size() / row;
            // A bottom-up buffer's first scan line (the top row) is stored last.
            const uint8_t* first_line = read_.pitch < 0 && rows > 0 ? start + (rows - 1) * row : start;
            *locked = MfLockedBuffer{first_line, read_.pitch, 0, true};
        } else {
            *locked = MfLockedBuffer{start, 0, read_.bytes.size(), false};
        }
        // Counted once per sample however often it is locked, because unlock takes away only one.
        if (!locked_) ++counts_.locked_buffers;
        locked_ = true;
        return 0;
    }
    void unlock() override {
        if (locked_) --counts_.locked_buffers;
        locked_ = false;
    }

private:
    FakeMfCounts& counts_;
    FakeMfRead read_;
    bool locked_ = false;
};

class FakeSource final : public MfDeviceSource {
public:
    FakeSource(FakeMfCounts& counts, const FakeMfCamera& camera) : counts_(counts), camera_(camera) {
        ++counts_.live_sources;
    }
    ~FakeSource() override {
        --counts_.live_sources;
        ++counts_.shutdowns;
    }
    const FakeMfCamera& camera() const { return camera_; }

private:
    FakeMfCounts& counts_;
    const FakeMfCamera& camera_;
};

// Owns the source it reads from, so destroying the reader also destroys the source and counts one
// shutdown.
class FakeReader final : public MfSourceReader {
public:
    FakeReader(FakeMfCounts& counts, std::unique_ptr<MfDeviceSource> source)
        : counts_(counts), source_(std::move(source)), camera_(static_cast<FakeSource&>(*source_).camera()) {
        ++counts_.live_readers;
    }
    ~FakeReader() override { --counts_.live_readers; }

    MfResult native_type(uint32_t index, MfNativeType* type) override {
        if (index >= camera_.types.size()) return 0xC00D36B9;  // MF_E_NO_MORE_TYPES
        *type = camera_.types[index];
        return 0;
    }
    MfResult set_native_type(uint32_t index) override {
        if (mf_failed(camera_.set_native_result)) return camera_.set_native_result;
        counts_.native_type_set = static_cast<int>(index);
        return 0;
    }
    MfResult set_rgb32_output() override {
        if (mf_failed(camera_.rgb32_result)) return camera_.rgb32_result;
        counts_.rgb32_output = true;
        return 0;
    }
    MfResult select_first_video_stream() override {
        counts_.stream_selected = true;
        return 0;
    }
    MfResult read_sample(uint32_t* flags, uint64_t* time, std::unique_ptr<MfSample>* sample) override {
        // The position in the script is the shared read counter, not a field of the reader: a
        // second reader on the same FakeMf goes on where the first one stopped. Reads past the end
        // are counted too.
        const size_t at = static_cast<size_t>(counts_.reads++);
        if (at >= camera_.reads.size()) {
            *flags = MF_READ_FLAG_END_OF_STREAM;
            return 0;
        }
        const FakeMfRead& read = camera_.reads[at];
        *flags = read.flags;
        *time = read.time;
        // A failed read or a gap leaves the caller's sample pointer as it was, so the caller must
        // pass in an empty one.
        if (!mf_failed(read.result) && read.has_sample) *sample = std::make_unique<FakeSample>(counts_, read);
        return read.result;
    }

private:
    FakeMfCounts& counts_;
    // Must stay declared before camera_, which is initialised through this pointer; members are
    // set up in declaration order.
    std::unique_ptr<MfDeviceSource> source_;
    const FakeMfCamera& camera_;
};

}  // namespace

// Devices are appended to the caller's vector. One whose name or link fails is still listed, with
// its flag false and the text left empty, so the caller has to check the flags.
MfResult FakeMf::list_video_devices(std::vector<MfDeviceInfo>* devices) {
    if (mf_failed(list_result)) return list_result;
    for (const FakeMfCamera& camera : cameras) {
        MfDeviceInfo device;
        device.name_read = !camera.name_fails;
        if (device.name_read) device.name = camera.name;
        device.link_read = !camera.link_fails;
        if (device.link_read) device.link = camera.link;
        devices->push_back(device);
    }
    return 0;
}

// The first camera with an equal link answers, and a refused source leaves the pointer untouched
// and counts nothing.
MfResult FakeMf::create_device_source(const std::wstring& link, std::unique_ptr<MfDeviceSource>* source) {
    for (const FakeMfCamera& camera : cameras) {
        if (camera.link != link) continue;
        if (mf_failed(camera.source_result)) return camera.source_result;
        *source = std::make_unique<FakeSource>(counts, camera);
        return 0;
    }
    return NOT_FOUND;
}

MfResult FakeMf::create_source_reader(std::unique_ptr<MfDeviceSource> source, std::unique_ptr<MfSourceReader>* reader) {
    const MfResult result = static_cast<FakeSource&>(*source).camera().reader_result;
    if (mf_failed(result)) return result;  // the source is shut down as it goes out of scope
    *reader = std::make_unique<FakeReader>(counts, std::move(source));
    return 0;
}

}  // namespace lumora::testing
