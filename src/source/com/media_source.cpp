/*
 * Builds a live video source with two fixed NV12 sizes and turns Media Foundation calls into
 * actions on one stream and events on one queue. Creation runs initialize, which prepares the
 * media types, descriptors and stream before any client sees the object. A client then takes a
 * clone of the presentation descriptor, may change its current type, and passes it to Start, which
 * reads the frame size from it. Start, Stop and Shutdown take references under the lock and call
 * the stream and the queue after leaving it. Once Shutdown has set its flag, the calls that check
 * it are refused.
 */
#include "media_source.h"

#include <mferror.h>

#include <atomic>
#include <mutex>
#include <new>

#include "com_ref.h"
#include "com_server.h"
#include "event_queue.h"
#include "ks_control.h"
#include "media_stream.h"
#include "size_preference.h"
#include "trace.h"
#include "win_sdk_declarations.h"

namespace lumora::com {
namespace {

// PINNAME_VIDEO_CAPTURE of ksmedia.h (whose other declarations clash with the Media Foundation headers).
constexpr GUID PIN_VIDEO_CAPTURE = {0xFB6C4281, 0x0353, 0x11D1, {0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA}};
constexpr UINT32 SMALL_WIDTH = STREAM_DEFAULT_WIDTH, SMALL_HEIGHT = STREAM_DEFAULT_HEIGHT;
constexpr UINT32 LARGE_WIDTH = 1920, LARGE_HEIGHT = 1080;

// Each step runs only if the ones before it succeeded, and the first failure is what the caller
// gets. A half-built type is then released by the holder, and `out` is left untouched.
HRESULT make_media_type(UINT32 width, UINT32 height, IMFMediaType** out) {
    ComRef<IMFMediaType> type;
    HRESULT result = MFCreateMediaType(type.put());
    if (SUCCEEDED(result)) result = type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    if (SUCCEEDED(result)) result = type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_NV12);
    if (SUCCEEDED(result)) result = MFSetAttributeSize(type.get(), MF_MT_FRAME_SIZE, width, height);
    if (SUCCEEDED(result)) result = MFSetAttributeRatio(type.get(), MF_MT_FRAME_RATE, 30, 1);
    if (SUCCEEDED(result)) result = MFSetAttributeRatio(type.get(), MF_MT_PIXEL_ASPECT_RATIO, 1, 1);
    if (SUCCEEDED(result)) result = type->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
    if (SUCCEEDED(result)) result = type->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, 1);
    if (SUCCEEDED(result)) result = type->SetUINT32(MF_MT_DEFAULT_STRIDE, width);
    // The tests expect width * height * 3 / 2 here: a full-size luma plane plus half as much
    // chroma, so 1280 x 720 gives 1382400 bytes.
    if (SUCCEEDED(result)) result = type->SetUINT32(MF_MT_SAMPLE_SIZE, static_cast<UINT32>(nv12_frame_bytes(width, height)));
    if (SUCCEEDED(result)) result = type->SetUINT32(MF_MT_FIXED_SIZE_SAMPLES, 1);
    if (FAILED(result)) return result;
    *out = type.detach();
    return S_OK;
}

