// asset_path - finds the engine's data files (the shader source and the two models) by bare name.
//
// Threads: any; a pure function of the file system.
// Fails: never. A file found nowhere yields the library's folder followed by the name, and the caller
// reports the missing file when it opens it.
#pragma once

#include <string>

namespace lumora {

// The folder of the engine library itself, with its trailing separator; "" when the library's file name
// holds no separator.
std::string module_dir();

// The first of these that exists as a file (a folder of that name is skipped):
//   1. module_dir() + name
//   2. module_dir() + "assets/" + name
//   3. <source root> + "/src/engine/" + name
//   4. <source root> + "/assets/models/" + name
// otherwise module_dir() + name. The source root is the checkout that built the library.
std::string asset_path(const std::string& name);

// asset_path with its two folders given, for tests. `library_dir` ends with its separator.
std::string asset_path_in(const std::string& name, const std::string& library_dir,
                          const std::string& source_root);

// The folder part of a module's file name, up to and including the last '/' or '\\'; "" without one.
std::string dir_of(const std::string& file_name);

}  // namespace lumora
