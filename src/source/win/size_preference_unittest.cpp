// The Windows location of the preference file: %ProgramData%\Lumora\output.cfg, else the ProgramData
// folder on the Windows drive, within MAX_PATH characters; wide paths throughout.
#include "size_preference.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "size_preference_testing.h"

namespace lumora {
namespace {

using testing::set_environment;
using testing::SizePreferenceTest;

namespace fs = std::filesystem;

// path::string() would convert to the code page on Windows and could lose or reject characters;
// u8string() keeps them all, and its char8_t units are copied byte for byte.
std::string utf8(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// The char8_t string makes the path constructor decode UTF-8; a plain std::string would be read in
// the code page.
fs::path from_utf8(const std::string& text) { return fs::path(std::u8string(text.begin(), text.end())); }

// The drive Windows lives on, as the reader takes it: "C:\ProgramData\Lumora\output.cfg".
std::string windows_drive_path() {
    wchar_t windows[MAX_PATH];
    const UINT length = ::GetSystemWindowsDirectoryW(windows, MAX_PATH);
    // The call returns 0 on failure. The empty result then stops the test at its first assertion,
    // before it could pass for an expected path.
    if (length < 3) return {};
    return utf8(fs::path(std::wstring(windows, 3) + L"ProgramData\\Lumora\\output.cfg"));
}

TEST_F(SizePreferenceTest, LocationIsProgramDataElseTheWindowsDrive) {
    ASSERT_FALSE(windows_drive_path().empty());
    EXPECT_EQ(size_preference_path(), root().string() + "\\Lumora\\output.cfg");

    const std::string prefix = "C:\\";
    // Fill is 241 - 3 = 238 letters; one more "p" gives 260 characters, which leaves no room in
    // MAX_PATH for the terminator.
    const std::string fits = prefix + std::string(241 - prefix.size(), 'p');  // 241 + 18 = 259 characters
    struct Case {
        const char* name;
        std::string program_data;  // "" = unset
        std::string path;
    };
    const Case cases[] = {
        {"unset", "", windows_drive_path()},
        {"260 characters do not fit the variable's buffer", std::string(260, 'p'), windows_drive_path()},
        {"259 characters fit, but the whole path would not", std::string(259, 'p'), ""},
        {"a path of 259 characters in all", fits, fits + "\\Lumora\\output.cfg"},
        {"a path of 260 characters in all", fits + "p", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set_environment("ProgramData", c.program_data.empty() ? nullptr : c.program_data.c_str());
        EXPECT_EQ(size_preference_path(), c.path);
        // The fallback cases are not read, since what lies on the Windows drive is outside the
        // test's control.
        if (c.path.empty()) {
            EXPECT_FALSE(read_size_preference());
        }
    }
    // Set directly, because the loop above turns "" into nullptr and so never leaves the variable
    // present but empty.
    ASSERT_TRUE(::SetEnvironmentVariableW(L"ProgramData", L""));
    EXPECT_EQ(size_preference_path(), windows_drive_path()) << "an empty variable counts as unset";
}

TEST_F(SizePreferenceTest, FolderWithCharactersOutsideTheCodePageIsRead) {
    // The literal is split after \xA9 because the "e" that follows would be taken as another hex
    // digit.
    const std::string folder = utf8(root()) + "\\Donn\xC3\xA9" "es \xE6\x97\xA5\xE6\x9C\xAC";  // Données 日本
    fs::create_directories(from_utf8(folder) / "Lumora");
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // read; binary mode keeps "\r\n" from becoming "\r\r\n".
    std::ofstream(from_utf8(folder) / "Lumora" / "output.cfg", std::ios::binary) << "1080\r\n";
    set_environment("ProgramData", folder.c_str());
    EXPECT_EQ(size_preference_path(), folder + "\\Lumora\\output.cfg");
    EXPECT_TRUE(read_size_preference());
}

}  // namespace
}  // namespace lumora
