/*
 * Tests tracing from outside, through probe processes, because the trace stream is settled once
 * per process and could not be reset between cases here. Each run_probe call passes a list of
 * steps that set or clear the variable and then trace; the tests check the result and the file
 * left behind. The GUID helpers keep no state, so they are called directly.
 */
#include "trace.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "child_process_testing.h"

namespace lumora {
namespace {

using testing::read_text;
using testing::run_probe;
using testing::TempFolder;
using testing::TEXT_LINE_END;

// The bit of run_probe's result that these tests read as tracing being on.
constexpr int TRACE_ON = 1;

// The first trace call finds no variable and settles the matter, so the later setenv must not
// create the file.
TEST(Trace, UnsetVariableKeepsTracingOffEvenIfSetLater) {
    TempFolder folder;
    const std::string file = (folder.path() / "trace.txt").string();
    EXPECT_EQ(run_probe({"unsetenv:LUMO_TRACE", "trace:first", "setenv:LUMO_TRACE=" + file, "trace:second"}), 0);
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(Trace, VariablesThatLeaveTracingOffSilently) {
    TempFolder folder;
    const std::string base = folder.path().string();
    // The folder's path may have at most 257 characters, so that at least one 'l' is left for the
    // file name.
    const std::string long_name = base + "/" + std::string(259 - base.size() - 1, 'l');  // 259 characters
    const std::string too_long = long_name + "x";                                         // 260
    ASSERT_EQ(long_name.size(), 259u);
    struct Case {
        const char* name;
        std::string value;
        bool on;
    };
    const Case cases[] = {
        {"empty", "", false},
        {"a path in a missing folder", base + "/missing/trace.txt", false},
        {"a folder", base, false},
        {"260 characters", too_long, false},
        {"259 characters", long_name, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The mask ignores other bits of the result, so only the on or off decision is compared.
        EXPECT_EQ(run_probe({"setenv:LUMO_TRACE=" + c.value, "trace:hello"}) & TRACE_ON, c.on ? TRACE_ON : 0);
    }
    // Tracing must not create folders to reach its file.
    EXPECT_FALSE(std::filesystem::exists(base + "/missing"));
    EXPECT_FALSE(std::filesystem::exists(too_long));
    const std::string written = read_text(long_name);
    EXPECT_EQ(written.front(), '[');
    EXPECT_TRUE(written.ends_with(std::string("] hello") + TEXT_LINE_END)) << written;
}

TEST(Trace, ProcessesAppendLinesPrefixedWithTheirProcessId) {
    TempFolder folder;
    const std::string file = (folder.path() / "trace.txt").string();
    // Lines end as the platform's text mode writes them (CR LF on Windows).
    const std::string line_end = TEXT_LINE_END;
    { std::ofstream(file, std::ios::binary) << "earlier line" << line_end; }
    std::string expected = "earlier line" + line_end;
    // Two processes in turn write to the same file. The text expected grows with each, so an open
    // that truncated would lose the earlier lines and fail the final comparison.
    for (int i = 0; i < 2; ++i) {
        unsigned long pid = 0;
        ASSERT_EQ(run_probe({"setenv:LUMO_TRACE=" + file, "trace:QI  {00000001-0002-0003-0405-060708090A0B} (unknown)",
                             "trace:STR Start at 1920x1080"},
                            &pid),
                  TRACE_ON);
        const std::string prefix = "[" + std::to_string(pid) + "] ";
        expected += prefix + "QI  {00000001-0002-0003-0405-060708090A0B} (unknown)" + line_end;
        expected += prefix + "STR Start at 1920x1080" + line_end;
    }
    EXPECT_EQ(read_text(file), expected);
}

TEST(Trace, GuidsInRegistryFormAndInterfaceNames) {
    const Guid stream2{0xC5BC37D6, 0x75C7, 0x46A1, {0xA1, 0x32, 0x81, 0xB5, 0xF7, 0x23, 0xC2, 0x0F}};
    EXPECT_EQ(guid_to_string(stream2), "{C5BC37D6-75C7-46A1-A132-81B5F723C20F}");
    EXPECT_STREQ(interface_name(stream2), "IMFMediaStream2");
    const Guid unknown{0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
    EXPECT_STREQ(interface_name(unknown), "IUnknown");
    const Guid ks{0x28F54685, 0x06FD, 0x11D2, {0xB2, 0x7A, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
    EXPECT_STREQ(interface_name(ks), "IKsControl");
    Guid almost = ks;
    // Changes only the last byte, 0x96 to 0x97, to show that the comparison reaches the end of the
    // identifier.
    almost.data4[7] ^= 1;
    EXPECT_EQ(interface_name(almost), nullptr);
    // Small values must keep their leading zeros, and a first field with its top bit set must
    // still print as 8 digits.
    EXPECT_EQ(guid_to_string(Guid{0xABCDEF01, 0xFFFF, 0x0001, {0, 0, 0, 0, 0, 0, 0, 0xFF}}),
              "{ABCDEF01-FFFF-0001-0000-0000000000FF}");
}

}  // namespace
}  // namespace lumora
