// Test helpers: the probe program (source_probe_testing.cpp) run in a fresh process, for process-wide
// state such as the trace file; the helper library's temporary folders and files.
#pragma once

#include <string>
#include <vector>

#include "testing/test_process.h"

namespace lumora::testing {

// Runs the probe, which sits beside the test program, with these commands; its exit code, or -1.
// *id receives its process id.
inline int run_probe(const std::vector<std::string>& commands, unsigned long* id = nullptr) {
    std::vector<std::string> args{program_beside_this("lumora_source_probe")};
    args.insert(args.end(), commands.begin(), commands.end());
    return run_program(args, id);
}

}  // namespace lumora::testing
