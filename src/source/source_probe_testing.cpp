// A test-only program that exercises the process-wide parts of the media source (the trace file is
// chosen once per process) in a fresh process. Its arguments are commands, run in order:
//   setenv:NAME=VALUE   unsetenv:NAME   trace:MESSAGE   pref
// Exit code: bit 0 = tracing is on at the end, bit 1 = the last "pref" read 1080p first.
#include <string>

#include "size_preference.h"
#include "testing/test_process.h"
#include "trace.h"

int main(int argc, char** argv) {
    bool first_1080 = false;
    for (int i = 1; i < argc; ++i) {
        const std::string command = argv[i];
        if (command.rfind("setenv:", 0) == 0) {
            const std::string assignment = command.substr(7);
            const size_t equals = assignment.find('=');
            lumora::testing::set_environment(assignment.substr(0, equals).c_str(),
                                             assignment.substr(equals + 1).c_str());
        } else if (command.rfind("unsetenv:", 0) == 0) {
            lumora::testing::set_environment(command.substr(9).c_str(), nullptr);
        } else if (command.rfind("trace:", 0) == 0) {
            lumora::trace("%s", command.c_str() + 6);
        } else if (command == "pref") {
            first_1080 = lumora::read_size_preference();
        } else {
            return 100;
        }
    }
    return (lumora::trace_enabled() ? 1 : 0) | (first_1080 ? 2 : 0);
}
