// The Windows location of the preference file (the machine's ProgramData folder), folders outside the
// code page, and the system's messages there.
#include "output_pref.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "output_pref_testing.h"

namespace lumora {
namespace {

using testing::get_environment;
using testing::OutputPrefTest;
using testing::read_text;
using testing::set_environment;

namespace fs = std::filesystem;

fs::path from_utf8(const std::string& text) { return fs::path(std::u8string(text.begin(), text.end())); }

// Sets a variable to a value, to the empty string (which is not the same as unset) or unsets it (null).
void set_variable(const char* name, const char* value) {
    const std::wstring wide_name(name, name + std::strlen(name));
    if (value == nullptr) {
        ::SetEnvironmentVariableW(wide_name.c_str(), nullptr);
    } else {
        ::SetEnvironmentVariableW(wide_name.c_str(), std::wstring(value, value + std::strlen(value)).c_str());
    }
}

// Keeps a variable's value and puts it back.
class SavedVariable {
public:
    explicit SavedVariable(const char* name) : name_(name) {
        const char* value = get_environment(name);
        if (value != nullptr) value_ = value;
    }
    ~SavedVariable() { set_environment(name_, value_ ? value_->c_str() : nullptr); }

private:
    const char* name_;
    std::optional<std::string> value_;
};

TEST_F(OutputPrefTest, FolderIsProgramDataThenAllUsersProfileThenTheSystemDrive) {
    const SavedVariable all_users("ALLUSERSPROFILE");
    const SavedVariable system_drive("SystemDrive");
    struct Case {
        const char* name;
        const char* program_data;  // null = unset
        const char* all_users;
        const char* system_drive;
        const char* dir;
    };
    const Case cases[] = {
        {"ProgramData", "D:\\Data", "E:\\All", "F:", "D:\\Data\\Lumora"},
        {"ProgramData ending in a separator", "D:\\Data\\", "E:\\All", "F:", "D:\\Data\\Lumora"},
        {"empty ProgramData", "", "E:\\All Users", "F:", "E:\\All Users\\Lumora"},
        {"unset ProgramData", nullptr, "E:\\All Users", "F:", "E:\\All Users\\Lumora"},
        {"only SystemDrive", nullptr, "", "F:", "F:\\ProgramData\\Lumora"},
        {"nothing at all", nullptr, nullptr, nullptr, "C:\\ProgramData\\Lumora"},
        {"all empty", "", "", "", "C:\\ProgramData\\Lumora"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set_variable("ProgramData", c.program_data);
        set_variable("ALLUSERSPROFILE", c.all_users);
        set_variable("SystemDrive", c.system_drive);
        EXPECT_EQ(pref_dir(), c.dir);
        EXPECT_EQ(pref_path(), std::string(c.dir) + "\\output.cfg");
    }
}

TEST_F(OutputPrefTest, FolderOutsideTheCodePageIsWrittenAndRead) {
    const std::u8string root_text = root().u8string();
    const std::string folder =
        std::string(root_text.begin(), root_text.end()) + "\\Donn\xC3\xA9" "es \xE6\x97\xA5\xE6\x9C\xAC";
    set_environment("ProgramData", folder.c_str());
    EXPECT_EQ(pref_path(), folder + "\\Lumora\\output.cfg");
    EXPECT_EQ(write_pref(SIZE_1080), "");
    EXPECT_EQ(read_text(from_utf8(folder) / "Lumora" / "output.cfg"), "1080\r\n");
    EXPECT_EQ(read_pref(), SIZE_1080);
}

// The system's own sentences, without their line end (Windows and Wine word them a little differently:
// "Access is denied." and "Access denied.").
TEST_F(OutputPrefTest, ReportsTheSystemsMessage) {
    std::ofstream(root() / "Lumora") << "a file where the folder belongs";
    std::string message = write_pref(SIZE_1080);
    EXPECT_NE(message.find("already exists."), std::string::npos) << message;
    EXPECT_EQ(message.find_first_of("\r\n"), std::string::npos) << message;

    fs::remove(root() / "Lumora");
    fs::create_directories(file());
    message = write_pref(SIZE_1080);
    EXPECT_TRUE(message.starts_with("Access") && message.ends_with("denied.")) << "output.cfg is a folder: " << message;
}

}  // namespace
}  // namespace lumora
