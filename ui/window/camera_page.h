// camera_page - the "camera" page of the panel: how to use the Lumora camera, the capture size asked
// of the webcam, the size offered first to video applications, the two behaviour options and a short
// report on this PC. The page only holds the choices; the window acts on its signals.
//
// Threads: GUI thread. Owns: its widgets. Fails: never.
#pragma once

#include <optional>
#include <utility>

#include <QString>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;

namespace lumora::ui {

// The engine's description in the "This PC" section (it differs by platform): "Engine {0}, ..." with
// the engine's version filled in.
QString engine_description(const QString& version);

// The capture size that a "Camera input" choice stands for: "" gives none, "1920x1080" gives 1920 x 1080.
std::optional<std::pair<int, int>> capture_size(const QString& choice);

class CameraPage : public QWidget {
    Q_OBJECT
public:
    CameraPage(bool driver_registered, const QString& engine_version, QWidget* parent = nullptr);

    QComboBox* capture_box() const { return capture_box_; }
    QComboBox* output_box() const { return output_box_; }
    QCheckBox* tray_option() const { return tray_option_; }
    QCheckBox* autostart_option() const { return autostart_option_; }
    QLabel* driver_label() const { return driver_label_; }
    QLabel* engine_label() const { return engine_label_; }

    // The data of the "Camera input" choice: "" or "1920x1080".
    QString capture_choice() const;
    // SIZE_720 or SIZE_1080 (SIZE_720 when nothing is chosen).
    QString output_choice() const;

signals:
    // The capture size or a behaviour option changed.
    void option_changed();
    // The user chose another output size.
    void output_size_changed();

private:
    QComboBox* capture_box_ = nullptr;
    QComboBox* output_box_ = nullptr;
    QCheckBox* tray_option_ = nullptr;
    QCheckBox* autostart_option_ = nullptr;
    QLabel* driver_label_ = nullptr;
    QLabel* engine_label_ = nullptr;
};

}  // namespace lumora::ui
