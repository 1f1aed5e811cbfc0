// class_factory - LumoClassFactory, the IClassFactory that DllGetClassObject hands out, and LumoActivate,
// the IMFActivate it creates: the Frame Server's way to the media source.
//
// LumoActivate keeps one attribute store (the Frame Server may set attributes on it; every IMFAttributes
// call is forwarded unchanged) and at most one LumoSource: ActivateObject creates it on first use and hands
// out the same source until ShutdownObject (which shuts it down) or DetachObject (which only lets go).
// Releasing the last reference of the activation object releases, without shutting down, a source it
// still holds.
//
// Threads: any; the source field is guarded by the object's mutex, and ShutdownObject calls the source's
// Shutdown only after releasing it.
// Owns: the factory nothing; the activation object its attribute store and its source reference.
// Fails: HRESULTs only (E_POINTER, E_NOINTERFACE, CLASS_E_NOAGGREGATION, E_OUTOFMEMORY, Media
// Foundation's own); nothing throws across the interface.
#pragma once

#include <windows.h>

namespace lumora::com {

// A new LumoClassFactory queried for `iid`; the creation reference is released either way.
HRESULT create_class_factory(REFIID iid, void** out);

// A new LumoActivate queried for `iid` (IUnknown, IMFAttributes or IMFActivate).
HRESULT create_activate(REFIID iid, void** out);

}  // namespace lumora::com
