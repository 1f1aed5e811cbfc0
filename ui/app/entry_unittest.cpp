#include "app/entry.h"

#include <dlfcn.h>
#include <signal.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <cstdio>
#include <cstdlib>

#include "app/process.h"
#include "testing/fake_engine_library.h"
#include "testing/qstring_printer.h"

namespace lumora::ui {
namespace {

// Two rows show how strictly the form is read. In "--lang=" followed by "es" the value is empty,
// and the separate "es" belongs to no option. "--language=es" matches neither "--lang=" nor
// "--lang" as a whole.
TEST(LanguageArgument, FirstSupportedValueWins) {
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

// A report that cannot be opened gives an empty list, which the callers' checks on size or content
// then reject.
QStringList report_lines(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QString text = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(text.endsWith('\n'));
    QStringList lines = text.split('\n');
    // Every line ends in a newline, so splitting leaves an empty piece at the end: "a\nb\n" gives
    // "a", "b" and "". Only that last piece is removed.
    lines.removeLast();
    return lines;
}

class Selftest : public ::testing::Test {
protected:
    void SetUp() override {
        // Opening the same path again, as the engine binding does later, yields the library
        // already loaded. The control block set here is therefore the one the self-test's engine
        // uses.
        void* library = dlopen(LUMORA_FAKE_ENGINE, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr);
        // The library is not closed between tests, so its counters would carry over; the block is
        // reset right after its address is fetched.
        control = reinterpret_cast<FakeEngineControl* (*)()>(dlsym(library, "fake_engine_control"))();
        *control = FakeEngineControl{};
        control->camera_count = 2;
        // Makes each camera name three characters long, which the report shows as "NNN".
        control->camera_name_length = 3;
        control->preview_width = 4;
        control->preview_height = 2;
        options.report_path = dir.filePath("lumo_selftest.txt");
        options.library_path = LUMORA_FAKE_ENGINE;
        // Shorter than the usual 5 s to save time. At one poll every 5 ms, 1500 ms leaves room for
        // up to 300 polls, enough to collect 60 waiting pictures.
        options.duration_ms = 1500;
    }
    FakeEngineControl* control = nullptr;
    QTemporaryDir dir;
    SelftestOptions options;
};

TEST_F(Selftest, PassesWithEnoughPicturesAndFailsWithTooFew) {
    // Exactly the default pass_pictures, so this checks that the limit itself still passes.
    control->pictures_waiting = 60;
    EXPECT_EQ(selftest(options), 0);
    EXPECT_EQ(report_lines(options.report_path),
              (QStringList{"engine 9.9.9-fake from " LUMORA_FAKE_ENGINE, "driver registered: True",
                           "cameras: NNN; NNN", "preview frames in 5 s: 60; 0.0 fps; engine 0.00 ms; ",
                           "RESULT: PASS"}));
    // selftest() closes the engine itself before the object goes out of scope; together that must
    // still destroy it only once.
    EXPECT_EQ(control->destroy_calls, 1);
    EXPECT_EQ(control->shutdown_calls, 1);
    EXPECT_EQ(control->last_params.mirror_preview, 0);
    EXPECT_FLOAT_EQ(control->last_params.strength, 0.9f);
    // The self-test does not set this field, so the default has to arrive.
    EXPECT_EQ(control->last_params.capture_w, 0);

    control->pictures_waiting = 59;  // one short: an older report is replaced
    EXPECT_EQ(selftest(options), 1);
    const QStringList lines = report_lines(options.report_path);
    // Also shows that the report was replaced and not extended, as two runs together would have
    // left ten lines.
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines[3], "preview frames in 5 s: 59; 0.0 fps; engine 0.00 ms; ");
    EXPECT_EQ(lines[4], "RESULT: FAIL");
}

TEST_F(Selftest, NoCameraFailsWithItsOwnLine) {
    control->camera_count = 0;
    EXPECT_EQ(selftest(options), 1);
    EXPECT_EQ(report_lines(options.report_path),
              (QStringList{"engine 9.9.9-fake from " LUMORA_FAKE_ENGINE, "driver registered: True", "cameras: none",
                           "error: no webcam found", "RESULT: FAIL"}));
    EXPECT_EQ(control->destroy_calls, 1);  // closed in any case
}

// Covers a failure on each side of loading the engine. When start() fails, the three lines already
// collected stay in the report; when the library cannot be loaded, nothing comes before the error.
TEST_F(Selftest, EngineErrorsEndTheReport) {
    control->start_error = "The GPU engine could not start; this PC may lack DirectX 11 or DirectML.";
    EXPECT_EQ(selftest(options), 1);
    QStringList lines = report_lines(options.report_path);
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines[3], "error: The GPU engine could not start; this PC may lack DirectX 11 or DirectML.");
    EXPECT_EQ(control->destroy_calls, 1);

