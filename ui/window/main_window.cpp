/*
 * Builds the main window and runs the camera engine from it. The widgets float over the live
 * picture: compute_stage_layout works out their places, and relayout applies them after a change
 * of size, visibility or chip text. Changes made on the pages go to the engine through push_params
 * and to QSettings through save_state, which stays off until the constructor has restored the
 * stored choices. set_running switches the window between idle and running and starts three
 * timers, which poll the engine for pictures and status and refresh the blurred backdrop of the
 * glass panels. Closing either hides the window to the tray or ends in shutdown.
 */
#include "window/main_window.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "engine/library.h"
#include "i18n/translations.h"
#include "theme/theme.h"
#include "theme/widgets.h"
#include "output_pref.h"
#include "window/adjust_page.h"
#include "window/camera_page.h"
#include "window/live_view.h"

namespace lumora::ui {

namespace {


QString fill(QString text, const QString& first) { return text.replace("{0}", first); }

QString placeholder_idle() { return MainWindowText::tr("Choose a camera and press Start"); }

// Each call opens the same store, named by these two strings. Changing either one would leave the
// choices already stored unread.
QSettings window_settings() { return QSettings("Orvalis", "Lumora"); }

// A missing or unreadable value gives the fallback. The text "nan" does convert to a double, so it
// has to be refused separately.
double settings_number(const QVariant& value, double fallback) {
    bool ok = false;
    const double number = value.toDouble(&ok);
    return ok && !std::isnan(number) ? number : fallback;
}

// Division rounded down, where C++ rounds towards zero: -5 / 2 is -2 in C++, but floor_div(-5, 2)
// gives -3. The difference matters when the chip is wider than the stage and the centring offset
// is negative. The divisor must not be 0.
int floor_div(int value, int divisor) {
    const int quotient = value / divisor;
    return (value % divisor != 0 && (value < 0) != (divisor < 0)) ? quotient - 1 : quotient;
}

}  // namespace

// Pure arithmetic on sizes, with no widget touched, so it can be called with made-up sizes. `top`
// is the upper edge shared by the panel and both chips.
StageLayout compute_stage_layout(const QSize& stage, bool banner_visible, bool panel_visible,
                                 int chip_preferred_width, int onair_preferred_width) {
    const int w = stage.width();
    const int h = stage.height();
    const int m = STAGE_MARGIN;
    StageLayout layout;
    layout.live_view = QRect(0, 0, w, h);
    int top = m;
    if (banner_visible) {
        layout.banner = QRect(m, top, w - 2 * m, 42);
        // The banner's 42 pixels and a gap of 8: everything that starts at `top` moves down by 50
        // while the banner shows.
        top += 50;
    }
    layout.transport = QRect(m, h - 50 - m, w - 2 * m, 50);
    // The bar's height with one margin below it and one above, so that the picture ends clear of
    // the bar.
    layout.bottom_inset = 50 + 2 * m;
    // The panel stops m + 8 pixels above the transport bar. With m = 10, h = 600 and no banner it
    // starts at 10 and is 600 - 10 - 50 - 20 - 8 = 512 high, so it ends at 522, and the bar starts
    // at 540. On a low stage the minimum of 220 wins and the panel can reach under the bar, which
    // relayout keeps on top.
    layout.panel = QRect(m, top, PANEL_WIDTH, std::max(220, h - top - 50 - 2 * m - 8));
    const int chip_width = std::max(chip_preferred_width, 240);
    const int left_edge = panel_visible ? m + PANEL_WIDTH + 8 : m;
    // The chip is centred on the whole stage, and moved right only if it would otherwise overlap
    // the open panel. With w = 1000 and a chip of 300 the centred position is 350.
    layout.view_chip = QRect(std::max(left_edge, floor_div(w - chip_width, 2)), top, chip_width, 36);
    layout.onair_chip = QRect(w - m - onair_preferred_width, top, onair_preferred_width, 36);
    return layout;
}

// The value is compared as text because a settings store may hand back a bool or a string, and a
// bool turns into "true" or "false". The fallback serves only for a missing key: a value that is
// there but is neither "true" nor "1" counts as false.
bool settings_flag(const QVariant& value, bool fallback) {
    if (!value.isValid()) return fallback;
    const QString text = value.toString();
    return text == QLatin1String("true") || text == QLatin1String("1");
}

// The language outranks the folder. For "es" the order is the Spanish manual in the program
// folder, then in the source folder, then the general manual in the same two folders. Other
// languages get just the last two.
QStringList manual_candidates(const QString& language, const QString& program_folder, const QString& source_root) {
    QStringList names;
    if (language == QLatin1String("es")) names << "Lumora_Manual_Usuario_ES.pdf";
    names << "Lumora_User_Manual.pdf";
    QStringList candidates;
    for (const QString& name : names)
        for (const QString& folder : {program_folder, source_root}) candidates << QDir(folder).filePath(name);
    return candidates;
}

// Returns the first candidate that exists as a file, or an empty string, on which open_manual
// turns to the online manual.
QString local_manual(const QString& language, const QString& program_folder, const QString& source_root) {
    for (const QString& candidate : manual_candidates(language, program_folder, source_root))
        if (QFileInfo(candidate).isFile()) return candidate;
    return {};
}

// The order of the steps matters: select_tab and restore_state use widgets that build_rail and
// build_stage create. The engine is held by reference and must outlive the window, whose shutdown
// still calls it.
MainWindow::MainWindow(EngineApi& engine, QWidget* parent, TrayPolicy tray)
    : QMainWindow(parent), engine_(engine) {
    setWindowTitle(APP_NAME);
    resize(1180, 720);

    auto* central = new QWidget(this);
    auto* row = new QHBoxLayout(central);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(build_rail());
    build_stage();
    row->addWidget(stage_, 1);
    setCentralWidget(central);
    statusBar()->showMessage(MainWindowText::tr("Ready"));
    select_tab("adjust");

    // A filter on the application sees key events before the focused widget does, so holding Space
    // shows the original picture wherever the focus is in this window, apart from the exceptions
    // in eventFilter.
    qApp->installEventFilter(this);

    build_tray(tray);
    restore_state();
    refresh_cameras();
    // Only now is every choice in place: saving earlier would overwrite stored choices not yet read.
    state_ready_ = true;
    push_params();

    // The timers are only set up here; set_running starts and stops them. They ask for a picture
    // about 66 times a second, for the status 4 times a second and for a new backdrop every 0.4
    // seconds.
    preview_timer_ = new QTimer(this);
    preview_timer_->setInterval(15);
    connect(preview_timer_, &QTimer::timeout, this, &MainWindow::pump_preview);
    status_timer_ = new QTimer(this);
    status_timer_->setInterval(250);
    connect(status_timer_, &QTimer::timeout, this, &MainWindow::pump_status);
    glass_timer_ = new QTimer(this);
    glass_timer_->setInterval(400);
    connect(glass_timer_, &QTimer::timeout, this, &MainWindow::refresh_glass);

    relayout();

    // With LUMORA_SHOT set to a path, the window saves a picture of itself there after
    // LUMORA_SHOT_MS milliseconds, or 4000 if that is unset or not a number. If LUMORA_SHOT_QUIT
    // is set, whatever its value, the program then quits.
    const QString shot = qEnvironmentVariable("LUMORA_SHOT");
    if (!shot.isEmpty()) {
        bool ok = false;
        int delay = qEnvironmentVariableIntValue("LUMORA_SHOT_MS", &ok);
        if (!ok) delay = 4000;
        QTimer::singleShot(delay, this, [this, shot] {
            grab().save(shot);  // a path that cannot be written leaves no file and no message
            if (qEnvironmentVariableIsSet("LUMORA_SHOT_QUIT")) quit();
        });
    }

    // Starting blocks the GUI thread, so it is left to a timer: the constructor returns and the
    // event loop runs first.
    if (camera_page_->autostart_option()->isChecked()) QTimer::singleShot(300, this, &MainWindow::on_start_stop);
    QTimer::singleShot(1500, this, [this] { start_update_check(false); });
}

MainWindow::~MainWindow() {
    // A check still on the network ends within its time-out; its thread must not outlive the window.
    if (update_worker_) {
        // Disconnecting comes before the wait, so that no result is delivered to a window that is
        // being destroyed. The worker's own connection to deleteLater is not affected.
        update_worker_->disconnect(this);
        update_worker_->wait();
    }
}

QFrame* MainWindow::build_rail() {
    auto* rail = new QFrame(this);
    rail->setObjectName("Rail");
    rail->setFixedWidth(60);
    auto* layout = new QVBoxLayout(rail);
    layout->setContentsMargins(8, 10, 8, 10);
    layout->setSpacing(6);

    const QString brand_file = asset_path({"branding", "icon-dark.png"});
    const QPixmap brand(brand_file);
    // Without the picture file the pixmap is null, and the rail simply starts with the tabs, with
    // no icon and no divider.
    if (!brand.isNull()) {
        auto* icon = new QLabel(rail);
        icon->setPixmap(brand.scaled(30, 30, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        icon->setAlignment(Qt::AlignCenter);
        icon->setToolTip(MainWindowText::tr("{0} {1}").replace("{0}", APP_NAME).replace("{1}", APP_VERSION));
        layout->addWidget(icon);
        auto* divider = new QFrame(rail);
        divider->setFixedHeight(1);
        divider->setStyleSheet("background: #2a2a3c;");
        layout->addWidget(divider);
    }

    const QString hint = MainWindowText::tr("  (click again to hide the panel)");
    const std::pair<QString, QString> tabs[] = {{"adjust", MainWindowText::tr("Adjust")}, {"camera", MainWindowText::tr("Camera and options")}};
    for (const auto& [key, tip] : tabs) {
        auto* button = new QPushButton(rail);
        button->setObjectName("RailTab");
        button->setFixedSize(44, 44);
        button->setCheckable(true);
        button->setIcon(rail_icon(key, TEXT_DIM));
        button->setIconSize(icon_size());
        button->setToolTip(tip + hint);
        // The key is copied into the lambda, because the array it comes from is gone when this
        // function returns.
        connect(button, &QPushButton::clicked, this, [this, key = key] { on_tab_clicked(key); });
        layout->addWidget(button, 0, Qt::AlignHCenter);
        tabs_[key] = button;
    }
    layout->addStretch(1);

    auto* help = new QPushButton(rail);
    help->setObjectName("RailTab");
    help->setFixedSize(44, 44);
    help->setIcon(rail_icon("help", TEXT_DIM));
    help->setIconSize(icon_size());
    help->setToolTip(MainWindowText::tr("Help, language and About"));
    help->setStyleSheet("QPushButton::menu-indicator { image: none; width: 0; }");
    build_help_menu(help);
    layout->addWidget(help, 0, Qt::AlignHCenter);
    return rail;
}

void MainWindow::build_help_menu(QPushButton* button) {
    auto* menu = new QMenu(button);
    menu->addAction(MainWindowText::tr("User Manual"), this, &MainWindow::open_manual);
    menu->addAction(MainWindowText::tr("Check for Updates..."), this, [this] { start_update_check(true); });
    auto_check_action_ = menu->addAction(MainWindowText::tr("Check for updates automatically"));
    auto_check_action_->setCheckable(true);
    // Set before the signal is connected, so that showing the stored choice does not write it
    // back.
    auto_check_action_->setChecked(auto_check_enabled());
    connect(auto_check_action_, &QAction::toggled, this, [](bool enabled) { set_auto_check(enabled); });
    menu->addSeparator();
    QMenu* languages = menu->addMenu(MainWindowText::tr("Language"));
    auto* group = new QActionGroup(languages);
    group->setExclusive(true);
    for (const Language& language : SUPPORTED_LANGUAGES) {
        QAction* action = languages->addAction(QString::fromUtf8(language.endonym));
        action->setCheckable(true);
        action->setChecked(active_language() == QLatin1String(language.code));
        group->addAction(action);
        const QString code = language.code;
        // `triggered` comes from the user's choice and not from setChecked, so ticking the active
        // language above does not call choose_language.
        connect(action, &QAction::triggered, this, [this, code] { choose_language(code); });
    }
    menu->addSeparator();
    menu->addAction(fill(MainWindowText::tr("About {0}"), APP_NAME), this, &MainWindow::show_about);
    // setMenu does not take ownership; the menu is freed with the button because the button is its
    // parent.
    button->setMenu(menu);
}

// The stage has no layout manager. Its children overlap on purpose, and relayout places them by
// hand each time the event filter reports a new stage size.
void MainWindow::build_stage() {
    stage_ = new QWidget(this);
    stage_->installEventFilter(this);
    // The four glass panels share this one function, so they show parts of the same blurred
    // picture and only one copy has to be kept.
    const BackdropProvider backdrop = [this] { return glass_backdrop(); };

    live_view_ = new LiveView(stage_);
    live_view_->set_placeholder(placeholder_idle());

    // The update check fills and shows the banner; until then it stays hidden.
    banner_ = new QFrame(stage_);
    banner_->setObjectName("UpdateBanner");
    auto* banner_layout = new QHBoxLayout(banner_);
    banner_layout->setContentsMargins(12, 6, 8, 6);
    banner_text_ = new QLabel(banner_);
    auto* download = new QPushButton(MainWindowText::tr("Download"), banner_);
    auto* skip = new QPushButton(MainWindowText::tr("Skip this version"), banner_);
    banner_layout->addWidget(banner_text_, 1);
    banner_layout->addWidget(download);
    banner_layout->addWidget(skip);
    connect(download, &QPushButton::clicked, this, [this] {
        // The banner's buttons use update_info_, which is empty until show_update_banner fills it.
        if (update_info_) QDesktopServices::openUrl(QUrl(update_info_->url));
    });
    connect(skip, &QPushButton::clicked, this, &MainWindow::skip_update);
    banner_->hide();

    panel_ = new GlassPanel(backdrop, stage_, 16);
    auto* panel_layout = new QVBoxLayout(panel_);
    panel_layout->setContentsMargins(18, 14, 18, 14);
    panel_layout->setSpacing(8);
    panel_title_ = new QLabel(panel_);
    panel_title_->setObjectName("PanelTitle");
    pages_ = new QStackedWidget(panel_);
    adjust_page_ = new AdjustPage(pages_);
    camera_page_ = new CameraPage(engine_.driver_registered(), engine_.version(), pages_);
    pages_->addWidget(adjust_page_);
    pages_->addWidget(camera_page_);
    panel_layout->addWidget(panel_title_);
    panel_layout->addWidget(pages_, 1);
    // The engine gets the new values first, then they are stored. state_changed, connected below,
    // only saves, and the output size takes its own path through on_output_size_changed.
    const auto push_and_save = [this] {
        push_params();
        save_state();
    };
    connect(adjust_page_, &AdjustPage::values_changed, this, push_and_save);
    connect(adjust_page_, &AdjustPage::option_changed, this, push_and_save);
    connect(adjust_page_, &AdjustPage::state_changed, this, &MainWindow::save_state);
    connect(adjust_page_, &AdjustPage::status_message, this, [this](const QString& text) { statusBar()->showMessage(text); });
    connect(camera_page_, &CameraPage::option_changed, this, push_and_save);
    connect(camera_page_, &CameraPage::output_size_changed, this, &MainWindow::on_output_size_changed);

    view_chip_ = new GlassPanel(backdrop, stage_, 12);
    auto* chip_layout = new QHBoxLayout(view_chip_);
    chip_layout->setContentsMargins(6, 4, 6, 4);
    chip_layout->setSpacing(4);
    const std::pair<QString, int> chips[] = {{MainWindowText::tr("Original"), VIEW_ORIGINAL},
                                             {MainWindowText::tr("Mask"), VIEW_MASK},
                                             {MainWindowText::tr("Processed"), VIEW_PROCESSED},
                                             {MainWindowText::tr("Split"), VIEW_SPLIT}};
    for (const auto& [text, mode] : chips) {
        auto* chip = new QPushButton(text, view_chip_);
        chip->setObjectName("ChipButton");
        chip->setCheckable(true);
        chip->setToolTip(MainWindowText::tr("What the preview shows. The camera always sends the processed picture."));
        // The mode is copied into the lambda, as the array of chips is local. set_view_mode then
        // decides which chip is checked.
        connect(chip, &QPushButton::clicked, this, [this, mode = mode] { set_view_mode(mode); });
        chip_layout->addWidget(chip);
        chip_buttons_[mode] = chip;
    }
    chip_buttons_.at(VIEW_PROCESSED)->setChecked(true);

    onair_chip_ = new GlassPanel(backdrop, stage_, 12);
    auto* onair_layout = new QHBoxLayout(onair_chip_);
    onair_layout->setContentsMargins(12, 4, 12, 4);
    onair_layout->setSpacing(8);
    onair_dot_ = new QLabel(QStringLiteral("\u25cf"), onair_chip_);
    onair_text_ = new QLabel(onair_chip_);
    onair_layout->addWidget(onair_dot_);
    onair_layout->addWidget(onair_text_);
    onair_chip_->hide();

    transport_ = new GlassPanel(backdrop, stage_, 16);
    auto* transport_layout = new QHBoxLayout(transport_);
    transport_layout->setContentsMargins(14, 7, 14, 7);
    transport_layout->setSpacing(10);
    start_button_ = new QPushButton(MainWindowText::tr("Start"), transport_);
    start_button_->setObjectName("StartButton");
    start_button_->setFixedWidth(110);
    connect(start_button_, &QPushButton::clicked, this, &MainWindow::on_start_stop);
    camera_box_ = new QComboBox(transport_);
    camera_box_->setMinimumWidth(240);
    camera_box_->setToolTip(MainWindowText::tr("The webcam Lumora reads from"));
    // `activated` is sent only when the user picks an entry, so refilling the list in
    // refresh_cameras does not save anything.
    connect(camera_box_, &QComboBox::activated, this, &MainWindow::save_state);
    auto* refresh = new QPushButton(QStringLiteral("\u27f3"), transport_);
    refresh->setObjectName("ChipButton");
    refresh->setToolTip(MainWindowText::tr("Look for cameras again"));
    connect(refresh, &QPushButton::clicked, this, &MainWindow::refresh_cameras);
    status_line_ = new QLabel(placeholder_idle(), transport_);
    status_line_->setObjectName("MetaLabel");
    transport_layout->addWidget(start_button_);
    transport_layout->addWidget(camera_box_);
    transport_layout->addWidget(refresh);
    transport_layout->addWidget(status_line_, 1);
}

void MainWindow::relayout() {
    // transport_ is the last of the floating panels that build_stage creates, so once it is set
    // the others exist too. An empty stage has no room to divide.
    if (transport_ == nullptr || stage_->width() <= 0 || stage_->height() <= 0) return;
    const StageLayout layout =
        compute_stage_layout(stage_->size(), banner_->isVisible(), panel_->isVisible(),
                             view_chip_->sizeHint().width(), onair_chip_->sizeHint().width());
    live_view_->setGeometry(layout.live_view);
    if (banner_->isVisible()) {
        banner_->setGeometry(layout.banner);
        banner_->raise();
    }
    transport_->setGeometry(layout.transport);
    live_view_->set_bottom_inset(layout.bottom_inset);
    panel_->setGeometry(layout.panel);
    view_chip_->setGeometry(layout.view_chip);
    onair_chip_->setGeometry(layout.onair_chip);
    // The order of the raise calls is the stacking order. The transport bar comes last, so it
    // stays usable where the panel's minimum height makes the two overlap.
    panel_->raise();
    view_chip_->raise();
    onair_chip_->raise();
    transport_->raise();
    // Drops the backdrop cut for the old size; glass_backdrop makes a new one when a panel next
    // asks for it.
    glass_cache_ = QImage();
}

void MainWindow::on_tab_clicked(const QString& key) {
    // A click on the tab that is already open closes the panel. current_tab_ keeps its value, but
    // the panel is now hidden, so the next click on the same tab falls through to select_tab and
    // opens it again.
    if (key == current_tab_ && panel_->isVisible()) {
        panel_->hide();
        tabs_.at(key)->setChecked(false);
        relayout();
        return;
    }
    select_tab(key);
}

// Shows the panel even if it was hidden. A key other than "adjust" leads to the camera page, so a
// third page would need its own case here.
void MainWindow::select_tab(const QString& key) {
    current_tab_ = key;
    for (const auto& [tab_key, button] : tabs_) {
        const bool selected = tab_key == key;
        button->setChecked(selected);
        button->setIcon(rail_icon(tab_key, selected ? QColor(Qt::white) : TEXT_DIM));
    }
    const bool adjust = key == QLatin1String("adjust");
    pages_->setCurrentWidget(adjust ? static_cast<QWidget*>(adjust_page_) : camera_page_);
    panel_title_->setText(adjust ? MainWindowText::tr("Adjust") : MainWindowText::tr("Camera"));
    panel_->show();
    relayout();
}

void MainWindow::set_view_mode(int mode) {
    view_mode_ = mode;
    // Each chip is set, the clicked one included: a click on the chip that is already active has
    // just unchecked it, and this checks it again.
    for (const auto& [chip_mode, button] : chip_buttons_) button->setChecked(chip_mode == mode);
    push_params();
    save_state();
}

// Gathers the full set of parameters from the pages each time, so callers need not know which
// value changed and the engine is not left with a mix of old and new ones.
void MainWindow::push_params() {
    const CamPreset values = adjust_page_->slider_values();
    ParamSet params;
    params.strength = values.strength;
    params.radius = values.radius;
    params.repair = values.repair;
    params.detail = values.detail;
    params.mirror_preview = adjust_page_->mirror_preview();
    // Peeking overrides the view only in what is sent. view_mode_ keeps the chosen mode, so
    // releasing Space returns to it and save_state does not store the peek.
    params.view = peek_original_ ? VIEW_ORIGINAL : view_mode_;
    params.capture = capture_size(camera_page_->capture_choice());
    params.amount = values.amount;
    params.brighten = values.brighten;
    params.redness = values.redness;
    engine_.set_params(params);
}

// Rebuilds the camera list and keeps the selection where it can: first the camera now chosen,
// otherwise the stored one, otherwise the first in the list.
void MainWindow::refresh_cameras() {
    QString wanted = camera_box_->currentData().toString();
    if (wanted.isEmpty()) wanted = window_settings().value("camera").toString();
    const std::vector<Camera> cameras = engine_.cameras();
    {
        // Clearing and refilling moves the current entry several times; the blocker keeps these
        // steps from being announced as changes.
        const QSignalBlocker blocker(camera_box_);
        camera_box_->clear();
        for (const Camera& camera : cameras) camera_box_->addItem(camera.name, camera.symlink);
        const int index = camera_box_->findData(wanted);
        camera_box_->setCurrentIndex(index >= 0 ? index : 0);
    }
    if (cameras.empty()) {
        // The entry carries empty data, and on_start_stop takes an empty link to mean that there
        // is no camera.
        camera_box_->addItem(MainWindowText::tr("No camera found"), QString());
        status_line_->setText(MainWindowText::tr("Plug in a webcam and press \u27f3."));
    }
    // While the engine runs the button means Stop, so it stays usable even if no camera is found.
    start_button_->setEnabled(!cameras.empty() || running_);
}

// Serves the button, the tray entry and the automatic start. With no camera selected it searches
// once more before it gives up, so a webcam plugged in since the last search is found without
// pressing the refresh button.
void MainWindow::on_start_stop() {
    if (running_) {
        stop();
        return;
    }
    QString link = camera_box_->currentData().toString();
    if (link.isEmpty()) {
        refresh_cameras();
        link = camera_box_->currentData().toString();
    }
    if (link.isEmpty()) {
        QMessageBox::information(this, APP_NAME, MainWindowText::tr("No webcam was found. Plug one in and try again."));
        return;
    }
    // The engine gets the current values and capture size before it starts.
    push_params();
    const QString starting = MainWindowText::tr("Starting the camera\u2026");
    live_view_->set_placeholder(starting);
    status_line_->setText(starting);
    // The start blocks for up to about two seconds: show that it began first.
    live_view_->repaint();
    status_line_->repaint();
    try {
        engine_.start(link);
    } catch (const EngineError& error) {
        // A failed start leaves running_ false and the timers stopped, so only the texts have to
        // be put back. The status line keeps the reason after the box is closed.
        const QString message = engine_message(QString::fromStdString(error.what()));
        live_view_->set_placeholder(placeholder_idle());
        status_line_->setText(message);
        QMessageBox::warning(this, APP_NAME, message);
        return;
    }
    set_running(true);
    save_state();
}

// The text is set after set_running has stopped the status timer, so pump_status does not
// overwrite it.
void MainWindow::stop() {
    engine_.stop();
    set_running(false);
    status_line_->setText(MainWindowText::tr("Stopped. The Lumora camera is gone until you press Start."));
}

// Brings the window in line with the engine but does not call it: the caller starts or stops the
// engine itself.
void MainWindow::set_running(bool running) {
    running_ = running;
    start_button_->setText(running ? MainWindowText::tr("Stop") : MainWindowText::tr("Start"));
    camera_box_->setEnabled(!running);
    onair_chip_->setVisible(running);
    if (running) {
        start_button_->setEnabled(true);
        preview_timer_->start();
        status_timer_->start();
        glass_timer_->start();
        // Zeros leave the size and speed out of the chip until the first status arrives.
        set_onair(false, 0, 0);
    } else {
        preview_timer_->stop();
        status_timer_->stop();
        glass_timer_->stop();
        live_view_->clear();
        live_view_->set_placeholder(placeholder_idle());
        // With the pictures dropped, glass_backdrop returns null and the panels no longer show the
        // last scene.
        last_image_ = QImage();
        glass_source_ = QImage();
        glass_cache_ = QImage();
        repaint_glass();
    }
    if (tray_toggle_ != nullptr)
        tray_toggle_->setText(running ? MainWindowText::tr("Stop the camera") : MainWindowText::tr("Start the camera"));
    // The on-air chip has just appeared or gone, so the stage is laid out again.
    relayout();
}

void MainWindow::pump_preview() {
    const std::optional<PreviewFrame> frame = engine_.preview();
    if (!frame || frame->width <= 0 || frame->height <= 0) return;
    // Three bytes a pixel with no padding between rows: 1280 x 720 needs 3840 bytes a row and
    // 2,764,800 in all. A buffer shorter than that is dropped below, because the copy would read
    // past its end.
    const size_t row_bytes = static_cast<size_t>(frame->width) * 3;
    if (frame->bytes.size() < row_bytes * static_cast<size_t>(frame->height)) return;  // a short picture
    QImage image(frame->width, frame->height, QImage::Format_BGR888);
    if (image.isNull()) return;
    // Copied row by row because QImage pads each row to a multiple of 4 bytes. At a width of 854
    // the engine's row has 2562 bytes and the image's row 2564, so one copy of the whole block
    // would slant the picture.
    for (int y = 0; y < frame->height; ++y)
        std::copy_n(frame->bytes.data() + row_bytes * static_cast<size_t>(y), row_bytes, image.scanLine(y));
    last_image_ = image;
    live_view_->set_frame(image);
}

void MainWindow::pump_status() {
    const Status status = engine_.status();
    // The engine ended without a press on Stop. Both the status and engine_.running() must say so
    // before the window gives up; then the engine is stopped as usual and the window returns to
    // idle with the engine's message, or a general text if there is none.
    if (running_ && !status.running && !engine_.running()) {
        engine_.stop();
        set_running(false);
        const QString message = engine_message(status.message);
        status_line_->setText(message.isEmpty() ? MainWindowText::tr("The camera stopped.") : message);
        return;
    }
    status_line_->setText(engine_message(status.message));
    set_onair(status.publishing, status.fps, status.engine_ms, status.width, status.height);
}

void MainWindow::set_onair(bool publishing, double fps, double engine_ms, int width, int height) {
    onair_dot_->setStyleSheet(publishing ? "color: #3ddc84;" : "color: #8f8fa8;");
    QString text = publishing ? MainWindowText::tr("Live in a video app") : MainWindowText::tr("Camera ready");
    // The figures are added only once there is a rate and a width, so the chip does not show a row
    // of zeros.
    if (fps > 0 && width != 0) {
        text += MainWindowText::tr("  {0}\u00d7{1} \u00b7 {2} fps \u00b7 {3} ms")
                    .replace("{0}", format_int(width))
                    .replace("{1}", format_int(height))
                    .replace("{2}", format_int(round_even(fps)))
                    .replace("{3}", format_number(engine_ms, 1));
    }
    onair_text_->setText(text);
    // The chip is aligned to the right edge by its preferred width, so a longer or shorter text
    // moves its left edge.
    relayout();
}

void MainWindow::refresh_glass() {
    if (last_image_.isNull()) return;
    // Shrinking to 24 x 14 averages the detail away and enlarging smoothly to 96 x 54 leaves a
    // soft blur, which costs far less than blurring the full picture. The distorted shape does not
    // show at this softness.
    glass_source_ = last_image_.scaled(24, 14, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                        .scaled(96, 54, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    glass_cache_ = QImage();
    repaint_glass();
}

// Returns null while there is no picture. Otherwise the pointer is to glass_cache_, which
// relayout, refresh_glass and set_running replace, so it should be used at once and not kept.
const QImage* MainWindow::glass_backdrop() {
    if (glass_source_.isNull()) return nullptr;
    const QSize size = stage_->size();
    if (glass_cache_.isNull() || glass_cache_.size() != size) {
        // Enlarged until it covers the stage, then cut from the middle. For a stage of 1120 x 700
        // the 96 x 54 source becomes 1244 x 700, and the cut starts at x = (1244 - 1120) / 2 = 62
        // and y = 0.
        const QImage filled = glass_source_.scaled(size, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        glass_cache_ = filled.copy((filled.width() - size.width()) / 2, (filled.height() - size.height()) / 2,
                                   size.width(), size.height());
    }
    return &glass_cache_;
}

void MainWindow::repaint_glass() {
    panel_->update();
    view_chip_->update();
    onair_chip_->update();
    transport_->update();
}

void MainWindow::open_manual() {
    const QString manual = local_manual(active_language(), QString::fromStdString(program_dir()), LUMORA_SOURCE_ROOT);
    QDesktopServices::openUrl(manual.isEmpty() ? QUrl(QStringLiteral(LUMORA_MANUAL_URL)) : QUrl::fromLocalFile(manual));
}

void MainWindow::show_about() {
    QMessageBox::about(this, fill(MainWindowText::tr("About {0}"), APP_NAME),
                       QString("<b>%1</b> %2<br>").arg(APP_NAME, APP_VERSION) +
                           MainWindowText::tr("Skin smoothing for your webcam, live in any video app."));
}

// Only stores the choice. The texts were fetched when the widgets were built, so the open window
// keeps its language; after a failed save the function returns before the message that announces
// the change.
void MainWindow::choose_language(const QString& code) {
    if (code == active_language()) return;
    try {
        save_language_pref(code);
    } catch (const std::exception& error) {
        QMessageBox::warning(this, APP_NAME,
                             fill(MainWindowText::tr("Could not save the language setting: {0}"), QString::fromUtf8(error.what())));
        return;
    }
    QMessageBox::information(this, APP_NAME, fill(MainWindowText::tr("The language changes the next time you start {0}."), APP_NAME));
}

// Serves two registrations: on the stage for its size, and on the application for the Space key.
// Returning false lets the event go on to its receiver, true ends it here.
bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == stage_ && event->type() == QEvent::Resize) {
        relayout();
        return false;
    }
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    // While a dialog or another window is active, Space keeps its usual meaning there.
    if (key->key() != Qt::Key_Space || !isActiveWindow()) return false;
    QWidget* focus = QApplication::focusWidget();
    // In these widgets Space types a character or opens the list, so the event is passed on to
    // them.
    if (qobject_cast<QLineEdit*>(focus) || qobject_cast<QPlainTextEdit*>(focus) || qobject_cast<QComboBox*>(focus))
        return false;
    // A held key sends repeated events. They are swallowed without a change, so the view does not
    // flicker and a focused button does not receive them.
    if (key->isAutoRepeat()) return true;
    const bool peek = event->type() == QEvent::KeyPress;
    // Pushes only on a real change: the press that begins the peek and the release that ends it.
    if (peek != peek_original_) {
        peek_original_ = peek;
        push_params();
    }
    return true;
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Hiding takes the place of closing only if there is a tray icon to come back from, the user
    // wants it, and neither quit nor shutdown has begun. The engine is left running.
    if (!quitting_ && tray_ != nullptr && camera_page_->tray_option()->isChecked() && !shutting_down_) {
        save_state();
        hide();
        QSettings settings = window_settings();
        // The hint is shown once: the flag is stored before the balloon appears, and later closes
        // find it.
        if (!settings_flag(settings.value("tray_hinted"), false)) {
            settings.setValue("tray_hinted", true);
            const QString text =
                fill(MainWindowText::tr("{0} keeps running here so the camera stays available. Right-click the icon "
                                        "to quit."),
                     APP_NAME);
            tray_->showMessage(APP_NAME, text, QSystemTrayIcon::Information, 6000);
            emit tray_balloon_shown(text);
        }
        event->ignore();
        return;
    }
    shutdown();
    event->accept();
    // The application keeps running without windows (for the tray): closing for good must end it.
    QApplication::quit();
}

void MainWindow::shutdown() {
    shutting_down_ = true;
    // The three timers are created together, so testing one covers them all.
    if (preview_timer_ != nullptr) {
        preview_timer_->stop();
        status_timer_->stop();
        glass_timer_->stop();
    }
    if (running_) {
        // The engine is stopped directly and not through stop(), since the window's texts and
        // panels no longer need updating.
        engine_.stop();
        running_ = false;
    }
    save_state();
    if (tray_ != nullptr) tray_->hide();
}

void MainWindow::quit() {
    // Must be set before close(), or closeEvent would only hide the window when the tray option is
    // on.
    quitting_ = true;
    close();
    QApplication::quit();
}

// Always makes the icon without asking the system, and System makes it only if there is a tray.
// Otherwise tray_ and tray_toggle_ stay unset, which is why their users test for null.
void MainWindow::build_tray(TrayPolicy policy) {
    const bool available = policy == TrayPolicy::Always ||
                           (policy == TrayPolicy::System && QSystemTrayIcon::isSystemTrayAvailable());
    if (!available) return;
    const QString icon_file = asset_path({"branding", "icon-dark.png"});
    const QIcon icon = QFileInfo(icon_file).isFile() ? QIcon(icon_file) : windowIcon();
    tray_ = new QSystemTrayIcon(icon, this);
    tray_->setToolTip(APP_NAME);
    // setContextMenu does not take ownership, so the window is made the menu's parent.
    auto* menu = new QMenu(this);
    menu->addAction(fill(MainWindowText::tr("Show {0}"), APP_NAME), this, &MainWindow::show_from_tray);
    tray_toggle_ = menu->addAction(MainWindowText::tr("Start the camera"), this, &MainWindow::on_start_stop);
    menu->addSeparator();
    menu->addAction(fill(MainWindowText::tr("Quit {0}"), APP_NAME), this, &MainWindow::quit);
    tray_->setContextMenu(menu);
    connect(tray_, &QSystemTrayIcon::activated, this, &MainWindow::on_tray_activated);
    tray_->show();
}

void MainWindow::on_tray_activated(QSystemTrayIcon::ActivationReason reason) {
    // The context menu on a right click is opened by Qt; other kinds of activation are ignored
    // here.
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) show_from_tray();
}

void MainWindow::show_from_tray() {
    // Also restores a minimised window; raise and activateWindow then bring it to the front and
    // ask for the focus.
    showNormal();
    raise();
    activateWindow();
}

// Writes the whole set of choices each time, so any handler can call it without saying what
// changed. The keys must match those in restore_state. The output size is not among them, as
// write_pref stores it.
void MainWindow::save_state() {
    if (!state_ready_) return;
    QSettings settings = window_settings();
    const CamPreset values = adjust_page_->slider_values();
    settings.setValue("preset", adjust_page_->preset_key());
    settings.setValue("amount", values.amount);
    settings.setValue("brighten", values.brighten);
    settings.setValue("redness", values.redness);
    settings.setValue("strength", values.strength);
    settings.setValue("repair", values.repair);
    settings.setValue("detail", values.detail);
    settings.setValue("radius", values.radius);
    settings.setValue("mirror", adjust_page_->mirror_preview());
    settings.setValue("tray", camera_page_->tray_option()->isChecked());
    settings.setValue("autostart", camera_page_->autostart_option()->isChecked());
    settings.setValue("capture", camera_page_->capture_choice());
    settings.setValue("view", view_mode_);
    settings.setValue("camera", camera_box_->currentData().toString());
    settings.setValue("geometry", saveGeometry());
}

void MainWindow::restore_state() {
    // Every key is read before anything is applied: applying runs handlers that save.
    const QSettings settings = window_settings();
    const QByteArray geometry = settings.value("geometry").toByteArray();
    const QString preset_key = settings.value("preset", QStringLiteral("Standard")).toString();
    CamPreset stored;  // the defaults are those of "Standard"
    stored.amount = settings_number(settings.value("amount"), stored.amount);
    stored.brighten = settings_number(settings.value("brighten"), stored.brighten);
    stored.redness = settings_number(settings.value("redness"), stored.redness);
    stored.strength = settings_number(settings.value("strength"), stored.strength);
    stored.repair = settings_number(settings.value("repair"), stored.repair);
    stored.detail = settings_number(settings.value("detail"), stored.detail);
    // Limited while still a double: converting a number outside the range of int, such as a stored
    // 1e12, would be undefined.
    stored.radius = static_cast<int>(std::clamp(settings_number(settings.value("radius"), stored.radius),
                                                double(RADIUS_MIN), double(RADIUS_MAX)));
    const bool mirror = settings_flag(settings.value("mirror"), true);
    const bool tray = settings_flag(settings.value("tray"), true);
    const bool autostart = settings_flag(settings.value("autostart"), false);
    const QString capture = settings.value("capture").toString();
    bool view_ok = false;
    int view = settings.value("view", VIEW_PROCESSED).toInt(&view_ok);
    // Relies on the view modes being numbered without gaps from VIEW_PROCESSED up to VIEW_MASK. A
    // value outside them, or one that is not a number, falls back to the processed picture.
    if (!view_ok || view < VIEW_PROCESSED || view > VIEW_MASK) view = VIEW_PROCESSED;

    if (!geometry.isEmpty()) restoreGeometry(geometry);
    // A known preset brings its own values, and the stored numbers are used only if the key names
    // none.
    adjust_page_->apply_values(adjust_page_->known_preset(preset_key).value_or(stored));
    adjust_page_->on_slider_changed();
    adjust_page_->mirror_option()->setChecked(mirror);
    camera_page_->tray_option()->setChecked(tray);
    camera_page_->autostart_option()->setChecked(autostart);
    // findData gives -1 for a size that is no longer offered; the first entry is chosen then.
    camera_page_->capture_box()->setCurrentIndex(std::max(0, camera_page_->capture_box()->findData(capture)));
    {
        // Without the blocker, setting the box could pass for the user's choice, and
        // on_output_size_changed would write back the value just read and announce it.
        const QSignalBlocker blocker(camera_page_->output_box());
        camera_page_->output_box()->setCurrentIndex(
            std::max(0, camera_page_->output_box()->findData(QString::fromStdString(read_pref()))));
    }
    set_view_mode(view);
}

// write_pref returns an empty text on success and the reason otherwise. A running camera is not
// restarted here, so the message tells the user to do it.
void MainWindow::on_output_size_changed() {
    const QString size = camera_page_->output_choice();
    const std::string problem = write_pref(size.toStdString());
    if (!problem.empty()) {
        statusBar()->showMessage(
            fill(MainWindowText::tr("Could not save the output size: {0}"), QString::fromStdString(problem)));
    } else if (size == QLatin1String(SIZE_1080)) {
        statusBar()->showMessage(MainWindowText::tr("Output size saved. Press Stop then Start to offer 1920×1080 first."));
    } else {
        statusBar()->showMessage(MainWindowText::tr("Output size saved. Press Stop then Start to offer 1280×720 first."));
    }
}

// One check at a time: while update_worker_ points to a worker, another request does nothing.
// `force` marks a check the user asked for.
void MainWindow::start_update_check(bool force) {
    if (update_worker_) return;
    auto* worker = new UpdateWorker(force, this);
    update_worker_ = worker;
    // With the window as context object the lambda runs in the GUI thread, where it may touch
    // widgets, although the check itself runs in the worker's thread.
    connect(worker, &UpdateWorker::checked, this,
            [this, force](bool found, const UpdateInfo& info) { on_update_checked(force, found, info); });
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
}

// Only a check the user asked for reports that nothing was found; the automatic one stays silent.
// update_check_done follows in each case, after the message box, if any, is closed.
void MainWindow::on_update_checked(bool forced, bool found, const UpdateInfo& info) {
    if (found) {
        show_update_banner(info);
    } else if (forced) {
        QMessageBox::information(
            this, APP_NAME,
            MainWindowText::tr("You're up to date ({0} {1}).").replace("{0}", APP_NAME).replace("{1}", APP_VERSION) +
                "\n\n" +
                MainWindowText::tr("(If a release just went out, the check may not see it for a moment, or the "
                                   "update server was unreachable.)"));
    }
    emit update_check_done(found);
}

void MainWindow::show_update_banner(const UpdateInfo& info) {
    update_info_ = info;
    QString text = MainWindowText::tr("{0} {1} is available (you have {2})")
                       .replace("{0}", APP_NAME)
                       .replace("{1}", info.version)
                       .replace("{2}", APP_VERSION);
    if (!info.notes.isEmpty()) text += QStringLiteral(" \u00b7 ") + info.notes;
    banner_text_->setText(text);
    banner_->show();
    // The visible banner takes its strip at the top, so the panel and the chips move down.
    relayout();
}

// Passes the announced version to skip_version, then gives the banner's strip back to the panel
// and the chips.
void MainWindow::skip_update() {
    if (update_info_) skip_version(update_info_->version);
    banner_->hide();
    relayout();
}

}  // namespace lumora::ui
