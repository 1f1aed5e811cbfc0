// translations - the interface language, Qt's translators, and the texts that are translated by key:
// preset labels and the engine's English sentences. Numbers follow the system's regional setting,
// not the interface language.
//
// Contexts: "MainWindow" for the window's texts, "presets" for preset labels, "engine" for the
// engine's sentences.
// Threads: GUI thread. Owns: the translators it installed (until the next install_translators).
// Fails: a catalogue that cannot be loaded falls back to English silently; an unsupported code is
//   ignored, or refused by save_language_pref with std::invalid_argument.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include <QCoreApplication>
#include <QString>

namespace lumora::ui {

// The window's texts, wherever they are built: MainWindowText::tr("Adjust") is translated in the
// context "MainWindow".
class MainWindowText {
    Q_DECLARE_TR_FUNCTIONS(MainWindow)
};

struct Language {
    const char* code;
    const char* endonym;
};

// In menu order.
inline const std::vector<Language> SUPPORTED_LANGUAGES = {{"en", "English"},
                                                         {"es", "Espa\u00f1ol (Latinoam\u00e9rica)"}};
inline constexpr const char* DEFAULT_LANGUAGE = "en";

bool is_supported_language(const QString& code);

// The saved choice (settings key "language") when it is a supported code.
std::optional<QString> load_language_pref();
// Stores a supported code; throws std::invalid_argument("unsupported language: xx") otherwise.
void save_language_pref(const QString& code);

// The language part of a locale name ("es_AR" -> "es") when supported, else "en".
QString language_of_locale(const QString& locale_name);
QString system_language();

// The explicit code if supported, else the saved one if supported, else `system`.
QString resolve_language(const std::optional<QString>& explicit_code, const std::optional<QString>& saved,
                         const QString& system);
// resolve_language with the saved preference and the system's language.
QString resolve_language(const std::optional<QString>& explicit_code = std::nullopt);

QString translations_dir();

// Chooses the language and installs Qt's and our catalogues for it; returns the code applied. A
// catalogue of ours that does not load leaves the interface in English.
QString install_translators(QCoreApplication& application, const std::optional<QString>& code = std::nullopt);
// The same with the folder of our catalogues given.
QString install_translators(QCoreApplication& application, const std::optional<QString>& code,
                            const QString& catalogue_dir);
QString active_language();

QString preset_label(const QString& key);

// The engine's sentences that have a translation, as the engine writes them.
const std::vector<const char*>& engine_sentences();
// "" stays ""; a sentence without a translation is returned in English.
QString engine_message(const QString& text);

// In the system's regional format: fixed notation with `decimals` decimals / grouped integer.
QString format_number(double value, int decimals = 1);
QString format_int(long long value);

}  // namespace lumora::ui
