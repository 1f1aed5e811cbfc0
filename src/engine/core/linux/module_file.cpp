#include "core/module_file.h"

#include <dlfcn.h>

namespace lumora {

const char* const PATH_SEPARATOR = "/";

std::string module_file_name() {
    // The address of this very function lies inside the module that holds the engine's code; dladdr
    // names that module without loading anything or changing its reference count.
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&module_file_name), &info) == 0 || info.dli_fname == nullptr) {
        return {};
    }
    return info.dli_fname;
}

}  // namespace lumora
