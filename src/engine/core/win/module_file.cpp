#include "core/module_file.h"

#include <windows.h>

namespace lumora {

const char* const PATH_SEPARATOR = "\\";

std::string module_file_name() {
    HMODULE module = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCSTR>(&module_file_name), &module)) {
        return {};
    }
    char name[MAX_PATH + 1] = {};
    const DWORD length = GetModuleFileNameA(module, name, MAX_PATH);
    return std::string(name, length);
}

}  // namespace lumora
