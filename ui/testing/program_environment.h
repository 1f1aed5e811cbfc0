// program_environment - the self-test report's lines, and the environment the tests start Lumora itself in: private settings, runtime and
// temporary folders (under Linux's and Windows' names), the stand-in engine, offscreen, no update check,
// Qt's messages on the standard error even for a window program on Windows.
#pragma once

#include <QFile>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace lumora::ui::test_support {

// The report's lines without their line feeds; every line, the last included, must end in one.
inline QStringList report_lines(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QString text = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(text.endsWith('\n'));
    QStringList lines = text.split('\n');
    lines.removeLast();
    return lines;
}

inline QProcessEnvironment program_environment(const QTemporaryDir& home) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("QT_FORCE_STDERR_LOGGING", "1");
    environment.insert("XDG_CONFIG_HOME", home.filePath("config"));
    environment.insert("APPDATA", home.filePath("config"));
    environment.insert("XDG_RUNTIME_DIR", home.path());
    environment.insert("TMPDIR", home.path());
    environment.insert("TMP", home.path());
    environment.insert("TEMP", home.path());
    environment.insert("LUMORA_ENGINE_DLL", LUMORA_FAKE_ENGINE);
    environment.insert("LUMORA_UPDATE_URL", "file:///nonexistent/lumora-latest.json");
    return environment;
}

}  // namespace lumora::ui::test_support
