// The ui tests' entry: one QApplication for all tests, offscreen, with a private settings folder
// and no update check that could reach the network.
#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir settings_home;
    qputenv("XDG_CONFIG_HOME", settings_home.path().toUtf8());
    // Windows' names for the user's and the machine's folders (the presets and update state, the output
    // size). Qt's own settings stay in the registry there.
    qputenv("APPDATA", settings_home.filePath("user").toUtf8());
    qputenv("ProgramData", settings_home.filePath("machine").toUtf8());
    // The update check never leaves the machine in tests: a manifest address that does not exist.
    qputenv("LUMORA_UPDATE_URL", "file:///nonexistent/lumora-latest.json");
    QApplication application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
