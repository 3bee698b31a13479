// The main window's snapshots: loading one (at start or from the menu), saving the stack on
// show, and the caption that says whose scan is on show and when it was taken.
#include <cstdio>

#include "app/app.h"
#include "logging/logger.h"
#include "platform/os_text.h"
#include "platform/wstring_wtf.h"
#include "storage/snapshot_file.h"
#include "storage/storage_stack.h"
#include "ui/main_window.h"
#include "ui/main_window_leftpane.h"
#include "ui/toolkit/qt_text.h"

namespace qv {

bool main_window::load_snapshot(const std::u16string& path) {
    auto fresh = std::make_unique<storage_stack>();
    std::string message;
    if (!qv::load_snapshot(path, log, *fresh, message)) {
        the_app->message_box(from_utf8(message), 0x41);
        return false;
    }
    fresh->assemble(nullptr); // the build step, with logging suppressed
    // The panes point into the stack they show: they are refilled before the old one goes.
    std::unique_ptr<storage_stack> previous = std::move(shown_stack);
    shown_stack = std::move(fresh);
    snapshot_on_show_path = path;
    if (left_pane) {
        selected = nullptr;
        left_pane->fill(*shown_stack, {}, false);
    }
    previous.reset();
    return true;
}

void main_window::show_snapshot_title() {
    const storage_stack& s = *shown_stack;
    QString caption = QStringLiteral("Snapshot ");
    if (!s.computer_name.empty())
        caption += QStringLiteral("of ") + to_qstring(s.computer_name) + QLatin1Char(' ');
    char when[64];
    std::snprintf(when, sizeof when, "taken on %04u/%02u/%02u at %02u:%02u",
                  unsigned{s.scan_time.year}, unsigned{s.scan_time.month},
                  unsigned{s.scan_time.day}, unsigned{s.scan_time.hour},
                  unsigned{s.scan_time.minute});
    caption += QString::fromLatin1(when);
    setWindowTitle(caption);
    rebuild_panes();
    snapshot_on_show = true;
}

std::u16string main_window::snapshot_file_name(const storage_stack& stack) {
    std::u16string name;
    if (!stack.computer_name.empty())
        name = stack.computer_name + u" ";
    char when[64];
    std::snprintf(when, sizeof when, "(%04u.%02u.%02u %02u.%02u)", unsigned{stack.scan_time.year},
                  unsigned{stack.scan_time.month}, unsigned{stack.scan_time.day},
                  unsigned{stack.scan_time.hour}, unsigned{stack.scan_time.minute});
    name += from_utf8(when);
    name += u".quarvelle";
    // A computer name is one path component, whatever it holds.
    for (char16_t& c : name)
        if (c == u'/' || c == u'\0')
            c = u'_';
    return name;
}

void main_window::save_snapshot_command() {
    if (shown_stack->scan_time.year == 0)
        return;
    const std::u16string path = services->save_file_name(
        this, QStringLiteral("Save snapshot as..."), snapshot_file_name(*shown_stack));
    if (path.empty())
        return;
    if (qv::save_snapshot(path, *shown_stack, the_app->api_errors)) {
        cancel_update_check();
        show_info(QStringLiteral("Snapshot saved"), info_action_hide);
    } else {
        the_app->message_box(u"Failed to save the snapshot", 0x41);
    }
}

void main_window::load_snapshot_command() {
    const std::u16string path = services->open_file_name(this, QStringLiteral("Load snapshot"));
    if (path.empty() || !load_snapshot(path))
        return;
    show_snapshot_title();
    cancel_update_check();
    show_info(windowTitle() + QStringLiteral(" loaded"), info_action_hide);
}

} // namespace qv
