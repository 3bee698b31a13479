// The main window's scans: starting and polling the scan job, taking over its result, the busy
// indicator, disks and volumes coming and going, and the panes refilled from the shown stack
// with the selection found again.
#include <QPainter>

#include <algorithm>

#include "app/app.h"
#include "logging/logger.h"
#include "pages/all_pages.h"
#include "pages/left_pane.h"
#include "pages/temperature_click.h"
#include "platform/os_text.h"
#include "platform/wstring_wtf.h"
#include "scan/storage_scan.h"
#include "storage/snapshot_file.h"
#include "storage/storage_stack.h"
#include "ui/device_watch.h"
#include "ui/main_window.h"
#include "ui/main_window_info.h"
#include "ui/main_window_leftpane.h"
#include "ui/main_window_rightpane.h"
#include "ui/toolkit/qt_text.h"

namespace qv {
namespace {

// A mount point as the volumes' mount paths spell it: ending in '/'.
std::string mount_key(std::string path) {
    // Gives one spelling to compare by: "/mnt/usb" becomes "/mnt/usb/", "/" stays as it is, and an
    // empty path becomes "/".
    if (path.empty() || path.back() != '/')
        path += '/';
    return path;
}

// The comparison is exact, so `key` must already have gone through mount_key; a key without its
// final '/' would match nothing.
bool has_mount(const storage_stack& stack, const std::string& key) {
    for (const volume_record& v : stack.vols)
        for (const std::u16string& m : v.mount_points)
            if (mount_key(to_utf8(m)) == key)
                return true;
    return false;
}

} // namespace

// One scan runs at a time. A call during a scan only raises pending_rescans, and on_scan_completed
// turns any number of those into a single further scan.
void main_window::start_scan(bool manual) {
    if (scan_job) {
        ++pending_rescans;
        return;
    }
    const app_config& c = the_app->config;
    storage_scan* job = storage_scan::create(*setup.system);
    job->set_log(log);
    job->hardware_timeout = c.hardware_timeout;
    job->enforce_smart_crc = c.enforce_smart_crc;
    execute(job);
    // scan_job is still null here, so a later call is free to try again.
    if (!job->started()) {
        // No thread for the scan: nothing runs, and the panes say what was found so far.
        job->release();
        return;
    }
    scan_job = job;
    start_timer(timer_scan_poll, manual ? 1000 : 50);
    start_timer(timer_busy, 40);
    scan_start_ms = services->now_ms();
    busy_level = 0;
    // The notes on devices are relative to the running scan, so each scan that starts begins with
    // none.
    pending_rescans = 0;
    arrived_mask = departed_mask = 0;
    arrived_mounts.clear();
    departed_mounts.clear();
}

// Takes the job's result, swaps it in for the shown stack, then checks it against the volume
// events that came in during the scan to decide whether another scan is needed.
void main_window::on_scan_completed() {
    app& a = *the_app;
    log->log(2, "Scan completed\n");

    std::unique_ptr<storage_stack> fresh = scan_job->take_stack();
    scan_job->release();
    // Must be null before the steps below: rebuild_panes reads it as busy, and start_scan would
    // only count a request instead of starting.
    scan_job = nullptr;
    // A scan without a result still leaves a stack to show, as rebuild_panes and the mount checks
    // dereference shown_stack unconditionally.
    if (!fresh)
        fresh = std::make_unique<storage_stack>();

    // The last scan is kept for the feedback dialog; a failed write is not the person's concern.
    if (!a.last_scan_path.empty())
        save_snapshot(a.last_scan_path, *fresh, a.api_errors);

    // Has to come before rebuild_panes, which drops `selected` and finds the row again from
    // `memory`.
    remember_selection();
    std::unique_ptr<storage_stack> previous = std::move(shown_stack);
    shown_stack = std::move(fresh);
    setWindowTitle(QStringLiteral("Quarvelle"));
    snapshot_on_show = false; // before the panes: the menu and pages read it
    snapshot_on_show_path.clear();
    rebuild_panes();
    previous.reset(); // nothing points into it any more

    // The scan may have read the volumes before or after an event. With have = 0x04, an arrival of
    // 0x08 is missing, and a departure of 0x04 is still listed; either asks for a new scan.
    if (arrived_mask || departed_mask || !arrived_mounts.empty() || !departed_mounts.empty()) {
        const std::uint32_t have = shown_stack->mounted_letters();
        log->log(2, "Mounted drives: %08x have, %08x arrived, %08x departed\n", have, arrived_mask,
                 departed_mask);
        bool missing = (arrived_mask & ~have) != 0;
        bool still = (departed_mask & have) != 0;
        for (const std::string& m : arrived_mounts) {
            const bool present = has_mount(*shown_stack, m);
            log->log(2, "  arrived %s: %s\n", m.c_str(), present ? "present" : "missing");
            missing = missing || !present;
        }
        for (const std::string& m : departed_mounts) {
            const bool present = has_mount(*shown_stack, m);
            log->log(2, "  departed %s: %s\n", m.c_str(), present ? "present" : "gone");
            still = still || present;
        }
        if (missing)
            ++pending_rescans;
        if (still)
            ++pending_rescans;
    }
    // start_scan empties the masks and lists once its job runs, so a volume that never turns up
    // costs one more scan and not an endless series.
    if (pending_rescans != 0)
        start_scan(false);
}

void main_window::busy_frame() {
    // After the scan ends, busy_level keeps the frames coming until draw_busy has brought it down
    // to 0.
    if (scan_job || busy_level != 0) {
        if (left_pane)
            left_pane->repaint_first_header();
        return;
    }
    stop_timer(timer_busy);
    if (!left_pane)
        return;
    const auto& rows = left_pane->model().rows;
    // The refill in on_scan_completed can happen while busy_level is still above 0, and so tells
    // the left pane it is busy. Rows left as placeholders by it need this second refill.
    if (std::any_of(rows.begin(), rows.end(), [](const left_row& r) { return r.placeholder; })) {
        // The placeholders read "<None found>" once the indicator has gone.
        remember_selection();
        rebuild_panes();
    } else {
        left_pane->viewport()->update();
    }
}

void main_window::draw_busy(QPainter& p, const QRect& row) {
    if (!scan_job && busy_level == 0)
        return;
    // The level moves one step per drawing, not per unit of time: up to 5 during a scan, then 4,
    // 3, 2, 1, 0 after it.
    busy_level = scan_job ? std::min(busy_level + 1, 5) : std::max(busy_level - 1, 0);
    draw_busy_indicator(p, row, busy_level, services->now_ms() - scan_start_ms);
}

// --- devices ------------------------------------------------------------------------------

void main_window::start_device_monitoring() {
    if (devices && devices->started())
        return;
    // A watcher whose start failed earlier is kept and started again here.
    if (!devices) {
        if (setup.device_source) {
            devices = setup.device_source();
        } else {
            auto* watch = new device_watch();
            devices.reset(watch);
        }
    }
    if (!devices)
        return;
    // Set before start, so that an event arriving at once finds its handler.
    devices->on_event = [this](const device_event& e) { on_device_event(e); };
    std::string failed_call;
    std::uint32_t code = 0;
    if (devices->start(failed_call, code)) {
        log->log(2, "Started device monitoring\n");
    } else {
        the_app->api_errors->report(failed_call.c_str(), code, nullptr);
    }
}

void main_window::stop_device_monitoring() {
    if (devices && devices->started()) {
        devices->stop();
        if (log)
            log->log(2, "Stopped device monitoring\n");
    }
    devices.reset();
}

// A disk event always asks for a scan, even during one. A volume event during a scan is only
// noted, and leads to another scan only if the result disagrees with it.
void main_window::on_device_event(const device_event& e) {
    const app_config& c = the_app->config;
    if (!c.monitor_devices)
        return;
    const bool arrived =
        e.what == device_event::kind::disk_arrived || e.what == device_event::kind::volume_arrived;
    const char* word = arrived ? "arrived" : "departed";
    // A finished scan replaces the shown stack, so device events must not start one while a
    // snapshot is on show.
    const bool may_rescan = c.auto_rescan && !snapshot_on_show;
    if (e.what == device_event::kind::disk_arrived || e.what == device_event::kind::disk_departed) {
        log->log(2, "Disk device %s\n", word);
        log->log(2, "  %s\n", e.path.c_str());
        if (may_rescan)
            start_scan(false);
        return;
    }
    log->log(2, "Volume(s) %s - %08x\n", word, e.drive_mask);
    if (!e.path.empty())
        log->log(2, "  %s\n", e.path.c_str());
    if (!may_rescan)
        return;
    if (!scan_job) {
        start_scan(false);
        return;
    }
    // A mount without a drive letter is remembered by its mount point, tested the same way.
    if (arrived) {
        // A volume that comes and goes within one scan is in both masks, so whatever the scan
        // found, one check fails and a new scan follows.
        arrived_mask |= e.drive_mask;
        if (!e.drive_mask && !e.path.empty())
            arrived_mounts.push_back(mount_key(e.path));
    } else {
        departed_mask |= e.drive_mask;
        if (!e.drive_mask && !e.path.empty())
            departed_mounts.push_back(mount_key(e.path));
    }
}

// --- the panes ----------------------------------------------------------------------------

void main_window::remember_selection() {
    // The qualifier is needed: inside the class the member's own name hides the free function.
    memory = qv::remember_selection(selected);
}

// Uses up `memory`: callers that want the selection kept call remember_selection first, and a
// second rebuild without it selects nothing remembered.
void main_window::rebuild_panes() {
    selected = nullptr;
    if (left_pane) {
        const left_row* match =
            left_pane->fill(*shown_stack, memory, scan_job != nullptr || busy_level != 0);
        memory = {};
        if (match) {
            left_pane->select(match);
            // Selecting may already have led to show_item, which sets `selected`; the test avoids
            // building the page twice.
            if (selected != match)
                show_item(match);
        } else {
            right_pane->clear();
        }
    } else {
        memory = {};
    }
    // A year of 0 marks a stack without a scan time, which save_snapshot_command refuses as well.
    if (main_menu)
        for (QAction* act : main_menu->actions())
            if (act->data().toInt() == cmd_save_snapshot)
                act->setEnabled(shown_stack->scan_time.year != 0);
}

// A null row is allowed and empties the right pane, as does a row that has no page.
void main_window::show_item(const left_row* row) {
    selected = row;
    if (!row || page_for(row) == page_kind::none) {
        right_pane->clear();
        return;
    }
    std::optional<detail_page> page = build_page_of(*shown_stack, *row, current_page_settings());
    if (page)
        right_pane->show_page(std::move(*page));
    else
        right_pane->clear();
}

void main_window::on_section_toggled(int section, bool expanded) {
    // Section 0 is not remembered, and the upper bound keeps the shift below within 64 bits.
    // Section 3, for example, is bit 2, mask 0x4.
    if (section < 1 || section > 64)
        return;
    app& a = *the_app;
    const std::uint64_t bit = std::uint64_t{1} << (section - 1);
    const std::uint64_t mask =
        expanded ? (a.config.details_exp_mask | bit) : (a.config.details_exp_mask & ~bit);
    if (mask == a.config.details_exp_mask)
        return;
    a.config.details_exp_mask = mask;
    a.config.changes++;
    a.save_settings();
}

void main_window::on_field_clicked(int row, int cell, Qt::KeyboardModifiers modifiers) {
    // A reference into the pane, whose page show_item replaces at the end, so it is read only
    // before that.
    const detail_page& page = right_pane->page();
    if (row < 0 || static_cast<std::size_t>(row) >= page.rows.size())
        return;
    if (!click_cycles_temperature(page.rows[static_cast<std::size_t>(row)]))
        return;
    app& a = *the_app;
    const temperature_click next =
        next_temperature_unit(a.config.temperature_unit, (modifiers & Qt::ControlModifier) != 0);
    a.config.temperature_unit = next.unit;
    a.config.changes++;
    // Without save_now the new unit applies at once and counts as a change, but this click does
    // not write it out.
    if (next.save_now)
        a.save_settings();
    // The page is built again, so that every temperature on it changes unit.
    remember_selection();
    show_item(selected);
}

} // namespace qv
