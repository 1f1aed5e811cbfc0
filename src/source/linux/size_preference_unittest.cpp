// The Linux location of the preference file and the kinds of file only Linux tests make.
#include "size_preference.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "size_preference_testing.h"

namespace lumora {
namespace {

using testing::SizePreferenceTest;

namespace fs = std::filesystem;

TEST_F(SizePreferenceTest, SymbolicLinkAndFifoAreNotRead) {
    std::ofstream(root() / "elsewhere.cfg") << "1080\r\n";
    // The link's target asks for 1080p, so following it would return true; false can only come
    // from refusing the link.
    fs::create_symlink(root() / "elsewhere.cfg", file());
    EXPECT_FALSE(read_size_preference()) << "a symbolic link is not followed";
    fs::remove(file());

    // The link had to be removed first, because mkfifo fails on an existing name. Nobody writes to
    // this FIFO, so a plain blocking open would hang the test here.
    ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
    EXPECT_FALSE(read_size_preference()) << "a FIFO neither blocks nor counts";
}

TEST_F(SizePreferenceTest, LocationFollowsXdgConfigHomeThenHome) {
    EXPECT_EQ(size_preference_path(), file().string());
    ::setenv("XDG_CONFIG_HOME", "relative/path", 1);  // not absolute: ignored
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] != '\0') {
        EXPECT_EQ(size_preference_path(), std::string(home) + "/.config/Lumora/output.cfg");
    }
    ::unsetenv("XDG_CONFIG_HOME");
    // HOME is copied before setenv replaces it, since the pointer from getenv need not survive the
    // change.
    const std::string saved_home = home != nullptr ? home : "";
    const bool had_home = home != nullptr;
    ::setenv("HOME", root().c_str(), 1);
    EXPECT_EQ(size_preference_path(), (root() / ".config/Lumora/output.cfg").string());
    ::unsetenv("HOME");
    EXPECT_EQ(size_preference_path(), "");
    // Without either variable the path is empty, and the reader answers false before it opens
    // anything.
    EXPECT_FALSE(read_size_preference());
    if (had_home) ::setenv("HOME", saved_home.c_str(), 1);
}

}  // namespace
}  // namespace lumora
