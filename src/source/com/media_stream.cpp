/*
 * Implements the Media Foundation stream of a media source: it starts and stops, and turns frames
 * into samples delivered as events. The COM methods do the locking, tracing and error conversion,
 * while logic_ decides whether a request is allowed and produces the frames. A sample request is
 * admitted under lock_, then built, tagged, paced and queued with the lock released. initialize
 * must succeed before events can be queued, and shutdown is final: it drops the queue, the
 * descriptor and the source pointer together.
 */
#include "media_stream.h"

#include <mferror.h>

#include <cstring>

#include "trace.h"

namespace lumora::com {
namespace {

// Turns a logic result into an HRESULT. The first two states map to fixed errors, but ok does not
// mean success by itself: the host code decides, so ok with E_OUTOFMEMORY still returns a failure.
HRESULT status_code(const StreamResult& result) {
    switch (result.status) {
        case StreamStatus::shut_down: return MF_E_SHUTDOWN;
        case StreamStatus::not_running: return MF_E_INVALIDREQUEST;
        case StreamStatus::ok: break;
    }
    return static_cast<HRESULT>(result.host_code);
}

// One system-memory sample holding the frame, stamped with its time and duration.
HRESULT build_sample(const SampleFrame& frame, IMFSample** out) {
    const DWORD bytes = static_cast<DWORD>(frame.bytes);
    ComRef<IMFMediaBuffer> buffer;
    HRESULT result = MFCreateMemoryBuffer(bytes, buffer.put());
    if (FAILED(result)) return result;
    BYTE* memory = nullptr;
    result = buffer->Lock(&memory, nullptr, nullptr);
    if (FAILED(result)) return result;
    std::memcpy(memory, frame.data, bytes);
    buffer->Unlock();
    // A new memory buffer reports a current length of zero whatever its capacity, so without this
    // call readers would see an empty sample.
    result = buffer->SetCurrentLength(bytes);
    if (FAILED(result)) return result;
    ComRef<IMFSample> sample;
    result = MFCreateSample(sample.put());
    if (FAILED(result)) return result;
    result = sample->AddBuffer(buffer.get());
    // Time and duration are in 100-nanosecond units, so a thirtieth of a second is about 333,333.
    if (SUCCEEDED(result)) result = sample->SetSampleTime(frame.time);
    if (SUCCEEDED(result)) result = sample->SetSampleDuration(frame.duration);
    if (FAILED(result)) return result;
    *out = sample.detach();
    return S_OK;
}

}  // namespace

// source is kept as a plain pointer without a reference, so it must be cleared through
// detach_source or shutdown before the source goes away. The descriptor is held by reference.
LumoStream::LumoStream(IMFMediaSource* source, IMFStreamDescriptor* descriptor)
    : source_(source), descriptor_(ComRef<IMFStreamDescriptor>::copy(descriptor)), logic_(this) {}

HRESULT LumoStream::initialize() {
    std::lock_guard<std::mutex> guard(lock_);
    return MFCreateEventQueue(queue_.put());
}

// Takes no lock itself. With no queue, either before initialize or after shutdown, the result is
// MF_E_SHUTDOWN.
long LumoStream::stream_started() {
    return queue_ ? queue_->QueueEventParamVar(MEStreamStarted, GUID_NULL, S_OK, nullptr) : MF_E_SHUTDOWN;
}
long LumoStream::stream_stopped() {
    return queue_ ? queue_->QueueEventParamVar(MEStreamStopped, GUID_NULL, S_OK, nullptr) : MF_E_SHUTDOWN;
}

// lock_ is held for the whole call into logic_, so starting, stopping and pausing cannot overlap.
HRESULT LumoStream::start_streaming(uint32_t width, uint32_t height) {
    return no_throw([&]() -> HRESULT {
        std::lock_guard<std::mutex> guard(lock_);
        return status_code(logic_.start_streaming(width, height));
    });
}

HRESULT LumoStream::stop_streaming() {
    return no_throw([&]() -> HRESULT {
        std::lock_guard<std::mutex> guard(lock_);
        return status_code(logic_.stop_streaming());
    });
}

// Later calls return at once. The flag is set under lock_, so methods that check it afterwards see
// the stream as closed.
void LumoStream::shutdown() {
    ComRef<IMFMediaEventQueue> queue;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (shut_down_) return;
        shut_down_ = true;
        logic_.shutdown();  // not running; the section is unmapped
        // Moved into a local so that the queue can be shut down after lock_ is released. Event
        // callbacks that this wakes can then enter the stream without blocking on the mutex, which
        // is not recursive.
        queue = std::move(queue_);
        descriptor_.reset();
        source_ = nullptr;
    }
    if (queue) queue->Shutdown();
}

