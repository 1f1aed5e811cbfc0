/*
 * Chooses the interface language and keeps Qt's translators in step with it. A language comes from
 * an explicit code, the saved setting or the system locale, and install_translators then swaps the
 * catalogues and records the code really applied. The lookups for presets and engine sentences go
 * through whatever translators are installed at that moment. The recorded code and the translator
 * list are process-wide and have no lock.
 */
#include "i18n/translations.h"

#include <memory>
#include <stdexcept>

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QSettings>
#include <QTranslator>

#include "theme/theme.h"

namespace lumora::ui {

namespace {

QString active = DEFAULT_LANGUAGE;
// Owns the translators. The application holds only plain pointers to them, so each must be removed
// there before it is destroyed here.
std::vector<std::unique_ptr<QTranslator>> installed;

QSettings settings_store() { return QSettings("Orvalis", "Lumora"); }

void remove_installed(QCoreApplication& application) {
    for (const auto& translator : installed) application.removeTranslator(translator.get());
    installed.clear();
}

}  // namespace

bool is_supported_language(const QString& code) {
    for (const Language& language : SUPPORTED_LANGUAGES)
        if (code == QLatin1String(language.code)) return true;
    return false;
}

std::optional<QString> load_language_pref() {
    // A missing key reads as an empty string, which is no supported code, so it counts as no
    // preference just like an unknown one.
    const QString code = settings_store().value("language").toString();
    if (is_supported_language(code)) return code;
    return std::nullopt;
}

void save_language_pref(const QString& code) {
    if (!is_supported_language(code)) throw std::invalid_argument("unsupported language: " + code.toStdString());
    QSettings settings = settings_store();
    settings.setValue("language", code);
    // QSettings normally writes later. Syncing now lets status() report a failed write to this
    // caller.
    settings.sync();
    if (settings.status() != QSettings::NoError) throw std::runtime_error("the settings could not be written");
}

QString language_of_locale(const QString& locale_name) {
    // "pt_BR" becomes "pt" and "C" becomes "c"; neither is supported, so both end as "en".
    const QString language = locale_name.section('_', 0, 0).toLower();
    return is_supported_language(language) ? language : QString(DEFAULT_LANGUAGE);
}

QString system_language() { return language_of_locale(QLocale::system().name()); }

QString resolve_language(const std::optional<QString>& explicit_code, const std::optional<QString>& saved,
                         const QString& system) {
    if (explicit_code && is_supported_language(*explicit_code)) return *explicit_code;
    if (saved && is_supported_language(*saved)) return *saved;
    // Returned without a check, so the caller must pass a supported code, as language_of_locale
    // does.
    return system;
}

QString resolve_language(const std::optional<QString>& explicit_code) {
    return resolve_language(explicit_code, load_language_pref(), system_language());
}

QString translations_dir() { return asset_path({"translations"}); }

QString install_translators(QCoreApplication& application, const std::optional<QString>& code) {
    return install_translators(application, code, translations_dir());
}

QString install_translators(QCoreApplication& application, const std::optional<QString>& code,
                            const QString& catalogue_dir) {
    QString language = resolve_language(code);
    // The old set goes first, so switching languages never stacks catalogues, and a switch to
    // English needs nothing more: the source texts are English already.
    remove_installed(application);
    if (language != QLatin1String(DEFAULT_LANGUAGE)) {
        const QString qt_dir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
        // For "es" this tries qtbase_es, then qt_es, and stops at the first that loads. If neither
        // does, Qt's own texts stay in English and the switch still goes on.
        for (const char* stem : {"qtbase", "qt"}) {
            auto translator = std::make_unique<QTranslator>();
            if (translator->load(QString("%1_%2").arg(stem, language), qt_dir)) {
                application.installTranslator(translator.get());
                installed.push_back(std::move(translator));
                break;
            }
        }
        auto ours = std::make_unique<QTranslator>();
        if (ours->load("lumora_" + language, catalogue_dir)) {
            // Installed after Qt's catalogue because Qt asks the latest translator first, so our
            // texts win where both have an entry.
            application.installTranslator(ours.get());
            installed.push_back(std::move(ours));
        } else {
            // A build without its catalogue still starts, in English throughout.
            remove_installed(application);
            language = DEFAULT_LANGUAGE;
        }
    }
    // Holds the language applied, which is "en" after a failed load even when "es" was asked for.
    active = language;
    return language;
}

QString active_language() { return active; }

QString preset_label(const QString& key) {
    return QCoreApplication::translate("presets", key.toUtf8().constData());
}

const std::vector<const char*>& engine_sentences() {
    // QT_TRANSLATE_NOOP only marks a literal for lupdate and leaves it in English. The lookup in
    // engine_message is by exact text, so a sentence that differs by one character from the
    // engine's stays untranslated.
    static const std::vector<const char*> sentences = {
        QT_TRANSLATE_NOOP("engine", "Camera ready. Choose \"Lumora\" as the camera in your video app."),
        QT_TRANSLATE_NOOP("engine", "Live in a video app. Everyone sees the processed picture."),
        QT_TRANSLATE_NOOP("engine", "The camera stopped delivering frames."),
        QT_TRANSLATE_NOOP("engine", "The GPU engine could not start; this PC may lack DirectX 11 or DirectML."),
        QT_TRANSLATE_NOOP("engine", "Cannot reach the camera driver. Reinstalling Lumora usually fixes this."),
        QT_TRANSLATE_NOOP("engine", "The installed camera driver is a different version. Reinstall Lumora."),
        QT_TRANSLATE_NOOP("engine", "The video app closed the camera."),
        QT_TRANSLATE_NOOP("engine", "Stopped."),
        QT_TRANSLATE_NOOP("engine", "not connected yet"),
        QT_TRANSLATE_NOOP("engine", "connected"),
        QT_TRANSLATE_NOOP("engine", "closed"),
    };
    return sentences;
}

QString engine_message(const QString& text) {
    if (text.isEmpty()) return text;
    return QCoreApplication::translate("engine", text.toUtf8().constData());
}

QString format_number(double value, int decimals) { return QLocale::system().toString(value, 'f', decimals); }

QString format_int(long long value) { return QLocale::system().toString(value); }

}  // namespace lumora::ui
