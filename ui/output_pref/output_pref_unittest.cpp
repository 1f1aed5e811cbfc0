#include "output_pref.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace lumora {
namespace {

namespace fs = std::filesystem;

std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class OutputPrefTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "lumora-pref-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        const char* old = std::getenv("XDG_CONFIG_HOME");
        had_ = old != nullptr;
        if (had_) saved_ = old;
        ::setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
    }
    void TearDown() override {
        if (had_) {
            ::setenv("XDG_CONFIG_HOME", saved_.c_str(), 1);
        } else {
            ::unsetenv("XDG_CONFIG_HOME");
        }
        fs::permissions(root_, fs::perms::owner_all);
        fs::remove_all(root_);
    }
    fs::path file() const { return root_ / "Lumora" / "output.cfg"; }
    void write(const std::string& content) {
        fs::create_directories(root_ / "Lumora");
        std::ofstream(file(), std::ios::binary) << content;
    }

    fs::path root_;
    std::string saved_;
    bool had_ = false;
};

TEST_F(OutputPrefTest, ReadsTheWholeStrippedTextAsTheSize) {
    struct Case {
        const char* name;
        std::string content;
        const char* size;
    };
    const Case cases[] = {
        {"CR LF", "1080\r\n", SIZE_1080},
        {"LF", "1080\n", SIZE_1080},
        {"surrounding spaces", "  1080  ", SIZE_1080},
        {"sixteen spaces then 1080", std::string(16, ' ') + "1080", SIZE_1080},
        {"bytes that are not ASCII are dropped", "\xEF\xBB\xBF" "1080\r\n", SIZE_1080},
        {"720", "720\r\n", SIZE_720},
        {"1080p", "1080p", SIZE_720},
        {"1080 x: the whole text counts", "1080 x", SIZE_720},
        {"empty file", "", SIZE_720},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write(c.content);
        EXPECT_EQ(read_pref(), c.size);
    }
}

TEST_F(OutputPrefTest, NoFileOrAFolderReadsAs720) {
    EXPECT_EQ(read_pref(), SIZE_720);
    fs::create_directories(file());
    EXPECT_EQ(read_pref(), SIZE_720);
}

TEST_F(OutputPrefTest, WritesTheTokenWithCrLfCreatingTheFolder) {
    EXPECT_EQ(pref_dir(), (root_ / "Lumora").string());
    EXPECT_EQ(pref_path(), file().string());
    EXPECT_EQ(write_pref(SIZE_1080), "");
    EXPECT_EQ(read_bytes(file()), "1080\r\n");
    EXPECT_EQ(read_pref(), SIZE_1080);
    EXPECT_EQ(write_pref(SIZE_720), "");
    EXPECT_EQ(read_bytes(file()), "720\r\n") << "written from scratch";
}

TEST_F(OutputPrefTest, RejectsOtherSizesAndWritesNothing) {
    try {
        write_pref("480");
        FAIL() << "no exception";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "not an output size: \"480\"");
    }
    EXPECT_THROW(write_pref("1080p"), std::invalid_argument);
    EXPECT_FALSE(fs::exists(root_ / "Lumora"));
}

TEST_F(OutputPrefTest, ReportsTheSystemsMessageWhenTheFolderCannotBeMade) {
    std::ofstream(root_ / "Lumora") << "a file where the folder belongs";
    const std::string message = write_pref(SIZE_1080);
    EXPECT_FALSE(message.empty());
    EXPECT_NE(message.find("ot a directory"), std::string::npos) << message;
}

TEST_F(OutputPrefTest, LocationFallsBackToHomeConfig) {
    ::setenv("XDG_CONFIG_HOME", "", 1);
    const char* home = std::getenv("HOME");
    const std::string saved_home = home != nullptr ? home : "";
    ::setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(pref_path(), "/home/someone/.config/Lumora/output.cfg");
    ::unsetenv("HOME");
    EXPECT_EQ(pref_path(), "");
    EXPECT_EQ(read_pref(), SIZE_720);
    EXPECT_FALSE(write_pref(SIZE_720).empty());
    if (home != nullptr) ::setenv("HOME", saved_home.c_str(), 1);
}

}  // namespace
}  // namespace lumora