// Afterwards GetMediaSource answers MF_E_SHUTDOWN, though the stream itself is not marked as shut
// down.
void LumoStream::detach_source() {
    std::lock_guard<std::mutex> guard(lock_);
    source_ = nullptr;
}

HRESULT LumoStream::QueryInterface(REFIID iid, void** out) {
    return no_throw([&]() -> HRESULT {
        if (out == nullptr) return E_POINTER;
        trace("STR QI  %s %s", guid_text(iid).c_str(), iid_name(iid));
        if (iid == IID_IUnknown || iid == IID_IMFMediaEventGenerator || iid == IID_IMFMediaStream ||
            iid == IID_IMFMediaStream2) {
            *out = static_cast<IMFMediaStream2*>(this);
        } else if (iid == IID_LUMO_IKsControl) {
            *out = static_cast<IKsControl*>(this);
        } else {
            *out = nullptr;
            trace("STR QI  -> E_NOINTERFACE");
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    });
}

ULONG LumoStream::AddRef() { return ++references_; }

ULONG LumoStream::Release() {
    // The count is kept in a local because no member may be read once the object has deleted
    // itself.
    const ULONG count = --references_;
    if (count == 0) delete this;
    return count;
}

HRESULT LumoStream::GetEvent(DWORD flags, IMFMediaEvent** event) {
    trace("STR GetEvent");
    return events().get_event(flags, event);
}

HRESULT LumoStream::BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) {
    trace("STR BeginGetEvent");
    return events().begin_get_event(callback, state);
}

HRESULT LumoStream::EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) {
    return events().end_get_event(result, event);
}

HRESULT LumoStream::QueueEvent(MediaEventType type, REFGUID extended_type, HRESULT status, const PROPVARIANT* value) {
    return events().queue_event(type, extended_type, status, value);
}

HRESULT LumoStream::GetMediaSource(IMFMediaSource** source) {
    if (source == nullptr) return E_POINTER;
    *source = nullptr;
    trace("STR GetMediaSource");
    std::lock_guard<std::mutex> guard(lock_);
    if (shut_down_) return MF_E_SHUTDOWN;
    if (source_ == nullptr) return MF_E_SHUTDOWN;
    // Called with lock_ held so that detach_source cannot clear the pointer midway. The caller
    // receives its own reference from QueryInterface.
    return source_->QueryInterface(IID_IMFMediaSource, reinterpret_cast<void**>(source));
}

HRESULT LumoStream::GetStreamDescriptor(IMFStreamDescriptor** descriptor) {
    if (descriptor == nullptr) return E_POINTER;
    *descriptor = nullptr;
    trace("STR GetStreamDescriptor");
    std::lock_guard<std::mutex> guard(lock_);
    if (shut_down_) return MF_E_SHUTDOWN;
    *descriptor = ComRef<IMFStreamDescriptor>::copy(descriptor_.get()).detach();
    return S_OK;
}