    // The folder does not exist, so loading must fail. Only the file name is looked for in the
    // message, as the rest of its wording comes from the system's loader.
    options.library_path = dir.filePath("missing/liblumora-engine.so").toStdString();
    EXPECT_EQ(selftest(options), 1);
    lines = report_lines(options.report_path);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith("error: ") && lines[0].contains("liblumora-engine.so")) << lines[0].toStdString();
    EXPECT_EQ(lines[1], "RESULT: FAIL");
}

// The real engine: with no webcam on this machine and no test picture there is no camera; with the test
// photograph the whole pipeline must deliver at least 60 pictures in 5 s.
TEST(SelftestRealEngine, NoWebcamFails) {
    QTemporaryDir dir;
    // The variable belongs to the whole test process, so its value is kept and set again after the
    // run. An empty value is treated like an unset one.
    const QByteArray saved = qgetenv("LUMORA_TEST_IMAGE");
    qunsetenv("LUMORA_TEST_IMAGE");
    SelftestOptions options;
    options.report_path = dir.filePath("lumo_selftest.txt");
    options.library_path = LUMORA_REAL_ENGINE;
    const int result = selftest(options);
    if (!saved.isEmpty()) qputenv("LUMORA_TEST_IMAGE", saved);
    const QStringList lines = report_lines(options.report_path);
    // Comes before the checks on the result, because with a webcam the run may rightly pass. The
    // size test protects the access to the third line when the report is shorter.
    if (lines.size() > 2 && lines[2] != "cameras: none") GTEST_SKIP() << "this machine has a webcam";
    EXPECT_EQ(result, 1);
    ASSERT_EQ(lines.size(), 5);
    // Tied to the engine's version number, so it has to change along with it.
    EXPECT_TRUE(lines[0].startsWith("engine 0.5.1 from ")) << lines[0].toStdString();
    EXPECT_EQ(lines[2], "cameras: none");
    EXPECT_EQ(lines[3], "error: no webcam found");
    EXPECT_EQ(lines[4], "RESULT: FAIL");
}

