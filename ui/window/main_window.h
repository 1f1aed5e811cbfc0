// main_window - the control application's only window. The camera picture fills it; the controls float
// above on glass panels: the icon rail, the adjustment panel, the view chips, the on-air chip, the
// update banner and the transport bar. It pushes parameters to the engine and pulls its preview and
// status; it does no image processing of its own.
//
// Threads: GUI thread; every engine call is made here.
// Owns: its widgets and timers; borrows the engine from the application entry.
// Fails: engine failures are shown translated in the status line and a warning box.
//
// Closing the window hides it to the tray while the tray option is on (the camera stays available);
// Quit, or closing without a tray, shuts down. Every choice is kept in the settings store
// (QSettings "Orvalis"/"Lumora") and restored at the next start; the output size lives in its own
// file, which the camera reads.
#pragma once

#include <map>
#include <optional>

#include <QImage>
#include <QMainWindow>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QRect>
#include <QSize>

#include "engine/engine.h"
#include "update/update_check.h"

class QAction;
class QComboBox;
class QFrame;
class QLabel;
class QPushButton;
class QStackedWidget;
class QTimer;

namespace lumora::ui {

class AdjustPage;
class CameraPage;
class GlassPanel;
class LiveView;

inline constexpr const char* APP_NAME = "Lumora";
inline constexpr const char* APP_VERSION = LUMORA_APP_VERSION;

// Where relayout puts the stage's floating children.
struct StageLayout {
    QRect live_view;
    QRect banner;  // empty while the banner is hidden
    QRect transport;
    QRect panel;
    QRect view_chip;
    QRect onair_chip;
    int bottom_inset = 0;
};

inline constexpr int STAGE_MARGIN = 14;
inline constexpr int PANEL_WIDTH = 300;

StageLayout compute_stage_layout(const QSize& stage, bool banner_visible, bool panel_visible,
                                 int chip_preferred_width, int onair_preferred_width);

// The local copies of the user manual to try, in order: each name in each folder.
QStringList manual_candidates(const QString& language, const QString& program_folder, const QString& source_root);
// The first of those that exists as a file, or an empty text when none does (Help then opens the online copy).
QString local_manual(const QString& language, const QString& program_folder, const QString& source_root);

// Whether the window gets a tray icon: when the system has a notification area, or always / never
// (for tests, which run without one).
enum class TrayPolicy { System, Always, Never };

// A flag as the settings store keeps it: "true", true or "1" are true; a missing key gives `fallback`.
bool settings_flag(const QVariant& value, bool fallback);

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(EngineApi& engine, QWidget* parent = nullptr, TrayPolicy tray = TrayPolicy::System);
    ~MainWindow() override;

    void relayout();
    void select_tab(const QString& key);
    void set_view_mode(int mode);
    void push_params();

    void refresh_cameras();
    void on_start_stop();
    void stop();
    void set_running(bool running);
    void pump_preview();
    void pump_status();
    void set_onair(bool publishing, double fps, double engine_ms, int width = 0, int height = 0);
    // The glass backdrop refresh: the blurred copy of the newest picture under the panels.
    void refresh_glass();

    void on_output_size_changed();

    // Stops the timers and the engine, saves the state, hides the tray icon; safe to run more than once.
    void shutdown();
    // Ends the application as the user's Quit does.
    void quit();
    void show_from_tray();
    void on_tray_activated(QSystemTrayIcon::ActivationReason reason);

    // Writes every choice to the settings store; nothing until the window is fully built.
    void save_state();

    // Starts an update check on its own thread unless one is running; the result comes back here.
    void start_update_check(bool force);
    void show_update_banner(const UpdateInfo& info);

    // The pieces the window is made of, for the application's tests.
    QWidget* stage() const { return stage_; }
    LiveView* live_view() const { return live_view_; }
    GlassPanel* panel() const { return panel_; }
    GlassPanel* view_chip() const { return view_chip_; }
    GlassPanel* onair_chip() const { return onair_chip_; }
    GlassPanel* transport() const { return transport_; }
    QFrame* banner() const { return banner_; }
    AdjustPage* adjust_page() const { return adjust_page_; }
    CameraPage* camera_page() const { return camera_page_; }
    QSystemTrayIcon* tray() const { return tray_; }
    QAction* tray_toggle() const { return tray_toggle_; }
    QLabel* banner_text() const { return banner_text_; }
    QAction* auto_check_action() const { return auto_check_action_; }
    bool update_check_running() const { return !update_worker_.isNull(); }
    QPushButton* tab_button(const QString& key) const { return tabs_.at(key); }
    QPushButton* chip_button(int mode) const { return chip_buttons_.at(mode); }
    QComboBox* camera_box() const { return camera_box_; }
    QLabel* status_line() const { return status_line_; }
    QLabel* onair_text() const { return onair_text_; }
    QPushButton* start_button() const { return start_button_; }
    int view_mode() const { return view_mode_; }
    bool peek_original() const { return peek_original_; }
    bool running() const { return running_; }
    const QImage* glass_backdrop();

signals:
    // The tray balloon was shown (once ever, at the first close to the tray).
    void tray_balloon_shown(const QString& text);
    // An update check finished and its result was shown (or, for an automatic one, not).
    void update_check_done(bool found);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QFrame* build_rail();
    void build_stage();
    void build_help_menu(QPushButton* button);
    void on_tab_clicked(const QString& key);
    void open_manual();
    void show_about();
    void choose_language(const QString& code);
    void repaint_glass();
    void build_tray(TrayPolicy policy);
    void restore_state();
    void on_update_checked(bool forced, bool found, const UpdateInfo& info);
    void skip_update();

    EngineApi& engine_;
    bool running_ = false;
    bool quitting_ = false;
    bool shutting_down_ = false;
    bool state_ready_ = false;  // save_state writes only once construction has finished
    int view_mode_ = VIEW_PROCESSED;
    bool peek_original_ = false;
    QString current_tab_;
    QImage last_image_;
    QImage glass_source_;
    QImage glass_cache_;

    QWidget* stage_ = nullptr;
    LiveView* live_view_ = nullptr;
    QFrame* banner_ = nullptr;
    GlassPanel* panel_ = nullptr;
    QLabel* panel_title_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    AdjustPage* adjust_page_ = nullptr;
    CameraPage* camera_page_ = nullptr;
    GlassPanel* view_chip_ = nullptr;
    std::map<int, QPushButton*> chip_buttons_;
    GlassPanel* onair_chip_ = nullptr;
    QLabel* onair_dot_ = nullptr;
    QLabel* onair_text_ = nullptr;
    GlassPanel* transport_ = nullptr;
    QPushButton* start_button_ = nullptr;
    QComboBox* camera_box_ = nullptr;
    QLabel* status_line_ = nullptr;
    std::map<QString, QPushButton*> tabs_;
    QTimer* preview_timer_ = nullptr;
    QTimer* status_timer_ = nullptr;
    QTimer* glass_timer_ = nullptr;
    QSystemTrayIcon* tray_ = nullptr;
    QAction* tray_toggle_ = nullptr;
    QLabel* banner_text_ = nullptr;
    QAction* auto_check_action_ = nullptr;
    QPointer<UpdateWorker> update_worker_;
    std::optional<UpdateInfo> update_info_;
};

}  // namespace lumora::ui
