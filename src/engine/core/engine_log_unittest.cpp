/*
 * Runs engine_log with standard error captured and compares the whole text, so a wrong prefix, a
 * missing newline or an extra line fails too. log_level_name is checked directly at the edges of
 * its bands.
 */
#include "core/engine_log.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/engine_test_support.h"

namespace lumora {
namespace {

// The capture lives only for this call, so each expectation sees just the output of its own body.
template <typename Body>
std::string captured_stderr(Body body) {
    testing::StderrCapture capture;
    body();
    return capture.text();
}

TEST(EngineLog, WritesOneFormattedLineWithTheLevelName) {
    EXPECT_EQ(captured_stderr([] { engine_log(300, "x %d", 5); }), "[lumora info] x 5\n");
    EXPECT_EQ(captured_stderr([] { engine_log(100, "lumora capture: %s", "gone"); }),
              "[lumora error] lumora capture: gone\n");
}

TEST(EngineLog, LevelNamesFollowTheirBands) {
    const struct {
        int level;
        const char* name;
    } cases[] = {{0, "error"},   {100, "error"}, {101, "warning"}, {150, "warning"},
                 {200, "warning"}, {201, "info"}, {250, "info"},   {300, "info"},
                 {301, "debug"}};
    for (const auto& c : cases) EXPECT_STREQ(log_level_name(c.level), c.name) << c.level;
}

TEST(EngineLog, LevelsAboveTheThresholdWriteNothing) {
    EXPECT_EQ(captured_stderr([] { engine_log(301, "hidden"); }), "");
    EXPECT_EQ(captured_stderr([] { engine_log(200, "shown"); }), "[lumora warning] shown\n");
}

// 2000 characters exceed the 1536-byte message buffer: vsnprintf keeps 1535 and a NUL, and the
// newline survives because it is added afterwards.
TEST(EngineLog, LongMessagesAreCutTo1535Characters) {
    const std::string long_message(2000, 'a');
    const std::string line = captured_stderr([&] { engine_log(300, "%s", long_message.c_str()); });
    EXPECT_EQ(line, "[lumora info] " + std::string(1535, 'a') + "\n");
}

}  // namespace
}  // namespace lumora
