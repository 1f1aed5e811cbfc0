// The real Media Foundation behind MfInterface.
#include "capture/mf/mf_interface.h"

#include <windows.h>
#include <mfapi.h>
#include <mfidl.h>
#include <mfreadwrite.h>
#include <mferror.h>
#include <wrl/client.h>

#include <atomic>
#include <cstring>

namespace lumora {
namespace {

using Microsoft::WRL::ComPtr;

// The SDK declares this constant as an enumerator, while the reader's methods take a DWORD stream
// index, so it is converted once here.
constexpr DWORD FIRST_VIDEO_STREAM = static_cast<DWORD>(MF_SOURCE_READER_FIRST_VIDEO_STREAM);
// read_sample passes the reader's flags on unchanged, so the header's own copy of the flag must
// equal the SDK's value; a mismatch stops the build.
static_assert(MF_READ_FLAG_END_OF_STREAM == MF_SOURCE_READERF_ENDOFSTREAM);

// HRESULT is a signed 32-bit number; the cast keeps its bits, so E_FAIL becomes 0x80004005 and
// mf_failed can test the top bit.
MfResult code_of(HRESULT result) { return static_cast<MfResult>(result); }

MfGuid guid_of(const GUID& guid) {
    MfGuid out;
    out.data1 = guid.Data1;
    out.data2 = guid.Data2;
    out.data3 = guid.Data3;
    std::memcpy(out.data4, guid.Data4, sizeof out.data4);
    return out;
}

// A string attribute read with GetAllocatedString; the memory goes back to COM at once.
bool read_string(IMFActivate* device, const GUID& key, std::wstring* value) {
    // Starts as null so that the CoTaskMemFree below, which accepts null, can run on the failure
    // path too.
    WCHAR* text = nullptr;
    UINT32 length = 0;
    const HRESULT result = device->GetAllocatedString(key, &text, &length);
    if (SUCCEEDED(result) && text != nullptr) value->assign(text, length);
    CoTaskMemFree(text);
    // An empty string still counts as read; false means that the call failed or gave no text.
    return SUCCEEDED(result) && text != nullptr;
}

// Holds at most one locked buffer at a time. locked_ says whether an unlock is owed, and
// two_dimensional_ says which of the two unlock calls matches the lock.
class SystemSample final : public MfSample {
public:
    explicit SystemSample(ComPtr<IMFSample> sample) : sample_(std::move(sample)) {}
    ~SystemSample() override { unlock(); }

    MfResult lock_first_buffer(MfLockedBuffer* locked) override {
        // The old lock must be given back while buffer_ and two_dimensional_ still point at the
        // locked buffer; after the resets below, unlock could no longer reach it.
        unlock();
        buffer_.Reset();
        two_dimensional_.Reset();
        HRESULT result = sample_->GetBufferByIndex(0, &buffer_);
        if (FAILED(result)) return code_of(result);
        // A buffer without IMF2DBuffer leaves two_dimensional_ null, which later makes unlock call
        // the plain Unlock.
        if (SUCCEEDED(buffer_.As(&two_dimensional_))) {
            BYTE* first_line = nullptr;
            LONG pitch = 0;
            result = two_dimensional_->Lock2D(&first_line, &pitch);
            // Returning before locked_ is set keeps unlock from releasing a lock that was never
            // obtained.
            if (FAILED(result)) return code_of(result);
            *locked = MfLockedBuffer{first_line, pitch, 0, true};
        } else {
            BYTE* start = nullptr;
            DWORD current = 0;
            result = buffer_->Lock(&start, nullptr, &current);
            if (FAILED(result)) return code_of(result);
            *locked = MfLockedBuffer{start, 0, current, false};
        }
        locked_ = true;
        return S_OK;
    }

