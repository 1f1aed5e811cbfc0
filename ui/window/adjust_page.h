// adjust_page - the "adjust" page of the panel: the preset row (the preset box and the Save menu with
// the user slots, export and import), the seven look sliders with their value labels and info marks,
// and the mirror option. It turns slider positions into values and keeps the preset box in step with
// them; the window pushes the values to the engine and saves its state when told.
//
// Threads: GUI thread.
// Fails: preset file errors are shown in a warning box titled "Lumora" and change nothing else.
#pragma once

#include <map>
#include <optional>
#include <vector>

#include <QString>
#include <QWidget>

#include "window/presets.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSlider;
class QVBoxLayout;

namespace lumora::ui {

// Slider positions (0 to 100) and the values they stand for.
int radius_from_position(int position);
int position_from_radius(int radius);
double fraction_from_position(int position);
int position_from_fraction(double value);
// "45%" in the system's regional format.
QString percent_text(double fraction);

class AdjustPage : public QWidget {
    Q_OBJECT
public:
    // The keys of the sliders, in the order of CamPreset.
    static const char* const SLIDER_KEYS[7];

    // Loads the user presets from `user_presets_file` once.
    explicit AdjustPage(QWidget* parent = nullptr, const QString& user_presets_file = user_presets_path());

    CamPreset slider_values() const;
    // Moves the sliders without running their handler, then updates the value labels.
    void apply_values(const CamPreset& values);
    bool mirror_preview() const;

    QSlider* slider(const QString& key) const { return sliders_.at(key); }
    QLabel* value_label(const QString& key) const { return value_labels_.at(key); }
    QComboBox* preset_box() const { return preset_box_; }
    QCheckBox* mirror_option() const { return mirror_; }
    QPushButton* save_button() const { return save_button_; }
    // The key of the selected preset; empty for "Custom".
    QString preset_key() const;
    // Selects the preset with `key` ("" for "Custom") without applying it.
    void show_preset(const QString& key);
    // A built-in preset or a loaded user slot.
    std::optional<CamPreset> known_preset(const QString& key) const;
    const std::map<QString, CamPreset>& user_presets() const { return user_presets_; }

    // The Save menu's actions. The two file actions ask for a file first; the *_file variants take
    // the chosen file (export appends ".lupreset" when the name does not end so).
    void save_to_slot(const QString& slot);
    void export_to_file(const QString& path);
    void import_from_file(const QString& path);
    // What a slider move does: labels, the matching preset (or "Custom"), then values_changed.
    void on_slider_changed();

signals:
    // The values changed by hand or by a preset: push them and save.
    void values_changed();
    // The mirror option changed.
    void option_changed();
    // Something the window saves changed without new values (a slot was saved).
    void state_changed();
    // A short message for the status bar.
    void status_message(const QString& text);

private:
    void add_slider_row(QVBoxLayout* layout, const QString& key, const QString& title, const QString& tip,
                        bool highlighted);
    void on_preset_chosen(int index);
    void update_labels();
    void ask_export();
    void ask_import();
    std::vector<NamedPreset> user_preset_list() const;

    std::map<QString, QSlider*> sliders_;
    std::map<QString, QLabel*> value_labels_;
    QComboBox* preset_box_ = nullptr;
    QCheckBox* mirror_ = nullptr;
    QPushButton* save_button_ = nullptr;
    QString user_presets_file_;
    std::map<QString, CamPreset> user_presets_;
};

}  // namespace lumora::ui
