/*
 * Exercises the main window against a fake engine, from pure geometry and file lookup up to a real
 * window driven by clicks, keys and stored settings. The plain tests call the free functions with
 * tables of cases. The two fixtures build a window over a FakeEngine: one starts from an empty
 * settings store, the other first writes chosen keys so that restoring can be observed. Most
 * checks follow one path: an action on a widget, then the last parameters pushed to the engine,
 * the text shown, or the value stored. Settings, environment variables and installed translators
 * outlive a window, so tests clear or reset them around their steps.
 */
#include "window/main_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "platform_testing.h"
#include "testing/qstring_printer.h"

#include "app/user_folder.h"
#include "i18n/translations.h"
#include "output_pref.h"
#include "testing/fake_engine.h"
#include "window/camera_page.h"
#include "window/adjust_page.h"
#include "window/live_view.h"
#include "theme/widgets.h"

namespace lumora::ui {
namespace {

// Pins the layout arithmetic with literal numbers, so a changed margin or size shows here first.
// The window tests further down reuse compute_stage_layout for their expected values and would
// follow such a change silently.
TEST(StageLayout, PlacesEveryFloatingPiece) {
    // 900 x 500, no banner, panel shown, chips narrower than their minimum.
    StageLayout wide = compute_stage_layout({900, 500}, false, true, 200, 150);
    EXPECT_EQ(wide.live_view, QRect(0, 0, 900, 500));
    // The panel starts at the 14 px margin and ends 22 px above the transport bar: 436 - 22 - 14 =
    // 400 high.
    EXPECT_EQ(wide.panel, QRect(14, 14, 300, 400));
    // The bar is 50 px high and sits one margin above the bottom: 500 - 14 - 50 = 436, and 900 - 2
    // * 14 = 872 wide.
    EXPECT_EQ(wide.transport, QRect(14, 436, 872, 50));
    // The strip kept free of the picture is the bar plus a margin below and above it: 14 + 50 + 14
    // = 78.
    EXPECT_EQ(wide.bottom_inset, 78);
    // The preferred width of 200 is raised to 240, then centred: (900 - 240) / 2 = 330. That is
    // already right of the panel's limit of 14 + 300 + 8 = 322, so it stands.
    EXPECT_EQ(wide.view_chip, QRect(330, 14, 240, 36));
    // Right-aligned to the margin: 900 - 14 - 150 = 736.
    EXPECT_EQ(wide.onair_chip, QRect(736, 14, 150, 36));
    EXPECT_TRUE(wide.banner.isNull());

    // The on-air width is fixed at 100 in the loop below, since these cases vary only what moves
    // the panel and the view chip.
    struct Case {
        QSize stage;
        bool banner, panel;
        int chip_width;
        QRect panel_rect;
        QRect chip_rect;
    };
    // The chip's x is its centred position, but at least 322 with the panel shown and at least 14
    // without it. At 800 wide the centre gives 280, so the panel pushes it to 322; at 300 wide a
    // 320 px chip would centre at -10, so it stops at 14. The panel's height follows the stage
    // down to 220: a 300 px stage would leave 200. Its rectangle is computed even while it is
    // hidden.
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
    // The banner spans the same 872 px as the transport bar. Its 42 px plus an 8 px gap account
    // for the 50 px by which the panel and chips move down.
    EXPECT_EQ(compute_stage_layout({900, 500}, true, true, 240, 100).banner, QRect(14, 14, 872, 42));
}

// Checks the search order without touching the disk. The name is the outer loop and the folder the
// inner one, so both places are tried for the Spanish manual before the English one is considered.
TEST(ManualLookup, SpanishManualFirstOnlyInSpanish) {
    EXPECT_EQ(manual_candidates("en", "/app", "/src"),
              (QStringList{"/app/Lumora_User_Manual.pdf", "/src/Lumora_User_Manual.pdf"}));
    EXPECT_EQ(manual_candidates("es", "/app", "/src"),
              (QStringList{"/app/Lumora_Manual_Usuario_ES.pdf", "/src/Lumora_Manual_Usuario_ES.pdf",
                           "/app/Lumora_User_Manual.pdf", "/src/Lumora_User_Manual.pdf"}));
}

// Which manual Help opens, by the files that exist: the Spanish one only in Spanish, a copy beside the
// program before one in the source tree, the English one when the Spanish one is missing, none at all
// when neither exists (a folder named like the manual does not count).
TEST(ManualLookup, OpensTheFirstManualThatExists) {
    struct Case {
        const char* language;
        QStringList files;  // "app/..." beside the program, "src/..." in the source tree
        QString expected;   // empty: none (the online copy)
    };
    // The fourth case decides between the two rules: an English copy beside the program loses to a
    // Spanish one in the source tree, because language outranks folder. The sixth shows that
    // English never falls back to the Spanish manual.
    const Case cases[] = {
        {"en", {"app/Lumora_User_Manual.pdf", "app/Lumora_Manual_Usuario_ES.pdf"}, "app/Lumora_User_Manual.pdf"},
        {"es", {"app/Lumora_User_Manual.pdf", "app/Lumora_Manual_Usuario_ES.pdf"}, "app/Lumora_Manual_Usuario_ES.pdf"},
        {"es", {"app/Lumora_User_Manual.pdf"}, "app/Lumora_User_Manual.pdf"},
        {"es", {"app/Lumora_User_Manual.pdf", "src/Lumora_Manual_Usuario_ES.pdf"}, "src/Lumora_Manual_Usuario_ES.pdf"},
        {"en", {"src/Lumora_User_Manual.pdf"}, "src/Lumora_User_Manual.pdf"},
        {"en", {"app/Lumora_Manual_Usuario_ES.pdf"}, ""},
        {"en", {"app/Lumora_User_Manual.pdf/"}, ""},
        {"es", {}, ""},
    };
    for (const Case& c : cases) {
        // A new folder for each case, removed at the end of the iteration, so files of one case
        // cannot satisfy the next.
        QTemporaryDir root;
        ASSERT_TRUE(root.isValid());
        QDir(root.path()).mkpath("app");
        QDir(root.path()).mkpath("src");
        for (const QString& file : c.files) {
            // A trailing slash in the table asks for a folder of that name instead of a file, to
            // show that mere existence of the path is not enough.
            if (file.endsWith('/')) {
                QDir(root.path()).mkpath(file);
                continue;
            }
            // Opening for writing creates an empty file, which is enough because the lookup tests
            // for a file and not for its content.
            QFile pdf(root.filePath(file));
            ASSERT_TRUE(pdf.open(QIODevice::WriteOnly));
        }
        const QString found = local_manual(c.language, root.filePath("app"), root.filePath("src"));
        EXPECT_EQ(found, c.expected.isEmpty() ? QString() : root.filePath(c.expected))
            << c.language << " with " << c.files.join(", ").toStdString();
    }
}

// Closes the message box that the next step opens, so the test goes on.
void dismiss_next_message_box() {
    // Must be called before the step that opens the box. The box runs its own event loop and
    // blocks the caller, and the zero timer fires inside that loop. It works once only: if events
    // are processed before the box opens, the shot is spent and the test would hang on the box.
    QTimer::singleShot(0, [] {
        if (QWidget* box = QApplication::activeModalWidget()) box->close();
    });
}

// Every window starts from nothing saved: no settings, no user presets, no output size file.
void forget_saved_choices() {
    // The names must equal those the window uses for its own store, or the clearing would miss
    // what it reads.
    QSettings("Orvalis", "Lumora").clear();
    QDir(user_folder()).removeRecursively();
    QFile::remove(QString::fromStdString(pref_path()));
}

// Fixture for a visible, active window built from nothing saved, with one camera to choose. It
// uses the default tray policy, so whether a tray icon exists depends on the system; tests that
// care about the tray use the other fixture.
class Window : public ::testing::Test {
protected:
    void SetUp() override {
        forget_saved_choices();
        // Filled before construction, because the window lists the cameras while it is being
        // built.
        engine.camera_list = {{"Test picture", "test:image"}};
        window = std::make_unique<MainWindow>(engine);
        window->show();
        window->activateWindow();
        // Focus and key tests need an active window. A failure here skips the test body, while
        // TearDown still runs.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    void TearDown() override {
        // Shutdown stops the timers and the engine before the window goes, so nothing calls into
        // the fake during destruction.
        window->shutdown();
        window.reset();
    }
    // Needs at least one push; building the window provides it. Call it again after each action,
    // since the returned reference stays with the entry that was last at the time of the call.
    const ParamSet& last_push() const { return engine.pushes.back(); }
    // Builds tightly packed rows of three bytes per pixel, without padding: 4 x 2 gives 8 pixels
    // and 24 bytes.
    FakeEngine::Picture red_picture(int width, int height) {
        FakeEngine::Picture picture{width, height, {}};
        for (int i = 0; i < width * height; ++i) picture.bytes.insert(picture.bytes.end(), {0, 0, 255});  // B, G, R
        return picture;
    }

