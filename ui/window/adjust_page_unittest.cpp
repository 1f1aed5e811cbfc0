/*
 * Checks the arithmetic between slider positions and values, then drives an AdjustPage through its
 * sliders and its preset box. The page tests read values, label texts and the preset key together,
 * because one slider move has to keep them all in step. A signal spy on values_changed tells the
 * changes that must be announced from those that must stay quiet.
 */
#include "window/adjust_page.h"

#include <QComboBox>
#include <QLabel>
#include <QSignalSpy>
#include <QSlider>

#include <gtest/gtest.h>

#include "testing/qstring_printer.h"

namespace lumora::ui {
namespace {

TEST(SliderMapping, RadiusPositionsRoundTiesToEven) {
    // Positions 25 and 75 are the ties. They lie 5.5 and 16.5 above the smallest radius of 3, and
    // the expected 9 and 19 are 3 + 6 and 3 + 16: the offset is rounded to even before the 3 is
    // added. Rounding 8.5 itself would give 8.
    const std::pair<int, int> position_to_radius[] = {{0, 3}, {25, 9}, {45, 13}, {75, 19}, {100, 25}};
    for (const auto& [position, radius] : position_to_radius)
        EXPECT_EQ(radius_from_position(position), radius) << "position " << position;
    const std::pair<int, int> radius_to_position[] = {{13, 45}, {9, 27}, {17, 64}, {3, 0}, {25, 100}};
    for (const auto& [radius, position] : radius_to_position)
        EXPECT_EQ(position_from_radius(radius), position) << "radius " << radius;
    // Every radius survives the trip through its slider position.
    for (int radius = RADIUS_MIN; radius <= RADIUS_MAX; ++radius)
        EXPECT_EQ(radius_from_position(position_from_radius(radius)), radius);
    EXPECT_EQ(position_from_fraction(0.95), 95);
    EXPECT_EQ(fraction_from_position(95), 0.95);
}

void set_by_hand(AdjustPage& page, const CamPreset& values) {
    page.slider("strength")->setValue(position_from_fraction(values.strength));
    page.slider("radius")->setValue(position_from_radius(values.radius));
    page.slider("repair")->setValue(position_from_fraction(values.repair));
    page.slider("detail")->setValue(position_from_fraction(values.detail));
    page.slider("amount")->setValue(position_from_fraction(values.amount));
    page.slider("brighten")->setValue(position_from_fraction(values.brighten));
    page.slider("redness")->setValue(position_from_fraction(values.redness));
}

TEST(AdjustPage, StartsAtStandardWithItsLabels) {
    AdjustPage page;
    EXPECT_EQ(page.preset_key(), "Standard");
    EXPECT_EQ(page.slider_values(), PRESETS()[1].preset);
    EXPECT_EQ(page.value_label("strength")->text(), "90%");
    EXPECT_EQ(page.value_label("radius")->text(), "13 px");
    EXPECT_EQ(page.value_label("detail")->text(), "15%");
    EXPECT_EQ(page.value_label("amount")->text(), "100%");
    EXPECT_TRUE(page.mirror_preview());
}

TEST(AdjustPage, HandSetHeavyIsMatchedAndOneStepMakesItCustom) {
    AdjustPage page;
    QSignalSpy changes(&page, &AdjustPage::values_changed);
    set_by_hand(page, PRESETS()[2].preset);
    EXPECT_EQ(page.preset_key(), "Heavy");
    EXPECT_EQ(page.slider_values(), PRESETS()[2].preset);
    EXPECT_EQ(page.value_label("radius")->text(), "17 px");
    // The sliders move one after another through mixed looks, and a slider already at its target
    // emits nothing, so the number of signals depends on the starting look and is not pinned.
    EXPECT_GT(changes.count(), 0);

    page.slider("repair")->setValue(page.slider("repair")->value() + 1);
    EXPECT_EQ(page.preset_key(), "");
    EXPECT_EQ(page.preset_box()->currentText(), "Custom");
    EXPECT_EQ(page.value_label("repair")->text(), "61%");
}

TEST(AdjustPage, ApplyValuesMovesSlidersQuietlyAndChoosingAPresetApplies) {
    AdjustPage page;
    QSignalSpy changes(&page, &AdjustPage::values_changed);
    CamPreset look;
    look.strength = 0.42;
    look.radius = 21;
    look.brighten = 0.3;
    page.apply_values(look);
    EXPECT_EQ(changes.count(), 0);
    EXPECT_EQ(page.slider_values(), look);
    EXPECT_EQ(page.value_label("brighten")->text(), "30%");
    EXPECT_EQ(page.value_label("radius")->text(), "21 px");

    const int light = page.preset_box()->findData(QStringLiteral("Light touch"));
    ASSERT_GT(light, 0);
    page.preset_box()->setCurrentIndex(light);
    // Qt emits activated only for a choice made by the user, so setCurrentIndex alone does not
    // trigger it. The single signal expected below shows that a preset is applied as one change,
    // not one per slider.
    emit page.preset_box()->activated(light);
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(page.slider_values(), PRESETS()[0].preset);
}

}  // namespace
}  // namespace lumora::ui
