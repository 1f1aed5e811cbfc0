// Lumora - the control application: theme, translations, the engine, then the main window.
#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QMessageBox>

#include <memory>

#include "engine/engine.h"
#include "i18n/translations.h"
#include "theme/theme.h"
#include "window/main_window.h"

using namespace lumora::ui;

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(APP_NAME);
    QApplication::setApplicationVersion(APP_VERSION);
    // The window may close to the tray while the camera stays available.
    QApplication::setQuitOnLastWindowClosed(false);
    install_translators(application);
    const QString icon = asset_path({"branding", "icon.png"});
    if (QFileInfo(icon).isFile()) QApplication::setWindowIcon(QIcon(icon));
    apply_theme(application);

    std::unique_ptr<Engine> engine;
    try {
        engine = std::make_unique<Engine>();
    } catch (const std::exception& error) {  // EngineError or LoaderError
        QMessageBox::critical(nullptr, APP_NAME,
                              QCoreApplication::translate("main",
                                                          "{0} could not load its engine.\n\n{1}\n\n"
                                                          "Reinstalling usually fixes this.")
                                  .replace("{0}", APP_NAME)
                                  .replace("{1}", QString::fromUtf8(error.what())));
        return 1;
    }

    int result = 0;
    {
        MainWindow window(*engine);
        window.show();
        enable_dark_title_bar(window);
        QObject::connect(&application, &QApplication::aboutToQuit, &window, &MainWindow::shutdown);
        result = application.exec();
    }
    engine->close();
    return result;
}
