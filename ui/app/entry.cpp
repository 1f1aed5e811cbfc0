/*
 * Starts the control application in one of its modes and holds the checks those modes run.
 * run_application picks the mode from the arguments: the self-test wins over the installation
 * check, and the window comes when neither is asked for. The self-test takes an engine of its own
 * from loading to closing and turns what happens into report lines and an exit code. The window's
 * start depends on its order: translations before the first message box, the instance guard before
 * the engine, and the window gone before the engine closes.
 */
#include "app/entry.h"

#include <chrono>
#include <exception>
#include <memory>
#include <thread>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QSslSocket>
#include <QTranslator>

#include "app/process.h"
#include "engine/engine.h"
#include "i18n/translations.h"
#include "theme/theme.h"
#include "window/main_window.h"

namespace lumora::ui {

// A value after a bare --lang is not used up: the loop looks at it again as an argument of its
// own. So "--lang --lang=es" first tries "--lang=es" as a value, whose part before the first "-"
// is empty, and then finds es in the second argument.
std::optional<QString> language_from_args(const QStringList& args) {
    for (qsizetype i = 0; i < args.size(); ++i) {
        QString value;
        if (args[i].startsWith(QLatin1String("--lang="))) value = args[i].mid(7);
        else if (args[i] == QLatin1String("--lang") && i + 1 < args.size()) value = args[i + 1];
        else continue;
        const QString code = value.section('-', 0, 0).toLower();
        if (is_supported_language(code)) return code;
    }
    return std::nullopt;
}

QString selftest_report_path() { return QDir(QDir::tempPath()).filePath("lumo_selftest.txt"); }

// Gathers the report line by line, so a failure keeps what was learned before it; without a camera
// the error follows the engine, driver and camera lines. The outer handlers also take a failure to
// load the engine, and the report is written after either outcome.
int selftest(const SelftestOptions& options) {
    QStringList lines;
    bool passed = false;
    try {
        Engine engine(options.library_path);
        try {
            lines << "engine " + engine.version() + " from " + QString::fromStdString(engine.dll_path());
            lines << QStringLiteral("driver registered: ") + (engine.driver_registered() ? "True" : "False");
            const std::vector<Camera> cameras = engine.cameras();
            QStringList names;
            for (const Camera& camera : cameras) names << camera.name;
            lines << "cameras: " + (names.isEmpty() ? QStringLiteral("none") : names.join("; "));
            if (cameras.empty()) throw EngineError("no webcam found");

            ParamSet params;
            params.strength = 0.9;
            params.radius = 13;
            params.repair = 0.5;
            params.detail = 0.15;
            params.mirror_preview = false;
            params.view = VIEW_PROCESSED;
            params.amount = 1.0;
            params.brighten = 0.0;
            params.redness = 0.0;
            engine.set_params(params);
            engine.start(cameras.front().symlink);

            int pictures = 0;
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.duration_ms);
            while (std::chrono::steady_clock::now() < end) {
                // An empty result means there is no picture to take. With the 5 ms pause there are
                // at most about 1000 polls in 5000 ms, and 60 pictures need only 12 a second.
                if (engine.preview()) ++pictures;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            // Read before the stop, so the figures are those of the running engine.
            const Status status = engine.status();
            engine.stop();
            engine.close();
            // Decimal points whatever the locale: QString::number does not follow it.
            lines << QStringLiteral("preview frames in 5 s: %1; %2 fps; engine %3 ms; %4")
                         .arg(pictures)
                         .arg(QString::number(status.fps, 'f', 1), QString::number(status.engine_ms, 'f', 2),
                              status.message);
            // Set only after the engine has closed, so an exception anywhere before leaves the
            // verdict at FAIL. The threshold itself passes: 60 pictures are enough, 59 are not.
            passed = pictures >= options.pass_pictures;
        } catch (...) {
            // Closes the engine on the failure path too, then lets the outer handlers add the
            // error line.
            engine.close();
            throw;
        }
    } catch (const std::exception& error) {
        lines << "error: " + QString::fromUtf8(error.what());
    } catch (...) {
        lines << QStringLiteral("error: unknown failure");
    }
    lines << QStringLiteral("RESULT: ") + (passed ? "PASS" : "FAIL");

    QFile report(options.report_path);
    if (report.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        for (const QString& line : lines) report.write((line + "\n").toUtf8());
        report.close();
    } else {
        qWarning("lumora: cannot write the self-test report %s: %s", qPrintable(options.report_path),
                 qPrintable(report.errorString()));
    }
    return passed ? 0 : 1;
}

QStringList missing_parts() {
    QStringList missing;
    if (!QSslSocket::supportsSsl()) missing << "TLS support for the update check (Qt's TLS plug-in or OpenSSL)";
    const QStringList schemes = QNetworkAccessManager().supportedSchemes();
    for (const char* scheme : {"https", "file"})
        if (!schemes.contains(scheme)) missing << QStringLiteral("network support for %1 addresses").arg(scheme);
    for (const Language& language : SUPPORTED_LANGUAGES) {
        // The default language needs no catalogue here. The others are really loaded, so a damaged
        // file counts as missing too.
        if (QLatin1String(language.code) == QLatin1String(DEFAULT_LANGUAGE)) continue;
        QTranslator catalogue;
        if (!catalogue.load(QStringLiteral("lumora_") + language.code, translations_dir()))
            missing << QStringLiteral("the %1 catalogue in %2").arg(language.code, translations_dir());
    }
    if (!QFileInfo(asset_path({"branding", "icon-dark.png"})).isFile())
        missing << "the brand icon " + asset_path({"branding", "icon-dark.png"});
    missing << platform_missing_parts();
    return missing;
}

int check_imports() {
    const QStringList missing = missing_parts();
    for (const QString& part : missing) qWarning("lumora: missing %s", qPrintable(part));
    return missing.isEmpty() ? 0 : 1;
}

int run_application(int argc, char** argv) {
    QStringList args;
    for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    if (args.contains(QLatin1String("--selftest"))) return selftest();
    if (args.contains(QLatin1String("--check-imports"))) {
        QCoreApplication application(argc, argv);
        return check_imports();
    }

    set_app_identity();
    QApplication application(argc, argv);
    QApplication::setApplicationName(APP_NAME);
    QApplication::setApplicationVersion(APP_VERSION);
    // The window may close to the tray while the camera stays available.
    QApplication::setQuitOnLastWindowClosed(false);
    install_translators(application, language_from_args(args));
    // The first file present wins; with neither, the start goes on without setting an icon.
    for (const char* icon_file : {"icon.ico", "icon.png"}) {
        const QString icon = asset_path({"branding", icon_file});
        if (QFileInfo(icon).isFile()) {
            QApplication::setWindowIcon(QIcon(icon));
            break;
        }
    }
    apply_theme(application);

    // Stays alive until this function returns. It is declared before the engine and so is released
    // after it, which keeps a second instance out while the engine closes.
    const SingleInstance instance;
    if (instance.another_instance()) {
        QMessageBox::information(
            nullptr, APP_NAME,
            QCoreApplication::translate("main", "{0} is already running. Look for its icon in the tray next to the clock.").replace("{0}", APP_NAME));
        return 0;
    }

    std::unique_ptr<Engine> engine;
    try {
        engine = std::make_unique<Engine>();
    } catch (const std::exception& error) {  // EngineError or LoaderError
        QMessageBox::critical(nullptr, APP_NAME,
                              QCoreApplication::translate("main", "{0} could not load its engine.\n\n{1}\n\nReinstalling usually fixes this.")
                                  .replace("{0}", APP_NAME)
                                  .replace("{1}", QString::fromUtf8(error.what())));
        return 1;
    }

    int result = 0;
    {
        // Lives in a block of its own, so that it is destroyed before the engine it was given is
        // closed below.
        MainWindow window(*engine);
        window.show();
        enable_dark_title_bar(window);
        // aboutToQuit comes as the event loop ends, while the window and the engine both still
        // exist.
        QObject::connect(&application, &QApplication::aboutToQuit, &window, &MainWindow::shutdown);
        result = application.exec();
    }
    engine->close();
    return result;
}

}  // namespace lumora::ui