    void unlock() override {
        // Makes repeated calls harmless: the caller, a second lock_first_buffer and the destructor
        // may each call this.
        if (!locked_) return;
        if (two_dimensional_) {
            two_dimensional_->Unlock2D();
        } else {
            buffer_->Unlock();
        }
        locked_ = false;
    }

private:
    ComPtr<IMFSample> sample_;
    ComPtr<IMFMediaBuffer> buffer_;
    ComPtr<IMF2DBuffer> two_dimensional_;
    bool locked_ = false;
};

// Owns the media source until take() moves it into a reader. From then on source_ is null and the
// destructor shuts nothing down, so the source has one owner at a time.
class SystemDeviceSource final : public MfDeviceSource {
public:
    explicit SystemDeviceSource(ComPtr<IMFMediaSource> source) : source_(std::move(source)) {}
    ~SystemDeviceSource() override {
        if (source_) source_->Shutdown();
    }
    // For the reader that takes the source over.
    ComPtr<IMFMediaSource> take() { return std::move(source_); }
    // Lends the pointer without adding a reference; it is valid while this object still holds the
    // source.
    IMFMediaSource* get() const { return source_.Get(); }

private:
    ComPtr<IMFMediaSource> source_;
};

class SystemSourceReader final : public MfSourceReader {
public:
    SystemSourceReader(ComPtr<IMFMediaSource> source, ComPtr<IMFSourceReader> reader)
        : source_(std::move(source)), reader_(std::move(reader)) {}
    ~SystemSourceReader() override {
        // Members are destroyed after the destructor's body, so without this explicit reset
        // Shutdown would run while the reader was still alive.
        reader_.Reset();
        if (source_) source_->Shutdown();
    }

    // Fails only when there is no type at this index. A missing attribute gets a default instead,
    // so an incomplete type still keeps its place in the numbering that set_native_type uses.
    MfResult native_type(uint32_t index, MfNativeType* type) override {
        ComPtr<IMFMediaType> media_type;
        const HRESULT result = reader_->GetNativeMediaType(FIRST_VIDEO_STREAM, index, &media_type);
        if (FAILED(result)) return code_of(result);
        UINT64 frame_size = 0;
        UINT64 frame_rate = 0;
        GUID subtype = GUID_NULL;
        // Both halves share one value: 1920 x 1080 arrives as 0x0000078000000438.
        if (FAILED(media_type->GetUINT64(MF_MT_FRAME_SIZE, &frame_size))) frame_size = 0;
        // The value 1 is numerator 0 over denominator 1, a rate of zero that can be divided
        // without a special case.
        if (FAILED(media_type->GetUINT64(MF_MT_FRAME_RATE, &frame_rate))) frame_rate = 1;
        if (FAILED(media_type->GetGUID(MF_MT_SUBTYPE, &subtype))) subtype = GUID_NULL;
        *type = MfNativeType{frame_size, frame_rate, guid_of(subtype)};
        return S_OK;
    }

    // Looks the type up again by index, so the caller keeps no COM object between native_type and
    // this call.
    MfResult set_native_type(uint32_t index) override {
        ComPtr<IMFMediaType> media_type;
        HRESULT result = reader_->GetNativeMediaType(FIRST_VIDEO_STREAM, index, &media_type);
        if (SUCCEEDED(result)) result = reader_->SetCurrentMediaType(FIRST_VIDEO_STREAM, nullptr, media_type.Get());
        return code_of(result);
    }

    // Names only the major type and subtype and leaves size and rate to the reader. This and
    // set_native_type both set the stream's current type, so the native type has to be chosen
    // first; the later call replaces the earlier one.
    MfResult set_rgb32_output() override {
        ComPtr<IMFMediaType> output;
        HRESULT result = MFCreateMediaType(&output);
        if (SUCCEEDED(result)) result = output->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
        if (SUCCEEDED(result)) result = output->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_RGB32);
        if (SUCCEEDED(result)) result = reader_->SetCurrentMediaType(FIRST_VIDEO_STREAM, nullptr, output.Get());
        return code_of(result);
    }

    MfResult select_first_video_stream() override {
        return code_of(reader_->SetStreamSelection(FIRST_VIDEO_STREAM, TRUE));
    }