    // Declared before the window on purpose: members are destroyed in reverse order, and the
    // window keeps a reference to the engine.
    FakeEngine engine;
    std::unique_ptr<MainWindow> window;
};

TEST_F(Window, BuildsInTheStartingState) {
    EXPECT_EQ(window->windowTitle(), "Lumora");
    // Guards last_push, which would read the back of an empty list if construction had pushed
    // nothing.
    ASSERT_FALSE(engine.pushes.empty());
    EXPECT_EQ(last_push().view, VIEW_PROCESSED);
    EXPECT_EQ(last_push().radius, 13);
    EXPECT_FALSE(last_push().capture.has_value());
    EXPECT_TRUE(window->panel()->isVisible());
    EXPECT_TRUE(window->tab_button("adjust")->isChecked());
    EXPECT_FALSE(window->onair_chip()->isVisible());
    EXPECT_TRUE(window->chip_button(VIEW_PROCESSED)->isChecked());
    EXPECT_EQ(window->statusBar()->currentMessage(), "Ready");
    // No picture has arrived yet, so there is nothing to blur and callers must accept a null
    // backdrop.
    EXPECT_EQ(window->glass_backdrop(), nullptr);
}

// Checks that the computed rectangles really reach the widgets, using the chips' true size hints
// as the preferred widths.
TEST_F(Window, RelayoutPutsThePiecesWhereTheLayoutSays) {
    window->resize(1000, 600);
    // Lets the resize event be delivered, so the stage has its new size before it is measured.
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
    // Top margin 14, banner 42 and gap 8 put the panel at 64.
    EXPECT_EQ(window->panel()->y(), 64);
    EXPECT_EQ(window->banner()->geometry(), QRect(14, 14, stage.width() - 28, 42));
}

// A click on the selected tab toggles the panel, while a click on another tab switches the page
// and keeps the panel shown. The view chip must move too, because its limit depends on the panel
// being visible.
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
    // An inequality, because on a wide stage the centred position lies further right than the 322
    // px limit.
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

// Holding Space is a temporary override: the engine is sent the original view while the chosen
// mode is remembered for the release. Split is chosen first because returning to the default mode
// would not prove that anything was remembered.
TEST_F(Window, SpacePeeksAtTheOriginalWhileHeld) {
    window->set_view_mode(VIEW_SPLIT);
    window->tab_button("adjust")->click();  // the panel hidden: the peek still works
    // A focused button normally takes Space as a click. Here that click would show the panel
    // again, which the last check of this test would notice.
    window->tab_button("adjust")->setFocus();
    const size_t before = engine.pushes.size();
    QTest::keyPress(window.get(), Qt::Key_Space);
    EXPECT_TRUE(window->peek_original());
    EXPECT_EQ(last_push().view, VIEW_ORIGINAL);
    // A held key repeats: consumed without another push.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ", true);
    QApplication::sendEvent(window->tab_button("adjust"), &repeat);
    // Exactly one push for the first press and none for the repeat.
    EXPECT_EQ(engine.pushes.size(), before + 1);
    QTest::keyRelease(window.get(), Qt::Key_Space);
    EXPECT_FALSE(window->peek_original());
    EXPECT_EQ(last_push().view, VIEW_SPLIT);
    EXPECT_FALSE(window->panel()->isVisible());  // Space clicked no button
}

// A combo box needs Space for its own list, so the window must let the key through while the box
// has focus: no peek and no push.
TEST_F(Window, SpaceIsLeftToTheFocusedCameraBox) {
    window->camera_box()->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), window->camera_box());
    const size_t before = engine.pushes.size();
    QTest::keyPress(window->camera_box(), Qt::Key_Space);
    EXPECT_FALSE(window->peek_original());
    EXPECT_EQ(engine.pushes.size(), before);
    QTest::keyRelease(window->camera_box(), Qt::Key_Space);
    dismiss_next_message_box();
    // Closes the list that Space may have opened, so that it does not linger into the teardown.
    window->camera_box()->hidePopup();
}

