// test_platform - what the control application's tests need from the platform, so that the same tests
// run on Linux and, under Wine, on Windows.
#pragma once

#include <string>

#include "engine/library.h"
#include "testing/fake_engine_library.h"

namespace lumora::ui::test_support {

// The stand-in engine's control block, loaded through the binding's own loader (a library is loaded
// once per process, so every test sees the same block).
inline FakeEngineControl* fake_engine_control_block(const std::string& library_path) {
    void* library = load_library(library_path);
    return reinterpret_cast<FakeEngineControl* (*)()>(find_symbol(library, "fake_engine_control"))();
}

// A real library of the system that exports none of the engine's functions.
std::string library_without_lumo_exports();

}  // namespace lumora::ui::test_support
