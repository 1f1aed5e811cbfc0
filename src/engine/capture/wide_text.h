// wide_text - the engine's wide strings (UTF-32 wchar_t on Linux) to and from the UTF-8 of paths.
//
// Linux paths are bytes, not always valid UTF-8. A byte that is not part of valid UTF-8 becomes the
// code unit 0xDC00 + byte on the way in and that byte again on the way out, so every path survives the
// round trip unchanged.
//
// Threads: pure functions. Fails: never.
#pragma once

#include <string>

namespace lumora {

std::wstring wide_from_utf8(const std::string& text);
std::string utf8_from_wide(const std::wstring& text);

}  // namespace lumora
