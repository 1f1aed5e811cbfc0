// module_file - the file name of the module (shared library or program) holding the engine's code, in
// UTF-8 on both platforms.
//
// Threads: any. Fails: returns "" when the platform cannot tell.
#pragma once

#include <string>

namespace lumora {

// '/' on Linux, '\\' on Windows: the separator appended to folders when building data file paths.
extern const char* const PATH_SEPARATOR;

std::string module_file_name();

}  // namespace lumora
