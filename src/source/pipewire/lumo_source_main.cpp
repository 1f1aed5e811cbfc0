// lumo-source - the "Lumora" camera on Linux: serves the engine's processed frames (or the test pattern)
// to video applications through PipeWire.
//
//   lumo-source [--ready-fd N] [--parent-fd N]
//
// The engine starts it beside itself for the time of a run (see pipewire_host.h for the two descriptors);
// run by hand it serves until SIGTERM or SIGINT.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pipewire_host.h"
#include "stream_binding.h"

namespace {

bool parse_fd(const char* text, int* fd) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < 0 || value > 65535) return false;
    *fd = static_cast<int>(value);
    return true;
}

int usage() {
    std::fprintf(stderr, "usage: lumo-source [--ready-fd N] [--parent-fd N]\n");
    return 64;
}

}  // namespace

int main(int argc, char** argv) {
    lumora::HostOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--ready-fd" && i + 1 < argc) {
            if (!parse_fd(argv[++i], &options.ready_fd)) return usage();
        } else if (argument == "--parent-fd" && i + 1 < argc) {
            if (!parse_fd(argv[++i], &options.parent_fd)) return usage();
        } else {
            return usage();
        }
    }
    auto binding = lumora::make_stream_binding();
    return lumora::run_pipewire_host(*binding, options);
}
