/*
 * Checks the size preference with real files in the fixture's folder. Two tests call
 * read_size_preference in this process and look at its answer. The third runs a separate probe
 * process per read, because the trace file is chosen once per process, and then compares the trace
 * text those runs have built up together.
 */
#include "size_preference.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "child_process_testing.h"
#include "platform_testing.h"
#include "size_preference_testing.h"

namespace lumora {
namespace {

using testing::FOLDER_OPEN_ERROR;
using testing::PREFERENCE_FOLDER_VARIABLE;
using testing::read_text;
using testing::run_probe;
using testing::SizePreferenceTest;
using testing::TEXT_LINE_END;

namespace fs = std::filesystem;

TEST_F(SizePreferenceTest, OnlyTheFirstTokenOfTheFirstFifteenBytesCounts) {
    struct Case {
        const char* name;
        std::string content;
        bool first_1080;
    };
    // Eleven spaces and four digits make exactly 15 bytes; after sixteen spaces the read ends
    // before the first digit and the token is empty. The NUL case passes its length, 5, because a
    // string built from the bare literal would end at the NUL. NUL is no separator, so that token
    // is five bytes long and fails.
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
        // Opening the file for output truncates it, so no case sees the bytes of the one before.
        write(c.content);
        EXPECT_EQ(read_size_preference(), c.first_1080);
    }
}

TEST_F(SizePreferenceTest, MissingFileOrAFolderMeans720) {
    EXPECT_FALSE(read_size_preference()) << "no file";
    fs::create_directory(file());
    EXPECT_FALSE(read_size_preference()) << "a folder named output.cfg";
}

TEST_F(SizePreferenceTest, TraceLinesTellTheOpenFailureAndTheChoice) {
    const fs::path trace_file = root() / "trace.txt";
    // The probe runs its commands in order, so both variables must be set before pref reads and
    // traces.
    const std::vector<std::string> probe{"setenv:LUMO_TRACE=" + trace_file.string(),
                                         std::string("setenv:") + PREFERENCE_FOLDER_VARIABLE + "=" + root().string(),
                                         "pref"};
    // Bit 1 of the probe's exit code is the choice; bit 0 reports tracing and is masked out.
    constexpr int FIRST_1080 = 2;
    EXPECT_EQ(run_probe(probe) & FIRST_1080, 0) << "no file";
    write("");
    EXPECT_EQ(run_probe(probe) & FIRST_1080, 0) << "empty: no line";
    write("1080\r\n");
    EXPECT_EQ(run_probe(probe) & FIRST_1080, FIRST_1080);
    write("720\r\n");
    EXPECT_EQ(run_probe(probe) & FIRST_1080, 0);
    // The file has to go first: a folder cannot be created under a name that a file holds.
    fs::remove(file());
    fs::create_directory(file());
    EXPECT_EQ(run_probe(probe) & FIRST_1080, 0);

    // Without the "[pid] " prefixes; the file is in text mode, so lines end as the platform's do.
    const std::string text = read_text(trace_file);
    const std::string line_end = TEXT_LINE_END;
    std::string lines;
    for (size_t start = 0; start < text.size();) {
        const size_t end = text.find(line_end, start);
        ASSERT_NE(end, std::string::npos) << "an unfinished line: " << text.substr(start);
        const std::string line = text.substr(start, end - start);
        // For "[123] PREF 1080p first" the find gives 4, and 4 + 2 is where the message starts.
        lines += line.substr(line.find("] ") + 2) + "\n";
        start = end + line_end.size();
    }
    // Five runs leave four lines, since the empty file adds none.
    EXPECT_EQ(lines,
              "PREF none (2), 720p first\n"
              "PREF 1080p first\n"
              "PREF 720p first\n"
              "PREF none (" + std::to_string(FOLDER_OPEN_ERROR) + "), 720p first\n");
}

}  // namespace
}  // namespace lumora
