// live_view - the picture behind the window's controls: the newest preview picture, scaled to fit
// above the transport bar, or a placeholder text while there is none.
//
// Threads: GUI thread. Owns: a shallow copy of the picture it shows.
#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

namespace lumora::ui {

// The largest rectangle with `image`'s aspect that fits `area`, centred in it (offsets rounded down).
QRect fit_centred(const QSize& image, const QRect& area);

class LiveView : public QWidget {
    Q_OBJECT
public:
    explicit LiveView(QWidget* parent = nullptr);

    void set_frame(const QImage& image);
    void clear();
    void set_placeholder(const QString& text);
    void set_bottom_inset(int pixels);
    bool has_image() const { return !image_.isNull(); }
    const QString& placeholder() const { return placeholder_; }
    int bottom_inset() const { return bottom_inset_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage image_;
    QString placeholder_;
    int bottom_inset_ = 0;
};

}  // namespace lumora::ui
