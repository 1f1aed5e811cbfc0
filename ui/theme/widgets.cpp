/*
 * Draws the glass panel and the rail icons by hand and builds the folding section from a checkable
 * button over a body widget. The panel keeps no picture: each paint asks the provider and cuts out
 * the part lying under the panel. In the section, the button's checked state is the only record of
 * being open, and its toggled signal updates the body and the arrow.
 */
#include "theme/widgets.h"

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

namespace lumora::ui {

GlassPanel::GlassPanel(BackdropProvider backdrop, QWidget* parent, int corner_radius, int tint_alpha)
    : QFrame(parent), backdrop_(std::move(backdrop)), corner_radius_(corner_radius), tint_alpha_(tint_alpha) {
    setObjectName("Glass");
    // Keeps Qt from filling the rectangle first, so the parent shows through outside the rounded
    // corners.
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_StyledBackground, false);
    setAutoFillBackground(false);
}

void GlassPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // One pixel less on the right and bottom keeps the outline inside the widget: a panel 100 wide
    // ends its path at x = 99.
    shape.addRoundedRect(QRectF(rect().adjusted(0, 0, -1, -1)), corner_radius_, corner_radius_);
    painter.setClipPath(shape);
    const QImage* backdrop = backdrop_ ? backdrop_() : nullptr;
    if (backdrop != nullptr && !backdrop->isNull()) {
        // The position within the parent serves as the source offset: a panel at (20, 30) sized
        // 200 by 100 copies that very rectangle, unscaled. The backdrop must therefore match the
        // parent's size and origin.
        painter.drawImage(QPoint(0, 0), *backdrop, QRect(pos(), size()));
        painter.fillPath(shape, QColor(14, 14, 22, tint_alpha_));
    } else {
        painter.fillPath(shape, QColor(22, 22, 31, 246));
    }
    // With the clip still on, the outer half of the outline would be cut away.
    painter.setClipping(false);
    painter.setPen(QPen(QColor(255, 255, 255, 26), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(shape);
}

CollapsibleSection::CollapsibleSection(const QString& title, QWidget* parent, bool expanded)
    : QWidget(parent), title_(title) {
    setObjectName("Glassy");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 4, 0, 0);
    layout->setSpacing(4);
    header_ = new QPushButton(this);
    header_->setObjectName("SectionHeader");
    header_->setCheckable(true);
    header_->setFlat(true);
    header_->setCursor(Qt::PointingHandCursor);
    header_->setChecked(expanded);
    body_ = new QWidget(this);
    body_->setObjectName("Glassy");
    body_layout_ = new QVBoxLayout(body_);
    body_layout_->setContentsMargins(0, 0, 0, 2);
    body_layout_->setSpacing(7);
    layout->addWidget(header_);
    layout->addWidget(body_);
    body_->setVisible(expanded);
    update_header();
    // Connected after the initial setChecked, so the constructor sets visibility and header text
    // itself. From here clicks and set_expanded take this same path; setting the state it already
    // has emits nothing.
    connect(header_, &QPushButton::toggled, this, [this](bool on) {
        body_->setVisible(on);
        update_header();
    });
}

bool CollapsibleSection::expanded() const { return header_->isChecked(); }

void CollapsibleSection::set_expanded(bool expanded) { header_->setChecked(expanded); }

void CollapsibleSection::update_header() {
    const QString arrow = header_->isChecked() ? QStringLiteral("\u25be  ") : QStringLiteral("\u25b8  ");
    header_->setText(arrow + title_.toUpper());
}

QSize icon_size() { return {22, 22}; }

// Shapes are placed as fractions of the size, so they scale with it. An unknown kind gives a fully
// transparent icon.
QIcon rail_icon(const QString& kind, const QColor& colour, int size) {
    constexpr int scale = 3;
    QPixmap pixmap(size * scale, size * scale);
    // At size 22 the pixmap is 66 by 66 pixels, but with this ratio the painter still works in 22
    // units. It must be set before the painter starts.
    pixmap.setDevicePixelRatio(scale);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(QPen(colour, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const qreal s = size;
    if (kind == "adjust") {
        const qreal rows[3] = {0.27, 0.5, 0.73};
        const qreal knobs[3] = {0.62, 0.32, 0.72};
        for (int i = 0; i < 3; ++i) {
            painter.drawLine(QPointF(0.16 * s, rows[i] * s), QPointF(0.84 * s, rows[i] * s));
            painter.setBrush(colour);
            painter.drawEllipse(QPointF(knobs[i] * s, rows[i] * s), 0.085 * s, 0.085 * s);
            painter.setBrush(Qt::NoBrush);
        }
    } else if (kind == "camera") {
        painter.drawRoundedRect(QRectF(0.14 * s, 0.3 * s, 0.72 * s, 0.5 * s), 0.1 * s, 0.1 * s);
        painter.drawEllipse(QPointF(0.5 * s, 0.55 * s), 0.13 * s, 0.13 * s);
        painter.drawLine(QPointF(0.34 * s, 0.3 * s), QPointF(0.42 * s, 0.18 * s));
        painter.drawLine(QPointF(0.42 * s, 0.18 * s), QPointF(0.6 * s, 0.18 * s));
        painter.drawLine(QPointF(0.6 * s, 0.18 * s), QPointF(0.66 * s, 0.3 * s));
    } else if (kind == "help") {
        QFont font = painter.font();
        font.setBold(true);
        font.setPointSizeF(0.62 * s);
        painter.setFont(font);
        painter.drawText(QRectF(0, 0, s, s), Qt::AlignCenter, QStringLiteral("?"));
    }
    // Painting must finish before the pixmap is handed to the icon.
    painter.end();
    return QIcon(pixmap);
}

}  // namespace lumora::ui
