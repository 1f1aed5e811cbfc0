// output_pref - the control application's side of the output size preference file: which size the
// Lumora camera offers first, "1080" (1920 x 1080) or "720" (1280 x 720, the default).
//
// The file is "output.cfg" in a folder "Lumora" that the camera can read too:
// - Linux: the user's configuration folder, $XDG_CONFIG_HOME/Lumora (an absolute XDG_CONFIG_HOME only),
//   else $HOME/.config/Lumora.
// - Windows: the machine's ProgramData folder, %ProgramData%\Lumora; else %ALLUSERSPROFILE%\Lumora; else
//   %SystemDrive%\ProgramData\Lumora (SystemDrive "C:" when unset). Unset and empty variables are the same.
// It holds the token followed by CR LF. Paths are UTF-8 strings (wide on the Windows side). The camera
// reads the file when it is created, so a change counts from the next time a video application opens the
// camera.
//
// Threads: any (no shared state). Owns: nothing. No Qt, so that it can be tested and reused alone.
// Fails: read_pref never fails (every problem reads as "720"); write_pref returns the system's message.
#pragma once

#include <string>

namespace lumora {

inline constexpr const char* SIZE_720 = "720";
inline constexpr const char* SIZE_1080 = "1080";

// The folder of the file; on Linux "" when neither XDG_CONFIG_HOME nor HOME names one.
std::string pref_dir();
// pref_dir() + the separator + "output.cfg" ("" when pref_dir() is "").
std::string pref_path();

// "1080" when the whole file, without bytes that are not ASCII and without surrounding white space, is
// exactly "1080"; otherwise (missing, unreadable, a folder, any other content) "720".
std::string read_pref();

// Stores SIZE_720 or SIZE_1080, creating the folder and its parents as needed; "" on success, else the
// system's description of the error (strerror's text on Linux, FormatMessage's on Windows). Any other
// size is a programming error: std::invalid_argument ("not an output size: \"<size>\"") and nothing is
// written.
std::string write_pref(const std::string& size);

}  // namespace lumora
