// library - the platform's run-time loader, as the engine binding needs it.
//
// Threads: GUI thread. Owns: nothing; a loaded library is never unloaded.
// Fails: LoaderError (engine.h) with the loader's own text.
#pragma once

#include <string>

namespace lumora::ui {

// The engine library's file name on this platform ("liblumora-engine.so", "lumora-engine.dll").
std::string engine_file_name();

// Adds the library's folder to the places the loader searches for the libraries the engine needs
// beside it (ONNX Runtime). The engine on Linux carries that folder in its own run path, so there it
// does nothing.
void add_library_folder(const std::string& library_path);

// Loads the library with all symbols resolved now. Throws LoaderError.
void* load_library(const std::string& path);

// The address of an export. Throws LoaderError naming the missing symbol.
void* find_symbol(void* library, const char* name);

// The folder of the running program, with its trailing separator.
std::string program_dir();

}  // namespace lumora::ui
