// event_queue - IMFMediaEventGenerator for the media source and its stream: the four calls forwarded to
// an object's event queue, each guarded by that object's lock and shut-down flag.
//
// Threads: any; the lock is held only to check the flag and take a reference to the queue, never while
// GetEvent waits. Owns: nothing; it borrows the object's lock, flag and queue for one call.
// Fails: MF_E_SHUTDOWN once the object is shut down; otherwise the queue's own result.
#pragma once

#include <mfidl.h>
#include <mferror.h>

#include <mutex>

#include "com_ref.h"

namespace lumora::com {

class GuardedQueue {
public:
    GuardedQueue(std::mutex& lock, const bool& shut_down, const ComRef<IMFMediaEventQueue>& queue)
        : lock_(lock), shut_down_(shut_down), queue_(queue) {}

    // A reference to the queue, for use outside the lock.
    HRESULT take(ComRef<IMFMediaEventQueue>* queue) {
        std::lock_guard<std::mutex> guard(lock_);
        if (shut_down_ || !queue_) return MF_E_SHUTDOWN;
        *queue = ComRef<IMFMediaEventQueue>::copy(queue_.get());
        return S_OK;
    }
    HRESULT get_event(DWORD flags, IMFMediaEvent** event) {
        ComRef<IMFMediaEventQueue> queue;
        const HRESULT taken = take(&queue);
        return FAILED(taken) ? taken : queue->GetEvent(flags, event);
    }
    HRESULT begin_get_event(IMFAsyncCallback* callback, IUnknown* state) {
        ComRef<IMFMediaEventQueue> queue;
        const HRESULT taken = take(&queue);
        return FAILED(taken) ? taken : queue->BeginGetEvent(callback, state);
    }
    HRESULT end_get_event(IMFAsyncResult* result, IMFMediaEvent** event) {
        ComRef<IMFMediaEventQueue> queue;
        const HRESULT taken = take(&queue);
        return FAILED(taken) ? taken : queue->EndGetEvent(result, event);
    }
    HRESULT queue_event(MediaEventType type, REFGUID extended_type, HRESULT status, const PROPVARIANT* value) {
        ComRef<IMFMediaEventQueue> queue;
        const HRESULT taken = take(&queue);
        return FAILED(taken) ? taken : queue->QueueEventParamVar(type, extended_type, status, value);
    }

private:
    std::mutex& lock_;
    const bool& shut_down_;
    const ComRef<IMFMediaEventQueue>& queue_;
};

}  // namespace lumora::com
