// platform - the process- and thread-wide start-up of the platform's media services.
//
// Windows: COM for the multi-threaded apartment and Media Foundation (version 0x20070, lite mode).
// Linux: there is nothing to start; every call succeeds and does nothing.
//
// Threads: platform_init/platform_shutdown on the control application's thread (through lumo_init and
// lumo_shutdown); platform_thread_begin/_end on the engine's worker thread.
// Fails: platform_init returns 0 or a negative platform code; the thread calls ignore failures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace lumora {

int platform_init();
void platform_shutdown();
void platform_thread_begin();
void platform_thread_end();

// A millisecond tick count that only grows, shared by every thread (GetTickCount64's counterpart).
uint64_t tick_ms();

// The value of the environment variable `name` as wide text (read as UTF-16 on Windows, as UTF-8 on
// Linux); "" when it is unset, empty, or `capacity` characters long or longer.
std::wstring environment_text(const char* name, size_t capacity);

}  // namespace lumora
