/*
 * Checks the language choice, the saved preference, the installed translators, the Spanish
 * catalogue and number formatting. Translators and the active language are process-wide, so tests
 * that install Spanish hold an EnglishAfterwards guard to undo it. The catalogue test compares the
 * checked-in file with a fresh lupdate run over the sources, in both directions. The number test
 * depends on the system locale and skips itself where it has no expected values.
 */
#include "i18n/translations.h"

#include <set>
#include <stdexcept>

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include "testing/qstring_printer.h"

namespace lumora::ui {
namespace {

// Leaves the process in English for the next test.
struct EnglishAfterwards {
    // Done in a destructor so that it also runs when an ASSERT leaves the test early.
    ~EnglishAfterwards() { install_translators(*QCoreApplication::instance(), QString("en")); }
};

TEST(LanguageResolution, ExplicitThenSavedThenSystem) {
    struct Case {
        std::optional<QString> explicit_code;
        std::optional<QString> saved;
        QString system_locale;
        QString expected;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, "es_AR", "es"},
        {std::nullopt, std::nullopt, "es_MX", "es"},
        {std::nullopt, std::nullopt, "pt_BR", "en"},
        {std::nullopt, std::nullopt, "C", "en"},
        {std::nullopt, QString("es"), "en_US", "es"},
        {QString("es"), QString("en"), "en_US", "es"},
        {QString("fr"), QString("es"), "en_US", "es"},   // an unknown explicit code is skipped
        {QString("xx"), QString("xx"), "es_CL", "es"},   // and so is an unknown saved one
        {QString("en"), QString("es"), "es_AR", "en"},
    };
    for (const Case& c : cases) {
        // The locale goes through language_of_locale first, as system_language does. In the "fr"
        // row the explicit code is skipped and the saved "es" wins over the "en" that "en_US"
        // gives. The three-argument overload reads no settings, so what is stored on the machine
        // has no effect.
        EXPECT_EQ(resolve_language(c.explicit_code, c.saved, language_of_locale(c.system_locale)), c.expected)
            << c.system_locale.toStdString();
    }
}

TEST(LanguagePreference, StoresSupportedCodesAndRefusesOthers) {
    save_language_pref("es");
    EXPECT_EQ(load_language_pref(), QString("es"));
    try {
        save_language_pref("fr");
        // Reached only if nothing was thrown. ADD_FAILURE records the failure and lets the checks
        // below still run.
        ADD_FAILURE() << "fr was accepted";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "unsupported language: fr");
    }
    // The refused code was checked before anything was stored, so the earlier "es" is still there.
    EXPECT_EQ(load_language_pref(), QString("es"));
    // An explicit choice for one run does not touch the saved one.
    save_language_pref("en");
    EnglishAfterwards english;
    EXPECT_EQ(install_translators(*QCoreApplication::instance(), QString("es")), "es");
    // Installing "es" changed the active language only; the preference still reads "en".
    EXPECT_EQ(load_language_pref(), QString("en"));
}

TEST(Translators, SpanishTranslatesOurTextsAndQtsOwn) {
    EnglishAfterwards english;
    // An ASSERT, because without Spanish every check below would fail for the same reason.
    ASSERT_EQ(install_translators(*QCoreApplication::instance(), QString("es")), "es");
    EXPECT_EQ(active_language(), "es");
    EXPECT_EQ(preset_label("Heavy"), QString::fromUtf8("Intenso"));
    EXPECT_EQ(MainWindowText::tr("Adjust"), "Ajustes");
    // This text comes from Qt's own Spanish catalogue, not ours, so the test needs Qt's
    // translations installed.
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), "Cancelar");
    EXPECT_EQ(engine_message("Stopped."), "Detenida.");
    EXPECT_EQ(engine_message("Camera ready. Choose \"Lumora\" as the camera in your video app."),
              QString::fromUtf8("Cámara lista. Elige \"Lumora\" como cámara en tu app de video."));
    // A text with no entry comes back unchanged, so raw error details still reach the user.
    EXPECT_EQ(engine_message("open camera (hr=0x80004001)"), "open camera (hr=0x80004001)");
    EXPECT_EQ(engine_message(""), "");
    // Fails for a listed sentence with no translation, and also for one whose translation equals
    // the English text.
    for (const char* sentence : engine_sentences())
        EXPECT_NE(engine_message(sentence), QString::fromUtf8(sentence)) << sentence;
}

TEST(Translators, MissingSpanishCatalogueFallsBackToEnglishSilently) {
    EnglishAfterwards english;
    QTemporaryDir empty;
    // The empty folder makes our catalogue fail after Qt's has had its turn, which reaches the
    // branch that removes everything and reports "en".
    EXPECT_EQ(install_translators(*QCoreApplication::instance(), QString("es"), empty.path()), "en");
    EXPECT_EQ(active_language(), "en");
    EXPECT_EQ(preset_label("Heavy"), "Heavy");
    // Qt's own Spanish texts, loaded first, are removed again.
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), "Cancel");
}

using Messages = std::set<std::pair<QString, QString>>;  // (context, source)