TEST_F(Window, SliderMovesArePushed) {
    // The slider works in its own positions, not in engine units: position 64 arrives as radius
    // 17.
    window->adjust_page()->slider("radius")->setValue(64);
    EXPECT_EQ(last_push().radius, 17);
    window->adjust_page()->mirror_option()->setChecked(false);
    EXPECT_FALSE(last_push().mirror_preview);
}

// Follows a picture from the engine to the screen and to the glass, then checks that Stop clears
// both. The pump and the glass refresh are called directly, so the result does not hang on timer
// intervals.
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
    // The picture is fitted into the stage less the 78 px inset, so the transport bar never covers
    // it.
    const QRect target = fit_centred({4, 2}, QRect(0, 0, stage.width(), stage.height() - 78));
    EXPECT_EQ(shown.pixelColor(target.center()), QColor(255, 0, 0));
    EXPECT_EQ(shown.pixelColor(stage.width() / 2, stage.height() - 10), QColor(0x0a, 0x0a, 0x10));
    // Bars at the sides exist only when the area is more than twice as wide as high, since the
    // picture is 2:1. Otherwise the picture reaches the left edge and there is no background to
    // sample.
    if (target.left() > 2) {
        EXPECT_EQ(shown.pixelColor(1, target.center().y()), QColor(0x0a, 0x0a, 0x10));
    }

    // A picture shorter than its size says is ignored.
    FakeEngine::Picture short_picture = red_picture(4, 2);
    // Now 10 bytes stand for a claimed 8 x 2 picture, which would need 48. The earlier picture
    // must stay on show.
    short_picture.bytes.resize(10);
    short_picture.width = 8;
    engine.pictures.push_back(short_picture);
    window->pump_preview();
    EXPECT_TRUE(window->live_view()->has_image());

    window->refresh_glass();
    const QImage* backdrop = window->glass_backdrop();
    ASSERT_NE(backdrop, nullptr);
    EXPECT_EQ(backdrop->size(), stage);
    // A threshold instead of pure red, because the backdrop is a processed copy and need not keep
    // the exact colour.
    EXPECT_GT(backdrop->pixelColor(stage.width() / 2, stage.height() / 2).red(), 200);

    window->on_start_stop();  // Stop
    EXPECT_FALSE(window->running());
    EXPECT_FALSE(window->live_view()->has_image());
    EXPECT_EQ(window->glass_backdrop(), nullptr);
    EXPECT_EQ(window->status_line()->text(), "Stopped. The Lumora camera is gone until you press Start.");
}

