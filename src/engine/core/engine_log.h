// engine_log - the engine's one diagnostics line writer.
//
// Threads: any engine thread; no lock is taken. Each call formats privately on its own stack and hands a
// complete line to each sink in one write, so lines of different threads never interleave.
// Owns: nothing; allocates nothing.
// Fails: never. A line that cannot be written is lost; a message longer than 1535 characters is cut.
#pragma once

namespace lumora {

inline constexpr int LOG_ERROR = 100;
inline constexpr int LOG_WARNING = 200;
inline constexpr int LOG_INFO = 300;

// Levels above this threshold write nothing ("debug" is never written).
inline constexpr int LOG_THRESHOLD = 300;

// "error" up to 100, "warning" up to 200, "info" up to 300, "debug" above.
const char* log_level_name(int level);

// Writes "[lumora <level name>] <message>\n" to the standard error stream (flushed) and, on Windows, to
// the debugger output. Components start their messages with their tag ("lumora worker: ", ...).
// The format follows the C standard on both platforms (%zu, %lld; the Windows build uses mingw's own
// printf family, not Microsoft's), and the compiler checks it so.
void engine_log(int level, const char* format, ...) __attribute__((format(gnu_printf, 2, 3)));

}  // namespace lumora