// The three public interfaces each bring their own IUnknown base, so a pointer to this object has
// to be cast to a definite interface before it is handed out.
class LumoSource final : public IMFMediaSourceEx, public IMFGetService, public IKsControl, private ServerCounted {
public:
    HRESULT initialize();

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return no_throw([&]() -> HRESULT {
            if (out == nullptr) return E_POINTER;
            trace("QI  %s %s", guid_text(iid).c_str(), iid_name(iid));
            // These four share one pointer because IMFMediaSourceEx derives from the others in a
            // single line. COM also requires that IUnknown gives the same pointer on every query,
            // whichever interface is asked.
            if (iid == IID_IUnknown || iid == IID_IMFMediaEventGenerator || iid == IID_IMFMediaSource ||
                iid == IID_IMFMediaSourceEx) {
                *out = static_cast<IMFMediaSourceEx*>(this);
            } else if (iid == IID_IMFGetService) {
                *out = static_cast<IMFGetService*>(this);
            } else if (iid == IID_LUMO_IKsControl) {
                *out = static_cast<IKsControl*>(this);
            } else {
                *out = nullptr;
                trace("QI  -> E_NOINTERFACE");
                return E_NOINTERFACE;
            }
            AddRef();
            return S_OK;
        });
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The count is kept in a local because the object may already be deleted when it is
        // returned.
        const ULONG count = --references_;
        if (count == 0) delete this;
        return count;
    }

    // IMFMediaEventGenerator
    HRESULT STDMETHODCALLTYPE GetEvent(DWORD flags, IMFMediaEvent** event) override {
        trace("--> GetEvent");
        return events().get_event(flags, event);
    }
    HRESULT STDMETHODCALLTYPE BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) override {
        trace("--> BeginGetEvent");
        return events().begin_get_event(callback, state);
    }
    HRESULT STDMETHODCALLTYPE EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) override {
        return events().end_get_event(result, event);
    }
    HRESULT STDMETHODCALLTYPE QueueEvent(MediaEventType type, REFGUID extended_type, HRESULT status,
                                         const PROPVARIANT* value) override {
        return events().queue_event(type, extended_type, status, value);
    }

    // IMFMediaSource
    HRESULT STDMETHODCALLTYPE GetCharacteristics(DWORD* characteristics) override {
        if (characteristics == nullptr) return E_POINTER;
        trace("--> GetCharacteristics");
        std::lock_guard<std::mutex> guard(lock_);
        if (shut_down_) return MF_E_SHUTDOWN;
        *characteristics = MFMEDIASOURCE_IS_LIVE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CreatePresentationDescriptor(IMFPresentationDescriptor** descriptor) override {
        if (descriptor == nullptr) return E_POINTER;
        *descriptor = nullptr;
        trace("--> CreatePresentationDescriptor");
        std::lock_guard<std::mutex> guard(lock_);
        if (shut_down_) return MF_E_SHUTDOWN;
        // The caller gets a clone, so selecting or deselecting a stream on it leaves the source's
        // own presentation as initialize built it.
        return presentation_->Clone(descriptor);
    }
    HRESULT STDMETHODCALLTYPE Start(IMFPresentationDescriptor* descriptor, const GUID* time_format,
                                    const PROPVARIANT* start_position) override;
    HRESULT STDMETHODCALLTYPE Stop() override {
        trace("--> Stop");
        ComRef<IMFMediaEventQueue> queue;
        ComRef<LumoStream> stream;
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (shut_down_) return MF_E_SHUTDOWN;
            // These references keep both objects alive after the lock is left, even if another
            // thread runs Shutdown in between.
            queue = ComRef<IMFMediaEventQueue>::copy(queue_.get());
            stream = ComRef<LumoStream>::copy(stream_.get());
        }
        // The stream stops before MESourceStopped is queued, so a client that sees the event finds
        // the stream already stopped.
        if (stream) stream->stop_streaming();
        return queue->QueueEventParamVar(MESourceStopped, GUID_NULL, S_OK, nullptr);
    }
    HRESULT STDMETHODCALLTYPE Pause() override {
        trace("--> Pause");
        std::lock_guard<std::mutex> guard(lock_);
        // Pausing is refused in either case; only the reason differs.
        return shut_down_ ? MF_E_SHUTDOWN : MF_E_INVALID_STATE_TRANSITION;
    }
    HRESULT STDMETHODCALLTYPE Shutdown() override {
        trace("--> Shutdown");
        ComRef<IMFMediaEventQueue> queue;
        ComRef<LumoStream> stream;
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (shut_down_) return S_OK;
            // Setting the flag first, under the lock, makes one caller do the work: a second
            // Shutdown returns at once, and calls that check the flag no longer reach the fields
            // emptied below.
            shut_down_ = true;
            queue = std::move(queue_);
            stream_descriptor_.reset();
            // Copied, not moved: the destructor still needs stream_ to detach the stream from this
            // object.
            stream = ComRef<LumoStream>::copy(stream_.get());
        }
        if (stream) stream->shutdown();
        if (queue) queue->Shutdown();  // wakes a waiting GetEvent
        return S_OK;
    }

    // IMFMediaSourceEx
    HRESULT STDMETHODCALLTYPE GetSourceAttributes(IMFAttributes** attributes) override {
        if (attributes == nullptr) return E_POINTER;
        *attributes = nullptr;
        trace("--> GetSourceAttributes");
        std::lock_guard<std::mutex> guard(lock_);
        if (shut_down_) return MF_E_SHUTDOWN;
        *attributes = ComRef<IMFAttributes>::copy(attributes_.get()).detach();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetStreamAttributes(DWORD stream_id, IMFAttributes** attributes) override {
        if (attributes == nullptr) return E_POINTER;
        *attributes = nullptr;
        trace("--> GetStreamAttributes id=%lu", static_cast<unsigned long>(stream_id));
        std::lock_guard<std::mutex> guard(lock_);
        if (shut_down_) return MF_E_SHUTDOWN;
        // The one stream was created with identifier 0.
        if (stream_id != 0) return MF_E_INVALIDSTREAMNUMBER;
        // A stream descriptor is itself an attribute store, so the caller reads the values that
        // initialize set on it.
        return stream_descriptor_->QueryInterface(IID_IMFAttributes, reinterpret_cast<void**>(attributes));
    }
    HRESULT STDMETHODCALLTYPE SetD3DManager(IUnknown*) override { return E_NOTIMPL; }

    // IMFGetService: every service is this object.
    HRESULT STDMETHODCALLTYPE GetService(REFGUID service, REFIID iid, LPVOID* out) override {
        return no_throw([&]() -> HRESULT {
            trace("--> GetService svc=%s", guid_text(service).c_str());
            // The service id is traced but does not affect the answer; a null `out` is refused by
            // QueryInterface.
            return QueryInterface(iid, out);
        });
    }

    // IKsControl
    HRESULT STDMETHODCALLTYPE KsProperty(PKSPROPERTY property, ULONG property_bytes, PVOID, ULONG,
                                          ULONG* bytes_returned) override {
        return ks_not_found("SRC KsProperty", property, property_bytes, bytes_returned);
    }
    HRESULT STDMETHODCALLTYPE KsMethod(PKSMETHOD method, ULONG method_bytes, PVOID, ULONG,
                                        ULONG* bytes_returned) override {
        return ks_not_found("SRC KsMethod", method, method_bytes, bytes_returned);
    }
    HRESULT STDMETHODCALLTYPE KsEvent(PKSEVENT event, ULONG event_bytes, PVOID, ULONG, ULONG* bytes_returned) override {
        return ks_not_found("SRC KsEvent", event, event_bytes, bytes_returned);
    }

private:
    // The result refers to this object's fields and owns nothing, so it is built for one call and
    // not kept.
    GuardedQueue events() { return GuardedQueue(lock_, shut_down_, queue_); }
    // Private, so that the object goes through Release alone. A client may hold the stream longer
    // than the source, and the stream was given a pointer to the source, so it is told here.
    // stream_ is null when initialize failed early.
    ~LumoSource() {
        if (stream_) stream_->detach_source();
    }

    // Starts at 1 for the creation reference, which create_object releases after its query.
    std::atomic<ULONG> references_{1};
    std::mutex lock_;
    bool shut_down_ = false;                            // lock_
    // Decides between MENewStream and MEUpdatedStream; it stays false until a Start with the
    // stream selected.
    bool stream_announced_ = false;                     // lock_
    ComRef<IMFMediaEventQueue> queue_;                  // lock_
    ComRef<IMFPresentationDescriptor> presentation_;    // lock_
    // Read once, so that the type order and the fallback size in Start agree for the source's
    // whole life, even if the preference changes meanwhile.
    bool prefer_1080p_ = false;                         // set once by initialize
    ComRef<IMFAttributes> attributes_;                  // lock_
    ComRef<IMFStreamDescriptor> stream_descriptor_;     // lock_
    ComRef<LumoStream> stream_;                         // set once by initialize
};

