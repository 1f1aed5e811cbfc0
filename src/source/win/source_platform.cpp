#include "source_platform.h"

#include <share.h>
#include <windows.h>

namespace lumora {

unsigned long current_process_id() { return ::GetCurrentProcessId(); }

// Text mode ("t": a line feed is written as CR LF), shared with every other reader and writer, and
// not inherited by child processes ("N").
std::FILE* open_trace_file(const char* path) { return ::_fsopen(path, "atN", _SH_DENYNO); }

}  // namespace lumora
