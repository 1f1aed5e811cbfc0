#include "window/presets.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "testing/qstring_printer.h"
#include "window/adjust_page.h"

namespace lumora::ui {
namespace {

// GoogleTest builds a new fixture for each test, so each one starts with its own empty folder,
// which QTemporaryDir removes on destruction.
class PresetFiles : public ::testing::Test {
protected:
    // Replaces a file of the same name, as WriteOnly truncates. The bytes are flushed when `file`
    // is destroyed on return, so the caller can read the path at once. Folders in `name` must
    // already exist, because QFile doesn't create them. The check is EXPECT because ASSERT can't
    // be used in a function that returns a value.
    QString write(const QString& name, const QByteArray& text) {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        return path;
    }
    // Parses with exceptions off, so bad JSON yields a discarded value instead of throwing; a file
    // that can't be opened yields null. The ordered type keeps members as written, which lets a
    // test compare their order.
    static nlohmann::ordered_json read_json(const QString& path) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) return {};
        return nlohmann::ordered_json::parse(file.readAll().toStdString(), nullptr, false);
    }
    QTemporaryDir dir;
};

// Builds a default preset with one fraction changed. The pointer type accepts double members only,
// so radius, an int, needs the separate objects in the import test.
CamPreset with(double CamPreset::*field, double value) {
    CamPreset preset;
    preset.*field = value;
    return preset;
}

TEST_F(PresetFiles, ImportReadsClampsAndRejects) {
    CamPreset radius_25;
    radius_25.radius = 25;
    CamPreset radius_12;
    radius_12.radius = 12;
    CamPreset radius_3;
    radius_3.radius = 3;
    struct Case {
        const char* text;
        std::optional<CamPreset> expected;
    };
    // 12.5 giving 12 and 13.5 giving 14 together pin ties to even: rounding halves up would give
    // 13 for the first, truncating 13 for the second. -1e300 doesn't fit in an int, so the limit
    // has to apply before any conversion. `true` counts as 1 and is then raised to the minimum, 3.
    const Case cases[] = {
        {R"({"app": "Lumora", "preset": {"radius": 40}})", radius_25},
        {R"({"preset": {"radius": 12.5}})", radius_12},  // ties to even
        {R"({"preset": {"radius": 13.5}})", CamPreset{0.9, 14, 0.5, 0.15, 1.0, 0.0, 0.0}},
        {R"({"preset": {"radius": -1e300}})", radius_3},
        {R"({"preset": {"radius": true}})", radius_3},
        {R"({"preset": {"strength": 0.5}})", with(&CamPreset::strength, 0.5)},  // the rest at defaults
        {R"({"strength": " 0.5 "})", with(&CamPreset::strength, 0.5)},          // a bare object; text number
        {R"({"preset": {"strength": 7, "amount": -2}})", CamPreset{1.0, 13, 0.5, 0.15, 0.0, 0.0, 0.0}},
        {R"({"preset": {"repair": false, "detail": true}})", CamPreset{0.9, 13, 0.0, 1.0, 1.0, 0.0, 0.0}},
        {R"({"preset": {"redness": "1e-1", "colour": [1, 2]}})", with(&CamPreset::redness, 0.1)},
        {R"({"preset": {"strength": "high"}})", std::nullopt},
        {R"({"preset": {"strength": null}})", std::nullopt},
        {R"({"preset": {"strength": "nan"}})", std::nullopt},
        {R"({"preset": {"radius": "13"}})", std::nullopt},  // radius takes numbers only
        {R"({"preset": {"detail": {}}})", std::nullopt},
        {R"({"preset": [0.5]})", std::nullopt},
        {R"({"preset": 3})", std::nullopt},
        {R"("Standard")", std::nullopt},
    };
    for (const Case& c : cases) {
        const ImportResult result = import_preset(write("look.lupreset", c.text));
        if (c.expected) {
            // ASSERT, because the next line dereferences the optional.
            ASSERT_TRUE(result.preset.has_value()) << c.text << ": " << result.error.toStdString();
            EXPECT_EQ(*result.preset, *c.expected) << c.text;
        } else {
            EXPECT_FALSE(result.preset.has_value()) << c.text;
            EXPECT_EQ(result.error, "That file is not a Lumora preset.") << c.text;
        }
    }
}

