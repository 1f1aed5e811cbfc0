/*
 * Paints theme widgets into off-screen images and compares single pixels with hand-worked blends,
 * so no window has to be shown. The section test instead clicks a header and reads back its text
 * and its child's visibility. Panel tests go through `render`, which lays a known colour
 * underneath; the icon test inspects the pixmaps directly.
 */
#include "theme/widgets.h"

#include <QImage>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "testing/qstring_printer.h"

namespace lumora::ui {
namespace {

QImage render(QWidget& widget, const QColor& underneath) {
    QImage image(widget.size(), QImage::Format_ARGB32);
    image.fill(underneath);
    // DrawChildren without DrawWindowBackground keeps the fill visible wherever the widget paints
    // nothing, which the corner check relies on.
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

TEST(CollapsibleSection, HeaderArrowAndBodyFollowTheToggle) {
    CollapsibleSection section("Skin");
    auto* row = new QPushButton("inside");
    section.body_layout()->addWidget(row);
    EXPECT_EQ(section.header()->text(), QString::fromUtf8("\u25be  SKIN"));
    // The section is never shown, so isVisible() would be false throughout; isVisibleTo asks
    // whether the row would appear if the section did.
    EXPECT_TRUE(row->isVisibleTo(&section));
    section.header()->click();
    EXPECT_EQ(section.header()->text(), QString::fromUtf8("\u25b8  SKIN"));
    EXPECT_FALSE(section.expanded());
    EXPECT_FALSE(row->isVisibleTo(&section));
    section.header()->click();
    EXPECT_TRUE(row->isVisibleTo(&section));

    CollapsibleSection folded("Smoothing", nullptr, false);
    EXPECT_EQ(folded.header()->text(), QString::fromUtf8("\u25b8  SMOOTHING"));
}

TEST(GlassPanel, WithoutBackdropIsNearlyOpaqueDarkInsideRoundedCorners) {
    QWidget stage;
    stage.resize(400, 300);
    GlassPanel panel([] { return static_cast<const QImage*>(nullptr); }, &stage, 16);
    panel.setGeometry(10, 10, 200, 100);
    const QImage image = render(panel, Qt::white);
    const QColor centre = image.pixelColor(100, 50);
    // (22, 22, 31) at alpha 246 over white.
    EXPECT_NEAR(centre.red(), 30, 2);
    EXPECT_NEAR(centre.blue(), 39, 2);
    EXPECT_EQ(image.pixelColor(0, 0), QColor(Qt::white));  // outside the rounded corner
}

TEST(GlassPanel, ShowsThePartOfTheBackdropUnderItTinted) {
    QImage backdrop(400, 300, QImage::Format_RGB32);
    backdrop.fill(Qt::red);
    // The temporary painter is destroyed at the end of this statement, so painting has finished
    // before the panel reads the backdrop.
    QPainter(&backdrop).fillRect(200, 0, 200, 300, Qt::blue);
    QWidget stage;
    stage.resize(400, 300);
    GlassPanel panel([&] { return &backdrop; }, &stage, 12);
    panel.setGeometry(250, 100, 100, 60);  // over the blue half
    // Panel pixel (50, 30) lies over stage pixel (300, 130), well inside the blue half that starts
    // at x = 200.
    const QColor centre = render(panel, Qt::black).pixelColor(50, 30);
    // Blue under the tint (14, 14, 22) at alpha 200: 255 * 55 / 255 + 22 * 200 / 255.
    EXPECT_NEAR(centre.blue(), 72, 3);
    EXPECT_NEAR(centre.red(), 11, 3);
}

TEST(RailIcons, DrawnAtThreeTimesTheSizeForSharpScaling) {
    for (const char* kind : {"adjust", "camera", "help"}) {
        const QIcon icon = rail_icon(kind, Qt::white);
        const QPixmap pixmap = icon.pixmap(icon_size(), 3.0);
        EXPECT_EQ(pixmap.size(), QSize(66, 66)) << kind;
        const QImage image = pixmap.toImage();
        int lit = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) lit += qAlpha(image.pixel(x, y)) > 128;
        EXPECT_GT(lit, 60) << kind;
        EXPECT_EQ(qAlpha(image.pixel(1, 1)), 0) << kind;
    }
    // The adjust icon's top knob sits at (0.62, 0.27) of the icon.
    const QImage adjust = rail_icon("adjust", Qt::white).pixmap(icon_size(), 3.0).toImage();
    // 0.62 * 66 is 40.9 and 0.27 * 66 is 17.8, hence pixel (41, 18).
    EXPECT_EQ(qAlpha(adjust.pixel(41, 18)), 255);
}

}  // namespace
}  // namespace lumora::ui
