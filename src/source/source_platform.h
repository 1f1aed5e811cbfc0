// source_platform - the few system services the media source's portable logic needs, one file per
// platform (linux/source_platform.cpp).
//
// Threads: any. Owns: nothing. Fails: as each function says.
#pragma once

#include <cstdio>

namespace lumora {

unsigned long current_process_id();

// Opens the trace file for appending, shared with other writers and not inherited by child processes;
// null when it cannot be opened (a folder, a path in a missing folder, no access).
std::FILE* open_trace_file(const char* path);

}  // namespace lumora