// A private PipeWire session (scripts/pw-session) for the time of one test: the real engine brings the
// Lumora camera up on it. The environment reaches the session while this object lives.
class PrivatePipeWire {
public:
    // Runs the script and takes over the NAME=value words it prints. If the script cannot be run
    // or ends with an error, folder_ stays empty, and up() then reports the failure.
    PrivatePipeWire() {
        const std::string script = std::string(LUMORA_SOURCE_ROOT) + "/scripts/pw-session";
        FILE* pipe = ::popen((script + " start").c_str(), "r");
        if (pipe == nullptr) return;
        std::string exports;
        char chunk[512];
        while (std::fgets(chunk, sizeof chunk, pipe) != nullptr) exports += chunk;
        if (::pclose(pipe) != 0) return;
        // The output is split at white space, so a value cannot contain any. From "export A=b" the
        // word "export" is skipped for lack of "=", and A is set to "b".
        for (const QString& word : QString::fromStdString(exports).split(QRegularExpression("\\s+"))) {
            const int equals = word.indexOf('=');
            if (equals <= 0) continue;
            const QByteArray name = word.left(equals).toUtf8();
            // The old value must be saved before the next line overwrites it.
            saved_.append({name, qgetenv(name.constData())});
            qputenv(name.constData(), word.mid(equals + 1).toUtf8());
        }
        // Read back from the environment just set. This folder is both the sign that the session
        // is up and the argument that stops it.
        folder_ = qgetenv("LUMORA_PW_SESSION").toStdString();
    }
    ~PrivatePipeWire() {
        // Only a session that came up is stopped. This happens before the variables are restored,
        // so the script still sees the session's environment.
        if (!folder_.empty()) {
            const std::string script = std::string(LUMORA_SOURCE_ROOT) + "/scripts/pw-session";
            [[maybe_unused]] const int ignored = std::system((script + " stop " + folder_ + " 2>/dev/null").c_str());
        }
        for (const auto& [name, value] : saved_) {
            // A variable that was unset before was saved as empty, so it is removed again instead
            // of being left set to nothing.
            if (value.isEmpty()) qunsetenv(name.constData()); else qputenv(name.constData(), value);
        }
    }
    bool up() const { return !folder_.empty(); }

private:
    std::string folder_;
    QList<QPair<QByteArray, QByteArray>> saved_;
};

// The real engine on the test picture: pictures arrive and the verdict follows their count. (Whether
// this machine reaches 60 pictures in 5 s depends on its load; the threshold itself is tested with the
// stand-in engine, and scripts/demo reports the real figure.)
TEST(SelftestRealEngine, TestPictureDeliversPicturesAndIsJudgedByTheirCount) {
    // Declared first, so it is destroyed last: the session outlasts the engine that selftest()
    // opens and closes.
    PrivatePipeWire session;
    ASSERT_TRUE(session.up()) << "no private PipeWire session";
    QTemporaryDir dir;
    qputenv("LUMORA_TEST_IMAGE", LUMORA_TEST_DATA_DIR "/astronaut.png");
    SelftestOptions options;
    options.report_path = dir.filePath("lumo_selftest.txt");
    options.library_path = LUMORA_REAL_ENGINE;
    const int result = selftest(options);
    qunsetenv("LUMORA_TEST_IMAGE");
    const QStringList lines = report_lines(options.report_path);
    ASSERT_EQ(lines.size(), 5) << lines.join('\n').toStdString();
    EXPECT_EQ(lines[2], "cameras: Test image: astronaut.png");
    const QString prefix = "preview frames in 5 s: ";
    ASSERT_TRUE(lines[3].startsWith(prefix)) << lines[3].toStdString();
    // Takes the count from between the prefix and the first ";": "preview frames in 5 s: 143; 29.8
    // fps" gives 143. Text that is no number would give 0 and fail the next check.
    const int frames = lines[3].mid(prefix.size()).section(';', 0, 0).toInt();
    EXPECT_GT(frames, 0) << lines[3].toStdString();
    // Ties the exit code to the count in the report, so a slow machine with 40 pictures passes
    // this test as long as the verdict is FAIL.
    EXPECT_EQ(result, frames >= 60 ? 0 : 1) << lines[3].toStdString();
    EXPECT_EQ(lines[4], frames >= 60 ? "RESULT: PASS" : "RESULT: FAIL");
}

