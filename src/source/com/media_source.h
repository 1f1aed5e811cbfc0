// media_source - LumoSource, the Media Foundation media source behind the "Lumora" camera: a live source
// with one video stream (LumoStream) offering NV12 1280 x 720 and 1920 x 1080 at 30 frames per second, in
// the order the output size preference asks for, with no seeking, no pause, no clock and no camera
// controls.
//
// Start with the stream selected announces it (MENewStream the first time, MEUpdatedStream afterwards),
// starts it at the size of the presentation descriptor's current media type (else the preferred default)
// and queues MESourceStarted; Start with the stream deselected and Stop stop it; Shutdown is final and
// also shuts the stream down.
//
// Threads: any; one mutex guards the source's fields, never held while calling into the stream or while
// waiting in GetEvent.
// Owns: its event queue, attribute store, presentation and stream descriptors and one reference to the
// stream.
// Fails: HRESULTs; after Shutdown MF_E_SHUTDOWN from every call except AddRef, Release, QueryInterface,
// GetService, SetD3DManager, Shutdown and the kernel-streaming requests.
#pragma once

#include <windows.h>

namespace lumora::com {

// A new, initialised LumoSource queried for `iid`; the creation reference is released either way.
HRESULT create_source(REFIID iid, void** out);

}  // namespace lumora::com
