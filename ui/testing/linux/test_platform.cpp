/*
 * Finds a loaded library's file through the address of a function in it.
 */
#include "testing/test_platform.h"

#include <dlfcn.h>

#include <cmath>

namespace lumora::ui::test_support {

std::string library_without_lumo_exports() {
    Dl_info info{};  // the maths library
    // Empty when no loaded object holds the address.
    return dladdr(reinterpret_cast<void*>(&::cos), &info) != 0 ? info.dli_fname : "";
}

}  // namespace lumora::ui::test_support
