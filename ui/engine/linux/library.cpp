/*
 * Wraps dlopen and dlsym so that a failed load or lookup ends in a LoaderError carrying dlerror's
 * text, and finds the program's own folder through /proc. A handle from load_library is what
 * find_symbol expects.
 */
#include "engine/library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "engine/engine.h"

namespace lumora::ui {

std::string engine_file_name() { return "liblumora-engine.so"; }

void add_library_folder(const std::string&) {}

void* load_library(const std::string& path) {
    // A bare name would send dlopen to the system's search path instead of the file we found.
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    const std::string target = error ? path : absolute.string();
    // Clears a message left by an earlier call, so the text read below belongs to this dlopen.
    dlerror();
    void* library = dlopen(target.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* text = dlerror();
        throw LoaderError(text != nullptr ? text : "cannot load " + target);
    }
    return library;
}

void* find_symbol(void* library, const char* name) {
    dlerror();
    void* symbol = dlsym(library, name);
    if (symbol == nullptr) {
        const char* text = dlerror();
        throw LoaderError(text != nullptr ? text : std::string("undefined symbol: ") + name);
    }
    return symbol;
}

std::string program_dir() {
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return "./";
    std::string dir = exe.parent_path().string();
    // "/opt/app/ui" gives "/opt/app/", while a program in the root folder keeps its single "/".
    if (dir.empty() || dir.back() != '/') dir += '/';
    return dir;
}

}  // namespace lumora::ui