// Any early return leaves the object partly built; create_object then drops the creation
// reference, and the holders release whatever was made so far.
HRESULT LumoSource::initialize() {
    HRESULT result = MFCreateEventQueue(queue_.put());
    if (FAILED(result)) return result;
    result = MFCreateAttributes(attributes_.put(), 4);
    if (FAILED(result)) return result;
    prefer_1080p_ = read_size_preference();

    ComRef<IMFMediaType> small;
    ComRef<IMFMediaType> large;
    result = make_media_type(SMALL_WIDTH, SMALL_HEIGHT, small.put());
    if (FAILED(result)) return result;
    result = make_media_type(LARGE_WIDTH, LARGE_HEIGHT, large.put());
    if (FAILED(result)) return result;
    result = attributes_->SetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE, MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID);
    if (FAILED(result)) return result;

    IMFMediaType* types[2] = {small.get(), large.get()};
    // With the preference set, the list becomes 1920 x 1080, then 1280 x 720. This changes the
    // order alone; both sizes are still offered.
    if (prefer_1080p_) std::swap(types[0], types[1]);
    result = MFCreateStreamDescriptor(0, 2, types, stream_descriptor_.put());
    if (FAILED(result)) return result;
    // What the Frame Server reads of the stream; none of them is worth failing over.
    stream_descriptor_->SetUINT32(MF_DEVICESTREAM_STREAM_ID, 0);
    stream_descriptor_->SetGUID(MF_DEVICESTREAM_STREAM_CATEGORY, PIN_VIDEO_CAPTURE);
    stream_descriptor_->SetUINT32(MF_DEVICESTREAM_FRAMESERVER_SHARED, 1);
    stream_descriptor_->SetUINT32(MF_DEVICESTREAM_ATTRIBUTE_FRAMESOURCE_TYPES, MFFrameSourceTypes_Color);

    // The current type is 1280 x 720 whatever the order.
    ComRef<IMFMediaTypeHandler> handler;
    result = stream_descriptor_->GetMediaTypeHandler(handler.put());
    // A client that starts with an untouched descriptor therefore gets 1280 x 720 even when 1080p
    // is listed first.
    if (SUCCEEDED(result)) result = handler->SetCurrentMediaType(small.get());
    if (FAILED(result)) return result;

    IMFStreamDescriptor* descriptors[1] = {stream_descriptor_.get()};
    result = MFCreatePresentationDescriptor(1, descriptors, presentation_.put());
    // With the stream selected beforehand, a client can pass the descriptor back to Start
    // unchanged and have the stream run.
    if (SUCCEEDED(result)) result = presentation_->SelectStream(0);
    if (FAILED(result)) return result;

    LumoStream* stream = new (std::nothrow) LumoStream(static_cast<IMFMediaSourceEx*>(this), stream_descriptor_.get());
    if (stream == nullptr) return E_OUTOFMEMORY;
    // Takes over the creation reference without adding one. The stream is stored before its own
    // initialize runs, so if that fails, the source's destructor still detaches and releases it.
    stream_ = ComRef<LumoStream>::adopt(stream);
    return stream_->initialize();
}

