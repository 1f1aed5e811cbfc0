// theme - the control application's one dark look: colours, palette, style sheet, and where the
// application's data files are.
//
// Threads: GUI thread. apply_theme runs once, before any widget exists.
// Fails: never; the dark title bar is best effort and does nothing on Linux.
#pragma once

#include <QColor>
#include <QLinearGradient>
#include <QPalette>
#include <QString>
#include <QStringList>

class QApplication;
class QWidget;

namespace lumora::ui {

inline const QColor BG{0x0e, 0x0e, 0x15};
inline const QColor SURFACE{0x16, 0x16, 0x1f};
inline const QColor SURFACE_HOVER{0x1e, 0x1e, 0x2b};
inline const QColor BORDER{0x2a, 0x2a, 0x3c};
inline const QColor TEXT{0xe9, 0xe9, 0xf2};
inline const QColor TEXT_DIM{0x8f, 0x8f, 0xa8};
inline const QColor ACCENT{0x7c, 0x5c, 0xff};
inline const QColor ACCENT_BLUE{0x4d, 0x7c, 0xfe};
inline const QColor ACCENT_PINK{0xd8, 0x4f, 0xd0};

// The application's data folder: "assets" beside the program, or in the source tree for a development
// run whose program folder has none; `parts` are joined under it.
QString asset_path(const QStringList& parts = {});

// The accent gradient from `start` to `end` along x (stops 0 blue, 0.55 accent, 1 pink).
QLinearGradient accent_gradient(qreal start, qreal end);

QPalette dark_palette();
QString style_sheet();

// Fusion style, the dark palette and the style sheet.
void apply_theme(QApplication& application);

// Asks the window manager for a dark title bar; Windows only, failures ignored.
void enable_dark_title_bar(QWidget& window);

}  // namespace lumora::ui
