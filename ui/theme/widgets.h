// widgets - the control application's own widgets: the frosted glass panel, the collapsible section
// and the painter-drawn rail icons.
//
// Threads: GUI thread. Owns: nothing beyond Qt's parent-owned children; a GlassPanel borrows its
// backdrop from the window through the provider each time it paints.
#pragma once

#include <functional>

#include <QFrame>
#include <QIcon>
#include <QSize>
#include <QWidget>

class QImage;
class QPushButton;
class QVBoxLayout;

namespace lumora::ui {

// Returns the current stage-sized backdrop picture, or null while there is none. The picture must
// stay valid until the next call.
using BackdropProvider = std::function<const QImage*()>;

// A floating panel that shows the blurred picture under it, tinted, inside a rounded outline; with no
// backdrop it is a nearly opaque dark rounded panel. Its position is taken within its parent, the stage.
class GlassPanel : public QFrame {
    Q_OBJECT
public:
    GlassPanel(BackdropProvider backdrop, QWidget* parent, int corner_radius = 16, int tint_alpha = 200);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    BackdropProvider backdrop_;
    int corner_radius_;
    int tint_alpha_;
};

// A titled group whose header button folds its body away.
class CollapsibleSection : public QWidget {
    Q_OBJECT
public:
    explicit CollapsibleSection(const QString& title, QWidget* parent = nullptr, bool expanded = true);

    QVBoxLayout* body_layout() const { return body_layout_; }
    QPushButton* header() const { return header_; }
    bool expanded() const;
    void set_expanded(bool expanded);

private:
    void update_header();

    QString title_;
    QPushButton* header_;
    QWidget* body_;
    QVBoxLayout* body_layout_;
};

// The rail's icons: "adjust", "camera", "help"; drawn at three times the size for sharp scaling.
QIcon rail_icon(const QString& kind, const QColor& colour, int size = 22);
QSize icon_size();

}  // namespace lumora::ui
