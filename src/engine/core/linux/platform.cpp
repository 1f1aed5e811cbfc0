/*
 * Implements the platform calls with a monotonic clock, environment variables read as UTF-8, and
 * start-up hooks that do nothing.
 */
#include "core/platform.h"

#include <time.h>

#include <cstdlib>

#include "core/wide_text.h"

namespace lumora {

int platform_init() { return 0; }
void platform_shutdown() {}
void platform_thread_begin() {}
void platform_thread_end() {}

uint64_t tick_ms() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // 2 s and 345678901 ns give 2000 + 345 = 2345; fractions of a millisecond are dropped.
    return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

std::wstring environment_text(const char* name, size_t capacity) {
    const char* value = std::getenv(name);
    if (value == nullptr) return {};
    std::wstring text = wide_from_utf8(value);
    // Text that is too long is dropped whole, not cut: with capacity 4, "abc" passes and "abcd"
    // gives "".
    return text.size() < capacity ? text : std::wstring();
}

}  // namespace lumora
