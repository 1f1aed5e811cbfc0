/*
 * Turns the named colours into the three things Qt needs for the dark look: a style, a palette and
 * a style sheet, which apply_theme installs on the application together. The sheet repeats the
 * colours as hex text, so changing a constant in the header alone changes the palette and
 * accent_gradient but leaves the sheet behind. Sheet rules with a # apply to widgets by object
 * name, so those names must match the setObjectName calls in the widget code. asset_path stands
 * apart and only builds paths.
 */
#include "theme/theme.h"

#include <QApplication>
#include <QDir>
#include <QStyleFactory>

#include "engine/library.h"

namespace lumora::ui {

// Joins the parts one by one, so {"icons", "a.png"} gives assets/icons/a.png and an empty list
// gives the folder itself. Only the assets folder beside the program is checked for; the returned
// path may name a file that does not exist.
QString asset_path(const QStringList& parts) {
    QString root = QDir(QString::fromStdString(program_dir())).filePath("assets");
    // The choice is made for the whole folder, not file by file: once a folder beside the program
    // exists, a file missing from it is not looked for in the source tree. The fallback path is
    // fixed when the program is compiled.
    if (!QDir(root).exists())
        root = QDir(QStringLiteral(LUMORA_SOURCE_ROOT)).filePath("assets");
    QString path = root;
    for (const QString& part : parts) path = QDir(path).filePath(part);
    return path;
}

// Both ends have y 0, so the colour changes only along x. From 0 to 200 the middle stop falls at x
// = 110; beyond either end Qt's default spread continues the end colour.
QLinearGradient accent_gradient(qreal start, qreal end) {
    QLinearGradient gradient(start, 0, end, 0);
    gradient.setColorAt(0.0, ACCENT_BLUE);
    gradient.setColorAt(0.55, ACCENT);
    gradient.setColorAt(1.0, ACCENT_PINK);
    return gradient;
}

// setColor without a group fills the active, inactive and disabled groups alike. The disabled text
// colours must therefore come last, or the general calls would overwrite them.
QPalette dark_palette() {
    QPalette palette;
    palette.setColor(QPalette::Window, BG);
    palette.setColor(QPalette::WindowText, TEXT);
    palette.setColor(QPalette::Base, SURFACE);
    palette.setColor(QPalette::AlternateBase, SURFACE_HOVER);
    palette.setColor(QPalette::Text, TEXT);
    palette.setColor(QPalette::Button, SURFACE);
    palette.setColor(QPalette::ButtonText, TEXT);
    palette.setColor(QPalette::Highlight, ACCENT);
    palette.setColor(QPalette::HighlightedText, QColor(0xff, 0xff, 0xff));
    palette.setColor(QPalette::ToolTipBase, SURFACE_HOVER);
    palette.setColor(QPalette::ToolTipText, TEXT);
    palette.setColor(QPalette::PlaceholderText, TEXT_DIM);
    palette.setColor(QPalette::Link, ACCENT_BLUE);
    // The same grey as #5a5a6e in the sheet's disabled button rules; backgrounds keep their normal
    // colour in the disabled group.
    const QColor disabled(0x5a, 0x5a, 0x6e);
    palette.setColor(QPalette::Disabled, QPalette::WindowText, disabled);
    palette.setColor(QPalette::Disabled, QPalette::Text, disabled);
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, disabled);
    return palette;
}