HRESULT LumoSource::Start(IMFPresentationDescriptor* descriptor, const GUID* time_format,
                          const PROPVARIANT* start_position) {
    return no_throw([&]() -> HRESULT {
        if (descriptor == nullptr) return E_INVALIDARG;
        // A missing format and GUID_NULL both mean the standard time units, the only ones
        // accepted.
        if (time_format != nullptr && *time_format != GUID_NULL) return MF_E_UNSUPPORTED_TIME_FORMAT;

        // The preferred size is a fallback: it stands only if the descriptor yields no usable
        // current type.
        UINT32 width = prefer_1080p_ ? LARGE_WIDTH : SMALL_WIDTH;
        UINT32 height = prefer_1080p_ ? LARGE_HEIGHT : SMALL_HEIGHT;
        BOOL selected = FALSE;
        ComRef<IMFStreamDescriptor> chosen;
        // If the descriptor has no stream at index 0, the call is treated as one with the stream
        // deselected.
        if (FAILED(descriptor->GetStreamDescriptorByIndex(0, &selected, chosen.put()))) selected = FALSE;
        if (selected) {
            ComRef<IMFMediaTypeHandler> handler;
            ComRef<IMFMediaType> current;
            UINT32 current_width = 0, current_height = 0;
            // The size is replaced only when the whole chain succeeds. Dimensions below 2 are
            // ignored, since NV12 has one chroma sample for each 2 x 2 block; a stored 0 x 0
            // leaves the fallback in place.
            if (SUCCEEDED(chosen->GetMediaTypeHandler(handler.put())) &&
                SUCCEEDED(handler->GetCurrentMediaType(current.put())) &&
                SUCCEEDED(MFGetAttributeSize(current.get(), MF_MT_FRAME_SIZE, &current_width, &current_height)) &&
                current_width >= 2 && current_height >= 2) {
                width = current_width;
                height = current_height;
            }
        }
        trace("--> Start (stream 0 %s, %ux%u)", selected ? "selected" : "DESELECTED", width, height);

        ComRef<IMFMediaEventQueue> queue;
        ComRef<LumoStream> stream;
        bool announced_before = false;
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (shut_down_) return MF_E_SHUTDOWN;
            queue = ComRef<IMFMediaEventQueue>::copy(queue_.get());
            stream = ComRef<LumoStream>::copy(stream_.get());
            // Reading and setting the flag under one lock lets just one of two simultaneous Starts
            // see it false and send MENewStream. A deselected Start leaves it alone, so the next
            // selected one still announces a new stream.
            announced_before = stream_announced_;
            if (selected && stream) stream_announced_ = true;
        }
        if (!stream) return MF_E_INVALIDREQUEST;

        if (selected) {
            PROPVARIANT value;
            PropVariantInit(&value);
            value.vt = VT_UNKNOWN;
            // The pointer is lent without AddRef, so `value` must not be cleared: PropVariantClear
            // would release a reference it does not own. The local `stream` keeps the object alive
            // during the call.
            value.punkVal = static_cast<IMFMediaStream2*>(stream.get());
            HRESULT result =
                queue->QueueEventParamVar(announced_before ? MEUpdatedStream : MENewStream, GUID_NULL, S_OK, &value);
            if (FAILED(result)) return result;
            // The stream is announced before it starts. If starting fails, the error goes back to
            // the caller and MESourceStarted is not queued.
            result = stream->start_streaming(width, height);
            if (FAILED(result)) return result;
        } else {
            stream->stop_streaming();
        }

        // The event repeats the requested position: 777 comes back as 777, while a null or
        // non-VT_I8 position is reported as 0.
        PROPVARIANT position;
        PropVariantInit(&position);
        position.vt = VT_I8;
        position.hVal.QuadPart =
            start_position != nullptr && start_position->vt == VT_I8 ? start_position->hVal.QuadPart : 0;
        return queue->QueueEventParamVar(MESourceStarted, GUID_NULL, S_OK, &position);
    });
}

}  // namespace

HRESULT create_source(REFIID iid, void** out) { return create_object<LumoSource>(iid, out); }

}  // namespace lumora::com
