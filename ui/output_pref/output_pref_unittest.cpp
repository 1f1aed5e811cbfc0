/*
 * Runs the preference file through its full cycle in the fixture's private folder: raw contents
 * are read back as a size, sizes are written and compared byte for byte, and refused sizes must
 * leave no trace. Nothing here depends on one platform's error texts.
 */
#include "output_pref.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "output_pref_testing.h"

namespace lumora {
namespace {

using testing::OutputPrefTest;
using testing::read_text;

namespace fs = std::filesystem;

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
        // Each row replaces the file's whole content, so no row depends on the one before it.
        write(c.content);
        EXPECT_EQ(read_pref(), c.size);
    }
}

TEST_F(OutputPrefTest, NoFileOrAFolderReadsAs720) {
    EXPECT_EQ(read_pref(), SIZE_720);
    // Makes a folder named output.cfg, which exists but is not a regular file.
    fs::create_directories(file());
    EXPECT_EQ(read_pref(), SIZE_720);
}

TEST_F(OutputPrefTest, WritesTheTokenWithCrLfCreatingTheFolder) {
    EXPECT_EQ(pref_dir(), (root() / "Lumora").string());
    EXPECT_EQ(pref_path(), file().string());
    EXPECT_EQ(write_pref(SIZE_1080), "");
    EXPECT_EQ(read_text(file()), "1080\r\n");
    EXPECT_EQ(read_pref(), SIZE_1080);
    EXPECT_EQ(write_pref(SIZE_720), "");
    // "720" is one byte shorter than "1080", so a file that was not truncated would keep a stray
    // byte at its end.
    EXPECT_EQ(read_text(file()), "720\r\n") << "written from scratch";
}

TEST_F(OutputPrefTest, RejectsOtherSizesAndWritesNothing) {
    try {
        write_pref("480");
        FAIL() << "no exception";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "not an output size: \"480\"");
    }
    EXPECT_THROW(write_pref("1080p"), std::invalid_argument);
    // Even the folder is absent, which shows the size is checked before anything touches the disk.
    EXPECT_FALSE(fs::exists(root() / "Lumora"));
}

}  // namespace
}  // namespace lumora
