#include "window/main_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "testing/qstring_printer.h"

#include "i18n/translations.h"
#include "testing/fake_engine.h"
#include "window/adjust_page.h"
#include "window/live_view.h"
#include "theme/widgets.h"

namespace lumora::ui {
namespace {

TEST(StageLayout, PlacesEveryFloatingPiece) {
    // 900 x 500, no banner, panel shown, chips narrower than their minimum.
    StageLayout wide = compute_stage_layout({900, 500}, false, true, 200, 150);
    EXPECT_EQ(wide.live_view, QRect(0, 0, 900, 500));
    EXPECT_EQ(wide.panel, QRect(14, 14, 300, 400));
    EXPECT_EQ(wide.transport, QRect(14, 436, 872, 50));
    EXPECT_EQ(wide.bottom_inset, 78);
    EXPECT_EQ(wide.view_chip, QRect(330, 14, 240, 36));
    EXPECT_EQ(wide.onair_chip, QRect(736, 14, 150, 36));
    EXPECT_TRUE(wide.banner.isNull());

    struct Case {
        QSize stage;
        bool banner, panel;
        int chip_width;
        QRect panel_rect;
        QRect chip_rect;
    };
    const Case cases[] = {
        {{800, 500}, false, true, 240, {14, 14, 300, 400}, {322, 14, 240, 36}},   // narrow: kept right of the panel
        {{800, 500}, false, false, 240, {14, 14, 300, 400}, {280, 14, 240, 36}},  // panel hidden: centred
        {{900, 500}, true, true, 300, {14, 64, 300, 350}, {322, 64, 300, 36}},    // banner: 50 px down
        {{900, 300}, false, true, 240, {14, 14, 300, 220}, {330, 14, 240, 36}},   // short: panel keeps 220
        {{300, 200}, false, false, 320, {14, 14, 300, 220}, {14, 14, 320, 36}},   // tiny: chip at the margin
    };
    for (const Case& c : cases) {
        const StageLayout layout = compute_stage_layout(c.stage, c.banner, c.panel, c.chip_width, 100);
        EXPECT_EQ(layout.panel, c.panel_rect) << c.stage.width() << "x" << c.stage.height();
        EXPECT_EQ(layout.view_chip, c.chip_rect) << c.stage.width() << "x" << c.stage.height();
    }
    EXPECT_EQ(compute_stage_layout({900, 500}, true, true, 240, 100).banner, QRect(14, 14, 872, 42));
}

TEST(ManualLookup, SpanishManualFirstOnlyInSpanish) {
    EXPECT_EQ(manual_candidates("en", "/app", "/src"),
              (QStringList{"/app/Lumora_User_Manual.pdf", "/src/Lumora_User_Manual.pdf"}));
    EXPECT_EQ(manual_candidates("es", "/app", "/src"),
              (QStringList{"/app/Lumora_Manual_Usuario_ES.pdf", "/src/Lumora_Manual_Usuario_ES.pdf",
                           "/app/Lumora_User_Manual.pdf", "/src/Lumora_User_Manual.pdf"}));
}

// Closes the message box that the next step opens, so the test goes on.
void dismiss_next_message_box() {
    QTimer::singleShot(0, [] {
        if (QWidget* box = QApplication::activeModalWidget()) box->close();
    });
}

class Window : public ::testing::Test {
protected:
    void SetUp() override {
        engine.camera_list = {{"Test picture", "test:image"}};
        window = std::make_unique<MainWindow>(engine);
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    void TearDown() override {
        window->shutdown();
        window.reset();
    }
    const ParamSet& last_push() const { return engine.pushes.back(); }
    FakeEngine::Picture red_picture(int width, int height) {
        FakeEngine::Picture picture{width, height, {}};
        for (int i = 0; i < width * height; ++i) picture.bytes.insert(picture.bytes.end(), {0, 0, 255});  // B, G, R
        return picture;
    }

    FakeEngine engine;
    std::unique_ptr<MainWindow> window;
};

TEST_F(Window, BuildsInTheStartingStateAndPushesOnce) {
    EXPECT_EQ(window->windowTitle(), "Lumora");
    ASSERT_EQ(engine.pushes.size(), 1u);
    EXPECT_EQ(last_push().view, VIEW_PROCESSED);
    EXPECT_EQ(last_push().radius, 13);
    EXPECT_FALSE(last_push().capture.has_value());
    EXPECT_TRUE(window->panel()->isVisible());
    EXPECT_TRUE(window->tab_button("adjust")->isChecked());
    EXPECT_FALSE(window->onair_chip()->isVisible());
    EXPECT_TRUE(window->chip_button(VIEW_PROCESSED)->isChecked());
    EXPECT_EQ(window->statusBar()->currentMessage(), "Ready");
    EXPECT_EQ(window->glass_backdrop(), nullptr);
}

TEST_F(Window, RelayoutPutsThePiecesWhereTheLayoutSays) {
    window->resize(1000, 600);
    QApplication::processEvents();
    const QSize stage = window->stage()->size();
    const StageLayout expected = compute_stage_layout(stage, false, true, window->view_chip()->sizeHint().width(),
                                                      window->onair_chip()->sizeHint().width());
    EXPECT_EQ(window->panel()->geometry(), expected.panel);
    EXPECT_EQ(window->transport()->geometry(), expected.transport);
    EXPECT_EQ(window->view_chip()->geometry(), expected.view_chip);
    EXPECT_EQ(window->live_view()->geometry(), QRect(QPoint(0, 0), stage));
    EXPECT_EQ(window->live_view()->bottom_inset(), 78);

    window->banner()->show();
    window->relayout();
    EXPECT_EQ(window->panel()->y(), 64);
    EXPECT_EQ(window->banner()->geometry(), QRect(14, 14, stage.width() - 28, 42));
}

TEST_F(Window, ClickingTheSelectedTabHidesAndShowsThePanel) {
    QPushButton* adjust = window->tab_button("adjust");
    adjust->click();
    EXPECT_FALSE(window->panel()->isVisible());
    EXPECT_FALSE(adjust->isChecked());
    const int chip_width = window->view_chip()->width();
    EXPECT_EQ(window->view_chip()->x(), (window->stage()->width() - chip_width) / 2);  // centred on the stage

    adjust->click();
    EXPECT_TRUE(window->panel()->isVisible());
    EXPECT_TRUE(adjust->isChecked());
    EXPECT_GE(window->view_chip()->x(), 14 + 300 + 8);

    window->tab_button("camera")->click();
    EXPECT_TRUE(window->panel()->isVisible());
    EXPECT_TRUE(window->tab_button("camera")->isChecked());
    EXPECT_FALSE(adjust->isChecked());
    EXPECT_EQ(window->findChild<QLabel*>("PanelTitle")->text(), "Camera");
}

TEST_F(Window, ViewChipsPushTheirMode) {
    window->chip_button(VIEW_MASK)->click();
    EXPECT_EQ(window->view_mode(), VIEW_MASK);
    EXPECT_EQ(last_push().view, VIEW_MASK);
    EXPECT_TRUE(window->chip_button(VIEW_MASK)->isChecked());
    EXPECT_FALSE(window->chip_button(VIEW_PROCESSED)->isChecked());
}

TEST_F(Window, SpacePeeksAtTheOriginalWhileHeld) {
    window->set_view_mode(VIEW_SPLIT);
    window->tab_button("adjust")->click();  // the panel hidden: the peek still works
    window->tab_button("adjust")->setFocus();
    const size_t before = engine.pushes.size();
    QTest::keyPress(window.get(), Qt::Key_Space);
    EXPECT_TRUE(window->peek_original());
    EXPECT_EQ(last_push().view, VIEW_ORIGINAL);
    // A held key repeats: consumed without another push.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ", true);
    QApplication::sendEvent(window->tab_button("adjust"), &repeat);
    EXPECT_EQ(engine.pushes.size(), before + 1);
    QTest::keyRelease(window.get(), Qt::Key_Space);
    EXPECT_FALSE(window->peek_original());
    EXPECT_EQ(last_push().view, VIEW_SPLIT);
    EXPECT_FALSE(window->panel()->isVisible());  // Space clicked no button
}

TEST_F(Window, SpaceIsLeftToTheFocusedCameraBox) {
    window->camera_box()->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), window->camera_box());
    const size_t before = engine.pushes.size();
    QTest::keyPress(window->camera_box(), Qt::Key_Space);
    EXPECT_FALSE(window->peek_original());
    EXPECT_EQ(engine.pushes.size(), before);
    QTest::keyRelease(window->camera_box(), Qt::Key_Space);
    dismiss_next_message_box();
    window->camera_box()->hidePopup();
}

TEST_F(Window, SliderMovesArePushed) {
    window->adjust_page()->slider("radius")->setValue(64);
    EXPECT_EQ(last_push().radius, 17);
    window->adjust_page()->mirror_option()->setChecked(false);
    EXPECT_FALSE(last_push().mirror_preview);
}

TEST_F(Window, PreviewPicturesArePaintedAboveTheTransportBar) {
    window->resize(1000, 600);
    window->on_start_stop();
    ASSERT_TRUE(window->running());
    EXPECT_TRUE(window->onair_chip()->isVisible());
    EXPECT_EQ(window->start_button()->text(), "Stop");

    engine.pictures.push_back(red_picture(4, 2));
    window->pump_preview();
    ASSERT_TRUE(window->live_view()->has_image());
    const QImage shown = window->live_view()->grab().toImage();
    const QSize stage = window->stage()->size();
    const QRect target = fit_centred({4, 2}, QRect(0, 0, stage.width(), stage.height() - 78));
    EXPECT_EQ(shown.pixelColor(target.center()), QColor(255, 0, 0));
    EXPECT_EQ(shown.pixelColor(stage.width() / 2, stage.height() - 10), QColor(0x0a, 0x0a, 0x10));
    if (target.left() > 2) {
        EXPECT_EQ(shown.pixelColor(1, target.center().y()), QColor(0x0a, 0x0a, 0x10));
    }

    // A picture shorter than its size says is ignored.
    FakeEngine::Picture short_picture = red_picture(4, 2);
    short_picture.bytes.resize(10);
    short_picture.width = 8;
    engine.pictures.push_back(short_picture);
    window->pump_preview();
    EXPECT_TRUE(window->live_view()->has_image());

    window->refresh_glass();
    const QImage* backdrop = window->glass_backdrop();
    ASSERT_NE(backdrop, nullptr);
    EXPECT_EQ(backdrop->size(), stage);
    EXPECT_GT(backdrop->pixelColor(stage.width() / 2, stage.height() / 2).red(), 200);

    window->on_start_stop();  // Stop
    EXPECT_FALSE(window->running());
    EXPECT_FALSE(window->live_view()->has_image());
    EXPECT_EQ(window->glass_backdrop(), nullptr);
    EXPECT_EQ(window->status_line()->text(), "Stopped. The Lumora camera is gone until you press Start.");
}

TEST_F(Window, FailedStartIsShownTranslatedAndStaysStopped) {
    install_translators(*QCoreApplication::instance(), QString("es"));
    engine.start_error = "The GPU engine could not start; this PC may lack DirectX 11 or DirectML.";
    dismiss_next_message_box();
    window->on_start_stop();
    EXPECT_FALSE(window->running());
    EXPECT_EQ(window->status_line()->text(),
              QString::fromUtf8("El motor de GPU no pudo iniciarse; es posible que esta PC no tenga DirectX 11 o "
                                "DirectML."));
    engine.start_error = "open camera (hr=0x80004001)";  // no translation: shown as the engine wrote it
    dismiss_next_message_box();
    window->on_start_stop();
    EXPECT_EQ(window->status_line()->text(), "open camera (hr=0x80004001)");
    EXPECT_EQ(window->live_view()->placeholder(), QString::fromUtf8("Elige una cámara y presiona Iniciar"));
    install_translators(*QCoreApplication::instance(), QString("en"));
}

TEST_F(Window, NoCameraDisablesStart) {
    engine.camera_list.clear();
    window->refresh_cameras();
    EXPECT_EQ(window->camera_box()->currentText(), "No camera found");
    EXPECT_FALSE(window->start_button()->isEnabled());
    EXPECT_EQ(window->status_line()->text(), QString::fromUtf8("Plug in a webcam and press \u27f3."));
}

TEST_F(Window, EngineEndingByItselfReturnsToStopped) {
    window->on_start_stop();
    ASSERT_TRUE(window->running());
    engine.engine_running = false;
    engine.current_status.message = "The camera stopped delivering frames.";
    window->pump_status();
    EXPECT_FALSE(window->running());
    EXPECT_EQ(engine.stop_calls, 1);
    EXPECT_EQ(window->status_line()->text(), "The camera stopped delivering frames.");

    window->on_start_stop();
    engine.engine_running = false;
    engine.current_status.message.clear();
    window->pump_status();
    EXPECT_EQ(window->status_line()->text(), "The camera stopped.");
}

// The numbers follow the regional setting (en_US and de_DE runs) while the interface is Spanish.
TEST_F(Window, OnAirNumbersFollowTheRegionalSetting) {
    install_translators(*QCoreApplication::instance(), QString("es"));
    window->set_onair(true, 29.5, 4.23, 1280, 720);
    const QString live = window->onair_text()->text();
    window->set_onair(false, 28.5, 4.26, 1920, 1080);
    const QString ready = window->onair_text()->text();
    window->set_onair(false, 0, 0, 1280, 720);
    EXPECT_EQ(window->onair_text()->text(), QString::fromUtf8("Cámara lista"));
    install_translators(*QCoreApplication::instance(), QString("en"));

    const QString locale = QLocale::system().name();
    if (locale == QLatin1String("en_US")) {
        EXPECT_EQ(live, QString::fromUtf8("En vivo en una app de video  1,280×720 · 30 fps · 4.2 ms"));
        EXPECT_EQ(ready, QString::fromUtf8("Cámara lista  1,920×1,080 · 28 fps · 4.3 ms"));
    } else if (locale == QLatin1String("de_DE")) {
        EXPECT_EQ(live, QString::fromUtf8("En vivo en una app de video  1.280×720 · 30 fps · 4,2 ms"));
        EXPECT_EQ(ready, QString::fromUtf8("Cámara lista  1.920×1.080 · 28 fps · 4,3 ms"));
    } else {
        GTEST_SKIP() << "runs under en_US and de_DE; the system locale here is " << locale.toStdString();
    }
}

TEST(WindowShot, SavesTheWindowPictureAfterTheDelay) {
    QTemporaryDir dir;
    const QString path = dir.filePath("window.png");
    qputenv("LUMORA_SHOT", path.toUtf8());
    qputenv("LUMORA_SHOT_MS", "30");
    FakeEngine engine;
    MainWindow window(engine);
    window.show();
    qunsetenv("LUMORA_SHOT");
    qunsetenv("LUMORA_SHOT_MS");
    EXPECT_FALSE(QFileInfo::exists(path));
    QElapsedTimer waited;
    waited.start();
    while (!QFileInfo::exists(path) && waited.elapsed() < 5000) QTest::qWait(10);
    ASSERT_TRUE(QFileInfo::exists(path));
    EXPECT_EQ(QImage(path).size(), window.size());
}

}  // namespace
}  // namespace lumora::ui
