// size_preference - the media source's reading of the output size preference file, which the control
// application writes: "1080" puts 1920 x 1080 first among the offered formats (and makes it the default
// start size), anything else 1280 x 720.
//
// Linux location: $XDG_CONFIG_HOME/Lumora/output.cfg (an absolute XDG_CONFIG_HOME only; otherwise
// $HOME/.config/Lumora/output.cfg). The file is opened only if it is a regular file, without following a
// symbolic link at the file itself.
// Windows location: %ProgramData%\Lumora\output.cfg (the variable when it is set and shorter than 260
// characters, else the ProgramData folder on the Windows drive), at most 259 characters in all; opened
// shared, without following a reparse point at the file itself.
// At most the file's first 15 bytes count: leading spaces, tabs, CR and LF are skipped and the token up to
// the next such byte must be exactly "1080".
//
// Threads: any; read once per source object. Owns: nothing.
// Fails: every problem means 720p first (false). Trace lines: "PREF none (<code>), 720p first" when the
// file cannot be opened, with the system's code: on Linux errno (2 when it is missing; a folder gives
// 21, EISDIR, and any other kind of file that is not a regular one 19, ENODEV), on Windows the last
// error (2 when it is missing, 5 for a folder); and "PREF 1080p first" or "PREF 720p first" after a read
// that produced bytes.
#pragma once

#include <cstddef>
#include <string>

namespace lumora {

inline constexpr size_t SIZE_PREFERENCE_READ_LIMIT = 15;

// True when 1920 x 1080 is to be offered first.
bool read_size_preference();

// The rule on the bytes read: the first token is exactly "1080".
bool size_preference_token_is_1080(const char* bytes, size_t count);

// Where the file is, in UTF-8; "" when the environment gives no folder (or, on Windows, no path short
// enough).
std::string size_preference_path();

}  // namespace lumora
