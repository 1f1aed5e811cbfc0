// utf16 - UTF-8 text to and from the UTF-16 of the Windows API, for the frame channel's Windows code and
// the media source's (both link the frame channel). Windows only.
//
// Threads: pure functions. Fails: never (text that is not valid UTF-8 or UTF-16 converts with U+FFFD).
#pragma once

#include <windows.h>

#include <string>

namespace lumora {

inline std::wstring utf16_from_utf8(const std::string& text) {
    if (text.empty()) return {};
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

inline std::string utf8_from_utf16(const std::wstring& wide) {
    if (wide.empty()) return {};
    const int length =
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), length, nullptr,
                          nullptr);
    return text;
}

}  // namespace lumora
