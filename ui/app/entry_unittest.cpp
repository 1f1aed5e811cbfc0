#include "app/entry.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "engine/library.h"
#include "testing/fake_engine_library.h"
#include "testing/program_environment.h"
#include "testing/test_platform.h"
#include "testing/qstring_printer.h"

namespace lumora::ui {
namespace {

TEST(LanguageArgument, FirstSupportedValueWins) {
    // In the less plain rows, "--language=es" has a "u" where "--lang=" has its "=", so it does
    // not match, and "--lang=" gives an empty value because the "=" form never looks at the next
    // argument.
    const std::pair<QStringList, std::optional<QString>> cases[] = {
        {{"--lang=es"}, "es"},
        {{"--lang", "ES"}, "es"},
        {{"--lang=es-MX"}, "es"},
        {{"--lang=fr"}, std::nullopt},
        {{"--lang=xx", "--lang=es"}, "es"},
        {{"--lang=de"}, std::nullopt},
        {{"--selftest", "--lang"}, std::nullopt},  // no successor
        {{"--lang", "--lang=es"}, "es"},           // "--lang=es" is not a language, then counts itself
        {{"--lang=en_US", "--lang=es"}, "es"},     // only the part before "-" counts
        {{"--lang=", "es"}, std::nullopt},
        {{"--language=es"}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& [args, expected] : cases) EXPECT_EQ(language_from_args(args), expected) << args.join(' ').toStdString();
}

// Resets the control block before each test, so that no counts or errors pass from one test to the
// next. The report goes to a folder that is deleted with the fixture.
class Selftest : public ::testing::Test {
protected:
    void SetUp() override {
        control = test_support::fake_engine_control_block(LUMORA_FAKE_ENGINE);
        *control = FakeEngineControl{};
        control->camera_count = 2;
        control->camera_name_length = 3;
        control->preview_width = 4;
        control->preview_height = 2;
        options.report_path = dir.filePath("lumo_selftest.txt");
        options.library_path = LUMORA_FAKE_ENGINE;
        // At one poll each 5 ms this allows about 300 polls, well above the 60 pictures a passing
        // run must collect.
        options.duration_ms = 1500;
    }
    FakeEngineControl* control = nullptr;
    QTemporaryDir dir;
    SelftestOptions options;
};

TEST_F(Selftest, PassesWithEnoughPicturesAndFailsWithTooFew) {
    control->pictures_waiting = 60;
    EXPECT_EQ(selftest(options), 0);
    EXPECT_EQ(test_support::report_lines(options.report_path),
              (QStringList{"engine 9.9.9-fake from " LUMORA_FAKE_ENGINE, "driver registered: True",
                           "cameras: NNN; NNN", "preview frames in 5 s: 60; 0.0 fps; engine 0.00 ms; ",
                           "RESULT: PASS"}));
    // selftest closes the engine itself and then the object goes out of scope; a count of one
    // shows that the engine is not destroyed twice.
    EXPECT_EQ(control->destroy_calls, 1);
    EXPECT_EQ(control->shutdown_calls, 1);
    EXPECT_EQ(control->last_params.mirror_preview, 0);
    EXPECT_FLOAT_EQ(control->last_params.strength, 0.9f);
    EXPECT_EQ(control->last_params.capture_w, 0);

    control->pictures_waiting = 59;  // one short: an older report is replaced
    EXPECT_EQ(selftest(options), 1);
    const QStringList lines = test_support::report_lines(options.report_path);
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines[3], "preview frames in 5 s: 59; 0.0 fps; engine 0.00 ms; ");
    EXPECT_EQ(lines[4], "RESULT: FAIL");
}

TEST_F(Selftest, NoCameraFailsWithItsOwnLine) {
    control->camera_count = 0;
    EXPECT_EQ(selftest(options), 1);
    EXPECT_EQ(test_support::report_lines(options.report_path),
              (QStringList{"engine 9.9.9-fake from " LUMORA_FAKE_ENGINE, "driver registered: True", "cameras: none",
                           "error: no webcam found", "RESULT: FAIL"}));
    EXPECT_EQ(control->destroy_calls, 1);  // closed in any case
}

TEST_F(Selftest, EngineErrorsEndTheReport) {
    // Makes the start fail after the engine, driver and camera lines, so the error stands at index
    // 3 of the 5 lines.
    control->start_error = "The GPU engine could not start; this PC may lack DirectX 11 or DirectML.";
    EXPECT_EQ(selftest(options), 1);
    QStringList lines = test_support::report_lines(options.report_path);
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines[3], "error: The GPU engine could not start; this PC may lack DirectX 11 or DirectML.");
    EXPECT_EQ(control->destroy_calls, 1);

