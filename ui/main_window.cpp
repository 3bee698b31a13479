// The main window's construction, initialisation, layout, placement, timers, keyboard and menu.
#include "ui/main_window.h"

#include <QApplication>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFontMetrics>
#include <QIcon>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <chrono>

#include "app/app.h"
#include "app/page_settings_file.h"
#include "online/version_text.h"
#include "app/elevation.h"
#include "app/shell_integration.h"
#include "logging/logger.h"
#include "platform/os_text.h"
#include "scan/storage_scan.h"
#include "storage/storage_stack.h"
#include "ui/device_watch.h"
#include "ui/feedback_dialog.h"
#include "ui/main_window_info.h"
#include "ui/main_window_leftpane.h"
#include "ui/main_window_rightpane.h"
#include "ui/toolkit/animator.h"
#include "ui/toolkit/dialog_template.h"
#include "ui/toolkit/fonts.h"
#include "ui/toolkit/layout.h"
#include "ui/toolkit/qt_text.h"
#include "ui/toolkit/vsplit.h"
#include "ui/update_check.h"
#include "ui/welcome_page.h"

namespace qv {
namespace {

main_window* the_window = nullptr;

const QColor panes_background{225, 225, 225};
const QColor bar_line{196, 196, 196};

// Dialog template 645: the window and its controls, in dialog units.
constexpr QSize template_size{437, 246};
constexpr QRect rect_1001{2, 2, 161, 219};   // gives the left pane's width and the panes' height
constexpr QRect rect_1010{6, 228, 15, 14};   // menu button
constexpr QRect rect_1018{27, 228, 126, 14}; // information strip
constexpr QRect rect_1019{154, 228, 8, 7};   // its close box
constexpr QRect rect_1009{381, 228, 50, 14}; // Exit

// Anchoring words: the edges left, right, top, bottom in the four lowest nibbles, 6 = follows
// the whole change of the window's size.
constexpr std::uint32_t follow_right_bottom = 0x6060;
constexpr std::uint32_t follow_top_bottom = 0x6600;
constexpr std::uint32_t follow_right_top_bottom = 0x6660;
constexpr std::uint32_t follow_all = 0x6666;

} // namespace

// --- the desktop --------------------------------------------------------------------------

std::u16string window_services::save_file_name(QWidget* owner, const QString& title,
                                               const std::u16string& proposed) {
    const QString name = QFileDialog::getSaveFileName(
        owner, title, to_qstring(proposed),
        QStringLiteral("Quarvelle snapshots (*.quarvelle);;All files (*)"), nullptr,
        QFileDialog::DontConfirmOverwrite);
    return to_u16(name);
}

std::u16string window_services::open_file_name(QWidget* owner, const QString& title) {
    const QString name = QFileDialog::getOpenFileName(
        owner, title, QString(),
        QStringLiteral("Quarvelle snapshots (*.quarvelle);;All files (*)"));
    return to_u16(name);
}

void window_services::open_url(const QString& url) {
    QDesktopServices::openUrl(QUrl(url));
}

void window_services::view_log(const std::u16string& path, bool open_verb) {
    (void)path; // the application's log, which view_log opens itself
    qv::view_log(open_verb);
}

bool window_services::feedback(QWidget* owner, int kind, const std::u16string& attachment) {
    return run_feedback_dialog(owner, kind, attachment);
}

std::uint64_t window_services::now_ms() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// --- the window ---------------------------------------------------------------------------

main_window::main_window(main_window_setup s, QWidget* parent)
    : QDialog(parent), setup(std::move(s)), shown_stack(std::make_unique<storage_stack>()) {
    services = setup.services ? setup.services : std::make_shared<window_services>();
    if (!setup.updates)
        setup.updates = unconfigured_update_service();
    the_window = this;
    setWindowTitle(QStringLiteral("Quarvelle"));
    setWindowFlags(Qt::Window | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    // The program's icon at the sizes desktops ask for (the files the installation also puts
    // into the icon theme).
    QIcon icon;
    for (int size : {16, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/quarvelle/quarvelle-%1.png").arg(size), QSize(size, size));
    setWindowIcon(icon);
    setFont(message_font());
}

main_window::~main_window() {
    qApp->removeEventFilter(this);
    stop_device_monitoring();
    for (auto& [id, t] : timers)
        t->stop();
    if (scan_job) {
        // The worker may still be inside the back end: what it uses stays for the process's
        // remaining life, and the job goes when the worker lets go of it.
        new std::shared_ptr<system_interface>(setup.system);
        scan_job->release();
        scan_job = nullptr;
    }
    // The panes point into the shown stack: they go first.
    delete splitter;
    splitter = nullptr;
    if (log)
        log->decref();
    if (the_window == this)
        the_window = nullptr;
}

main_window* main_window::current() {
    return the_window;
}

QWidget* main_window::panes_area() const {
    return splitter;
}

int main_window::bar_top() const {
    return splitter ? splitter->geometry().bottom() + 1 + 3 : 0;
}

bool main_window::monitoring() const {
    return devices && devices->started();
}

void main_window::end(int result) {
    ended = result;
    tracking = false;
    done(result);
}

bool main_window::initialise() {
    app& a = *the_app;
    log = a.log;
    log->incref();

    if (a.config.monitor_devices)
        start_device_monitoring();

    bool snapshot_at_start = false;
    if (a.snapshot_path.empty()) {
        start_scan(false);
    } else {
        if (!load_snapshot(a.snapshot_path)) {
            end(2);
            return false;
        }
        snapshot_at_start = true;
        snapshot_on_show_path = a.snapshot_path;
    }

    // The detail builders mark choices with the face's own glyphs when it is Segoe.
    message_font_is_segoe = font_is_segoe(message_font());

    create_controls();
    restore_placement();
    // A hidden window gets its resize event only when shown: the children follow now, so that
    // the divider below moves within the panes' restored widths.
    anchors->apply();

    if (a.config.lr_split != 0) {
        splitter->move_divider(
            static_cast<int>(std::min<std::uint32_t>(a.config.lr_split, 1u << 20)));
        a.config.lr_split = static_cast<std::uint32_t>(left_pane->width());
    }

    int page = 1;
    if (snapshot_at_start) {
        show_snapshot_title();
    } else {
        setWindowTitle(QStringLiteral("Quarvelle"));
        rebuild_panes();
        snapshot_on_show = false;
        if (a.config.launches == 1)
            page = 0;
    }
    show_page(page, false);
    if (page == 0)
        start_timer(timer_welcome, 30000);

    qApp->installEventFilter(this); // F5 anywhere in the program

    if (a.config.window_state & 2)
        setWindowState(windowState() | Qt::WindowMaximized);

    start_timer(timer_save_settings, 2000);
    tracking = true;
    return true;
}

int main_window::run() {
    if (!initialise())
        return end_result();
    const int r = exec();
    tracking = false;
    return ended ? ended : (r ? r : 1);
}

void main_window::create_controls() {
    const dialog_units u = dialog_units_of(font());
    const QSize client = dlu_to_pixels(u, template_size);
    resize(client);

    const QRect r1001 = dlu_to_pixels(u, rect_1001);
    const QRect area(3, 3, client.width() - 6, r1001.height());

    splitter = new xfc_vsplit_wrapper(this);
    splitter->setGeometry(area);
    divider = new xfc_vsplit_divider(panes_background, splitter);
    left_pane = new leftpane(splitter, font());
    right_pane = new rightpane(splitter, font());
    right_pane->set_empty_text(QString::fromUtf16(empty_page_text));
    left_pane->setMinimumWidth(r1001.width());
    right_pane->setMinimumWidth(std::max(0, area.width() - r1001.width() - 3));
    splitter->set_panes(left_pane, divider, right_pane);
    splitter->place(r1001.width());
    left_pane->header_painter = [this](QPainter& p, const QRect& row) { draw_busy(p, row); };
    connect(left_pane, &leftpane::selection_changed, this,
            [this](const left_row* row) { show_item(row); });
    connect(right_pane, &rightpane::section_toggled, this,
            [this](int section, bool expanded) { on_section_toggled(section, expanded); });
    connect(right_pane, &rightpane::field_clicked, this,
            [this](int row, int cell, Qt::KeyboardModifiers m) { on_field_clicked(row, cell, m); });
    connect(splitter, &xfc_vsplit_wrapper::divider_moved, this, [this] { on_divider_moved(); });

    // The welcome page is made when it is first shown (most launches never show it).
    template_area = area;

    menu_btn = new QPushButton(this);
    menu_btn->setGeometry(dlu_to_pixels(u, rect_1010));
    menu_btn->setAutoDefault(false);
    // The triple bar where the font has it, else "=".
    const QChar bar(0x2261);
    menu_btn->setText(QFontMetrics(font()).inFont(bar) ? QString(bar) : QStringLiteral("="));
    connect(menu_btn, &QPushButton::clicked, this, [this] { on_command(cmd_menu); });

    exit_btn = new QPushButton(QStringLiteral("Exit"), this);
    exit_btn->setGeometry(dlu_to_pixels(u, rect_1009));
    exit_btn->setAutoDefault(false);
    connect(exit_btn, &QPushButton::clicked, this, [this] { on_command(cmd_exit); });

    // The strip keeps its left edge and the menu button's height; its gap to Exit is the gap
    // between the menu button and it.
    const QRect menu_r = menu_btn->geometry();
    const QRect strip_t = dlu_to_pixels(u, rect_1018);
    const int gap = strip_t.left() - (menu_r.right() + 1);
    const QRect strip(strip_t.left(), menu_r.top(),
                      exit_btn->geometry().left() - gap - strip_t.left(), menu_r.height());
    info_strip = new info_panel(this);
    info_strip->setGeometry(strip);
    info_strip->hide();
    connect(info_strip, &QAbstractButton::clicked, this, [this] { on_command(cmd_info); });

    const QSize close_size = dlu_to_pixels(u, rect_1019).size();
    info_x = new info_close(this);
    info_x->setGeometry(strip.right() - close_size.width(), strip.top() + 1, close_size.width(),
                        close_size.height());
    info_x->hide();
    info_x->raise();
    connect(info_x, &QAbstractButton::clicked, this, [this] { on_command(cmd_info_close); });

    anchors = new xfc_layout();
    anchors->setParent(this);
    anchors->start(this);
    anchors->add_window(splitter, follow_right_bottom | layout_sizing);
    anchors->add_window(menu_btn, follow_top_bottom);
    anchors->add_window(info_strip, follow_right_top_bottom);
    anchors->add_window(info_x, follow_all);
    anchors->add_window(exit_btn, follow_all);
}

void main_window::ensure_welcome_page() {
    if (welcome_pg)
        return;
    welcome_pg = new welcome_page(this);
    // Anchored from the place it has at the template's size, like the other children.
    welcome_pg->setGeometry(template_area);
    welcome_pg->hide();
    connect(welcome_pg, &welcome_page::next_clicked, this, [this] { on_command(cmd_next); });
    anchors->add_window(welcome_pg, follow_right_bottom);
    anchors->apply();
}

void main_window::restore_placement() {
    app& a = *the_app;
    const QSize min = minimumSize();
    const std::int32_t* w = a.config.window_where;
    // Computed in 64 bits: stored values may be anything.
    const std::int64_t right = std::int64_t{w[0]} + w[2], bottom = std::int64_t{w[1]} + w[3];
    bool usable = w[2] > 0 && w[3] > 0 && right <= INT32_MAX && bottom <= INT32_MAX;
    QRect where;
    if (usable) {
        where = QRect(w[0], w[1], std::max(w[2], min.width()), std::max(w[3], min.height()));
        usable = intersects_any_screen(where);
    }
    if (usable) {
        // A rectangle larger than the screens together is cut to their size, so that the
        // window's frame stays reachable.
        QRect all;
        for (const QScreen* s : QGuiApplication::screens())
            all = all.united(s->availableGeometry());
        if (!all.isEmpty()) {
            where.setWidth(std::max(min.width(), std::min(where.width(), all.width())));
            where.setHeight(std::max(min.height(), std::min(where.height(), all.height())));
        }
        setGeometry(where);
        return;
    }
    // One and a half times the template's size around the centre of the screen.
    QRect screen(0, 0, 1024, 768);
    if (const QScreen* s = QGuiApplication::primaryScreen())
        screen = s->availableGeometry();
    const QSize size = this->size();
    // Never larger than the screen, where the screen holds the template's size.
    const int width =
        std::max(min.width(), std::min(size.width() + size.width() / 2, screen.width()));
    const int height =
        std::max(min.height(), std::min(size.height() + size.height() / 2, screen.height()));
    QRect r(QPoint(0, 0), QSize(width, height));
    r.moveCenter(screen.center());
    setGeometry(r);
    a.config.lr_split = 300;
    a.config.changes++;
}

void main_window::track_placement() {
    if (!tracking)
        return;
    app& a = *the_app;
    const Qt::WindowStates st = windowState();
    std::uint32_t state = a.config.window_state;
    if (!(st & (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen))) {
        const QRect g = geometry();
        const std::int32_t where[4] = {g.x(), g.y(), g.width(), g.height()};
        for (int i = 0; i < 4; ++i)
            if (a.config.window_where[i] != where[i]) {
                std::copy(where, where + 4, a.config.window_where);
                a.config.changes++;
                break;
            }
        on_divider_moved();
        state = 0;
    }
    if (st & Qt::WindowMaximized)
        state = 2;
    if (st & Qt::WindowMinimized)
        state |= 1;
    if (state != a.config.window_state) {
        a.config.window_state = state;
        a.config.changes++;
    }
}

void main_window::on_divider_moved() {
    if (!left_pane)
        return;
    app& a = *the_app;
    const auto w = static_cast<std::uint32_t>(left_pane->width());
    if (a.config.lr_split != w) {
        a.config.lr_split = w;
        a.config.changes++;
    }
}

void main_window::moveEvent(QMoveEvent* e) {
    QDialog::moveEvent(e);
    track_placement();
}

void main_window::resizeEvent(QResizeEvent* e) {
    QDialog::resizeEvent(e);
    track_placement();
}

void main_window::changeEvent(QEvent* e) {
    QDialog::changeEvent(e);
    if (e->type() == QEvent::WindowStateChange)
        track_placement();
}

void main_window::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const int line = bar_top();
    p.fillRect(QRect(0, 0, width(), line), panes_background);
    p.fillRect(QRect(0, line, width(), 1), bar_line);
    p.fillRect(QRect(0, line + 1, width(), height() - line - 1), palette().color(QPalette::Button));
}

// --- timers -------------------------------------------------------------------------------

void main_window::start_timer(int id, int ms) {
    if (setup.manual_timers) {
        manual_timers[id] = ms;
        return;
    }
    QTimer*& t = timers[id];
    if (!t) {
        t = new QTimer(this);
        t->setSingleShot(id == timer_welcome || id == timer_scan_poll);
        connect(t, &QTimer::timeout, this, [this, id] { on_timer(id); });
    }
    t->start(ms);
}

void main_window::stop_timer(int id) {
    manual_timers.erase(id);
    if (auto it = timers.find(id); it != timers.end())
        it->second->stop();
}

bool main_window::timer_active(int id) const {
    if (setup.manual_timers)
        return manual_timers.count(id) != 0;
    auto it = timers.find(id);
    return it != timers.end() && it->second->isActive();
}

int main_window::timer_interval(int id) const {
    if (setup.manual_timers) {
        auto it = manual_timers.find(id);
        return it == manual_timers.end() ? -1 : it->second;
    }
    auto it = timers.find(id);
    return it == timers.end() || !it->second->isActive() ? -1 : it->second->interval();
}

void main_window::on_timer(int id) {
    switch (id) {
    case timer_save_settings:
        if (the_app->config.changes != 0)
            the_app->save_settings();
        break;
    case timer_welcome:
        stop_timer(timer_welcome);
        show_page(1, true);
        break;
    case timer_scan_poll:
        stop_timer(timer_scan_poll);
        if (!scan_job)
            break;
        if (is_done(scan_job))
            on_scan_completed();
        else
            start_timer(timer_scan_poll, 50);
        break;
    case timer_busy:
        busy_frame();
        break;
    case timer_update_poll:
        poll_update_check();
        break;
    default:
        break;
    }
}

// --- keyboard -----------------------------------------------------------------------------

bool main_window::eventFilter(QObject* watched, QEvent* event) {
    // One key press reaches the filter once for every widget it propagates to: it counts once.
    static const QEvent* counted = nullptr;
    if (event->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(event);
        if (k->key() == Qt::Key_F5 && !k->isAutoRepeat() && event != counted) {
            counted = event;
            on_f5();
        }
    } else if (event->type() == QEvent::KeyRelease) {
        counted = nullptr;
    }
    return QDialog::eventFilter(watched, event);
}

void main_window::keyPressEvent(QKeyEvent* e) {
    // Escape does not close the main window; only Exit and the close box do.
    if (e->key() == Qt::Key_Escape) {
        e->accept();
        return;
    }
    QDialog::keyPressEvent(e);
}

void main_window::reject() {
    // The window's close box: leave without asking.
    tracking = false;
    ended = 1;
    QDialog::done(1);
}

void main_window::on_f5() {
    if (scan_job)
        return;
    log->log(2, "Re-scanning on F5...\n");
    on_command(cmd_rescan);
}

// --- menu and commands --------------------------------------------------------------------

QMenu* main_window::get_context_menu() {
    delete main_menu;
    main_menu = new QMenu(this);
    auto add = [this](int id, const QString& text) {
        QAction* act = main_menu->addAction(text);
        act->setData(id);
        connect(act, &QAction::triggered, this,
                [this, id] { on_command(id, QGuiApplication::queryKeyboardModifiers()); });
        return act;
    };
    // Qt shows the shortcut after a tab in the text's own column.
    QAction* rescan = add(cmd_rescan, QStringLiteral("Rescan now...\tF5"));
    (void)rescan;
    QAction* auto_rescan = add(cmd_auto_rescan, QStringLiteral("Rescan on changes"));
    main_menu->addSeparator();
    add(cmd_send_log, QStringLiteral("Send scan log for analysis..."));
    add(cmd_view_log, QStringLiteral("View scan log..."));
    main_menu->addSeparator();
    QAction* save = add(cmd_save_snapshot, QStringLiteral("Save snapshot..."));
    add(cmd_load_snapshot, QStringLiteral("Load snapshot..."));
    main_menu->addSeparator();
    add(cmd_report_bug, QStringLiteral("Report a bug..."));
    add(cmd_suggest, QStringLiteral("Make a suggestion..."));
    main_menu->addSeparator();
    QAction* updates = add(cmd_check_updates, QStringLiteral("Check for updates..."));
    add(cmd_about, QStringLiteral("About Quarvelle"));

    auto_rescan->setCheckable(true);
    if (snapshot_on_show) {
        auto_rescan->setEnabled(false);
    } else {
        auto_rescan->setChecked(the_app->config.auto_rescan);
    }
    updates->setEnabled(!update_req);
    save->setEnabled(shown_stack->scan_time.year != 0);
    return main_menu;
}

void main_window::open_menu() {
    QMenu* m = get_context_menu();
    activateWindow();
    raise();
    // The menu's bottom-left corner 8 pixels left of and 15 above the button's top-left.
    const QPoint corner = menu_btn->mapToGlobal(QPoint(-8, -15));
    m->exec(QPoint(corner.x(), corner.y() - m->sizeHint().height()));
}

void main_window::on_command(int id, Qt::KeyboardModifiers modifiers) {
    app& a = *the_app;
    switch (id) {
    case cmd_rescan:
        rescan_command();
        break;
    case cmd_auto_rescan:
        a.config.auto_rescan = !a.config.auto_rescan;
        a.config.changes++;
        a.save_settings();
        break;
    case cmd_send_log:
        feedback_command(1);
        break;
    case cmd_report_bug:
        feedback_command(2);
        break;
    case cmd_suggest:
        feedback_command(3);
        break;
    case cmd_view_log:
        view_log_command(modifiers);
        break;
    case cmd_save_snapshot:
        save_snapshot_command();
        break;
    case cmd_load_snapshot:
        load_snapshot_command();
        break;
    case cmd_check_updates:
        check_updates_command();
        break;
    case cmd_about:
        cancel_update_check();
        show_info(QStringLiteral("Quarvelle ") +
                      QString::fromStdString(short_version(a.version.major, a.version.minor,
                                                           a.version.build, a.version.revision)) +
                      QStringLiteral("  |  Visit the homepage"),
                  info_action_homepage);
        break;
    case cmd_exit:
        exit_command();
        break;
    case cmd_menu:
        open_menu();
        break;
    case cmd_next:
        show_page(1, true);
        break;
    case cmd_info:
        info_clicked();
        break;
    case cmd_info_close:
        cancel_update_check();
        hide_info();
        break;
    default:
        break;
    }
}

void main_window::rescan_command() {
    app& a = *the_app;
    if (snapshot_on_show && a.elevation != elevation_full && a.elevation != elevation_default) {
        if (!a.is_admin) {
            a.message_box(u"Hardware scan requires Administrator privileges.", 0x41);
            return;
        }
        if (setup.restart_elevated ? setup.restart_elevated() : restart_elevated(a))
            end(2);
        return;
    }
    if (!scan_job)
        start_scan(true);
}

void main_window::view_log_command(Qt::KeyboardModifiers modifiers) {
    services->view_log(the_app->log_path, (modifiers & Qt::ControlModifier) != 0);
}

std::u16string main_window::feedback_attachment() const {
    return snapshot_on_show ? snapshot_on_show_path : the_app->last_scan_path;
}

void main_window::feedback_command(int kind) {
    app& a = *the_app;
    if (!services->feedback(this, kind, feedback_attachment()))
        return;
    if (!(a.config.messages_shown & 1)) {
        a.config.messages_shown |= 1;
        a.config.changes++;
        a.save_settings();
    }
    if (info_strip->isHidden())
        show_info(QStringLiteral("Done, thank you!"), info_action_hide);
}

void main_window::exit_command() {
    app& a = *the_app;
    if (a.version.major == 0 && !(a.config.messages_shown & 1)) {
        a.config.messages_shown |= 1;
        a.config.changes++;
        a.save_settings();
        // The log's real place, where the text on other systems names their folder.
        const std::u16string text =
            u"Can we persuade you to submit your scan log for analysis?\n\n"
            u"The app is in beta, so we are trying to understand how well\n"
            u"it performs in the real world. The scan log is a text file with\n"
            u"a raw dump of all device queries and its exact location is\n\n"
            u"             " +
            a.log_path +
            u"\n\n"
            u"You will get a chance to review the log before it leaves your\n"
            u"computer.";
        if (a.message_box(text, 0x23) == 6 && services->feedback(this, 1, feedback_attachment()))
            a.message_box(u"Done, thank you!", 0x11);
    }
    end(1);
}

std::string main_window::short_version(std::uint32_t major, std::uint32_t minor,
                                       std::uint32_t build, std::uint32_t revision) {
    return short_version_text({major, minor, build, revision});
}

page_settings main_window::current_page_settings() const {
    return page_settings_of(the_app->config, message_font_is_segoe);
}

void main_window::animate_frames(int duration_ms, const std::function<void(double)>& frame) {
    if (services->animations())
        animate(duration_ms, animation_steps, frame);
    else
        frame(1.0);
}

} // namespace qv