TEST_F(Window, FailedStartIsShownTranslatedAndStaysStopped) {
    // The engine reports in English and the window looks that text up in the translations, so a
    // known message appears in Spanish and an unknown one passes through unchanged.
    install_translators(*QCoreApplication::instance(), QString("es"));
    engine.start_error = "The GPU engine could not start; this PC may lack DirectX 11 or DirectML.";
    // Armed before each start, because the warning box would otherwise block on_start_stop for
    // good.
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
    // Translators belong to the application and not to the window, so English has to be put back
    // for the tests that follow.
    install_translators(*QCoreApplication::instance(), QString("en"));
}

TEST_F(Window, NoCameraDisablesStart) {
    engine.camera_list.clear();
    window->refresh_cameras();
    EXPECT_EQ(window->camera_box()->currentText(), "No camera found");
    EXPECT_FALSE(window->start_button()->isEnabled());
    EXPECT_EQ(window->status_line()->text(), QString::fromUtf8("Plug in a webcam and press \u27f3."));
}

// Simulates an engine that ends without Stop being pressed. The status pump notices it, calls the
// engine's stop once and shows the engine's last message, or a general sentence when that message
// is empty.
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
    // Values chosen to show the rounding: 29.5 becomes 30 but 28.5 becomes 28, as halves go to the
    // even number, while 4.23 and 4.26 become 4.2 and 4.3.
    window->set_onair(true, 29.5, 4.23, 1280, 720);
    const QString live = window->onair_text()->text();
    window->set_onair(false, 28.5, 4.26, 1920, 1080);
    const QString ready = window->onair_text()->text();
    // With a rate of zero the figures are left out altogether, even though a size is given.
    window->set_onair(false, 0, 0, 1280, 720);
    EXPECT_EQ(window->onair_text()->text(), QString::fromUtf8("Cámara lista"));
    // Restored before the locale is examined, because the skip below returns from the test at
    // once.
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

// The two variables give the path of the picture and the delay in milliseconds. They are removed
// right after show, so a window built later in this process takes no picture of its own.
TEST(WindowShot, SavesTheWindowPictureAfterTheDelay) {
    forget_saved_choices();
    QTemporaryDir dir;
    const QString path = dir.filePath("window.png");
    qputenv("LUMORA_SHOT", path.toUtf8());
    qputenv("LUMORA_SHOT_MS", "30");
    FakeEngine engine;
    MainWindow window(engine);
    window.show();
    qunsetenv("LUMORA_SHOT");
    qunsetenv("LUMORA_SHOT_MS");
    // The event loop has not run since show, so a file at this point would mean the delay was
    // ignored.
    EXPECT_FALSE(QFileInfo::exists(path));
    QElapsedTimer waited;
    waited.start();
    while (!QFileInfo::exists(path) && waited.elapsed() < 5000) QTest::qWait(10);
    ASSERT_TRUE(QFileInfo::exists(path));
    EXPECT_EQ(QImage(path).size(), window.size());
}

