/*
 * Keeps one picture or a placeholder text and paints it in paintEvent; the setters only store
 * their value and ask for a repaint.
 */
#include "window/live_view.h"

#include <QPainter>

#include "theme/theme.h"

namespace lumora::ui {

// For a 1280x720 image in a 1000x600 area the width limits: 1000x562, placed 19 pixels down. An
// extremely flat image can still round to zero height, so callers check for an empty result.
QRect fit_centred(const QSize& image, const QRect& area) {
    if (image.isEmpty() || area.isEmpty()) return {};
    const QSize fitted = image.scaled(area.size(), Qt::KeepAspectRatio);
    return QRect(area.x() + (area.width() - fitted.width()) / 2, area.y() + (area.height() - fitted.height()) / 2,
                 fitted.width(), fitted.height());
}

LiveView::LiveView(QWidget* parent) : QWidget(parent) {
    setObjectName("PreviewPane");
    // Qt no longer erases the background, so paintEvent must cover the whole widget; its first
    // fillRect does.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void LiveView::set_frame(const QImage& image) {
    image_ = image;
    update();
}

void LiveView::clear() {
    image_ = QImage();
    update();
}

void LiveView::set_placeholder(const QString& text) {
    placeholder_ = text;
    update();
}

void LiveView::set_bottom_inset(int pixels) {
    bottom_inset_ = pixels;
    update();
}

void LiveView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0x0a, 0x0a, 0x10));
    if (image_.isNull()) {
        QFont font = painter.font();
        font.setPointSizeF(11);
        painter.setFont(font);
        painter.setPen(TEXT_DIM);
        painter.drawText(rect(), Qt::AlignCenter, placeholder_);
        return;
    }
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRect area(0, 0, width(), std::max(0, height() - bottom_inset_));
    const QRect target = fit_centred(image_.size(), area);
    if (!target.isEmpty()) painter.drawImage(target, image_);
}

}  // namespace lumora::ui
