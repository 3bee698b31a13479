// The main window: the program's only top-level window, a modal dialog run by start-up until
// the user leaves. It owns the storage stack on show, starts and polls scan jobs, rescans when
// disks and volumes come and go, saves and loads snapshots, runs the menu commands, shows short
// messages in the information strip and switches between the welcome page and the two panes.
//
// Everything here runs on the user-interface thread; the scan and the update check run on
// threads of their own and are polled by timers. What the window asks of the desktop (file
// dialogs, opening addresses, the clock, the timers) goes through seams that tests replace.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pages/page_model.h"
#include "platform/linux/device_monitor.h"

#include <QMenu>
class QPushButton;
class QTimer;

namespace qv {

class device_event_source;
class info_close;
class info_panel;
class leftpane;
class logger;
class rightpane;
class storage_scan;
class storage_stack;
class system_interface;
class update_request;
class update_service;
class welcome_page;
class xfc_layout;
class xfc_vsplit_divider;
class xfc_vsplit_wrapper;

// Timers of the window, by id.
inline constexpr int timer_save_settings = 0x1200; // 2000 ms, repeating
inline constexpr int timer_welcome = 0x1201;       // 30000 ms, once
inline constexpr int timer_scan_poll = 0x1300;     // 1000 ms after a manual rescan, else 50 ms
inline constexpr int timer_busy = 0x1400;          // 40 ms, repeating
inline constexpr int timer_update_poll = 0x1500;   // 50 ms, repeating

// Commands: the main menu's and the window's controls'.
inline constexpr int cmd_rescan = 40016;
inline constexpr int cmd_auto_rescan = 40027;
inline constexpr int cmd_send_log = 40023;
inline constexpr int cmd_view_log = 40015;
inline constexpr int cmd_save_snapshot = 40051;
inline constexpr int cmd_load_snapshot = 40052;
inline constexpr int cmd_report_bug = 40024;
inline constexpr int cmd_suggest = 40025;
inline constexpr int cmd_check_updates = 40030;
inline constexpr int cmd_about = 40029;
inline constexpr int cmd_exit = 1009;
inline constexpr int cmd_menu = 1010;
inline constexpr int cmd_next = 1011;
inline constexpr int cmd_info = 1018;
inline constexpr int cmd_info_close = 1019;

// What a click on the information strip does.
inline constexpr int info_action_none = 0;
inline constexpr int info_action_download = 1;
inline constexpr int info_action_homepage = 2;
inline constexpr int info_action_hide = 3;


// The desktop as the window uses it. The defaults are the real ones; tests override them.
class window_services {
public:
    virtual ~window_services() = default;
    // The save and open dialogs; an empty path when the person cancelled. A chosen existing
    // file is overwritten without a prompt.
    virtual std::u16string save_file_name(QWidget* owner, const QString& title,
                                          const std::u16string& proposed);
    virtual std::u16string open_file_name(QWidget* owner, const QString& title);
    // Hands an address to the desktop (the default browser).
    virtual void open_url(const QString& url);
    // Opens the scan log at `path` (the application's log): view_log of the shell integration,
    // with `open_verb` when Ctrl is held.
    virtual void view_log(const std::u16string& path, bool open_verb);
    // Runs the feedback dialog; true when the upload succeeded.
    virtual bool feedback(QWidget* owner, int kind, const std::u16string& attachment);
    // A millisecond tick count that only runs forward.
    virtual std::uint64_t now_ms();
    // False: animations jump to their last frame (tests).
    virtual bool animations() { return true; }
};

// What the window is made with.
struct main_window_setup {
    // What scans ask; it must outlive every scan job (a job's worker may outlive the window,
    // so the window keeps its reference alive while one runs).
    std::shared_ptr<system_interface> system;
    std::shared_ptr<window_services> services; // null: the real desktop
    std::shared_ptr<update_service> updates;   // null: no service configured
    // Makes the device event source ("conf.scan.monitor_devices"); null: udev and mountinfo.
    std::function<std::unique_ptr<device_event_source>()> device_source;
    // Restarts the program elevated; null: the application's restart_elevated.
    std::function<bool()> restart_elevated;
    // Tests drive the timers themselves (on_timer) instead of QTimers firing.
    bool manual_timers = false;
};

class main_window : public QDialog {
    Q_OBJECT
public:
    explicit main_window(main_window_setup setup, QWidget* parent = nullptr);
    ~main_window() override;

    // The window while it exists (the owner of message boxes), else null.
    static main_window* current();

    // Initialisation in its fixed order. False when the window ended during it (a snapshot
    // named on the command line failed to load): result() is then 2.
    bool initialise();
    // initialise, then the modal run; the dialog result (1 the user left, 2 a snapshot failed
    // to load at start or the program restarts elevated).
    int run();
    // The result once the window has ended; 0 while it runs.
    int end_result() const { return ended; }

