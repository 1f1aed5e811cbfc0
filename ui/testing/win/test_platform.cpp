/*
 * Builds the path of a system DLL from the system directory, without loading it.
 */
#include "testing/test_platform.h"

#include <windows.h>

#include <filesystem>

namespace lumora::ui::test_support {

std::string library_without_lumo_exports() {
    wchar_t folder[MAX_PATH];
    // On success the length leaves out the terminating NUL.
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    return (std::filesystem::path(std::wstring(folder, length)) / L"version.dll").string();
}

}  // namespace lumora::ui::test_support
