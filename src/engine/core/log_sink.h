// log_sink - where engine_log lines go on this platform.
//
// Threads: any. Fails: silently (a line that cannot be written is lost).
#pragma once

namespace lumora {

// Writes one complete, NUL-terminated line to the standard error stream and flushes it; on Windows
// also to the debugger output. One write call per sink.
void log_sink_write(const char* line);

}  // namespace lumora