    // Here loading itself fails, before the first line is added, which leaves just the error and
    // the result. Only the file name is looked for, so the rest of the message may differ.
    options.library_path = dir.filePath("missing/").toStdString() + engine_file_name();
    EXPECT_EQ(selftest(options), 1);
    lines = test_support::report_lines(options.report_path);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith("error: ") && lines[0].contains(QString::fromStdString(engine_file_name()))) << lines[0].toStdString();
    EXPECT_EQ(lines[1], "RESULT: FAIL");
}

// The real engine: with no webcam on this machine and no test picture there is no camera; with the test
// photograph the whole pipeline must deliver at least 60 pictures in 5 s.
TEST(SelftestRealEngine, NoWebcamFails) {
    QTemporaryDir dir;
    // The variable can give the engine a test picture as its camera, so it is taken away for this
    // run.
    const QByteArray saved = qgetenv("LUMORA_TEST_IMAGE");
    qunsetenv("LUMORA_TEST_IMAGE");
    SelftestOptions options;
    options.report_path = dir.filePath("lumo_selftest.txt");
    options.library_path = LUMORA_REAL_ENGINE;
    const int result = selftest(options);
    // Put back before the checks, since a skip or a failed ASSERT leaves the test at once. An
    // empty value counts as unset.
    if (!saved.isEmpty()) qputenv("LUMORA_TEST_IMAGE", saved);
    const QStringList lines = test_support::report_lines(options.report_path);
    // Whether there is a webcam shows only in the report. The size is tested first, so a shorter
    // report falls through and fails below.
    if (lines.size() > 2 && lines[2] != "cameras: none") GTEST_SKIP() << "this machine has a webcam";
    EXPECT_EQ(result, 1);
    ASSERT_EQ(lines.size(), 5);
    EXPECT_TRUE(lines[0].startsWith("engine 0.5.1 from ")) << lines[0].toStdString();
    EXPECT_EQ(lines[2], "cameras: none");
    EXPECT_EQ(lines[3], "error: no webcam found");
    EXPECT_EQ(lines[4], "RESULT: FAIL");
}

TEST(Program, CheckImportsFindsEverythingAndSelftestComesFirst) {
    QTemporaryDir home;
    QProcess program;
    program.setProcessEnvironment(test_support::program_environment(home));
    program.start(LUMORA_PROGRAM, {"--check-imports"});
    ASSERT_TRUE(program.waitForFinished(30000));
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
    // No report here means that the installation check did not run the self-test as well.
    EXPECT_FALSE(QFileInfo::exists(home.filePath("lumo_selftest.txt")));

    // Both: only the self-test runs (the stand-in engine has no camera: FAIL).
    program.start(LUMORA_PROGRAM, {"--check-imports", "--selftest"});
    ASSERT_TRUE(program.waitForFinished(30000));
    EXPECT_EQ(program.exitCode(), 1);
    const QStringList lines = test_support::report_lines(home.filePath("lumo_selftest.txt"));
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines[2], "cameras: none");
    EXPECT_EQ(lines[4], "RESULT: FAIL");
}

}  // namespace
}  // namespace lumora::ui