// A window built over stored choices.
class RestoredWindow : public ::testing::Test {
protected:
    void SetUp() override {
        forget_saved_choices();
        // Two cameras, so that a restored choice (the second) can be told from the fallback (the
        // first).
        engine.camera_list = {{"Desk camera", "/dev/video0"}, {"Test picture", "test:image"}};
    }
    void TearDown() override {
        // A test may end before it has built a window.
        if (window) window->shutdown();
        window.reset();
        forget_saved_choices();
    }
    // Stores the given keys, then builds the window over them. The inner scope ends the settings
    // object first, so its values are written out before the constructor reads them. The window is
    // not shown; tests that need it visible do that themselves.
    void build(std::initializer_list<std::pair<const char*, QVariant>> stored, TrayPolicy tray = TrayPolicy::Never) {
        {
            QSettings settings("Orvalis", "Lumora");
            for (const auto& [key, value] : stored) settings.setValue(key, value);
        }
        window = std::make_unique<MainWindow>(engine, nullptr, tray);
    }
    CamPreset values() const { return window->adjust_page()->slider_values(); }
    // Reads through a new settings object at every call and returns text, so a flag reads "true"
    // and a number "0.33". A missing key also gives an empty text, so comparing with "" does not
    // prove that the key exists.
    QString stored(const char* key) const { return QSettings("Orvalis", "Lumora").value(key).toString(); }

    FakeEngine engine;
    std::unique_ptr<MainWindow> window;
};

// The loose values contradict the preset on purpose: radius 5 is stored, yet the preset's 17 must
// be pushed.
TEST_F(RestoredWindow, NamedPresetWinsOverStoredValues) {
    build({{"preset", "Heavy"}, {"strength", 0.3}, {"radius", 5}});
    EXPECT_EQ(values(), PRESETS()[2].preset);
    EXPECT_EQ(window->adjust_page()->preset_key(), "Heavy");
    EXPECT_EQ(engine.pushes.back().radius, 17);
}

// An empty preset key means custom values, unlike a missing key, which selects the default preset.
// The expected fields run strength, radius, repair, detail, amount, brighten, redness.
TEST_F(RestoredWindow, EmptyPresetRestoresStoredValues) {
    build({{"preset", ""}, {"strength", 0.3}, {"radius", 5}, {"amount", 0.5}, {"brighten", 0.2}, {"redness", 0.1},
           {"repair", 0.4}, {"detail", "garbage"}});
    EXPECT_EQ(values(), (CamPreset{0.3, 5, 0.4, 0.15, 0.5, 0.2, 0.1}));  // unreadable detail: its default
    EXPECT_EQ(window->adjust_page()->preset_key(), "");
    EXPECT_EQ(window->adjust_page()->preset_box()->currentText(), "Custom");
}

// The shown preset is recognised from the values themselves. Amount, brighten and redness are not
// stored here, and their defaults do not prevent the match.
TEST_F(RestoredWindow, EmptyPresetWithPresetValuesShowsThatPreset) {
    const CamPreset light = PRESETS()[0].preset;
    build({{"preset", ""}, {"strength", light.strength}, {"radius", light.radius}, {"repair", light.repair},
           {"detail", light.detail}});
    EXPECT_EQ(window->adjust_page()->preset_key(), "Light touch");
}