TEST_F(PresetFiles, ImportMapsBriselaFiles) {
    const ImportResult plain = import_preset(write("a.brpreset", R"({"smoothing_radius": 7, "brightness": 0.3})"));
    ASSERT_TRUE(plain.preset.has_value()) << plain.error.toStdString();
    // The extra parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ(*plain.preset, (CamPreset{0.9, 7, 0.5, 0.15, 1.0, 0.3, 0.0}));

    const ImportResult nested = import_preset(write(
        "b.brpreset", R"({"preset": {"smoothing_radius": 20, "strength": 0.4, "texture_repair": 0.2, "detail": 0.9,
                                     "detail_restore": 0.3, "amount": 0.8, "redness_reduction": 0.6}})"));
    ASSERT_TRUE(nested.preset.has_value());
    EXPECT_EQ(*nested.preset, (CamPreset{0.4, 20, 0.2, 0.3, 0.8, 0.0, 0.6}));  // detail_restore wins over detail

    // With no detail_restore present, plain detail is the fallback.
    const ImportResult detail_only = import_preset(write("c.brpreset", R"({"smoothing_radius": 9, "detail": 0.9})"));
    EXPECT_EQ(detail_only.preset->detail, 0.9);
    EXPECT_FALSE(import_preset(write("d.brpreset", R"({"smoothing_radius": "wide"})")).preset.has_value());
}

TEST_F(PresetFiles, UnreadableFilesSayWhy) {
    const ImportResult missing = import_preset(dir.filePath("gone.lupreset"));
    EXPECT_TRUE(missing.error.startsWith("Could not read the preset file: ")) << missing.error.toStdString();
    // A longer text than the bare prefix proves that a reason follows it.
    EXPECT_GT(missing.error.size(), QString("Could not read the preset file: ").size());
    // JSON cut off midway is a parser failure and carries the parser's text, unlike well-formed
    // JSON of the wrong shape, which gets the fixed "not a Lumora preset" message.
    const ImportResult broken = import_preset(write("broken.lupreset", "{\"preset\": {\"strength\": 0.5"));
    EXPECT_TRUE(broken.error.startsWith("Could not read the preset file: ")) << broken.error.toStdString();
}

TEST_F(PresetFiles, ExportWritesClampedValuesUnderTheRightName) {
    const std::pair<QString, QString> names[] = {{"look.LUPRESET", "look.LUPRESET"},
                                                 {"look.json", "look.json.lupreset"},
                                                 {"look", "look.lupreset"},
                                                 {"look.lupreset", "look.lupreset"}};
    for (const auto& [chosen, written] : names) EXPECT_EQ(with_preset_suffix(chosen), written);

    const QString path = dir.filePath("look.lupreset");
    ASSERT_EQ(export_preset(path, CamPreset{1.5, 40, 0.5, 0.15, 1.0, 0.25, -1.0}), "");
    const auto file = read_json(path);
    // dump() without an indent gives compact text, so this checks member order and number form
    // (radius as 25, not 25.0) apart from the layout.
    EXPECT_EQ(file.dump(), R"({"app":"Lumora","preset":{"strength":1.0,"radius":25,"repair":0.5,"detail":0.15,)"
                           R"("amount":1.0,"brighten":0.25,"redness":0.0}})");
    EXPECT_EQ(*import_preset(path).preset, (CamPreset{1.0, 25, 0.5, 0.15, 1.0, 0.25, 0.0}));
    // Opened without the Text flag, so line ends aren't translated and "\r\n" in the file would
    // fail the check.
    QFile text(path);
    ASSERT_TRUE(text.open(QIODevice::ReadOnly));
    EXPECT_TRUE(text.readAll().startsWith("{\n  \"app\": \"Lumora\",\n  \"preset\": {\n    \"strength\""));  // indent 2

    write("blocker", "a file where a folder should be");
    EXPECT_NE(export_preset(dir.filePath("blocker/look.lupreset"), CamPreset{}), "");
}