// Collects the (context, source) pairs of a .ts file in one forward pass. A context's name comes
// before its messages, so the last name read applies to each source until the next one. One
// unfinished or empty translation is enough to turn all_translated false.
Messages read_catalogue(const QString& path, bool* all_translated) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    QXmlStreamReader xml(&file);
    Messages messages;
    QString context, source;
    *all_translated = true;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) continue;
        if (xml.name() == QLatin1String("name")) {
            context = xml.readElementText();
            // Both catalogues pass through this mapping, so an entry under either class name
            // compares equal.
            if (context == QLatin1String("MainWindowText")) context = "MainWindow";  // its tr() context
        } else if (xml.name() == QLatin1String("source")) {
            source = xml.readElementText();
            messages.insert({context, source});
        } else if (xml.name() == QLatin1String("translation")) {
            // The attributes must be read before readElementText, which moves the reader past the
            // element.
            const bool unfinished = xml.attributes().value("type") == QLatin1String("unfinished");
            if (unfinished || xml.readElementText().isEmpty()) *all_translated = false;
        }
    }
    // The loop also ends on malformed XML, so without this check a truncated file would pass as a
    // short catalogue.
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    return messages;
}

// Every text the sources hand to the translation layer has a Spanish entry, and the catalogue holds no
// stale entries.
TEST(SpanishCatalogue, CoversEveryTextOfTheSources) {
    QTemporaryDir dir;
    // Extraction goes to a temporary file, so the checked-in catalogue is never rewritten by the
    // test.
    const QString extracted = dir.filePath("extracted.ts");
    const QString ui = QStringLiteral(LUMORA_SOURCE_ROOT "/ui/");
    QStringList arguments = {"-silent", "-no-obsolete", "-locations", "none"};
    QDirIterator files(ui, {"*.cpp", "*.h"}, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString file = files.next();
        // Texts that appear only in tests or test helpers need no Spanish entry.
        if (!file.contains("_unittest") && !file.contains("/testing/")) arguments << file;
    }
    arguments << "-ts" << extracted;
    QProcess lupdate;
    lupdate.start(LUMORA_LUPDATE, arguments);
    ASSERT_TRUE(lupdate.waitForFinished(60000));
    ASSERT_EQ(lupdate.exitCode(), 0) << lupdate.readAllStandardError().toStdString();
    // A fresh extraction has no translations yet, so its flag says nothing and is dropped.
    bool ignored = false;
    const Messages in_sources = read_catalogue(extracted, &ignored);
    bool all_translated = false;
    const Messages in_catalogue =
        read_catalogue(QStringLiteral(LUMORA_SOURCE_ROOT "/assets/translations/lumora_es.ts"), &all_translated);
    EXPECT_TRUE(all_translated);
    // The first loop finds texts that lack an entry, the second finds entries whose text has left
    // the sources. A reworded text shows up in both, as its new wording missing and its old one
    // stale.
    for (const auto& [context, source] : in_sources)
        EXPECT_TRUE(in_catalogue.count({context, source})) << "missing: " << context.toStdString() << " / "
                                                            << source.toStdString();
    for (const auto& [context, source] : in_catalogue)
        EXPECT_TRUE(in_sources.count({context, source})) << "stale: " << context.toStdString() << " / "
                                                          << source.toStdString();
    // preset_label passes its key as a variable, which lupdate cannot extract from that call, so
    // these keys are also checked by name.
    const std::set<QString> required_presets = {"Light touch", "Standard", "Heavy", "User 1", "User 2"};
    for (const QString& key : required_presets) EXPECT_TRUE(in_catalogue.count({"presets", key})) << key.toStdString();
    for (const char* sentence : engine_sentences()) EXPECT_TRUE(in_catalogue.count({"engine", sentence}));
}

// Numbers follow the regional setting (this suite runs under en_US and de_DE), never the interface
// language: Spanish is installed on purpose.
TEST(RegionalNumbers, FollowTheSystemLocaleWhateverTheLanguage) {
    EnglishAfterwards english;
    install_translators(*QCoreApplication::instance(), QString("es"));
    const QString locale = QLocale::system().name();
    if (locale == QLatin1String("de_DE")) {
        // One decimal cuts 4.23 to "4,2", two decimals pad 1.5 to "1,50", and 1280 gets a point as
        // its group separator.
        EXPECT_EQ(format_number(4.23, 1), "4,2");
        EXPECT_EQ(format_number(1.5, 2), "1,50");
        EXPECT_EQ(format_int(1280), "1.280");
    } else if (locale == QLatin1String("en_US")) {
        EXPECT_EQ(format_number(4.23, 1), "4.2");
        EXPECT_EQ(format_number(1.5, 2), "1.50");
        EXPECT_EQ(format_int(1280), "1,280");
    } else {
        GTEST_SKIP() << "runs under en_US and de_DE; the system locale here is " << locale.toStdString();
    }
    // Below one thousand there is no grouping, so both locales agree. GTEST_SKIP returns, so other
    // locales do not get here.
    EXPECT_EQ(format_int(25), "25");
}

}  // namespace
}  // namespace lumora::ui
