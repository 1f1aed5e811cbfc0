// ks_control - the kernel-streaming side of the Lumora camera: it has no controls, so every property,
// method and event request of the source and of the stream is answered with ERROR_SET_NOT_FOUND.
//
// Threads: any. Owns: nothing. Fails: always, by design.
#pragma once

#include <windows.h>
#include <ks.h>
#include <ksproxy.h>  // IKsControl as user mode sees it

namespace lumora::com {

inline constexpr IID IID_LUMO_IKsControl = {0x28F54685, 0x06FD, 0x11D2, {0xB2, 0x7A, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
// HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND)
inline constexpr HRESULT KS_SET_NOT_FOUND = static_cast<HRESULT>(0x80070492);

// Traces "<tag> Ks set=<set> id=<id> flags=0x<flags>" for a full identifier (at least 24 bytes), else
// "<tag> Ks (no identifier)"; sets *bytes_returned to 0 when given; returns KS_SET_NOT_FOUND.
HRESULT ks_not_found(const char* tag, const KSIDENTIFIER* identifier, ULONG identifier_bytes, ULONG* bytes_returned);

}  // namespace lumora::com
