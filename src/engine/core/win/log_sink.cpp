/*
 * Writes a log line to stderr, flushed at once, and to the debugger.
 */
#include "core/log_sink.h"

#include <cstdio>
#include <windows.h>

namespace lumora {

void log_sink_write(const char* line) {
    std::fputs(line, stderr);
    std::fflush(stderr);
    OutputDebugStringA(line);
}

}  // namespace lumora
