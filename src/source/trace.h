// trace - the media source's support trace: one line per call or decision, appended to the file that the
// environment variable LUMO_TRACE names. Off unless that variable is set.
//
// Each line is "[<process id>] <message>" and is flushed at once, so that several processes (and
// threads) can append to one file. The variable is read once per process, on the first trace call:
// missing, empty, 260 characters or longer, or naming something that cannot be opened for appending (a
// folder, a path in a missing folder) leaves tracing off for the life of the process.
//
// Threads: any. The first call's initialisation runs exactly once; lines of different threads may
// interleave between the process id and the message, never inside either.
// Owns: the trace stream, open until the process ends.
// Fails: never towards the caller; write errors are ignored. When tracing is off a call costs one test.
#pragma once

#include <cstdint>
#include <string>

namespace lumora {

// An interface or class identifier, laid out like the Windows GUID.
struct Guid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];

    friend bool operator==(const Guid&, const Guid&) = default;
};

void trace(const char* format, ...) __attribute__((format(printf, 1, 2)));

// True when the first trace call found a trace file (and performs that first-call initialisation).
bool trace_enabled();

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hexadecimal.
std::string guid_to_string(const Guid& id);

// The name of one of the twelve interfaces the source is asked for, or null for any other id (callers
// print "(unknown)").
const char* interface_name(const Guid& id);

}  // namespace lumora
