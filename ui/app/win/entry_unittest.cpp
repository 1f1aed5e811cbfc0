// The Windows side of the entry's tests: the named mutex, and a second start of the program refused
// with its box while the first keeps running.
#include "app/entry.h"

#include <windows.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "app/process.h"
#include "testing/program_environment.h"
#include "testing/qstring_printer.h"

namespace lumora::ui {
namespace {

bool mutex_exists(const wchar_t* name) {
    HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, name);
    if (mutex == nullptr) return false;
    CloseHandle(mutex);
    return true;
}

TEST(SingleInstanceGuard, SecondGuardOfTheSameNameSeesTheFirst) {
    EXPECT_EQ(instance_guard_name(), "Local\\Lumora.App.Instance");
    const QString name = QStringLiteral("Local\\Lumora.Test.%1").arg(GetCurrentProcessId());
    const SingleInstance first(name);
    EXPECT_FALSE(first.another_instance());
    EXPECT_TRUE(SingleInstance(name).another_instance());
    EXPECT_TRUE(mutex_exists(reinterpret_cast<const wchar_t*>(name.utf16())));
    EXPECT_FALSE(SingleInstance(name + ".other").another_instance());
    // A mutex that cannot be made at all (a namespace that does not exist) does not stop the start.
    EXPECT_FALSE(SingleInstance("NoSuchNamespace\\Lumora.App.Instance").another_instance());
}

struct WindowSearch {
    DWORD process;
    HWND found = nullptr;
};

BOOL CALLBACK look_at_window(HWND window, LPARAM parameter) {
    auto* search = reinterpret_cast<WindowSearch*>(parameter);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process != search->process || !IsWindowVisible(window)) return TRUE;
    search->found = window;
    return FALSE;
}

// The first start holds "Local\Lumora.App.Instance"; a second start (on the real Windows platform, so
// that its box is a window of its own) shows the box titled Lumora, loads no engine, and ends with 0 when
// the box is closed; the first is untouched.
TEST(Program, SecondStartIsRefusedWithItsBox) {
    ASSERT_FALSE(mutex_exists(L"Local\\Lumora.App.Instance")) << "Lumora is running already";
    QTemporaryDir home;
    QProcess first;
    first.setProcessEnvironment(test_support::program_environment(home));
    first.start(LUMORA_PROGRAM, {});
    ASSERT_TRUE(first.waitForStarted());
    QElapsedTimer waited;
    waited.start();
    while (!mutex_exists(L"Local\\Lumora.App.Instance") && waited.elapsed() < 60000) QTest::qWait(50);
    ASSERT_TRUE(mutex_exists(L"Local\\Lumora.App.Instance")) << first.readAllStandardError().toStdString();

    QProcessEnvironment environment = test_support::program_environment(home);
    environment.insert("QT_QPA_PLATFORM", "windows");
    // An engine that cannot load: were the second start to get past the guard, it would end with 1.
    environment.insert("LUMORA_ENGINE_DLL", home.filePath("missing.dll"));
    QProcess second;
    second.setProcessEnvironment(environment);
    second.start(LUMORA_PROGRAM, {});
    ASSERT_TRUE(second.waitForStarted());
    WindowSearch search{static_cast<DWORD>(second.processId())};
    waited.restart();
    while (search.found == nullptr && waited.elapsed() < 60000 && second.state() == QProcess::Running) {
        EnumWindows(look_at_window, reinterpret_cast<LPARAM>(&search));
        if (search.found == nullptr) QTest::qWait(100);
    }
    ASSERT_NE(search.found, nullptr) << "no box; the second start ended with " << second.exitCode() << ": "
                                     << second.readAllStandardError().toStdString();
    wchar_t title[64] = {};
    GetWindowTextW(search.found, title, 64);
    EXPECT_EQ(QString::fromWCharArray(title), "Lumora");
    EXPECT_EQ(second.state(), QProcess::Running);  // waiting on the box

    PostMessageW(search.found, WM_CLOSE, 0, 0);
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(first.state(), QProcess::Running);
    EXPECT_TRUE(mutex_exists(L"Local\\Lumora.App.Instance"));

    first.kill();
    ASSERT_TRUE(first.waitForFinished(20000));
    waited.restart();
    while (mutex_exists(L"Local\\Lumora.App.Instance") && waited.elapsed() < 10000) QTest::qWait(50);
    EXPECT_FALSE(mutex_exists(L"Local\\Lumora.App.Instance"));  // gone with its process
}

}  // namespace
}  // namespace lumora::ui
