#include "source_platform.h"

#include <unistd.h>

namespace lumora {

unsigned long current_process_id() { return static_cast<unsigned long>(::getpid()); }

// Lines end in a bare line feed here; there is no text mode.
std::FILE* open_trace_file(const char* path) { return std::fopen(path, "ae"); }

}  // namespace lumora
