// media_stream - LumoStream, the one video stream of the Lumora camera's media source: the Media
// Foundation face (IMFMediaStream2 and IKsControl) of the portable stream logic (stream_logic.h), which
// decides the size, the running state, the frame of each sample and its timing for both hosts.
//
// Life: created stopped at 1280 x 720 by the source's initialisation; start_streaming (source Start with
// the stream selected, or SetStreamState running) queues MEStreamStarted and creates or opens the frame
// section; stop_streaming queues MEStreamStopped; RequestSample builds one NV12 system-memory sample of
// the current size (engine frame, last good copy or test pattern), sleeps until 33.3 ms after the
// previous sample's time and queues MEMediaSample; shutdown (from the source's Shutdown) is final: the
// section is unmapped, the event queue shut down, and every guarded call answers MF_E_SHUTDOWN.
//
// Threads: any; one mutex guards the Media Foundation fields (event queue, stream descriptor, source
// pointer, shut down), taken before the stream logic's own. No lock is held while sleeping, while waiting
// in GetEvent or while queuing a sample.
// Owns: its event queue and a reference to its stream descriptor; the source pointer is not counted (the
// source clears it at shutdown and when it goes away).
// Fails: HRESULTs (E_POINTER, MF_E_SHUTDOWN, MF_E_INVALIDREQUEST, E_INVALIDARG, Media Foundation's own);
// a missing frame channel never fails a request: the pattern is delivered.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "com_ref.h"
#include "com_server.h"
#include "event_queue.h"
#include "ks_control.h"
#include "stream_logic.h"
#include "win_sdk_declarations.h"

namespace lumora::com {

class LumoStream final : public IMFMediaStream2, public IKsControl, private StreamEvents, private ServerCounted {
public:
    LumoStream(IMFMediaSource* source, IMFStreamDescriptor* descriptor);
    // Creates the event queue; a failure makes the stream unusable.
    HRESULT initialize();

    // Called by the source (and by SetStreamState).
    HRESULT start_streaming(uint32_t width, uint32_t height);
    HRESULT stop_streaming();
    void shutdown();
    // The source is going away without a shutdown: forget the pointer back to it.
    void detach_source();

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    // IMFMediaEventGenerator
    HRESULT STDMETHODCALLTYPE GetEvent(DWORD flags, IMFMediaEvent** event) override;
    HRESULT STDMETHODCALLTYPE BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) override;
    HRESULT STDMETHODCALLTYPE EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) override;
    HRESULT STDMETHODCALLTYPE QueueEvent(MediaEventType type, REFGUID extended_type, HRESULT status,
                                         const PROPVARIANT* value) override;
    // IMFMediaStream
    HRESULT STDMETHODCALLTYPE GetMediaSource(IMFMediaSource** source) override;
    HRESULT STDMETHODCALLTYPE GetStreamDescriptor(IMFStreamDescriptor** descriptor) override;
    HRESULT STDMETHODCALLTYPE RequestSample(IUnknown* token) override;
    // IMFMediaStream2
    HRESULT STDMETHODCALLTYPE SetStreamState(MF_STREAM_STATE state) override;
    HRESULT STDMETHODCALLTYPE GetStreamState(MF_STREAM_STATE* state) override;
    // IKsControl
    HRESULT STDMETHODCALLTYPE KsProperty(PKSPROPERTY property, ULONG property_bytes, PVOID data, ULONG data_bytes,
                                          ULONG* bytes_returned) override;
    HRESULT STDMETHODCALLTYPE KsMethod(PKSMETHOD method, ULONG method_bytes, PVOID data, ULONG data_bytes,
                                        ULONG* bytes_returned) override;
    HRESULT STDMETHODCALLTYPE KsEvent(PKSEVENT event, ULONG event_bytes, PVOID data, ULONG data_bytes,
                                       ULONG* bytes_returned) override;

private:
    ~LumoStream() override = default;
    GuardedQueue events() { return GuardedQueue(lock_, shut_down_, queue_); }
    // StreamEvents, called by the logic with its lock held (and ours).
    long stream_started() override;
    long stream_stopped() override;

    std::atomic<ULONG> references_{1};
    std::mutex lock_;
    bool shut_down_ = false;                     // lock_
    IMFMediaSource* source_;                     // lock_; not counted
    ComRef<IMFStreamDescriptor> descriptor_;     // lock_
    ComRef<IMFMediaEventQueue> queue_;           // lock_
    StreamLogic logic_;
};

}  // namespace lumora::com
