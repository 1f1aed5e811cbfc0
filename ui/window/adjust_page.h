// adjust_page - the "adjust" page of the panel: the preset row, the seven look sliders with their
// value labels and info marks, and the mirror option. It turns slider positions into values and keeps
// the preset box in step with them; the window pushes the values to the engine when told.
//
// Threads: GUI thread.
#pragma once

#include <map>

#include <QString>
#include <QWidget>

#include "window/presets.h"

class QCheckBox;
class QComboBox;
class QLabel;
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

    explicit AdjustPage(QWidget* parent = nullptr);

    CamPreset slider_values() const;
    // Moves the sliders without running their handler, then updates the value labels.
    void apply_values(const CamPreset& values);
    bool mirror_preview() const;

    QSlider* slider(const QString& key) const { return sliders_.at(key); }
    QLabel* value_label(const QString& key) const { return value_labels_.at(key); }
    QComboBox* preset_box() const { return preset_box_; }
    QCheckBox* mirror_option() const { return mirror_; }
    // The key of the selected preset; empty for "Custom".
    QString preset_key() const;

signals:
    // The values changed by hand or by a preset: push them and save.
    void values_changed();
    // The mirror option changed.
    void option_changed();

private:
    void add_slider_row(QVBoxLayout* layout, const QString& key, const QString& title, const QString& tip,
                        bool highlighted);
    void on_slider_changed();
    void on_preset_chosen(int index);
    void update_labels();

    std::map<QString, QSlider*> sliders_;
    std::map<QString, QLabel*> value_labels_;
    QComboBox* preset_box_ = nullptr;
    QCheckBox* mirror_ = nullptr;
};

}  // namespace lumora::ui