    MfResult read_sample(uint32_t* flags, uint64_t* time, std::unique_ptr<MfSample>* sample) override {
        DWORD stream_index = 0;
        DWORD stream_flags = 0;
        LONGLONG timestamp = 0;
        ComPtr<IMFSample> read;
        // No callback is registered when the reader is created, so this call is synchronous, and
        // in that mode the flags and sample pointers must be supplied.
        const HRESULT result = reader_->ReadSample(FIRST_VIDEO_STREAM, 0, &stream_index, &stream_flags, &timestamp, &read);
        *flags = stream_flags;
        *time = static_cast<uint64_t>(timestamp);
        // A successful read without a sample leaves *sample as the caller passed it, so a gap
        // shows as null only if the pointer was null before the call. Flags and time are written
        // in either case.
        if (SUCCEEDED(result) && read) *sample = std::make_unique<SystemSample>(std::move(read));
        return code_of(result);
    }

private:
    ComPtr<IMFMediaSource> source_;
    ComPtr<IMFSourceReader> reader_;
};

// Has no data members: each call builds its own attribute store. The steps are chained through
// `result`, so the first failure skips the rest and its code is what the caller gets.
class SystemMf final : public MfInterface {
public:
    MfResult list_video_devices(std::vector<MfDeviceInfo>* devices) override {
        ComPtr<IMFAttributes> attributes;
        HRESULT result = MFCreateAttributes(&attributes, 1);
        if (SUCCEEDED(result)) {
            result = attributes->SetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE, MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID);
        }
        IMFActivate** found = nullptr;
        UINT32 count = 0;
        if (SUCCEEDED(result)) result = MFEnumDeviceSources(attributes.Get(), &found, &count);
        if (FAILED(result)) return code_of(result);
        for (UINT32 i = 0; i < count; ++i) {
            MfDeviceInfo device;
            // A device whose name or link cannot be read is still listed, with the matching flag
            // false.
            device.name_read = read_string(found[i], MF_DEVSOURCE_ATTRIBUTE_FRIENDLY_NAME, &device.name);
            device.link_read = read_string(found[i], MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK, &device.link);
            devices->push_back(std::move(device));
            // The array and the objects in it are owned separately: each activation object is
            // released here, and the array itself is freed after the loop.
            found[i]->Release();
        }
        CoTaskMemFree(found);
        return S_OK;
    }

    MfResult create_device_source(const std::wstring& link, std::unique_ptr<MfDeviceSource>* source) override {
        ComPtr<IMFAttributes> attributes;
        HRESULT result = MFCreateAttributes(&attributes, 2);
        if (SUCCEEDED(result)) {
            result = attributes->SetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE, MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID);
        }
        if (SUCCEEDED(result)) result = attributes->SetString(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK, link.c_str());
        ComPtr<IMFMediaSource> media_source;
        if (SUCCEEDED(result)) result = MFCreateDeviceSource(attributes.Get(), &media_source);
        // Turns success without an object into a failure, so that a success code guarantees a
        // usable source.
        if (SUCCEEDED(result) && !media_source) result = E_POINTER;
        if (SUCCEEDED(result)) *source = std::make_unique<SystemDeviceSource>(std::move(media_source));
        return code_of(result);
    }

    MfResult create_source_reader(std::unique_ptr<MfDeviceSource> source,
                                  std::unique_ptr<MfSourceReader>* reader) override {
        // The cast is unchecked: `source` must be non-null and come from this class's
        // create_device_source, not from a replacement interface.
        auto* device = static_cast<SystemDeviceSource*>(source.get());
        ComPtr<IMFAttributes> attributes;
        HRESULT result = MFCreateAttributes(&attributes, 1);
        // Lets the reader convert the camera's format to the one set_rgb32_output asks for.
        if (SUCCEEDED(result)) result = attributes->SetUINT32(MF_SOURCE_READER_ENABLE_ADVANCED_VIDEO_PROCESSING, TRUE);
        ComPtr<IMFSourceReader> source_reader;
        if (SUCCEEDED(result)) {
            // The source is only lent here; take() moves it once the reader exists, so until then
            // `source` still owns it.
            result = MFCreateSourceReaderFromMediaSource(device->get(), attributes.Get(), &source_reader);
        }
        if (SUCCEEDED(result) && !source_reader) result = E_POINTER;
        // On failure the source is shut down by its own destructor.
        if (SUCCEEDED(result)) *reader = std::make_unique<SystemSourceReader>(device->take(), std::move(source_reader));
        return code_of(result);
    }
};

SystemMf g_system;
// Null selects g_system. The pointer is not owned, so a replacement must outlive its use.
std::atomic<MfInterface*> g_replacement{nullptr};

}  // namespace

MfInterface& mf_system() {
    // Loaded once, so the null test and the dereference see the same pointer.
    MfInterface* replacement = g_replacement.load();
    return replacement != nullptr ? *replacement : g_system;
}

void mf_use_for_testing(MfInterface* replacement) { g_replacement.store(replacement); }

}  // namespace lumora