TEST_F(RestoredWindow, EveryOtherChoiceComesBack) {
    QDir().mkpath(QString::fromStdString(pref_dir()));
    // The output size is not part of the settings store, so its file has to be written before the
    // window is built.
    ASSERT_EQ(write_pref(SIZE_1080), "");
    // The false flags come in three forms, the texts "false" and "0" and a real boolean, because
    // the store may hand back any of them.
    build({{"view", 3}, {"mirror", "false"}, {"tray", "0"}, {"autostart", false}, {"capture", "1920x1080"},
           {"camera", "test:image"}});
    EXPECT_TRUE(window->chip_button(VIEW_MASK)->isChecked());
    EXPECT_FALSE(window->chip_button(VIEW_PROCESSED)->isChecked());
    const ParamSet& push = engine.pushes.back();
    EXPECT_EQ(push.view, VIEW_MASK);
    EXPECT_FALSE(push.mirror_preview);
    ASSERT_TRUE(push.capture.has_value());
    EXPECT_EQ(*push.capture, std::make_pair(1920, 1080));
    EXPECT_FALSE(window->camera_page()->tray_option()->isChecked());
    EXPECT_FALSE(window->camera_page()->autostart_option()->isChecked());
    EXPECT_EQ(window->camera_page()->output_choice(), SIZE_1080);
    EXPECT_EQ(window->camera_box()->currentData().toString(), "test:image");
    // Building saved nothing over what was stored.
    EXPECT_EQ(stored("view"), "3");
    EXPECT_EQ(stored("camera"), "test:image");
}

// Separates missing from unreadable keys. A view of 9 is no mode and "4k" is no size, so both fall
// back, while the flag "yes" is present but not true and therefore gives false instead of its
// default.
TEST_F(RestoredWindow, MissingAndOddKeysGiveTheDefaults) {
    build({{"view", 9}, {"mirror", "yes"}, {"capture", "4k"}});
    EXPECT_TRUE(window->chip_button(VIEW_PROCESSED)->isChecked());
    EXPECT_FALSE(window->adjust_page()->mirror_option()->isChecked());  // only "true", true and "1" count
    EXPECT_TRUE(window->camera_page()->tray_option()->isChecked());
    EXPECT_EQ(window->camera_page()->capture_choice(), "");
    EXPECT_EQ(values(), PRESETS()[1].preset);
    EXPECT_EQ(window->camera_page()->output_choice(), SIZE_720);
    EXPECT_EQ(window->camera_box()->currentData().toString(), "/dev/video0");
    EXPECT_FALSE(window->tray());  // no tray asked for
}

TEST_F(RestoredWindow, ChangesAreSavedAtOnce) {
    build({});
    window->adjust_page()->slider("strength")->setValue(33);
    // Position 33 is stored as the fraction 0.33. Moving a slider also leaves the named preset, so
    // its key becomes empty.
    EXPECT_EQ(stored("strength"), "0.33");
    EXPECT_EQ(stored("preset"), "");
    window->set_view_mode(VIEW_SPLIT);
    EXPECT_EQ(stored("view"), "2");
    window->camera_page()->autostart_option()->setChecked(true);
    EXPECT_EQ(stored("autostart"), "true");
    window->camera_page()->capture_box()->setCurrentIndex(1);
    EXPECT_EQ(stored("capture"), "1920x1080");
    EXPECT_EQ(engine.pushes.back().capture, std::make_optional(std::make_pair(1920, 1080)));
    window->camera_box()->setCurrentIndex(1);
    // Setting the index from code does not emit activated, which Qt keeps for choices by the user,
    // so the test emits it. The capture box above needs no such step.
    window->camera_box()->activated(1);
    EXPECT_EQ(stored("camera"), "test:image");
    // Entry 3 of the box is the preset at index 2 of PRESETS, as one other entry comes before
    // them.
    window->adjust_page()->preset_box()->setCurrentIndex(3);
    window->adjust_page()->preset_box()->activated(3);
    EXPECT_EQ(stored("preset"), "Heavy");
    EXPECT_EQ(stored("radius"), "17");

    // The next window comes back the same.
    window->shutdown();
    // The new window is built before the assignment destroys the old one. The shutdown above
    // therefore matters: the old window has already saved and stopped when the new one reads the
    // store.
    window = std::make_unique<MainWindow>(engine, nullptr, TrayPolicy::Never);
    EXPECT_EQ(window->adjust_page()->preset_key(), "Heavy");
    EXPECT_EQ(window->view_mode(), VIEW_SPLIT);
    EXPECT_EQ(window->camera_box()->currentData().toString(), "test:image");
    EXPECT_TRUE(window->camera_page()->autostart_option()->isChecked());
}

TEST_F(RestoredWindow, AutostartOptionPressesStart) {
    build({{"autostart", "true"}});
    // The start is deferred to the event loop, so the window is still stopped right after
    // construction.
    EXPECT_FALSE(window->running());
    EXPECT_TRUE(QTest::qWaitFor([this] { return window->running(); }, 3000));
}

