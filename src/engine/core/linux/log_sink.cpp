#include "core/log_sink.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace lumora {

void log_sink_write(const char* line) {
    // One write(2) per line keeps lines of different threads whole; stdio's own buffer is flushed
    // first so that anything the host program printed earlier stays in order.
    std::fflush(stderr);
    size_t left = std::strlen(line);
    while (left > 0) {
        ssize_t n = ::write(STDERR_FILENO, line, left);
        if (n <= 0) return;
        line += n;
        left -= static_cast<size_t>(n);
    }
}

}  // namespace lumora
