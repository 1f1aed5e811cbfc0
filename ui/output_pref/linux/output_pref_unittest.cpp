// The Linux location of the preference file and the system's messages there.
#include "output_pref.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "output_pref_testing.h"

namespace lumora {
namespace {

using testing::OutputPrefTest;

TEST_F(OutputPrefTest, ReportsTheSystemsMessageWhenTheFolderCannotBeMade) {
    // A plain file named "Lumora" stands where the folder should go, so create_directories fails
    // before the preference file is opened.
    std::ofstream(root() / "Lumora") << "a file where the folder belongs";
    EXPECT_EQ(write_pref(SIZE_1080), "Not a directory");
}

// Takes the fallbacks away one at a time: an empty XDG_CONFIG_HOME, a relative one, then no HOME
// at all.
TEST_F(OutputPrefTest, LocationFallsBackToHomeConfig) {
    ::setenv("XDG_CONFIG_HOME", "", 1);
    const char* home = std::getenv("HOME");
    const bool had_home = home != nullptr;
    // Copied, because the pointer from getenv may not survive the setenv below.
    const std::string saved_home = had_home ? home : "";
    ::setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(pref_path(), "/home/someone/.config/Lumora/output.cfg");
    ::setenv("XDG_CONFIG_HOME", "relative/config", 1);
    EXPECT_EQ(pref_path(), "/home/someone/.config/Lumora/output.cfg") << "a relative folder is ignored";
    ::unsetenv("HOME");
    EXPECT_EQ(pref_path(), "");
    // Without a folder, reading still gives the default while writing reports the error.
    EXPECT_EQ(read_pref(), SIZE_720);
    EXPECT_EQ(write_pref(SIZE_720), "No such file or directory");
    if (had_home) ::setenv("HOME", saved_home.c_str(), 1);
}

}  // namespace
}  // namespace lumora