// The tray option is on by default, so close is refused and only hides the window, and the camera
// goes on running. The hint is remembered in the store, which keeps it to one showing across later
// starts as well.
TEST_F(RestoredWindow, ClosingToTheTrayHintsOnlyOnce) {
    build({}, TrayPolicy::Always);
    ASSERT_NE(window->tray(), nullptr);
    // The action names what the next click will do, so its text must change together with the
    // running state.
    EXPECT_EQ(window->tray_toggle()->text(), "Start the camera");
    window->show();
    window->on_start_stop();
    ASSERT_TRUE(window->running());
    EXPECT_EQ(window->tray_toggle()->text(), "Stop the camera");
    QSignalSpy balloons(window.get(), &MainWindow::tray_balloon_shown);
    EXPECT_FALSE(window->close());
    EXPECT_FALSE(window->isVisible());
    window->show_from_tray();
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->close());
    ASSERT_EQ(balloons.count(), 1);
    EXPECT_EQ(balloons.at(0).at(0).toString(),
              "Lumora keeps running here so the camera stays available. Right-click the icon to quit.");
    EXPECT_EQ(stored("tray_hinted"), "true");
    EXPECT_TRUE(window->running());  // the camera stays available
    EXPECT_EQ(engine.stop_calls, 0);
    window->tray_toggle()->trigger();  // the tray's toggle stops it
    EXPECT_FALSE(window->running());
}

// Closing for good ends the application: the event loop returns.
int close_inside_event_loop(MainWindow& window) {
    // Quitting has an effect only while an event loop runs, so the close is queued as one of its
    // first events and not called directly.
    QTimer::singleShot(0, &window, [&window] { window.close(); });
    // Keeps a failed quit from hanging the run; 99 can be told from the 0 of a normal quit.
    QTimer::singleShot(5000, [] { QCoreApplication::exit(99); });  // a close that did not quit
    return QApplication::exec();
}

TEST_F(RestoredWindow, ClosingWithTheTrayOptionOffStopsTheEngineAndQuits) {
    build({{"tray", false}}, TrayPolicy::Always);
    window->show();
    window->on_start_stop();
    ASSERT_TRUE(window->running());
    EXPECT_EQ(close_inside_event_loop(*window), 0);
    EXPECT_FALSE(window->running());
    EXPECT_EQ(engine.stop_calls, 1);
    EXPECT_FALSE(window->tray()->isVisible());
    window->shutdown();  // again: nothing more happens
    EXPECT_EQ(engine.stop_calls, 1);
}

// With the tray option on but no icon, hiding would leave the user no way back to the window, so
// closing must quit.
TEST_F(RestoredWindow, WithoutATrayClosingQuitsWhateverTheOption) {
    build({{"tray", true}}, TrayPolicy::Never);
    window->show();
    window->on_start_stop();
    EXPECT_EQ(close_inside_event_loop(*window), 0);
    EXPECT_EQ(engine.stop_calls, 1);
}

