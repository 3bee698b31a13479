// The main window's messages and pages: the information strip and its animations, the update
// check that reports into it, and the switch from the welcome page to the panes.
#include <QApplication>

#include "app/app.h"
#include "logging/logger.h"
#include "online/cfu_request.h"
#include "online/version_text.h"
#include "ui/main_window.h"
#include "ui/main_window_info.h"
#include "ui/toolkit/animator.h"
#include "ui/toolkit/vsplit.h"
#include "ui/update_check.h"
#include "ui/welcome_page.h"

namespace qv {

void main_window::show_info(const QString& text, int action) {
    if (!info_strip->isHidden()) {
        const double from = info_strip->fade();
        animate_frames(250, [&](double p) { info_strip->set_fade(from * (1.0 - p)); });
    } else {
        // A short line at the centre of the strip's place grows to its full width, then to its
        // full height.
        const QRect full = info_strip->geometry();
        const QPoint c = full.center();
        const QRect dot(c.x() - 2, c.y(), 4, 1);
        const QRect line(full.left(), c.y(), full.width(), 1);
        info_strip->set_message(QString());
        info_strip->set_fade(0.0);
        info_strip->setGeometry(dot);
        info_strip->show();
        animate_frames(500, [&](double p) { info_strip->setGeometry(interpolate(dot, line, p)); });
        animate_frames(200, [&](double p) { info_strip->setGeometry(interpolate(line, full, p)); });
        info_strip->setGeometry(full);
    }
    info_act = action;
    info_strip->set_message(text);
    animate_frames(250, [&](double p) { info_strip->set_fade(p); });
    info_strip->set_fade(1.0);
    info_strip->repaint();
    info_x->show();
    info_x->raise();
}

void main_window::hide_info() {
    info_strip->hide();
    info_x->hide();
}

void main_window::info_clicked() {
    switch (info_act) {
    case info_action_download:
        if (!download_page.empty())
            services->open_url(QString::fromStdString(download_page));
        break;
    case info_action_homepage:
        services->open_url(QString::fromLatin1(quarvelle_homepage));
        break;
    case info_action_hide:
        hide_info();
        break;
    default:
        break;
    }
}

// --- the update check ---------------------------------------------------------------------

void main_window::cancel_update_check() {
    update_req.reset();
    stop_timer(timer_update_poll);
}

void main_window::check_updates_command() {
    if (update_req)
        return;
    update_req = setup.updates->new_request();
    if (!update_req)
        return;
    update_req->start(the_app->version_text());
    show_info(QStringLiteral("Checking for updates..."), info_action_none);
    start_timer(timer_update_poll, 50);
}

void main_window::poll_update_check() {
    if (!update_req) {
        stop_timer(timer_update_poll);
        return;
    }
    if (!update_req->done())
        return;
    // Taken out first: the strip's animations run timers, and a poll from inside them must find
    // the check already over.
    const std::unique_ptr<update_request> req = std::move(update_req);
    cancel_update_check();
    version_quad latest;
    read_version(req->latest_version(), latest);
    const app_version& own = the_app->version;
    const update_check_outcome o = describe_update_check(
        req->succeeded(), latest, req->download_page(),
        {own.major, own.minor, own.build, own.revision}, {req->failed_call(), req->error_code(), {}});
    o.log_to(log);
    if (o.info_action == 1)
        download_page = o.download_page;
    show_info(QString::fromStdString(o.info_text),
              o.info_action == 1 ? info_action_download : info_action_none);
}

// --- pages --------------------------------------------------------------------------------

void main_window::show_page(int page, bool animate) {
    stop_timer(timer_welcome);
    if (page == shown_page)
        return;
    const int previous = shown_page;
    shown_page = page;
    if (page == 0)
        ensure_welcome_page();
    if (page == 1 && animate && previous == 0 && welcome_pg && !welcome_pg->isHidden()) {
        // The panes show beneath the welcome page, which slides up until its bottom edge is
        // 50 pixels above the window's top.
        splitter->show();
        welcome_pg->raise();
        if (services->animations()) {
            QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            animate_frames(50, [](double) {});
        }
        const QRect from = welcome_pg->geometry();
        QRect to = from;
        to.moveBottom(-50 - 1);
        animate_frames(850, [&](double p) { welcome_pg->setGeometry(interpolate(from, to, p)); });
        welcome_pg->hide();
        welcome_pg->setGeometry(from);
        return;
    }
    splitter->setVisible(page == 1);
    if (welcome_pg)
        welcome_pg->setVisible(page == 0);
}

} // namespace qv
