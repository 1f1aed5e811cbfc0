// What the media source's tests expect of the platform they run on, one file per platform
// (linux/platform_testing.cpp, win/platform_testing.cpp).
#pragma once

namespace lumora::testing {

// The environment variable naming the folder that holds Lumora/output.cfg: XDG_CONFIG_HOME on Linux,
// ProgramData on Windows.
extern const char* const PREFERENCE_FOLDER_VARIABLE;

// The code traced when a folder named output.cfg is opened: EISDIR (21) on Linux, ERROR_ACCESS_DENIED
// (5) on Windows, where CreateFileW cannot open a folder as a file.
extern const unsigned long FOLDER_OPEN_ERROR;

}  // namespace lumora::testing