TEST(SingleInstanceGuard, SecondGuardSeesTheFirstAndLeavesItAlone) {
    QTemporaryDir dir;
    const QString path = dir.filePath("Lumora.App.Instance.lock");
    // Held by pointer so that the test can end this guard at a chosen moment, before the last
    // checks.
    auto first = std::make_unique<SingleInstance>(path);
    EXPECT_FALSE(first->another_instance());
    {
        SingleInstance second(path);
        EXPECT_TRUE(second.another_instance());
    }
    EXPECT_TRUE(QFileInfo::exists(path));  // the refused one removed nothing
    // Asked again after the second guard is gone, to show that its end did not release the lock of
    // the first.
    EXPECT_TRUE(SingleInstance(path).another_instance());
    first.reset();
    // With the owner gone, the same path can be taken anew.
    EXPECT_FALSE(SingleInstance(path).another_instance());
    // A guard that cannot be made at all does not stop the start.
    EXPECT_FALSE(SingleInstance(dir.filePath("no/such/folder/x.lock")).another_instance());
}

// The program itself: private settings, runtime and temporary folders, the stand-in engine, offscreen.
QProcessEnvironment program_environment(const QTemporaryDir& home) {
    // Starts from the real environment and overrides only what would tie the program to this
    // machine. The offscreen platform needs no display, TMPDIR moves the self-test report into the
    // test's folder, and the update address is a local file that does not exist, so no network is
    // needed.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("XDG_CONFIG_HOME", home.filePath("config"));
    environment.insert("XDG_RUNTIME_DIR", home.path());
    environment.insert("TMPDIR", home.path());
    environment.insert("LUMORA_ENGINE_DLL", LUMORA_FAKE_ENGINE);
    environment.insert("LUMORA_UPDATE_URL", "file:///nonexistent/lumora-latest.json");
    return environment;
}

TEST(Program, RunningWindowHoldsTheInstanceGuardUntilItDies) {
    QTemporaryDir home;
    QProcess first;
    first.setProcessEnvironment(program_environment(home));
    first.start(LUMORA_PROGRAM, {});
    ASSERT_TRUE(first.waitForStarted());
    // XDG_RUNTIME_DIR points to this folder, which is why the program's lock file is expected
    // here.
    const QString lock = home.filePath("Lumora.App.Instance.lock");
    // The lock file is the sign that the start has got as far as the guard. The wait ends as soon
    // as it appears; the 60 s limit is there for a heavily loaded machine.
    QElapsedTimer waited;
    waited.start();
    while (!QFileInfo::exists(lock) && waited.elapsed() < 60000) QTest::qWait(20);
    ASSERT_TRUE(QFileInfo::exists(lock)) << first.readAllStandardError().toStdString();

    // A second start finds it, and finding it changes nothing for the first.
    EXPECT_TRUE(SingleInstance(lock).another_instance());
    EXPECT_EQ(first.state(), QProcess::Running);
    EXPECT_TRUE(QFileInfo::exists(lock));

    ::kill(static_cast<pid_t>(first.processId()), SIGKILL);  // no clean-up: the lock is left behind
    ASSERT_TRUE(first.waitForFinished(10000));
    EXPECT_TRUE(QFileInfo::exists(lock));
    // The file still exists, so this shows that the guard judges by whether the owner is alive and
    // not by the file alone.
    EXPECT_FALSE(SingleInstance(lock).another_instance());  // a dead owner's lock is taken over
}

TEST(Program, CheckImportsFindsEverythingAndSelftestComesFirst) {
    QTemporaryDir home;
    QProcess program;
    program.setProcessEnvironment(program_environment(home));
    program.start(LUMORA_PROGRAM, {"--check-imports"});
    ASSERT_TRUE(program.waitForFinished(30000));
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
    // No report means that the check returned without running the self-test.
    EXPECT_FALSE(QFileInfo::exists(home.filePath("lumo_selftest.txt")));

    // Both: only the self-test runs (the stand-in engine has no camera: FAIL).
    program.start(LUMORA_PROGRAM, {"--check-imports", "--selftest"});
    ASSERT_TRUE(program.waitForFinished(30000));
    EXPECT_EQ(program.exitCode(), 1);
    const QStringList lines = report_lines(home.filePath("lumo_selftest.txt"));
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines[2], "cameras: none");
    EXPECT_EQ(lines[4], "RESULT: FAIL");
}

}  // namespace
}  // namespace lumora::ui
