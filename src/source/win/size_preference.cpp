// Reading the output size preference on Windows: ProgramData\Lumora\output.cfg, shared by the camera
// service and the user.
#include "size_preference.h"

#include <windows.h>

#include "trace.h"
#include "win/utf16.h"

namespace lumora {
namespace {

constexpr DWORD PATH_LIMIT = MAX_PATH;  // characters, the terminating NUL included

// The file's path, or "" when it cannot be made within MAX_PATH characters.
std::wstring preference_path() {
    wchar_t folder[PATH_LIMIT];
    const DWORD length = ::GetEnvironmentVariableW(L"ProgramData", folder, PATH_LIMIT);
    std::wstring path;
    if (length > 0 && length < PATH_LIMIT) {
        path.assign(folder, length);
    } else {
        // No usable variable: the ProgramData folder on the drive Windows lives on.
        wchar_t windows[PATH_LIMIT];
        const UINT windows_length = ::GetSystemWindowsDirectoryW(windows, PATH_LIMIT);
        if (windows_length < 3 || windows_length >= PATH_LIMIT) return {};
        path.assign(windows, 3);
        path += L"ProgramData";
    }
    path += L"\\Lumora\\output.cfg";
    if (path.size() >= PATH_LIMIT) return {};
    return path;
}

}  // namespace

std::string size_preference_path() { return utf8_from_utf16(preference_path()); }

bool read_size_preference() {
    const std::wstring path = preference_path();
    if (path.empty()) return false;

    // A symbolic link or junction named output.cfg is opened as itself, never followed; a folder cannot
    // be opened as a file at all.
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        trace("PREF none (%lu), 720p first", static_cast<unsigned long>(::GetLastError()));
        return false;
    }
    char bytes[SIZE_PREFERENCE_READ_LIMIT];
    DWORD count = 0;
    const BOOL read = ::ReadFile(file, bytes, sizeof bytes, &count, nullptr);
    ::CloseHandle(file);
    if (!read || count == 0) return false;

    const bool first_1080 = size_preference_token_is_1080(bytes, count);
    trace("PREF %s first", first_1080 ? "1080p" : "720p");
    return first_1080;
}

}  // namespace lumora
