// wide_text - the engine's wide strings to and from the UTF-8 of its narrow strings and paths.
//
// wchar_t is UTF-32 on Linux and UTF-16 on Windows; both are handled (characters past U+FFFF become a
// surrogate pair on Windows).
//
// Linux paths are bytes, not always valid UTF-8. A byte that is not part of valid UTF-8 becomes the
// code unit 0xDC00 + byte on the way in and that byte again on the way out, so every path survives the
// round trip unchanged. (Windows paths are UTF-16 to begin with; a lone surrogate in one comes out as
// U+FFFD.)
//
// The engine keeps its narrow paths (the module folder, data files, models) in UTF-8 on both platforms;
// path_from_utf8 turns one into a file-system path the platform opens as named.
//
// Threads: pure functions. Fails: never.
#pragma once

#include <filesystem>
#include <string>
#include <type_traits>

namespace lumora {

std::wstring wide_from_utf8(const std::string& text);
std::string utf8_from_wide(const std::wstring& text);

// The path of a UTF-8 name: as it stands where paths are bytes, widened where they are wide.
std::filesystem::path path_from_utf8(const std::string& text);

// A UTF-8 path in the character type `Char` of an API that takes either (char or wchar_t).
template <typename Char>
std::basic_string<Char> native_path_text(const std::string& utf8) {
    if constexpr (std::is_same_v<Char, wchar_t>) {
        return wide_from_utf8(utf8);
    } else {
        return std::basic_string<Char>(utf8.begin(), utf8.end());
    }
}

}  // namespace lumora
