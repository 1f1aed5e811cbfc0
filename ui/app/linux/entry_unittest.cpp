// The Linux side of the entry's tests: the lock-file guard, and the real engine on the test picture
// with the Lumora camera on a private PipeWire session.
#include "app/entry.h"

#include <signal.h>

#include <cstdio>
#include <cstdlib>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "app/process.h"
#include "testing/program_environment.h"
#include "testing/qstring_printer.h"

namespace lumora::ui {
namespace {

// A private PipeWire session (scripts/pw-session) for the time of one test: the real engine brings the
// Lumora camera up on it. The environment reaches the session while this object lives.
class PrivatePipeWire {
public:
    PrivatePipeWire() {
        const std::string script = std::string(LUMORA_SOURCE_ROOT) + "/scripts/pw-session";
        FILE* pipe = ::popen((script + " start").c_str(), "r");
        if (pipe == nullptr) return;
        std::string exports;
        char chunk[512];
        while (std::fgets(chunk, sizeof chunk, pipe) != nullptr) exports += chunk;
        if (::pclose(pipe) != 0) return;
        for (const QString& word : QString::fromStdString(exports).split(QRegularExpression("\\s+"))) {
            const int equals = word.indexOf('=');
            if (equals <= 0) continue;
            const QByteArray name = word.left(equals).toUtf8();
            saved_.append({name, qgetenv(name.constData())});
            qputenv(name.constData(), word.mid(equals + 1).toUtf8());
        }
        folder_ = qgetenv("LUMORA_PW_SESSION").toStdString();
    }
    ~PrivatePipeWire() {
        if (!folder_.empty()) {
            const std::string script = std::string(LUMORA_SOURCE_ROOT) + "/scripts/pw-session";
            [[maybe_unused]] const int ignored = std::system((script + " stop " + folder_ + " 2>/dev/null").c_str());
        }
        for (const auto& [name, value] : saved_) {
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
    PrivatePipeWire session;
    ASSERT_TRUE(session.up()) << "no private PipeWire session";
    QTemporaryDir dir;
    qputenv("LUMORA_TEST_IMAGE", LUMORA_TEST_DATA_DIR "/astronaut.png");
    SelftestOptions options;
    options.report_path = dir.filePath("lumo_selftest.txt");
    options.library_path = LUMORA_REAL_ENGINE;
    const int result = selftest(options);
    qunsetenv("LUMORA_TEST_IMAGE");
    const QStringList lines = test_support::report_lines(options.report_path);
    ASSERT_EQ(lines.size(), 5) << lines.join('\n').toStdString();
    EXPECT_EQ(lines[2], "cameras: Test image: astronaut.png");
    const QString prefix = "preview frames in 5 s: ";
    ASSERT_TRUE(lines[3].startsWith(prefix)) << lines[3].toStdString();
    const int frames = lines[3].mid(prefix.size()).section(';', 0, 0).toInt();
    EXPECT_GT(frames, 0) << lines[3].toStdString();
    EXPECT_EQ(result, frames >= 60 ? 0 : 1) << lines[3].toStdString();
    EXPECT_EQ(lines[4], frames >= 60 ? "RESULT: PASS" : "RESULT: FAIL");
}

TEST(SingleInstanceGuard, SecondGuardSeesTheFirstAndLeavesItAlone) {
    QTemporaryDir dir;
    const QString path = dir.filePath("Lumora.App.Instance.lock");
    auto first = std::make_unique<SingleInstance>(path);
    EXPECT_FALSE(first->another_instance());
    {
        SingleInstance second(path);
        EXPECT_TRUE(second.another_instance());
    }
    EXPECT_TRUE(QFileInfo::exists(path));  // the refused one removed nothing
    EXPECT_TRUE(SingleInstance(path).another_instance());
    first.reset();
    EXPECT_FALSE(SingleInstance(path).another_instance());
    // A guard that cannot be made at all does not stop the start.
    EXPECT_FALSE(SingleInstance(dir.filePath("no/such/folder/x.lock")).another_instance());
}

TEST(Program, RunningWindowHoldsTheInstanceGuardUntilItDies) {
    QTemporaryDir home;
    QProcess first;
    first.setProcessEnvironment(test_support::program_environment(home));
    first.start(LUMORA_PROGRAM, {});
    ASSERT_TRUE(first.waitForStarted());
    const QString lock = home.filePath("Lumora.App.Instance.lock");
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
    EXPECT_FALSE(SingleInstance(lock).another_instance());  // a dead owner's lock is taken over
}

}  // namespace
}  // namespace lumora::ui