TEST_F(PresetFiles, UserSlotsKeepOnlyTheTwoSlots) {
    const QString path = dir.filePath("Lumora/user_presets.json");
    EXPECT_TRUE(load_user_presets(path).empty());  // no file yet

    QDir().mkpath(dir.filePath("Lumora"));
    write("Lumora/user_presets.json", R"({"User 3": {"strength": 0.1}, "User 2": {"strength": "high"},
                                          "User 1": {"radius": 5}})");
    const auto loaded = load_user_presets(path);
    ASSERT_EQ(loaded.size(), 1u);  // the unreadable slot is skipped, the other still loads
    EXPECT_EQ(loaded.at("User 1").radius, 5);

    // Radius 30 is out of range on purpose, so the stored slot must equal look.clamp(), not look.
    CamPreset look{0.7, 30, 0.4, 0.2, 0.9, 0.1, 0.3};
    ASSERT_EQ(save_user_preset("User 1", look, path), "");
    const auto file = read_json(path);
    EXPECT_FALSE(file.contains("User 3"));                  // dropped on save
    // "high" is unreadable as a preset yet must survive, so saving can't rebuild the file from
    // load_user_presets, which skips that slot.
    EXPECT_EQ(file["User 2"]["strength"], "high");           // the other slot kept as it stood
    EXPECT_EQ(file["User 1"]["radius"], 25);                 // clamped
    EXPECT_EQ(load_user_presets(path).at("User 1"), look.clamp());

    EXPECT_THROW(save_user_preset("User 3", look, path), std::invalid_argument);

    for (const QByteArray& junk : {QByteArray("not json"), QByteArray("[1, 2]"), QByteArray("")}) {
        write("Lumora/user_presets.json", junk);
        EXPECT_TRUE(load_user_presets(path).empty()) << junk.toStdString();
    }
    ASSERT_EQ(save_user_preset("User 2", look, path), "");  // a corrupt file is replaced
    // One slot, not two: the junk written above had already overwritten "User 1".
    EXPECT_EQ(load_user_presets(path).size(), 1u);

    // A folder that cannot be made is reported.
    write("plain-file", "x");
    EXPECT_NE(save_user_preset("User 1", look, dir.filePath("plain-file/Lumora/user_presets.json")), "");
}

TEST_F(PresetFiles, PageSavesSlotsAndImportsFiles) {
    // The inner block destroys the first page before the second is built, so the slot can reach
    // the second only through this file.
    const QString store = dir.filePath("Lumora/user_presets.json");
    {
        AdjustPage page(nullptr, store);
        QSignalSpy messages(&page, &AdjustPage::status_message);
        QSignalSpy saved(&page, &AdjustPage::state_changed);
        EXPECT_EQ(page.preset_box()->count(), 4);  // Custom and the three built in
        page.slider("strength")->setValue(42);
        EXPECT_EQ(page.preset_key(), "");
        page.save_to_slot("User 2");
        ASSERT_EQ(page.preset_box()->count(), 5);
        EXPECT_EQ(page.preset_box()->itemData(4).toString(), "User 2");  // appended at the end
        EXPECT_EQ(page.preset_key(), "User 2");
        EXPECT_EQ(saved.count(), 1);
        // takeLast removes the entry, so each later check needs a message of its own.
        EXPECT_EQ(messages.takeLast().at(0).toString(), "Saved current settings to User 2");
        // The slot now matches the sliders: a move away and back selects it again.
        page.slider("strength")->setValue(43);
        EXPECT_EQ(page.preset_key(), "");
        page.slider("strength")->setValue(42);
        EXPECT_EQ(page.preset_key(), "User 2");

        const QString file = write("warm.brpreset", R"({"smoothing_radius": 7, "brightness": 0.3})");
        // Attached after the slider moves so they aren't counted; the import sets seven values but
        // must signal once.
        QSignalSpy changed(&page, &AdjustPage::values_changed);
        page.import_from_file(file);
        EXPECT_EQ(page.slider_values(), (CamPreset{0.9, 7, 0.5, 0.15, 1.0, 0.3, 0.0}));
        EXPECT_EQ(changed.count(), 1);  // pushed and saved like a slider move
        EXPECT_EQ(messages.takeLast().at(0).toString(), "Preset imported from warm.brpreset");

        page.export_to_file(dir.filePath("mine.json"));
        EXPECT_TRUE(QFile::exists(dir.filePath("mine.json.lupreset")));
        EXPECT_EQ(messages.takeLast().at(0).toString(), "Preset exported to mine.json.lupreset");
    }
    AdjustPage reopened(nullptr, store);  // the slot is offered at the next start, after the built-in ones
    ASSERT_EQ(reopened.preset_box()->count(), 5);
    EXPECT_EQ(reopened.preset_box()->itemData(4).toString(), "User 2");
    // Emits the combo box's signal by hand, as a user's pick would; index 4 follows Custom (0) and
    // the built-in three (1 to 3).
    reopened.preset_box()->activated(4);
    EXPECT_EQ(reopened.slider_values().strength, 0.42);
}

}  // namespace
}  // namespace lumora::ui
