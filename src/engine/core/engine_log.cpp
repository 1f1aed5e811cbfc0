/*
 * Formats a message into one stack buffer, joins it to its level name in a second, and passes the
 * finished line to log_sink_write. Levels above LOG_THRESHOLD return before any formatting.
 */
#include "core/engine_log.h"

#include <cstdarg>
#include <cstdio>

#include "core/log_sink.h"

namespace lumora {

const char* log_level_name(int level) {
    if (level <= 100) return "error";
    if (level <= 200) return "warning";
    if (level <= 300) return "info";
    return "debug";
}

void engine_log(int level, const char* format, ...) {
    if (level > LOG_THRESHOLD) return;
    char message[1536];
    message[0] = '\0';
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    // Room for the longest cut message plus prefix and newline, so even that one ends its line.
    char line[2048];
    line[0] = '\0';
    std::snprintf(line, sizeof line, "[lumora %s] %s\n", log_level_name(level), message);
    log_sink_write(line);
}

}  // namespace lumora
