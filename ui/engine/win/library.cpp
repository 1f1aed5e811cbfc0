/*
 * Wraps the Windows loader for the engine binding: it extends the search path, loads the library,
 * looks up exports and finds the program's own folder. add_library_folder has to come before the
 * load of anything that is to be found in that folder. Failures of loading and lookup become
 * LoaderError, with the file or export in front of the system's text.
 */
#include "engine/library.h"

#include <windows.h>

#include <filesystem>
#include <string>

#include "engine/engine.h"

namespace lumora::ui {

namespace {

// Windows allocates the text, so it is released with LocalFree after copying. Its closing line
// break is cut off so that the message fits into a sentence; a code without a text, say 126, would
// give "error 126".
std::string system_message(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                            FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message = length > 0 ? std::filesystem::path(std::wstring(text, length)).string()
                                     : "error " + std::to_string(code);
    if (text != nullptr) LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
    return message;
}

}  // namespace

std::string engine_file_name() { return "lumora-engine.dll"; }

void add_library_folder(const std::string& library_path) {
    // Kept for the life of the process: ONNX Runtime and DirectML load from beside the engine.
    const std::filesystem::path folder = std::filesystem::absolute(library_path).parent_path();
    // This changes the search for the whole process: the current folder and PATH no longer count,
    // while folders given to AddDllDirectory do.
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    AddDllDirectory(folder.wstring().c_str());
}

void* load_library(const std::string& path) {
    // LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR takes only a full path. Windows' texts do not name the file, so
    // the error does.
    const std::filesystem::path full = std::filesystem::absolute(path);
    HMODULE library = LoadLibraryExW(full.wstring().c_str(), nullptr,
                                     LOAD_LIBRARY_SEARCH_DEFAULT_DIRS | LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR);
    if (library == nullptr) throw LoaderError(full.string() + ": " + system_message(GetLastError()));
    return library;
}

void* find_symbol(void* library, const char* name) {
    FARPROC symbol = GetProcAddress(static_cast<HMODULE>(library), name);
    if (symbol == nullptr) throw LoaderError(std::string(name) + ": " + system_message(GetLastError()));
    return reinterpret_cast<void*>(symbol);
}

std::string program_dir() {
    wchar_t buffer[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameW(nullptr, buffer, static_cast<DWORD>(std::size(buffer)));
    std::string dir = std::filesystem::path(std::wstring(buffer, length)).parent_path().string();
    // Callers append a file name directly. "C:\app" gains its separator here, whereas a root such
    // as "C:\" already ends with one.
    if (dir.empty() || (dir.back() != '\\' && dir.back() != '/')) dir += '\\';
    return dir;
}

}  // namespace lumora::ui
