// The preference file on Windows: in the machine's ProgramData folder, which the camera service reads
// too, written through the wide file functions.
#include <windows.h>

#include <filesystem>

#include "output_pref.h"
#include "output_pref_system.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;

// The variable's value; "" when it is unset or empty.
std::wstring variable(const wchar_t* name) {
    std::wstring value(64, L'\0');
    for (;;) {
        const DWORD length = ::GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
        if (length < value.size()) {
            value.resize(length);
            return value;
        }
        value.resize(length);  // the size needed, the terminating NUL included
    }
}

std::string utf8(const std::wstring& wide) { return output_pref_detail::utf8_from_path(fs::path(wide)); }

// The system's description of the error, without its line end; else the error's number.
std::string system_message(DWORD error) {
    wchar_t* text = nullptr;
    const DWORD length =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message = length > 0 && text != nullptr ? std::wstring(text, length) : std::wstring();
    if (text != nullptr) ::LocalFree(text);
    while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' ')) {
        message.pop_back();
    }
    if (message.empty()) return "Windows error " + std::to_string(error);
    return utf8(message);
}

bool is_folder(const fs::path& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Creates the folder and its missing parents; 0 or the error of the first step that failed.
DWORD create_folders(const fs::path& folder) {
    fs::path partial = folder.root_path();
    for (const fs::path& part : folder.relative_path()) {
        if (part.empty()) continue;
        partial /= part;
        if (is_folder(partial)) continue;
        if (!::CreateDirectoryW(partial.c_str(), nullptr)) return ::GetLastError();
    }
    return 0;
}

}  // namespace

std::string pref_dir() {
    std::wstring base = variable(L"ProgramData");
    if (base.empty()) base = variable(L"ALLUSERSPROFILE");
    if (base.empty()) {
        std::wstring drive = variable(L"SystemDrive");
        if (drive.empty()) drive = L"C:";
        base = drive + L"\\ProgramData";
    }
    return utf8((fs::path(base) / L"Lumora").wstring());
}

namespace output_pref_detail {

std::string write_pref_file(const std::string& content) {
    const fs::path folder = path_from_utf8(pref_dir());
    if (const DWORD error = create_folders(folder); error != 0) return system_message(error);
    HANDLE file = ::CreateFileW((folder / L"output.cfg").c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return system_message(::GetLastError());
    DWORD written = 0;
    const BOOL wrote = ::WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
    const DWORD write_error = ::GetLastError();
    const BOOL closed = ::CloseHandle(file);
    if (!wrote) return system_message(write_error);
    if (written != content.size()) return system_message(ERROR_WRITE_FAULT);
    if (!closed) return system_message(::GetLastError());
    return {};
}

}  // namespace output_pref_detail
}  // namespace lumora