QString style_sheet() {
    // Colours are written out so the sheet reads on its own; they match the named colours above.
    const QString gradient = "qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #4d7cfe, stop:0.55 #7c5cff, "
                             "stop:1 #d84fd0)";
    // Keeps the stop positions of the normal gradient and only lightens the colours, so hovering
    // brightens the button without shifting the blend.
    const QString gradient_hover = "qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #6690ff, stop:0.55 #8f73ff, "
                                   "stop:1 #e56ade)";
    // The first rule gives every widget a solid background, which is why labels, check boxes and
    // the Glassy containers are set back to transparent. Between equally specific rules the later
    // one wins, so order matters: RailTab:checked follows RailTab:hover, and a checked tab keeps
    // its gradient under the mouse. The slider handle's margin of -6px lets it reach past the 4px
    // groove above and below.
    QString sheet = R"(
QWidget { background: #0e0e15; color: #e9e9f2;
          font-family: "Segoe UI Variable", "Segoe UI", sans-serif; font-size: 10pt; }
QLabel { background: transparent; }
QLabel#MetaLabel { color: #8f8fa8; }
QPushButton { background: #16161f; border: 1px solid #2a2a3c; border-radius: 7px; padding: 6px 16px; }
QPushButton:hover { background: #1e1e2b; border-color: #7c5cff; }
QPushButton:pressed { background: #23233a; }
QPushButton:disabled { color: #5a5a6e; border-color: #1f1f2c; background: #121219; }
QPushButton#StartButton { background: @GRADIENT@; border: none; color: white; font-weight: 600;
                          padding: 7px 26px; }
QPushButton#StartButton:hover { background: @GRADIENT_HOVER@; }
QPushButton#StartButton:disabled { background: #1c1c2a; color: #5a5a6e; }
QLineEdit, QComboBox { background: #16161f; border: 1px solid #2a2a3c; border-radius: 6px;
                       padding: 4px 8px; selection-background-color: #7c5cff; }
QLineEdit:focus, QComboBox:focus { border-color: #7c5cff; }
QComboBox::drop-down { border: none; width: 22px; }
QComboBox QAbstractItemView { background: #16161f; border: 1px solid #2a2a3c;
                              selection-background-color: #7c5cff; outline: none; }
QSlider::groove:horizontal { height: 4px; background: #2a2a3c; border-radius: 2px; }
QSlider::sub-page:horizontal { background: @GRADIENT@; border-radius: 2px; }
QSlider::handle:horizontal { width: 14px; height: 14px; margin: -6px 0; border-radius: 7px;
                             background: #e9e9f2; border: 2px solid #7c5cff; }
QSlider::handle:horizontal:hover { background: white; }
QSlider::handle:horizontal:disabled { background: #3a3a4c; border-color: #2a2a3c; }
QSlider::sub-page:horizontal:disabled { background: #2a2a3c; }
QCheckBox { spacing: 7px; background: transparent; }
QCheckBox::indicator { width: 16px; height: 16px; border: 1px solid #2a2a3c; border-radius: 5px;
                       background: #16161f; }
QCheckBox::indicator:hover { border-color: #7c5cff; }
QCheckBox::indicator:checked { background: @GRADIENT@; border-color: #7c5cff; }
QSlider, QStackedWidget, QWidget#Glassy { background: transparent; }
QFrame#Rail { background: #101018; border-right: 1px solid #2a2a3c; }
QPushButton#RailTab { border: none; border-radius: 12px; color: #8f8fa8; background: transparent;
                      padding: 0; }
QPushButton#RailTab:hover { background: #1e1e2b; }
QPushButton#RailTab:checked { background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 #4d7cfe,
                              stop:1 #7c5cff); color: white; }
QPushButton#SectionHeader { border: none; background: transparent; color: #7c5cff; font-size: 8pt;
                            font-weight: 700; letter-spacing: 1px; text-align: left; padding: 3px 0; }
QPushButton#ChipButton { border: none; border-radius: 9px; padding: 4px 12px; font-size: 8.5pt;
                         background: transparent; color: #8f8fa8; }
QPushButton#ChipButton:hover { color: #e9e9f2; }
QPushButton#ChipButton:checked { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #4d7cfe,
                                 stop:1 #7c5cff); color: white; }
QLabel#PanelTitle { color: #e9e9f2; font-size: 12.5pt; font-weight: 600; background: transparent; }
QMenu { background: #16161f; border: 1px solid #2a2a3c; border-radius: 8px; padding: 4px; }
QMenu::item { color: #e9e9f2; padding: 6px 24px 6px 12px; border-radius: 4px; }
QMenu::item:selected { background: #7c5cff; color: white; }
QMenu::item:disabled { color: #8f8fa8; }
QMenu::separator { height: 1px; background: #2a2a3c; margin: 4px 8px; }
QFrame#UpdateBanner { background: #16161f; border: 1px solid #7c5cff; border-radius: 8px; }
QFrame#UpdateBanner QLabel { color: #e9e9f2; }
QStatusBar { color: #8f8fa8; }
QStatusBar::item { border: none; }
QToolTip { background: #1e1e2b; color: #e9e9f2; border: 1px solid #2a2a3c; padding: 4px 8px; }
QMessageBox { background: #16161f; }
QScrollBar:vertical { background: #0e0e15; width: 10px; margin: 0; }
QScrollBar::handle:vertical { background: #2a2a3c; border-radius: 5px; min-height: 24px; }
QScrollBar::handle:vertical:hover { background: #7c5cff; }
QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }
)";
    // Each replace changes every occurrence. The closing @ keeps the two markers distinct, since
    // @GRADIENT@ does not occur inside @GRADIENT_HOVER@, so the order of these calls is free.
    sheet.replace("@GRADIENT_HOVER@", gradient_hover);
    sheet.replace("@GRADIENT@", gradient);
    return sheet;
}

void apply_theme(QApplication& application) {
    // Fusion draws from the palette on every platform, while native styles may ignore parts of it.
    // The application takes ownership of the style object.
    application.setStyle(QStyleFactory::create("Fusion"));
    application.setPalette(dark_palette());
    application.setStyleSheet(style_sheet());
}

}  // namespace lumora::ui
