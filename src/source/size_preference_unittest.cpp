#include "size_preference.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "child_process_testing.h"

namespace lumora {
namespace {

using testing::read_text;
using testing::run_probe;
using testing::TempFolder;

namespace fs = std::filesystem;

class SizePreferenceTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* old = std::getenv("XDG_CONFIG_HOME");
        if (old != nullptr) saved_ = old;
        had_ = old != nullptr;
        ::setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
        fs::create_directories(folder());
    }
    void TearDown() override {
        if (had_) {
            ::setenv("XDG_CONFIG_HOME", saved_.c_str(), 1);
        } else {
            ::unsetenv("XDG_CONFIG_HOME");
        }
    }
    fs::path folder() const { return config_.path() / "Lumora"; }
    fs::path file() const { return folder() / "output.cfg"; }
    void write(const std::string& content) { std::ofstream(file(), std::ios::binary) << content; }

    TempFolder config_;
    std::string saved_;
    bool had_ = false;
};

TEST_F(SizePreferenceTest, OnlyTheFirstTokenOfTheFirstFifteenBytesCounts) {
    struct Case {
        const char* name;
        std::string content;
        bool first_1080;
    };
    const Case cases[] = {
        {"CR LF as the control application writes it", "1080\r\n", true},
        {"LF", "1080\n", true},
        {"surrounding spaces", "  1080  ", true},
        {"tab and blank lines first", "\t\r\n\r\n1080", true},
        {"720", "720\r\n", false},
        {"1080p", "1080p\r\n", false},
        {"1080, a space and x: the first token is 1080", "1080 x", true},
        {"eleven spaces then 1080 fits into 15 bytes", std::string(11, ' ') + "1080", true},
        {"sixteen spaces then 1080: only spaces are read", std::string(16, ' ') + "1080", false},
        {"empty file", "", false},
        {"lower-case or other text", "full hd", false},
        {"a NUL inside the token", std::string("10\0" "80", 5), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write(c.content);
        EXPECT_EQ(read_size_preference(), c.first_1080);
    }
}

TEST_F(SizePreferenceTest, AnythingButARegularFileMeans720) {
    EXPECT_FALSE(read_size_preference()) << "no file";
    fs::create_directory(file());
    EXPECT_FALSE(read_size_preference()) << "a folder named output.cfg";
    fs::remove(file());

    std::ofstream(config_.path() / "elsewhere.cfg") << "1080\r\n";
    fs::create_symlink(config_.path() / "elsewhere.cfg", file());
    EXPECT_FALSE(read_size_preference()) << "a symbolic link is not followed";
    fs::remove(file());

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
    const std::string saved_home = home != nullptr ? home : "";
    ::setenv("HOME", config_.path().c_str(), 1);
    EXPECT_EQ(size_preference_path(), (config_.path() / ".config/Lumora/output.cfg").string());
    ::unsetenv("HOME");
    EXPECT_EQ(size_preference_path(), "");
    EXPECT_FALSE(read_size_preference());
    if (home != nullptr) ::setenv("HOME", saved_home.c_str(), 1);
}

TEST_F(SizePreferenceTest, TraceLinesTellTheOpenFailureAndTheChoice) {
    const fs::path trace_file = config_.path() / "trace.txt";
    const std::vector<std::string> probe{"setenv:LUMO_TRACE=" + trace_file.string(),
                                         "setenv:XDG_CONFIG_HOME=" + config_.path().string(), "pref"};
    constexpr int FIRST_1080 = 2;
    EXPECT_EQ(run_probe(probe) & FIRST_1080, 0) << "no file";
    write("");
    EXPECT_EQ(run_probe(probe) & FIRST_1080, 0) << "empty: no line";
    write("1080\r\n");
    EXPECT_EQ(run_probe(probe) & FIRST_1080, FIRST_1080);
    write("720\r\n");
    EXPECT_EQ(run_probe(probe) & FIRST_1080, 0);
    fs::remove(file());
    fs::create_directory(file());
    EXPECT_EQ(run_probe(probe) & FIRST_1080, 0);

    // Without the "[pid] " prefixes.
    const std::string text = read_text(trace_file);
    std::string lines;
    for (size_t start = 0; start < text.size();) {
        const size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end - start);
        lines += line.substr(line.find("] ") + 2) + "\n";
        start = end + 1;
    }
    EXPECT_EQ(lines,
              "PREF none (2), 720p first\n"
              "PREF 1080p first\n"
              "PREF 720p first\n"
              "PREF none (21), 720p first\n");
}

}  // namespace
}  // namespace lumora
