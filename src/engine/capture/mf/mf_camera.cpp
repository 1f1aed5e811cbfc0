// Media Foundation cameras: the list, the choice of native type, and the reader that swaps the source
// reader's RGB32 (B, G, R, X) into the engine's RGBA.
#include "capture/mf/mf_camera.h"

#include <cstring>

#include "core/engine_log.h"

namespace lumora {
namespace {

// Reported when there is no type to choose. No call has failed at that point, so there is no
// result to pass on.
constexpr MfResult CODE_NO_NATIVE_TYPE = 0x80004005;
constexpr uint32_t ENUMERATION_LIMIT = 4096;  // native types, against a source that never says "no more"

// Puts the first character in the lowest byte, so 'N', 'V', '1', '2' gives 0x3231564E. Each char
// goes through uint8_t first, because a negative one would otherwise spread its sign into the
// higher bytes. It has to be constexpr to serve as a case label.
constexpr uint32_t fourcc(char a, char b, char c, char d) {
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}
// The D3DFORMAT numbers that stand for the RGB subtypes.
constexpr uint32_t SUBTYPE_RGB32 = 22;  // D3DFMT_X8R8G8B8
constexpr uint32_t SUBTYPE_RGB24 = 20;  // D3DFMT_R8G8B8

// Compares everything except data1, which holds the code itself; the 0 passed to build the base is
// therefore never looked at.
bool on_base_guid(const MfGuid& guid) {
    const MfGuid base = mf_subtype_guid(0);
    return guid.data2 == base.data2 && guid.data3 == base.data3 &&
           std::memcmp(guid.data4, base.data4, sizeof base.data4) == 0;
}

// Rows from `first_line`, `pitch` bytes apart (negative: bottom-up), B, G, R, X each, into packed RGBA.
void rgb32_to_rgba(const uint8_t* first_line, int64_t pitch, uint32_t width, uint32_t height,
                   std::vector<uint8_t>& frame) {
    // The widening to size_t comes before the multiplication, which would otherwise be done in 32
    // bits.
    frame.resize(size_t{width} * height * 4);
    uint8_t* out = frame.data();
    for (uint32_t y = 0; y < height; ++y) {
        // Signed arithmetic lets a negative pitch step backwards in memory: at -24, row 1 starts
        // 24 bytes before row 0. Starting afresh from first_line for each row also skips any
        // padding at the row's end.
        const uint8_t* in = first_line + static_cast<ptrdiff_t>(y) * static_cast<ptrdiff_t>(pitch);
        for (uint32_t x = 0; x < width; ++x, in += 4, out += 4) {
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
            // The fourth source byte carries no alpha, so the picture is made opaque instead of
            // copying it.
            out[3] = 255;
        }
    }
}

// Keeps the size fixed at opening and uses it for each frame; the samples are not asked for
// theirs.
class MfCamera final : public CameraReader {
public:
    MfCamera(std::unique_ptr<MfSourceReader> reader, uint32_t width, uint32_t height)
        : reader_(std::move(reader)), width_(width), height_(height) {}
    uint32_t width() const override { return width_; }
    uint32_t height() const override { return height_; }
    bool read(std::vector<uint8_t>& frame, uint64_t* timestamp) override;

private:
    std::unique_ptr<MfSourceReader> reader_;
    uint32_t width_;
    uint32_t height_;
};

// Tries up to MF_READ_ATTEMPTS samples and returns the first usable one. Gaps, buffers that cannot
// be locked and short plain buffers each use up an attempt, while a failed read or the end of the
// stream stops at once. On false, neither the frame nor the timestamp has been written.
bool MfCamera::read(std::vector<uint8_t>& frame, uint64_t* timestamp) {
    const size_t frame_bytes = size_t{width_} * height_ * 4;
    for (int attempt = 0; attempt < MF_READ_ATTEMPTS; ++attempt) {
        uint32_t flags = 0;
        uint64_t time = 0;
        // Declared inside the loop so that each sample is released before the next one is
        // requested.
        std::unique_ptr<MfSample> sample;
        const MfResult result = reader_->read_sample(&flags, &time, &sample);
        if (mf_failed(result)) {
            engine_log(LOG_ERROR, "lumora capture: ReadSample 0x%08lx", static_cast<unsigned long>(result));
            return false;
        }
        // Checked before the sample, so a sample that arrives together with the end flag is
        // dropped.
        if ((flags & MF_READ_FLAG_END_OF_STREAM) != 0) return false;
        if (!sample) continue;  // a gap or a stream tick
        MfLockedBuffer locked;
        if (mf_failed(sample->lock_first_buffer(&locked))) continue;
        // A plain buffer comes without a row distance, so its rows are taken as packed. It must
        // hold the whole frame or the copy would run past its end: 6 x 4 needs 96 bytes, and a
        // buffer of 95 is unlocked and skipped.
        if (!locked.two_dimensional) {
            if (locked.length < frame_bytes) {
                sample->unlock();
                continue;
            }
            locked.pitch = int64_t{width_} * 4;
        }
        // The pixels are copied out while the buffer is still locked, since first_line points into
        // it.
        rgb32_to_rgba(locked.first_line, locked.pitch, width_, height_, frame);
        sample->unlock();
        if (timestamp != nullptr) *timestamp = time;
        return true;
    }
    return false;
}

}  // namespace

MfGuid mf_subtype_guid(uint32_t code) {
    // {xxxxxxxx-0000-0010-8000-00AA00389B71}
    return MfGuid{code, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}

// The code in data1 has its FOURCC meaning only on the base GUID, so that is checked first. A GUID
// elsewhere is Other even if its first bytes spell NV12.
VideoSubtype mf_video_subtype(const MfGuid& subtype) {
    if (!on_base_guid(subtype)) return VideoSubtype::Other;
    switch (subtype.data1) {
        case fourcc('N', 'V', '1', '2'): return VideoSubtype::NV12;
        case fourcc('Y', 'U', 'Y', '2'): return VideoSubtype::YUY2;
        case SUBTYPE_RGB32: return VideoSubtype::RGB32;
        case SUBTYPE_RGB24: return VideoSubtype::RGB24;
        case fourcc('M', 'J', 'P', 'G'): return VideoSubtype::MJPG;
        case fourcc('H', '2', '6', '4'): return VideoSubtype::H264;
        case fourcc('I', '4', '2', '0'): return VideoSubtype::I420;
        default: return VideoSubtype::Other;
    }
}

// Passes on the raw code as well, so a subtype classed as Other can still be logged by its four
// characters.
std::string mf_subtype_name(const MfGuid& subtype) {
    return native_type_name(mf_video_subtype(subtype), subtype.data1);
}

std::vector<CameraEntry> mf_camera_list(MfInterface& system) {
    std::vector<MfDeviceInfo> devices;
    std::vector<CameraEntry> cameras;
    if (mf_failed(system.list_video_devices(&devices))) return cameras;
    for (MfDeviceInfo& device : devices) {
        if (!device.name_read || !device.link_read) continue;
        // The product's own virtual camera.
        if (device.name.compare(0, 6, L"Lumora") == 0) continue;
        // The strings can be moved out because the device list is local and the name has already
        // been compared.
        cameras.push_back({std::move(device.name), std::move(device.link)});
    }
    return cameras;
}

// The steps run in a fixed order, and the first failure reports its own phrase and code and
// returns null. Whatever was opened by then is held by a unique_ptr: the source until it is moved
// into the reader, then the reader, so the early returns need no clean-up of their own.
std::unique_ptr<CameraReader> mf_camera_open(MfInterface& system, const std::wstring& link, uint32_t wanted_width,
                                             uint32_t wanted_height, std::string* error_text) {
    std::unique_ptr<MfDeviceSource> source;
    MfResult result = system.create_device_source(link, &source);
    // A call that reports success but hands back nothing is also a failure; it has no code of its
    // own, so MF_RESULT_FAIL is reported.
    if (mf_failed(result) || !source) {
        report_open_failure("open camera", mf_failed(result) ? result : MF_RESULT_FAIL, error_text);
        return nullptr;
    }
    std::unique_ptr<MfSourceReader> reader;
    result = system.create_source_reader(std::move(source), &reader);
    if (mf_failed(result) || !reader) {
        report_open_failure("source reader", mf_failed(result) ? result : MF_RESULT_FAIL, error_text);
        return nullptr;
    }

    std::vector<NativeVideoType> types;
    // Any failure ends the list, not just the code for "no more types". One entry is added per
    // index with none skipped, so a position in types is also the reader's native type index,
    // which the calls below depend on.
    for (uint32_t index = 0; index < ENUMERATION_LIMIT; ++index) {
        MfNativeType type;
        if (mf_failed(reader->native_type(index, &type))) break;
        NativeVideoType native;
        // The width is in the upper 32 bits and the height in the lower 32; the frame rate below
        // packs numerator and denominator the same way.
        native.width = static_cast<uint32_t>(type.frame_size >> 32);
        native.height = static_cast<uint32_t>(type.frame_size);
        native.rate = frame_rate_of(static_cast<uint32_t>(type.frame_rate >> 32), static_cast<uint32_t>(type.frame_rate));
        native.subtype = mf_video_subtype(type.subtype);
        types.push_back(native);
    }
    const size_t chosen = choose_native_type(types, wanted_width, wanted_height);
    // An index equal to the size means nothing was chosen, which is also the result for an empty
    // list.
    if (chosen == types.size()) {
        report_open_failure("no native video type", CODE_NO_NATIVE_TYPE, error_text);
        return nullptr;
    }
    // Read again for the name: the list keeps only what scoring needs.
    MfNativeType chosen_type;
    result = reader->native_type(static_cast<uint32_t>(chosen), &chosen_type);
    if (mf_failed(result)) {
        report_open_failure("set native type", result, error_text);
        return nullptr;
    }
    // These become the camera's reported size and the size of each frame it copies, so they come
    // from the type about to be set and not from the size the caller wanted.
    const uint32_t width = static_cast<uint32_t>(chosen_type.frame_size >> 32);
    const uint32_t height = static_cast<uint32_t>(chosen_type.frame_size);
    const double rate = frame_rate_of(static_cast<uint32_t>(chosen_type.frame_rate >> 32),
                                      static_cast<uint32_t>(chosen_type.frame_rate));
    const std::string format_name = mf_subtype_name(chosen_type.subtype);

    result = reader->set_native_type(static_cast<uint32_t>(chosen));
    if (mf_failed(result)) {
        report_open_failure("set native type", result, error_text);
        return nullptr;
    }
    result = reader->set_rgb32_output();
    if (mf_failed(result)) {
        report_open_failure("set RGB32 output", result, error_text);
        return nullptr;
    }
    reader->select_first_video_stream();
    engine_log(LOG_INFO, "lumora capture: %ux%u %s at %.2f fps -> RGB32", width, height, format_name.c_str(), rate);
    return std::make_unique<MfCamera>(std::move(reader), width, height);
}

}  // namespace lumora