    void on_command(int id, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    void on_timer(int id);
    bool timer_active(int id) const;
    int timer_interval(int id) const;

    void start_scan(bool manual);
    void on_scan_completed();
    bool load_snapshot(const std::u16string& path);
    void show_snapshot_title();
    void rebuild_panes();
    void show_item(const left_row* row);
    void remember_selection();
    void show_info(const QString& text, int action);
    void hide_info();
    void cancel_update_check();
    void show_page(int page, bool animate);
    // Builds the main menu afresh with its greying and check marks (the previous one goes).
    QMenu* get_context_menu();

    // The window's handlers, public so that tests reach them the way events do.
    void on_device_event(const device_event& e);
    void on_f5();
    void on_section_toggled(int section, bool expanded);
    void on_field_clicked(int row, int cell, Qt::KeyboardModifiers modifiers);
    void on_divider_moved();

    // The name proposed for saving `stack`: "NAME (2024.05.01 13.07).quarvelle".
    static std::u16string snapshot_file_name(const storage_stack& stack);
    // "0.1" for 0.1.0.0, "2.1.3" for 2.1.3.0, "2.1.0.5" for 2.1.0.5.
    static std::string short_version(std::uint32_t major, std::uint32_t minor, std::uint32_t build,
                                     std::uint32_t revision);

    // State, for the window's own parts and tests.
    const storage_stack& shown() const { return *shown_stack; }
    bool scanning() const { return scan_job != nullptr; }
    bool showing_snapshot() const { return snapshot_on_show; }
    int pending() const { return pending_rescans; }
    int page() const { return shown_page; }
    int busy() const { return busy_level; }
    int info_action() const { return info_act; }
    bool placement_tracking() const { return tracking; }
    bool monitoring() const;
    const left_row* selected_item() const { return selected; }
    leftpane* left() const { return left_pane; }
    rightpane* right() const { return right_pane; }
    info_panel* info() const { return info_strip; }
    info_close* info_close_box() const { return info_x; }
    // Null until the welcome page is first shown.
    welcome_page* welcome() const { return welcome_pg; }
    QWidget* panes_area() const;
    QPushButton* menu_button() const { return menu_btn; }
    QPushButton* exit_button() const { return exit_btn; }
    QMenu* menu() const { return main_menu; }
    // The bottom of the panes area plus 3: where the grey top meets the bottom bar.
    int bar_top() const;

protected:
    void paintEvent(QPaintEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void changeEvent(QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void reject() override;

private:
    void end(int result);
    void start_timer(int id, int ms);
    void stop_timer(int id);
    void create_controls();
    void ensure_welcome_page();
    void restore_placement();
    void track_placement();
    void start_device_monitoring();
    void stop_device_monitoring();
    void save_snapshot_command();
    void load_snapshot_command();
    void rescan_command();
    void feedback_command(int kind);
    void check_updates_command();
    void poll_update_check();
    void view_log_command(Qt::KeyboardModifiers modifiers);
    void exit_command();
    void open_menu();
    void info_clicked();
    void busy_frame();
    void draw_busy(QPainter& p, const QRect& row);
    page_settings current_page_settings() const;
    std::u16string feedback_attachment() const;
    void animate_frames(int duration_ms, const std::function<void(double)>& frame);

    main_window_setup setup;
    std::shared_ptr<window_services> services;
    logger* log = nullptr;
    std::unique_ptr<storage_stack> shown_stack;
    bool snapshot_on_show = false;
    std::u16string snapshot_on_show_path; // the file the shown snapshot came from
    storage_scan* scan_job = nullptr;
    std::uint64_t scan_start_ms = 0;
    int busy_level = 0;
    int pending_rescans = 0;
    std::uint32_t arrived_mask = 0, departed_mask = 0;
    // Mounts without a drive letter announced during a scan (mount points ending in '/').
    std::vector<std::string> arrived_mounts, departed_mounts;
    int shown_page = -1;
    bool tracking = false;
    int ended = 0;
    const left_row* selected = nullptr;
    selection_memory memory;
    int info_act = info_action_none;
    std::unique_ptr<update_request> update_req;
    std::string download_page;
    bool message_font_is_segoe = false;
    std::unique_ptr<device_event_source> devices;

    xfc_vsplit_wrapper* splitter = nullptr;
    xfc_vsplit_divider* divider = nullptr;
    leftpane* left_pane = nullptr;
    rightpane* right_pane = nullptr;
    welcome_page* welcome_pg = nullptr;
    info_panel* info_strip = nullptr;
    info_close* info_x = nullptr;
    QPushButton* menu_btn = nullptr;
    QPushButton* exit_btn = nullptr;
    QPointer<QMenu> main_menu;
    xfc_layout* anchors = nullptr;
    QRect template_area; // the panes area at the template's size
    std::map<int, QTimer*> timers;
    std::map<int, int> manual_timers; // id -> interval, while "running"
};

} // namespace qv