// Success means the sample was queued as an MEMediaSample event; errors are returned directly and
// no event is sent for them. The call can sleep, so it may block its caller for the pacing delay.
HRESULT LumoStream::RequestSample(IUnknown* token) {
    return no_throw([&]() -> HRESULT {
        trace("STR RequestSample");
        ComRef<IMFMediaEventQueue> queue;
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (shut_down_) return MF_E_SHUTDOWN;
            // A refusal stops here, before a frame is made: a stream that is not running gives
            // MF_E_INVALIDREQUEST.
            const HRESULT ready = status_code(logic_.begin_request());
            if (FAILED(ready)) return ready;
            // The local reference keeps the queue alive through the unlocked part below. If
            // shutdown runs during the sleep, queue_ becomes empty but this pointer stays valid,
            // and queueing on the closed queue returns an error.
            queue = ComRef<IMFMediaEventQueue>::copy(queue_.get());
        }

        ComRef<IMFSample> sample;
        const StreamResult made = logic_.make_sample(
            MFGetSystemTime(), [&](const SampleFrame& frame) -> long { return build_sample(frame, sample.put()); });
        const HRESULT result = status_code(made);
        if (FAILED(result)) return result;
        if (token != nullptr) {
            // The token goes back on the sample so that the requester can match the delivery to
            // its request.
            const HRESULT tagged = sample->SetUnknown(MFSampleExtension_Token, token);
            if (FAILED(tagged)) return tagged;
        }

        // Pacing: delivered no sooner than a thirtieth of a second after the previous sample's time, with no
        // lock held while sleeping.
        const int64_t delay_ms = logic_.pacing_delay_ms(MFGetSystemTime());
        // A zero or negative delay means the sample is already due. The check also keeps a
        // negative value from becoming a huge unsigned sleep.
        if (delay_ms > 0) ::Sleep(static_cast<DWORD>(delay_ms));

        PROPVARIANT value;
        PropVariantInit(&value);
        value.vt = VT_UNKNOWN;
        // value only borrows the pointer, so it is not cleared with PropVariantClear, which would
        // release a reference that the local sample still owns.
        value.punkVal = sample.get();  // the queue takes its own reference
        return queue->QueueEventParamVar(MEMediaSample, GUID_NULL, S_OK, &value);
    });
}

HRESULT LumoStream::SetStreamState(MF_STREAM_STATE state) {
    trace("STR SetStreamState %d", static_cast<int>(state));
    // Only the paused case locks here, since start_streaming and stop_streaming take lock_
    // themselves and would deadlock if it were already held. Values outside the three states fall
    // through to E_INVALIDARG.
    switch (state) {
        case MF_STREAM_STATE_STOPPED: return stop_streaming();
        case MF_STREAM_STATE_PAUSED: {
            std::lock_guard<std::mutex> guard(lock_);
            if (shut_down_) return MF_E_SHUTDOWN;
            return status_code(logic_.pause());
        }
        // No frame size comes with a state change, so zero is passed for both width and height.
        case MF_STREAM_STATE_RUNNING: return start_streaming(0, 0);
    }
    return E_INVALIDARG;
}

// Reports only running or stopped, never MF_STREAM_STATE_PAUSED, even after a pause request.
HRESULT LumoStream::GetStreamState(MF_STREAM_STATE* state) {
    if (state == nullptr) return E_POINTER;
    std::lock_guard<std::mutex> guard(lock_);
    if (shut_down_) return MF_E_SHUTDOWN;
    *state = logic_.running() ? MF_STREAM_STATE_RUNNING : MF_STREAM_STATE_STOPPED;
    return S_OK;
}

// This and the two methods below support no controls: the data buffer and its length are ignored,
// and the shared helper traces the request and supplies the answer.
HRESULT LumoStream::KsProperty(PKSPROPERTY property, ULONG property_bytes, PVOID, ULONG, ULONG* bytes_returned) {
    return ks_not_found("STR KsProperty", property, property_bytes, bytes_returned);
}
HRESULT LumoStream::KsMethod(PKSMETHOD method, ULONG method_bytes, PVOID, ULONG, ULONG* bytes_returned) {
    return ks_not_found("STR KsMethod", method, method_bytes, bytes_returned);
}
HRESULT LumoStream::KsEvent(PKSEVENT event, ULONG event_bytes, PVOID, ULONG, ULONG* bytes_returned) {
    return ks_not_found("STR KsEvent", event, event_bytes, bytes_returned);
}

}  // namespace lumora::com
