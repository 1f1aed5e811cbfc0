/*
 * Answers a kernel-streaming request by tracing what was asked for, reporting zero bytes returned
 * and refusing it with one fixed code; the tag tells the callers apart in the trace.
 */
#include "ks_control.h"

#include "com_server.h"
#include "trace.h"

namespace lumora::com {

HRESULT ks_not_found(const char* tag, const KSIDENTIFIER* identifier, ULONG identifier_bytes, ULONG* bytes_returned) {
    return no_throw([&]() -> HRESULT {
        // Set GUID, id and flags: the whole KSIDENTIFIER.
        if (identifier != nullptr && identifier_bytes >= sizeof(KSIDENTIFIER)) {
            trace("%s Ks set=%s id=%lu flags=0x%lX", tag, guid_text(identifier->Set).c_str(),
                  static_cast<unsigned long>(identifier->Id), static_cast<unsigned long>(identifier->Flags));
        } else {
            trace("%s Ks (no identifier)", tag);
        }
        // A caller that passes no counter is accepted.
        if (bytes_returned != nullptr) *bytes_returned = 0;
        return KS_SET_NOT_FOUND;
    });
}

}  // namespace lumora::com