TEST_F(RestoredWindow, OutputSizeIsWrittenAtOnce) {
    build({});
    window->camera_page()->output_box()->setCurrentIndex(1);
    EXPECT_EQ(read_pref(), SIZE_1080);
    EXPECT_EQ(window->statusBar()->currentMessage(), "Output size saved. Press Stop then Start to offer 1920×1080 first.");
    window->camera_page()->output_box()->setCurrentIndex(0);
    EXPECT_EQ(read_pref(), SIZE_720);
    EXPECT_EQ(window->statusBar()->currentMessage(), "Output size saved. Press Stop then Start to offer 1280×720 first.");

    // A configuration folder that is a file: the write fails and says so; the choice stays.
    QTemporaryDir dir;
    // A plain file stands where the folder should be, so nothing can be created below it.
    QFile blocker(dir.filePath("config"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const char* folder_variable = lumora::testing::PREFERENCE_FOLDER_VARIABLE;  // XDG_CONFIG_HOME, ProgramData
    const QByteArray saved = qgetenv(folder_variable);
    qputenv(folder_variable, blocker.fileName().toUtf8());
    // The box was left on entry 0, so this is a real change; setting the same index again would
    // emit nothing and attempt no write.
    window->camera_page()->output_box()->setCurrentIndex(1);
    // Put back before the checks, so that the teardown works on the usual folder again.
    qputenv(folder_variable, saved);
    EXPECT_TRUE(window->statusBar()->currentMessage().startsWith("Could not save the output size: "))
        << window->statusBar()->currentMessage().toStdString();
    EXPECT_EQ(window->camera_page()->output_choice(), SIZE_1080);
}

TEST_F(RestoredWindow, StartWithNoCameraLooksAgainFirst) {
    engine.camera_list.clear();
    build({});
    EXPECT_EQ(window->camera_box()->currentText(), "No camera found");
    engine.camera_list = {{"Late camera", "/dev/video4"}};
    window->on_start_stop();
    EXPECT_TRUE(window->running());
    EXPECT_EQ(window->camera_box()->currentData().toString(), "/dev/video4");
    EXPECT_EQ(stored("camera"), "/dev/video4");  // a successful start saves
}

TEST_F(RestoredWindow, CameraPageReportsThisPc) {
    build({});
    EXPECT_EQ(window->camera_page()->driver_label()->text(), "Camera driver: registered");
    EXPECT_EQ(window->camera_page()->engine_label()->text(), engine_description("0.5.1"));
    EXPECT_TRUE(window->camera_page()->engine_label()->text().startsWith("Engine 0.5.1, "));
    // The page is built on its own to show the unregistered text, which the window above does not
    // produce.
    CameraPage unregistered(false, "0.5.1");
    EXPECT_EQ(unregistered.driver_label()->text(), "Camera driver: not registered. Reinstall Lumora.");
}

// Runs the whole update path on a local file: worker thread, result, banner, layout, skip, and
// then the box for no news. The literal 0.5.1 must equal the version the window reports, so a new
// version number changes these texts too.
TEST_F(RestoredWindow, ManualUpdateCheckShowsTheBannerAndSkipHidesIt) {
    QTemporaryDir dir;
    const QString manifest = dir.filePath("lumora-latest.json");
    QFile file(manifest);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"version": "0.9.0", "url": "https://evil.example/x", "notes": "Sharper masks"})");
    file.close();
    build({});
    window->show();
    window->resize(1000, 600);
    qputenv("LUMORA_UPDATE_URL", QUrl::fromLocalFile(manifest).toString().toUtf8());
    QSignalSpy done(window.get(), &MainWindow::update_check_done);
    window->start_update_check(true);
    // Ignored while the first check runs. If it did start, its result would become the second
    // entry of the spy, where a negative one is expected further down.
    window->start_update_check(true);  // one at a time
    ASSERT_TRUE(done.wait(10000));
    EXPECT_TRUE(done.at(0).at(0).toBool());
    EXPECT_TRUE(window->banner()->isVisible());
    EXPECT_EQ(window->banner_text()->text(), "Lumora 0.9.0 is available (you have 0.5.1) · Sharper masks");
    EXPECT_EQ(window->panel()->y(), 64);

    auto* skip = window->banner()->findChildren<QPushButton*>().at(1);
    // Buttons are found by position, so the text is checked before the click.
    ASSERT_EQ(skip->text(), "Skip this version");
    skip->click();
    EXPECT_FALSE(window->banner()->isVisible());
    EXPECT_EQ(window->panel()->y(), 14);

    // Nothing newer: the manual check says so in a box.
    file.open(QIODevice::WriteOnly);
    file.write(R"({"version": "0.5.1"})");
    file.close();
    // The result can arrive before the worker object is gone, and a check requested in between
    // would be ignored.
    EXPECT_TRUE(QTest::qWaitFor([this] { return !window->update_check_running(); }, 5000));
    QString box_text;
    // A repeating timer, because the box opens only when the worker's result arrives; a single
    // immediate shot would fire too early. It also fires inside the box's own event loop.
    QTimer watcher;  // the box appears when the result arrives: close it then
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            box_text = box->text();
            box->close();
        }
    });
    watcher.start(20);
    window->start_update_check(true);
    ASSERT_TRUE(done.wait(10000));
    EXPECT_FALSE(done.at(1).at(0).toBool());
    EXPECT_EQ(box_text, "You're up to date (Lumora 0.5.1).\n\n(If a release just went out, the check may not see it "
                        "for a moment, or the update server was unreachable.)");
    // Points at a file that does not exist, so later checks in this process do not look for the
    // manifest in the removed folder.
    qputenv("LUMORA_UPDATE_URL", "file:///nonexistent/lumora-latest.json");
}

TEST_F(RestoredWindow, AutomaticCheckOptionIsKept) {
    build({});
    EXPECT_TRUE(window->auto_check_action()->isChecked());
    window->auto_check_action()->setChecked(false);
    EXPECT_FALSE(auto_check_enabled());
    // Built while the old window still exists and without a shutdown, so the option must have been
    // stored at the moment it was changed.
    window = std::make_unique<MainWindow>(engine, nullptr, TrayPolicy::Never);
    EXPECT_FALSE(window->auto_check_action()->isChecked());
}

}  // namespace
}  // namespace lumora::ui
