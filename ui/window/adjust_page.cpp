/*
 * Builds the page of look sliders and keeps sliders, value labels and preset box in step. The
 * slider positions hold the current values: slider_values reads them, and labels, preset matching,
 * saving and export all start from it. A moved slider goes through on_slider_changed, which
 * refreshes the labels, selects the matching preset and emits values_changed. Values from a preset
 * or file take the opposite path through apply_values, which moves the sliders silently and leaves
 * the announcement to its caller. User presets live in a map that mirrors the presets file and is
 * updated after a successful save.
 */
#include "window/adjust_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include "i18n/translations.h"
#include "theme/widgets.h"

namespace lumora::ui {

// Maps 0..100 linearly onto the radius range: position 0 gives RADIUS_MIN and 100 gives
// RADIUS_MAX.
int radius_from_position(int position) {
    return RADIUS_MIN + round_even(position * static_cast<double>(RADIUS_MAX - RADIUS_MIN) / 100.0);
}

// Inverse of radius_from_position up to rounding. If the radius range has fewer than 100 steps,
// several positions share a radius, and a trip through the radius may land on a neighbouring
// position.
int position_from_radius(int radius) {
    return round_even((radius - RADIUS_MIN) * 100.0 / static_cast<double>(RADIUS_MAX - RADIUS_MIN));
}

double fraction_from_position(int position) { return position / 100.0; }

// Rounding matters here: 0.29 * 100 is 28.999999999999996 in a double, and plain truncation would
// put the slider at 28.
int position_from_fraction(double value) { return round_even(value * 100.0); }

QString percent_text(double fraction) { return format_int(round_even(fraction * 100.0)) + "%"; }

// The same seven keys are passed to add_slider_row and looked up by name in slider_values,
// apply_values and update_labels. A new slider needs an entry in each of these. The order here
// differs from the order on the page.
const char* const AdjustPage::SLIDER_KEYS[7] = {"strength", "radius",   "repair", "detail",
                                                "amount",   "brighten", "redness"};

namespace {

// Runs after translation, so a translated sentence can place {0} wherever its grammar needs it.
// The text is taken by value and changed as a copy.
QString fill(QString text, const QString& first) { return text.replace("{0}", first); }

}  // namespace

// The presets are loaded from the parameter, not from the member, so the result does not depend on
// the order in which the two members are initialised.
AdjustPage::AdjustPage(QWidget* parent, const QString& user_presets_file)
    : QWidget(parent), user_presets_file_(user_presets_file), user_presets_(load_user_presets(user_presets_file)) {
    setObjectName("Glassy");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    auto* preset_row = new QHBoxLayout;
    preset_box_ = new QComboBox(this);
    // Must stay the first item: show_preset falls back to index 0 when no preset matches. Its
    // empty key is how on_preset_chosen recognises it.
    preset_box_->addItem(MainWindowText::tr("Custom"), QString());
    // The translated label is what the user sees; the key goes into the item data, and lookups use
    // that, so they work in any language.
    for (const NamedPreset& named : PRESETS()) preset_box_->addItem(preset_label(named.key), named.key);
    for (const auto& [slot, preset] : user_presets_) preset_box_->addItem(preset_label(slot), slot);
    preset_row->addWidget(preset_box_, 1);
    save_button_ = new QPushButton(MainWindowText::tr("Save"), this);
    save_button_->setToolTip(MainWindowText::tr("Save the current sliders to a preset slot"));
    auto* save_menu = new QMenu(save_button_);
    for (const char* slot : USER_PRESET_SLOTS) {
        // The copy is captured by value because the action runs long after this loop variable is
        // gone.
        const QString key = slot;
        save_menu->addAction(fill(MainWindowText::tr("Save current settings to {0}"), preset_label(key)), this,
                             [this, key] { save_to_slot(key); });
    }
    save_menu->addSeparator();
    save_menu->addAction(MainWindowText::tr("Export preset to file..."), this, &AdjustPage::ask_export);
    save_menu->addAction(MainWindowText::tr("Import preset from file..."), this, &AdjustPage::ask_import);
    save_button_->setMenu(save_menu);
    preset_row->addWidget(save_button_);
    layout->addLayout(preset_row);
    // `activated` fires for a choice by the user, not when code sets the index, so selecting a
    // matching preset does not write that preset back over the sliders.
    connect(preset_box_, &QComboBox::activated, this, &AdjustPage::on_preset_chosen);

    add_slider_row(layout, "amount", MainWindowText::tr("Amount"),
                   MainWindowText::tr("Master wet/dry mix: scales the whole effect (smoothing, texture repair, "
                                      "brighten and redness) between the original and the full result"),
                   true);
    add_slider_row(layout, "strength", MainWindowText::tr("Strength"),
                   MainWindowText::tr("How strongly the smoothed skin replaces the original inside the mask: "
                                      "the main dial for the overall look"),
                   true);

    // The rows go into the section's body layout so that they fold away with it; amount and
    // strength above sit directly on the page and stay visible.
    auto* smoothing = new CollapsibleSection(MainWindowText::tr("Smoothing"), this, true);
    add_slider_row(smoothing->body_layout(), "radius", MainWindowText::tr("Smoothing radius"),
                   MainWindowText::tr("Size of the smoothing filter: larger radii erase bigger pores and "
                                      "blotches, at some processing cost"),
                   false);
    add_slider_row(smoothing->body_layout(), "repair", MainWindowText::tr("Texture repair"),
                   MainWindowText::tr("Extra suppression of residual texture the smoother leaves behind "
                                      "(blotches, compression noise). High values read as airbrushed"),
                   false);
    add_slider_row(smoothing->body_layout(), "detail", MainWindowText::tr("Detail restore"),
                   MainWindowText::tr("Adds fine detail (pores, grain) back on top of the smoothing so skin "
                                      "keeps looking like skin"),
                   false);
    layout->addWidget(smoothing);

    auto* skin = new CollapsibleSection(MainWindowText::tr("Skin"), this, true);
    add_slider_row(skin->body_layout(), "brighten", MainWindowText::tr("Brighten"),
                   MainWindowText::tr("Gentle gamma lift of skin lightness for glow: black and white stay "
                                      "pinned, hue and saturation untouched"),
                   false);
    add_slider_row(skin->body_layout(), "redness", MainWindowText::tr("Reduce redness"),
                   MainWindowText::tr("Even out red blotches and flush toward the surrounding skin tone. "
                                      "Overall warmth is preserved; lips are unaffected"),
                   false);
    layout->addWidget(skin);

    mirror_ = new QCheckBox(MainWindowText::tr("Mirror the preview"), this);
    mirror_->setToolTip(MainWindowText::tr("Only the preview flips, like a mirror. The camera picture is never "
                                           "mirrored; video apps mirror your self-view themselves."));
    mirror_->setChecked(true);
    // Connected after setChecked(true), so setting the initial state emits no option_changed.
    connect(mirror_, &QCheckBox::toggled, this, &AdjustPage::option_changed);
    layout->addWidget(mirror_);
    layout->addStretch(1);

    // Comes last because apply_values looks up all seven sliders and labels, and a missing one
    // would throw.
    for (const NamedPreset& named : PRESETS())
        if (named.key == QLatin1String("Standard")) apply_values(named.preset);
    // apply_values leaves the preset box alone, so the matching entry is selected by hand.
    preset_box_->setCurrentIndex(preset_box_->findData(QStringLiteral("Standard")));
}

// Creates one slider row and registers its slider and value label under `key`. The widgets are
// owned by the page through their Qt parent; the maps just hold pointers to them.
void AdjustPage::add_slider_row(QVBoxLayout* layout, const QString& key, const QString& title, const QString& tip,
                                bool highlighted) {
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    auto* title_label = new QLabel(title, this);
    title_label->setFixedWidth(128);
    if (highlighted) title_label->setStyleSheet("color: #e9e9f2; font-weight: 600;");
    auto* info = new QLabel(QStringLiteral("\u24d8"), this);
    info->setFixedWidth(16);
    info->setAlignment(Qt::AlignCenter);
    info->setStyleSheet("color: #8f8fa8;");
    info->setCursor(Qt::WhatsThisCursor);
    // The table forces rich text with a fixed width, so long tips wrap instead of forming one wide
    // line. The tip is therefore read as markup, and characters such as < in it would need
    // escaping.
    info->setToolTip("<table width=260><tr><td>" + tip + "</td></tr></table>");
    auto* slider = new QSlider(Qt::Horizontal, this);
    slider->setRange(0, 100);
    slider->setSingleStep(1);
    auto* value = new QLabel(this);
    value->setObjectName("MetaLabel");
    // A fixed width stops the slider from changing length as the text grows from "9%" to "100%".
    value->setFixedWidth(38);
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(title_label);
    row->addWidget(info);
    row->addWidget(slider, 1);
    row->addWidget(value);
    layout->addLayout(row);
    sliders_[key] = slider;
    value_labels_[key] = value;
    // The slot reads all seven sliders, so no slider's value may change until the last row has
    // been added.
    connect(slider, &QSlider::valueChanged, this, &AdjustPage::on_slider_changed);
}

// Reads whole slider steps, so fractions come back in hundredths: a preset value of 0.333 applied
// earlier is read as 0.33.
CamPreset AdjustPage::slider_values() const {
    CamPreset values;
    values.strength = fraction_from_position(sliders_.at("strength")->value());
    values.radius = radius_from_position(sliders_.at("radius")->value());
    values.repair = fraction_from_position(sliders_.at("repair")->value());
    values.detail = fraction_from_position(sliders_.at("detail")->value());
    values.amount = fraction_from_position(sliders_.at("amount")->value());
    values.brighten = fraction_from_position(sliders_.at("brighten")->value());
    values.redness = fraction_from_position(sliders_.at("redness")->value());
    return values;
}

// Moves all the sliders without emitting values_changed or touching the preset box; callers do
// what they need of that afterwards. Positions outside 0..100 are clamped by the slider itself.
void AdjustPage::apply_values(const CamPreset& values) {
    {
        std::vector<std::unique_ptr<QSignalBlocker>> blockers;
        // Unblocked, the first setValue would run on_slider_changed with one new value and six old
        // ones, and listeners would receive a series of mixed looks. The blockers are released at
        // the end of this scope.
        for (const auto& [key, slider] : sliders_) blockers.push_back(std::make_unique<QSignalBlocker>(slider));
        sliders_.at("strength")->setValue(position_from_fraction(values.strength));
        sliders_.at("radius")->setValue(position_from_radius(values.radius));
        sliders_.at("repair")->setValue(position_from_fraction(values.repair));
        sliders_.at("detail")->setValue(position_from_fraction(values.detail));
        sliders_.at("amount")->setValue(position_from_fraction(values.amount));
        sliders_.at("brighten")->setValue(position_from_fraction(values.brighten));
        sliders_.at("redness")->setValue(position_from_fraction(values.redness));
    }
    // The blocked signals would normally refresh the labels, so it is done here, once.
    update_labels();
}

bool AdjustPage::mirror_preview() const { return mirror_->isChecked(); }

// Empty when "Custom" is selected.
QString AdjustPage::preset_key() const { return preset_box_->currentData().toString(); }

// Shows values converted back from the positions, not the ones passed to apply_values, so the text
// matches what slider_values hands out.
void AdjustPage::update_labels() {
    const CamPreset values = slider_values();
    value_labels_.at("strength")->setText(percent_text(values.strength));
    value_labels_.at("radius")->setText(MainWindowText::tr("{0} px").replace("{0}", format_int(values.radius)));
    value_labels_.at("repair")->setText(percent_text(values.repair));
    value_labels_.at("detail")->setText(percent_text(values.detail));
    value_labels_.at("amount")->setText(percent_text(values.amount));
    value_labels_.at("brighten")->setText(percent_text(values.brighten));
    value_labels_.at("redness")->setText(percent_text(values.redness));
}

// Slots without a saved preset are left out, so the list may be shorter than USER_PRESET_SLOTS or
// empty.
std::vector<NamedPreset> AdjustPage::user_preset_list() const {
    std::vector<NamedPreset> list;
    for (const char* slot : USER_PRESET_SLOTS)  // slot order, not the map's
        if (const auto found = user_presets_.find(slot); found != user_presets_.end())
            list.push_back({found->first, found->second});
    return list;
}

void AdjustPage::show_preset(const QString& key) {
    const QSignalBlocker blocker(preset_box_);
    // findData gives -1 for an unknown key, and max turns that into 0, the "Custom" item.
    preset_box_->setCurrentIndex(std::max(0, preset_box_->findData(key)));
}

// Built-in presets are searched first, so a user entry with the same key would be hidden by the
// built-in one.
std::optional<CamPreset> AdjustPage::known_preset(const QString& key) const {
    for (const NamedPreset& named : PRESETS())
        if (named.key == key) return named.preset;
    if (const auto found = user_presets_.find(key); found != user_presets_.end()) return found->second;
    return std::nullopt;
}

// The signal goes out last, so a listener that asks for preset_key() or slider_values() already
// gets the new state.
void AdjustPage::on_slider_changed() {
    update_labels();
    show_preset(match_preset(slider_values(), user_preset_list()));
    emit values_changed();
}

void AdjustPage::on_preset_chosen(int index) {
    const QString key = preset_box_->itemData(index).toString();
    if (key.isEmpty()) return;  // "Custom" leaves the sliders as they are
    // A key with no known preset changes nothing and emits nothing. The box already shows the
    // user's choice, so it needs no update here.
    if (const std::optional<CamPreset> preset = known_preset(key)) {
        apply_values(*preset);
        emit values_changed();
    }
}

// Writes the file first and touches the map and the box afterwards, so a failed save leaves the
// page showing what is really stored.
void AdjustPage::save_to_slot(const QString& slot) {
    const CamPreset preset = slider_values();
    const QString problem = save_user_preset(slot, preset, user_presets_file_);
    if (!problem.isEmpty()) {
        QMessageBox::warning(this, "Lumora", fill(MainWindowText::tr("Could not save preset:\n{0}"), problem));
        return;
    }
    // Keeps the clamped values in memory, because on_slider_changed later compares the sliders
    // with this copy.
    user_presets_[slot] = preset.clamp();
    // Saving again to a used slot finds the existing item, which avoids a duplicate; a slot used
    // for the first time is appended at the end of the box.
    if (preset_box_->findData(slot) < 0) preset_box_->addItem(preset_label(slot), slot);
    // Selects the slot directly instead of matching values, so it is shown even when a built-in
    // preset has the same settings.
    show_preset(slot);
    emit state_changed();
    emit status_message(fill(MainWindowText::tr("Saved current settings to {0}"), preset_label(slot)));
}

// Holds just the dialog; export_to_file does the work and can be called with a path and no file
// dialog. An empty path means the user cancelled.
void AdjustPage::ask_export() {
    const QString path = QFileDialog::getSaveFileName(
        this, MainWindowText::tr("Export preset"), QStringLiteral("MyLook") + PRESET_FILE_SUFFIX,
        fill(MainWindowText::tr("Lumora preset (*{0})"), PRESET_FILE_SUFFIX));
    if (!path.isEmpty()) export_to_file(path);
}

void AdjustPage::export_to_file(const QString& chosen) {
    // The name can change here, so both the write and the status message use `path` rather than
    // `chosen`.
    const QString path = with_preset_suffix(chosen);
    const QString problem = export_preset(path, slider_values());
    if (!problem.isEmpty()) {
        QMessageBox::warning(this, "Lumora", fill(MainWindowText::tr("Could not export preset:\n{0}"), problem));
        return;
    }
    emit status_message(fill(MainWindowText::tr("Preset exported to {0}"), QFileInfo(path).fileName()));
}

void AdjustPage::ask_import() {
    const QString path =
        QFileDialog::getOpenFileName(this, MainWindowText::tr("Import preset"), QString(),
                                     fill(MainWindowText::tr("Presets (*{0} *.brpreset);;All files (*)"), PRESET_FILE_SUFFIX));
    if (!path.isEmpty()) import_from_file(path);
}

// Loads the look into the sliders without storing it in a slot. On failure the sliders keep their
// values.
void AdjustPage::import_from_file(const QString& path) {
    const ImportResult result = import_preset(path);
    if (!result.preset) {
        QMessageBox::warning(this, "Lumora", result.error);  // shown as it is, untranslated
        return;
    }
    apply_values(*result.preset);
    // Called directly because apply_values blocked the slider signals. This way the preset box is
    // matched and values_changed goes out once for the whole import, even if no slider actually
    // moved.
    on_slider_changed();
    emit status_message(fill(MainWindowText::tr("Preset imported from {0}"), QFileInfo(path).fileName()));
}

}  // namespace lumora::ui
