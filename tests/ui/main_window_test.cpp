// The main window through Qt Test on the offscreen platform: scans of the example machines into
// the panes, rescans and their pending counts, F5, the menu's greying, snapshots and their
// messages, placement, the remembered sections, temperature clicks, the welcome page, the
// information strip and the update check. Timers are driven by the tests (no waiting out
// periods); the scan itself runs on its own thread against a simulated machine.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <deque>
#include <thread>

#include "app/app.h"
#include "ini/ini_file.h"
#include "pages/left_pane.h"
#include "platform/sim/sim_machine.h"
#include "platform/sim/sim_system.h"
#include "platform/wstring_wtf.h"
#include "storage/snapshot_file.h"
#include "storage/storage_stack.h"
#include "tests/test_support.h"
#include "tests/ui/window_test_loggers.h"
#include "ui/device_watch.h"
#include "ui/main_window.h"
#include "ui/main_window_info.h"
#include "ui/main_window_leftpane.h"
#include "ui/main_window_rightpane.h"
#include "ui/toolkit/dialog_template.h"
#include "ui/toolkit/fonts.h"
#include "ui/toolkit/qt_text.h"
#include "ui/update_check.h"
#include "ui/welcome_page.h"

using namespace qv;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Records every message box and answers from a queue (OK, or No for questions, when empty).
class recording_host final : public app_host {
public:
    // Both vectors grow together, so boxes[i] and flags[i] belong to the same call. Tests that
    // count boxes either start from an empty host or clear this list first.
    std::vector<std::string> boxes;
    std::vector<std::uint32_t> flags;
    std::deque<int> answers;

    // The box is recorded before the answer is chosen. A queued answer is used up by one box, so a
    // test that queues a single Yes gets the default answer for the box after it.
    int message_box(std::u16string_view text, std::uint32_t f) override {
        boxes.push_back(to_utf8(text));
        flags.push_back(f);
        if (!answers.empty()) {
            const int a = answers.front();
            answers.pop_front();
            return a;
        }
        // The low four bits of the flags select the buttons: 3 marks a question and is answered 7
        // (No), anything else is answered 1 (OK). So 0x23 gives 7, while 0x41 and 0x11 give 1.
        return (f & 0xF) == 3 ? 7 : 1;
    }
    // Fixed at full rights. Tests of a limited start change is_admin and elevation on the
    // application object instead, which is where the expected behaviour is driven from.
    privileges determine_privileges() override { return {true, elevation_full}; }
    os_description describe_os() override { return {"Test", "64 bit", "Linux"}; }
    bool user_config_root(std::u16string&, api_error_cb*) override { return false; }
    bool start_elevated(const std::u16string&, const std::vector<std::u16string>&,
                        std::uint32_t&) override {
        return false;
    }
    std::uint64_t utc_now() override { return 0; }
    std::uint64_t steady_now() override { return 0; }
};

// Stands in for the dialogs, the browser, the log viewer and the feedback form. The test fills in
// what a call shall return, and each call stores its arguments so that the test can check them
// afterwards.
class fake_services final : public window_services {
public:
    std::u16string save_path, open_path;
    std::u16string proposed;
    QString save_title, open_title;
    std::vector<QString> urls;
    std::vector<std::pair<std::u16string, bool>> logs_viewed;
    std::vector<std::pair<int, std::u16string>> feedbacks;
    bool feedback_sent = false;
    // The clock stands still unless a test changes this value.
    std::uint64_t ms = 1000;
    // Off by default, so pages and the strip change without the time an animation takes. The two
    // animation tests switch it on before they open the window.
    bool animate = false;

    std::u16string save_file_name(QWidget*, const QString& title,
                                  const std::u16string& p) override {
        save_title = title;
        proposed = p;
        return save_path;
    }
    std::u16string open_file_name(QWidget*, const QString& title) override {
        open_title = title;
        return open_path;
    }
    void open_url(const QString& url) override { urls.push_back(url); }
    void view_log(const std::u16string& path, bool open_verb) override {
        logs_viewed.emplace_back(path, open_verb);
    }
    bool feedback(QWidget*, int kind, const std::u16string& attachment) override {
        feedbacks.emplace_back(kind, attachment);
        return feedback_sent;
    }
    std::uint64_t now_ms() override { return ms; }
    bool animations() override { return animate; }
};

// A device monitor without a system behind it. Events come from the test through emit_event, on
// the test's own thread, so the window's reaction can be checked as soon as that call returns.
class fake_devices final : public device_event_source {
public:
    bool fail = false;
    bool running = false;
    // The two output arguments are written only on failure, and running stays false then. The name
    // given here is what the test later looks for in the log.
    bool start(std::string& failed_call, std::uint32_t& code) override {
        if (fail) {
            failed_call = "udev_monitor_new_from_netlink";
            code = 5;
            return false;
        }
        running = true;
        return true;
    }
    void stop() override { running = false; }
    bool started() const override { return running; }
    // Calls the window's handler directly and does not look at `running`. A volume is described
    // either by `mask`, one bit per drive letter, or by `path` for a mount point without a letter;
    // the unused one stays empty or zero.
    void emit_event(device_event::kind k, std::string path, std::uint32_t mask = 0) {
        device_event e;
        e.what = k;
        e.path = std::move(path);
        e.drive_mask = mask;
        on_event(e);
    }
};

class scripted_request final : public update_request {
public:
    bool finished = true, ok = true;
    std::string latest = "0.1.0.0", page = "https://example.org/download", call = "HttpSendRequest";
    std::uint32_t code = 12029;
    void start(const std::string&) override {}
    bool done() const override { return finished; }
    bool succeeded() const override { return ok; }
    std::string latest_version() const override { return latest; }
    std::string download_page() const override { return page; }
    std::string failed_call() const override { return call; }
    std::uint32_t error_code() const override { return code; }
};

class scripted_updates final : public update_service {
public:
    // The template for the requests. new_request copies it, so a change made here affects the next
    // check and not one that is already running.
    scripted_request next;
    std::unique_ptr<update_request> new_request() override {
        return std::make_unique<scripted_request>(next);
    }
};

// Bit 0 is A, so 'C' gives 1 << 2 = 4 and 'Z' gives 1 << 25. The letter has to be an upper-case A
// to Z, or the shift count is wrong.
std::uint32_t drive_bit(char letter) {
    return 1u << (letter - 'A');
}

// Each test gets a fresh application object with its files in a scratch folder, and then calls
// open() for a window. The fakes are held here as well as by the window, so a test can set them up
// beforehand and read them after the window has gone. Timers do not fire by themselves: scans
// advance through finish_scan, other timers through on_timer.
class main_window_test : public ::testing::Test {
protected:
    test::scratch_dir dir;
    recording_host host;
    // Not owned: after SetUp the application object holds the reference, so the pointer is good
    // until TearDown deletes that object.
    test::locked_logger* log = nullptr;
    std::shared_ptr<fake_services> services = std::make_shared<fake_services>();
    std::shared_ptr<scripted_updates> updates = std::make_shared<scripted_updates>();
    // Points into the window's own device source. It is null until a window has asked for one, is
    // replaced at each open(), and must not be used once that window is gone.
    fake_devices* devices = nullptr;
    // Read when the window creates its device source, so it has to be set before open().
    bool devices_fail = false;
    std::unique_ptr<main_window> w;

    void SetUp() override {
        delete the_app;
        the_app = new app(host);
        app& a = *the_app;
        a.version = {0, 1, 0, 0};
        build_settings(a);
        // The trailing slash matters, because the file names below are simply appended to this
        // string.
        a.config_dir = dir.u16_slash();
        a.settings_path = a.config_dir + u"settings.ini";
        a.log_path = a.config_dir + u"quarvelle.log";
        a.last_scan_path = a.config_dir + u"last-scan.quarvelle";
        a.is_admin = true;
        a.elevation = elevation_full;
        // Any test that wants the welcome page sets this to 1; with 2 the window opens straight on
        // the panes.
        a.config.launches = 2;
        log = new test::locked_logger();
        a.set_log(log);
        log->decref(); // the application object holds it
    }

    void TearDown() override {
        // The window goes first because its closing still uses the application object: it writes
        // "Stopped device monitoring" to the log that object holds.
        w.reset();
        delete the_app;
        the_app = nullptr;
    }

    std::shared_ptr<system_interface> machine(const std::string& name) {
        std::unique_ptr<sim_system> sim;
        std::string error;
        // EXPECT and not ASSERT, since an ASSERT can only return from a void function. A load
        // failure is recorded with its message and the function carries on.
        EXPECT_TRUE(load_sim_machine(std::string(QV_MACHINES) + "/" + name, sim, error)) << error;
        return std::shared_ptr<system_interface>(std::move(sim));
    }

    // Makes and initialises the window on `machine_file`; false when it ended at start.
    bool open(const std::string& machine_file = "workstation.json") {
        main_window_setup s;
        s.system = machine(machine_file);
        s.services = services;
        s.updates = updates;
        // Leaves the timers to the test: they are marked active and keep their interval, but run
        // only when on_timer is called.
        s.manual_timers = true;
        s.device_source = [this] {
            auto d = std::make_unique<fake_devices>();
            d->fail = devices_fail;
            // The plain pointer has to be taken before the move below, which leaves `d` empty.
            devices = d.get();
            return std::unique_ptr<device_event_source>(std::move(d));
        };
        s.restart_elevated = [this] {
            ++restarts;
            return restart_ok;
        };
        // The new window would be constructed before the old one is destroyed, so tests that open
        // more than once call w.reset() first.
        w = std::make_unique<main_window>(std::move(s));
        // `w` stays set even when this returns false, so that a test can still ask the failed
        // window for its end_result().
        return w->initialise();
    }
    int restarts = 0;
    bool restart_ok = true;

    // Polls the scan as timer 0x1300 would until it has completed (a simulated machine takes
    // milliseconds; the limit only stops a broken scan from hanging the test).
    void finish_scan() {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (w->scanning() && std::chrono::steady_clock::now() < limit) {
            // A failed ASSERT leaves only this function, not the test that called it. It fires if
            // a scan is under way without its poll timer, which would otherwise mean a scan nobody
            // collects.
            ASSERT_TRUE(w->timer_active(timer_scan_poll));
            w->on_timer(timer_scan_poll);
            // Asked again because the poll may just have finished the scan; the pause is only
            // worth taking while there is still something to wait for. A poll that finishes one
            // scan and starts a pending one leaves scanning() true, so the loop covers both.
            if (w->scanning())
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_FALSE(w->scanning());
    }

    // Polls until the window is idle; the number of scans that completed meanwhile.
    int finish_all_scans() {
        // The count is taken from the log, with the level marker included in the text. Taking the
        // difference to `before` keeps scans of earlier windows out, since the log lives as long
        // as the test.
        auto completed = [this] { return log->count("2 Scan completed\n"); };
        const auto before = completed();
        finish_scan();
        return static_cast<int>(completed() - before);
    }

    // Finds the first row in which any cell equals the text exactly. The pointer leads into the
    // pane's model and dies when the rows are rebuilt, so copy what is needed before a rescan.
    const left_row* row_with(const std::u16string& cell) const {
        for (const left_row& r : w->left()->model().rows)
            for (const auto& c : r.cells)
                if (c == cell)
                    return &r;
        return nullptr;
    }

    std::vector<std::u16string> first_cells() const {
        std::vector<std::u16string> cells;
        // A row without cells still adds an empty string, so the positions in the list match the
        // positions of the rows.
        for (const left_row& r : w->left()->model().rows)
            cells.push_back(r.cells.empty() ? u"" : r.cells[0]);
        return cells;
    }

    // Looks an entry up by the command number stored in its data; returns null if there is none.
    // The menu has to exist already, which is why tests call get_context_menu first.
    QAction* action(int id) {
        for (QAction* a : w->menu()->actions())
            if (a->data().toInt() == id)
                return a;
        return nullptr;
    }

    // Whether a logged line holds `text` (each line carries its level marker in front).
    bool log_has(const std::string& text) const { return log->has(text); }

    // A snapshot of the workstation's scan, written to `name`.
    std::u16string saved_snapshot(const std::string& name) {
        // Uses a window of its own and closes it again, so the caller is free to open another one,
        // on another machine if it likes. The services keep the save path afterwards.
        EXPECT_TRUE(open());
        finish_scan();
        services->save_path = from_utf8((dir / name).string());
        w->on_command(cmd_save_snapshot);
        w.reset();
        return services->save_path;
    }
};

// --- scans --------------------------------------------------------------------------------

TEST_F(main_window_test, a_scan_of_the_workstation_fills_the_panes) {
    ASSERT_TRUE(open());
    // initialise() has already started the first scan, so each test that opens a window normally
    // has one running from the outset.
    EXPECT_TRUE(w->scanning());
    EXPECT_EQ(w->timer_interval(timer_scan_poll), 50); // not manual
    EXPECT_EQ(w->timer_interval(timer_busy), 40);
    EXPECT_EQ(w->timer_interval(timer_save_settings), 2000);
    EXPECT_TRUE(w->placement_tracking());
    EXPECT_EQ(w->windowTitle(), "Quarvelle");
    // Page 1 is the panes, page 0 the welcome page.
    EXPECT_EQ(w->page(), 1);
    // While the first scan runs the stack is empty and both groups say so.
    EXPECT_THAT(first_cells(), ::testing::ElementsAre(u"Storage devices", u"Scanning...",
                                                      u"Logical volumes", u"Scanning..."));

    finish_scan();
    EXPECT_TRUE(log_has("Scan completed\n"));
    EXPECT_EQ(w->shown().computer_name, u"ANNA-WS");
    EXPECT_NE(row_with(u"C:"), nullptr);
    EXPECT_FALSE(w->showing_snapshot());
    // The last-scan file holds the scan.
    storage_stack back;
    // Loading the file back proves more than its existence: the scan was written in full and can
    // be parsed again.
    std::string message;
    ASSERT_TRUE(load_snapshot(the_app->last_scan_path, nullptr, back, message)) << message;
    EXPECT_EQ(back.computer_name, u"ANNA-WS");
}

TEST_F(main_window_test, the_placeholders_say_none_found_once_the_busy_indicator_has_gone) {
    ASSERT_TRUE(open("odd-machine.json"));
    finish_scan();
    // The indicator fades out as the header is painted; the timer then refills the pane.
    for (int i = 0; i < 10 && w->timer_active(timer_busy); ++i) {
        // grab() renders the pane without showing the window, and that painting is what moves the
        // fade along. The loop allows ten rounds, so an indicator that does not fade fails the
        // check below instead of looping forever.
        w->left()->grab();
        w->on_timer(timer_busy);
    }
    EXPECT_FALSE(w->timer_active(timer_busy));
    EXPECT_EQ(w->busy(), 0);
    for (const left_row& r : w->left()->model().rows) {
        if (r.placeholder) {
            EXPECT_EQ(r.cells[0], u"<None found>");
        }
    }
}

TEST_F(main_window_test, the_selection_is_found_again_after_a_rescan) {
    ASSERT_TRUE(open());
    finish_scan();
    // Selected by pointer here, but that pointer is worthless after the rescan. What has to
    // survive is the identity of the volume, which is checked by its name.
    const left_row* volume = row_with(u"D:");
    ASSERT_NE(volume, nullptr);
    w->left()->select(volume);
    ASSERT_EQ(w->selected_item(), volume);
    // A copy, because the pane's own page is replaced when the selection is restored.
    const detail_page before = w->right()->page();
    ASSERT_FALSE(before.rows.empty());
    const std::u16string name = volume->volume->name; // the row goes with the rebuild

    w->on_command(cmd_rescan);
    EXPECT_EQ(w->timer_interval(timer_scan_poll), 1000); // manual: the first poll waits
    finish_scan();
    ASSERT_NE(w->selected_item(), nullptr);
    ASSERT_NE(w->selected_item()->volume, nullptr);
    EXPECT_EQ(w->selected_item()->volume->name, name);
    // The window and the pane each answer for the selection; both must point at the same row of
    // the new model.
    EXPECT_EQ(w->left()->selected(), w->selected_item());
    EXPECT_EQ(w->right()->page().rows.size(), before.rows.size());
}

TEST_F(main_window_test, f5_starts_one_rescan_per_press_and_none_during_a_scan) {
    ASSERT_TRUE(open());
    finish_scan();
    w->show();
    // The key is sent to a pane and not to the window, since that is where the focus normally is.
    // The other pane gets it below.
    QTest::keyClick(w->left(), Qt::Key_F5);
    EXPECT_TRUE(w->scanning());
    EXPECT_TRUE(log_has("Re-scanning on F5...\n"));
    // During the scan F5 neither starts nor queues one.
    QTest::keyClick(w->right(), Qt::Key_F5);
    EXPECT_EQ(w->pending(), 0);
    finish_scan();
    EXPECT_FALSE(w->scanning());

    // A held key: the repeats do nothing.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_F5, Qt::NoModifier, QString(), true);
    // A key click from Qt Test is a fresh press, so the repeat is built by hand with the
    // auto-repeat flag as its last argument. sendEvent delivers it before returning, so the result
    // can be checked at once.
    QApplication::sendEvent(w->left(), &repeat);
    EXPECT_FALSE(w->scanning());
}

// A machine whose disks take until the test says so to be listed.
class gated_machine final : public sim_system {
public:
    explicit gated_machine(sim_machine m) : sim_system(std::move(m)) {}
    // Atomic because the test's thread sets it while the scan's thread reads it. Once open it
    // stays open, so a follow-up scan passes without waiting.
    std::atomic<bool> open_gate{false};
    bool enum_device_interfaces(device_class cls, std::vector<device_interface_entry>& out,
                                std::uint32_t& error) override {
        // The limit lets the scan's thread end even when the test fails before it opens the gate.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!open_gate && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return sim_system::enum_device_interfaces(cls, out, error);
    }
};

TEST_F(main_window_test, a_scan_that_takes_long_leaves_the_window_answering) {
    sim_machine m;
    std::string error;
    ASSERT_TRUE(load_sim_machine_file(std::string(QV_MACHINES) + "/workstation.json", m, error))
        << error;
    auto gated = std::make_shared<gated_machine>(std::move(m));
    // Filled in by hand because open() loads its machine itself. The update service and the
    // elevated restart are left unset, as this test uses neither.
    main_window_setup s;
    // The test keeps its own pointer to the machine so that it can open the gate later.
    s.system = gated;
    s.services = services;
    s.manual_timers = true;
    s.device_source = [this] {
        auto d = std::make_unique<fake_devices>();
        devices = d.get();
        return std::unique_ptr<device_event_source>(std::move(d));
    };
    w = std::make_unique<main_window>(std::move(s));
    ASSERT_TRUE(w->initialise());
    w->show();

    // While the scan hangs, polls return at once, the window paints and takes commands, and
    // what arrives meanwhile is counted for later.
    const auto t0 = std::chrono::steady_clock::now();
    // The 200 rounds have to fit into the 10 seconds checked below, about 50 ms each. A poll that
    // waited for the scan would hang until the gate's own limit of 60 seconds and fail the check.
    for (int i = 0; i < 200; ++i) {
        w->on_timer(timer_scan_poll);
        w->on_timer(timer_busy);
        QApplication::processEvents();
    }
    w->grab();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
    EXPECT_TRUE(w->scanning());
    w->on_command(cmd_about);
    EXPECT_EQ(w->info()->message(), "Quarvelle 0.1  |  Visit the homepage");
    // F5 is dropped during a scan, whereas the disk arrival after it is remembered. The pending
    // count tells the two apart: 0, then 1.
    w->on_f5();
    EXPECT_EQ(w->pending(), 0);
    devices->emit_event(device_event::kind::disk_arrived, "/sys/block/sdn");
    EXPECT_EQ(w->pending(), 1);

    gated->open_gate = true;
    // The scan that was held up, and one more for the disk that arrived meanwhile.
    EXPECT_EQ(finish_all_scans(), 2);
}

// --- devices ------------------------------------------------------------------------------

TEST_F(main_window_test, device_events_during_a_scan_count_rescans_by_what_the_result_holds) {
    struct case_ {
        const char* what;
        std::function<void(fake_devices&)> events;
        int further_scans;
    };
    // An event during a scan may or may not be covered by that scan's result. An arrival already
    // in the result needs nothing more; an arrival missing from it, a departure still listed in
    // it, or a new disk needs one further scan.
    const case_ cases[] = {
        {"three letters that are in the result",
         [](fake_devices& d) {
             // Three events, yet no further scan: C, D and E are all found in the finished result,
             // so all three are settled by it.
             for (char c : {'C', 'D', 'E'})
                 d.emit_event(device_event::kind::volume_arrived, "", drive_bit(c));
         },
         0},
        {"a letter missing from the result",
         [](fake_devices& d) {
             // C is settled by the result and Z is not, so one scan follows and not two.
             d.emit_event(device_event::kind::volume_arrived, "", drive_bit('C'));
             d.emit_event(device_event::kind::volume_arrived, "", drive_bit('Z'));
         },
         1},
        {"a departed letter still there",
         [](fake_devices& d) {
             d.emit_event(device_event::kind::volume_departed, "", drive_bit('D'));
         },
         1},
        {"a disk arrival",
         [](fake_devices& d) { d.emit_event(device_event::kind::disk_arrived, "/sys/block/sdx"); },
         1},
        {"a mount point without a letter that is in the result",
         [](fake_devices& d) {
             // No mask is passed, so the volume can only be matched by its path.
             d.emit_event(device_event::kind::volume_arrived, "C:\\Users\\anna\\Projects\\");
         },
         0},
        {"a mount point missing from the result",
         [](fake_devices& d) { d.emit_event(device_event::kind::volume_arrived, "/media/stick"); },
         1},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(open());
        ASSERT_NE(devices, nullptr);
        ASSERT_TRUE(w->scanning());
        c.events(*devices);
        // The 1 is the scan that open() started, the one during which the events arrived.
        EXPECT_EQ(finish_all_scans(), 1 + c.further_scans);
        // Also destroys the fake that `devices` points to; the next open() sets the pointer again.
        w.reset();
    }
    // The log gathers the lines of all six cases, so these checks come after the loop. 00000004 is
    // the mask for C, 1 << 2, in hexadecimal.
    EXPECT_TRUE(log_has("Started device monitoring\n"));
    EXPECT_TRUE(log_has("Volume(s) arrived - 00000004\n"));
    EXPECT_TRUE(log_has("Mounted drives: "));
    EXPECT_TRUE(log_has("Disk device arrived\n"));
    EXPECT_TRUE(log_has("  /media/stick\n"));
    EXPECT_TRUE(log_has("Stopped device monitoring\n"));
}

TEST_F(main_window_test, device_events_while_idle_start_a_scan_unless_rescans_are_off) {
    ASSERT_TRUE(open());
    finish_scan();
    // With no scan running there is no result to wait for, so the scan starts from within the
    // event itself.
    devices->emit_event(device_event::kind::volume_departed, "/media/stick");
    EXPECT_TRUE(w->scanning());
    finish_scan();

    // This switch stops only the scan. The event is still logged, unlike with monitoring switched
    // off further down, where not even the log mentions it.
    the_app->config.auto_rescan = false;
    devices->emit_event(device_event::kind::disk_arrived, "/sys/block/sdy");
    EXPECT_FALSE(w->scanning());
    EXPECT_TRUE(log_has("Disk device arrived\n"));
    EXPECT_TRUE(log_has("  /sys/block/sdy\n"));

    // Monitoring off: the events are not looked at.
    the_app->config.auto_rescan = true;
    the_app->config.monitor_devices = false;
    devices->emit_event(device_event::kind::disk_arrived, "/sys/block/sdz");
    EXPECT_FALSE(w->scanning());
    EXPECT_FALSE(log_has("sdz"));
}

TEST_F(main_window_test, a_monitor_that_cannot_start_is_reported_and_scans_run_on_demand) {
    devices_fail = true;
    ASSERT_TRUE(open());
    EXPECT_FALSE(w->monitoring());
    // The name of the call that failed is passed from the fake's start() into the log.
    EXPECT_TRUE(log_has("udev_monitor_new_from_netlink"));
    EXPECT_FALSE(log_has("Started device monitoring"));
    finish_scan();
    // Without a monitor the window still works; the command is then the way to get a new scan.
    w->on_command(cmd_rescan);
    EXPECT_TRUE(w->scanning());
    finish_scan();
}

// --- the menu -----------------------------------------------------------------------------

TEST_F(main_window_test, the_menu_greys_and_checks_its_commands_by_the_state) {
    ASSERT_TRUE(open());
    // Builds the menu and brings its entries up to date with the present state. The checks below
    // call it again whenever a command has changed something they look at.
    w->get_context_menu();
    ASSERT_NE(action(cmd_save_snapshot), nullptr);
    EXPECT_FALSE(action(cmd_save_snapshot)->isEnabled()); // no scan has completed
    EXPECT_TRUE(action(cmd_auto_rescan)->isChecked());
    EXPECT_TRUE(action(cmd_check_updates)->isEnabled());
    // Qt draws what follows the tab as the shortcut column. It is only text here and does not bind
    // the key.
    EXPECT_EQ(action(cmd_rescan)->text(), "Rescan now...\tF5");

    finish_scan();
    EXPECT_TRUE(action(cmd_save_snapshot)->isEnabled()); // enabled by the rebuild

    w->on_command(cmd_auto_rescan);
    EXPECT_FALSE(the_app->config.auto_rescan);
    // The switch is written to disk with the command itself, without waiting for the periodic
    // save.
    EXPECT_THAT(test::read_file(dir / "settings.ini"), HasSubstr("auto_rescan"));
    w->get_context_menu();
    EXPECT_FALSE(action(cmd_auto_rescan)->isChecked());

    // Keeps the check running; a request that was already finished would end at its first poll.
    updates->next.finished = false;
    w->on_command(cmd_check_updates);
    w->get_context_menu();
    EXPECT_FALSE(action(cmd_check_updates)->isEnabled());
    w->on_command(cmd_info_close); // cancels the check
    w->get_context_menu();
    EXPECT_TRUE(action(cmd_check_updates)->isEnabled());
}

TEST_F(main_window_test, the_menu_button_opens_the_menu_above_it_and_runs_its_commands) {
    ASSERT_TRUE(open());
    finish_scan();
    w->show();
    QPoint bottom_left;
    // The click below does not return while the menu is open, so this is queued beforehand and
    // runs inside the menu's own event loop. It has to close the menu at the end, or the test
    // would stay there.
    QTimer::singleShot(0, [&] {
        QMenu* m = w->menu();
        ASSERT_NE(m, nullptr);
        // Read while the menu is on screen, for comparison with the button after it has closed.
        bottom_left = m->geometry().bottomLeft();
        for (QAction* a : m->actions())
            if (a->data().toInt() == cmd_about)
                a->trigger();
        m->close();
    });
    QTest::mouseClick(w->menu_button(), Qt::LeftButton);
    // Its bottom-left corner 8 pixels left of and 15 above the button's top-left corner (the
    // style's menu frame may shift it by a pixel or two).
    const QPoint corner = w->menu_button()->mapToGlobal(QPoint(-8, -15));
    EXPECT_LE(std::abs(bottom_left.x() - corner.x()), 3);
    // QRect's bottom is top + height - 1, the last row inside. A menu at 100 with height 50
    // reports 149, and the + 1 turns that into the edge at 150.
    EXPECT_LE(std::abs(bottom_left.y() + 1 - corner.y()), 3);
    EXPECT_EQ(w->info()->message(), "Quarvelle 0.1  |  Visit the homepage");
}

TEST_F(main_window_test, view_scan_log_opens_the_log_with_the_open_verb_under_ctrl) {
    ASSERT_TRUE(open());
    w->on_command(cmd_view_log);
    // The second member of each recorded pair is the open verb: false for the plain command, true
    // with Ctrl held.
    w->on_command(cmd_view_log, Qt::ControlModifier);
    ASSERT_EQ(services->logs_viewed.size(), 2u);
    EXPECT_EQ(services->logs_viewed[0], std::make_pair(the_app->log_path, false));
    EXPECT_EQ(services->logs_viewed[1], std::make_pair(the_app->log_path, true));
    // The scan from open() is still running at this point. Waiting for it means the window is not
    // torn down in the middle of one; other tests end the same way.
    finish_scan();
}

// --- snapshots ----------------------------------------------------------------------------

TEST_F(main_window_test, saving_proposes_the_name_and_says_so_in_the_strip) {
    ASSERT_TRUE(open());
    w->on_command(cmd_save_snapshot); // before the first scan: nothing happens
    // An empty title shows that the file dialog was not even asked for.
    EXPECT_TRUE(services->save_title.isEmpty());
    finish_scan();

    services->save_path = from_utf8((dir / "mine.quarvelle").string());
    w->on_command(cmd_save_snapshot);
    EXPECT_EQ(services->save_title, "Save snapshot as...");
    const system_time& t = w->shown().scan_time;
    char expected[64];
    // The name carries the scan's time, not the time of saving, with zero-padded parts: a scan at
    // 9:07 on 5 March 2026 gives "(2026.03.05 09.07)". The braces widen each part to unsigned,
    // which is what %u needs.
    std::snprintf(expected, sizeof expected, "ANNA-WS (%04u.%02u.%02u %02u.%02u).quarvelle",
                  unsigned{t.year}, unsigned{t.month}, unsigned{t.day}, unsigned{t.hour},
                  unsigned{t.minute});
    EXPECT_EQ(to_utf8(services->proposed), expected);
    EXPECT_FALSE(w->info()->isHidden());
    EXPECT_EQ(w->info()->message(), "Snapshot saved");
    EXPECT_EQ(w->info_action(), info_action_hide);
    // The length is given because the third byte is zero; without it the string would end after
    // two bytes.
    EXPECT_EQ(test::read_file(dir / "mine.quarvelle").substr(0, 4),
              std::string("\xCA\xFE\x00\x08", 4));

    // Into a folder that does not exist.
    services->save_path = from_utf8((dir / "no" / "such" / "x.quarvelle").string());
    w->on_command(cmd_save_snapshot);
    ASSERT_FALSE(host.boxes.empty());
    EXPECT_EQ(host.boxes.back(), "Failed to save the snapshot");
    EXPECT_EQ(host.flags.back(), 0x41u);

    // Without a computer name the file name starts at the bracket, with no blank in front.
    storage_stack nameless;
    nameless.scan_time.year = 2026;
    EXPECT_EQ(main_window::snapshot_file_name(nameless).substr(0, 1), u"(");
}

TEST_F(main_window_test, a_snapshot_that_fails_to_load_shows_why_and_changes_nothing) {
    ASSERT_TRUE(open());
    finish_scan();
    const std::string good_title = w->windowTitle().toStdString();
    const auto rows = w->left()->model().rows.size();

    // Differs from a good header only in the last byte, 9 instead of 8, which is enough to be
    // taken for a newer version. The zeros after it make the file long enough to get past the
    // length check that stops short.quarvelle.
    std::string newer("\xCA\xFE\x00\x09", 4);
    newer += std::string(64, '\0');
    // A header that is accepted, followed by bytes that are not a stack, so the failure comes from
    // the parser and not from the header.
    std::string damaged("\xCA\xFE\x00\x08", 4);
    damaged += "not a stack at all";
    // Each file gets one step further or fails in its own way: the header bytes in reverse order,
    // a newer version, contents that do not parse, two bytes only, and 4 + 16,777,216 bytes. The
    // last two share one message, as both fail at reading the contents.
    const struct {
        const char* name;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"little-endian.quarvelle", std::string("\x08\x00\xFE\xCA", 4) + std::string(60, '\0'),
         "This doesn't look like a valid Quarvelle snapshot file."},
        {"newer.quarvelle", newer, "This snapshot was created with a newer version of Quarvelle."},
        {"damaged.quarvelle", damaged, "Failed to parse snapshot data."},
        {"short.quarvelle", "\xCA\xFE", "Failed to read the contents of specified snapshot."},
        {"huge.quarvelle", std::string("\xCA\xFE\x00\x08", 4) + std::string(16u << 20, '\0'),
         "Failed to read the contents of specified snapshot."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::write_file(dir / c.name, c.bytes);
        services->open_path = from_utf8((dir / c.name).string());
        // Cleared for each case so that exactly one box can be demanded below.
        host.boxes.clear();
        w->on_command(cmd_load_snapshot);
        ASSERT_EQ(host.boxes.size(), 1u);
        EXPECT_EQ(host.boxes[0], c.message);
        EXPECT_EQ(host.flags.back(), 0x41u);
        EXPECT_TRUE(log_has(std::string(c.message) + "\n"));
        // From here on the earlier scan must be untouched: title, state, computer and number of
        // rows are those from before the attempt.
        EXPECT_EQ(w->windowTitle().toStdString(), good_title);
        EXPECT_FALSE(w->showing_snapshot());
        EXPECT_EQ(w->shown().computer_name, u"ANNA-WS");
        EXPECT_EQ(w->left()->model().rows.size(), rows);
    }
    EXPECT_EQ(services->open_title, "Load snapshot");
}

TEST_F(main_window_test, a_loaded_snapshot_names_its_computer_and_time_and_stops_rescans) {
    const std::u16string path = saved_snapshot("ws.quarvelle");
    // A different machine from the one in the snapshot, so the name ANNA-WS below can only come
    // from the file.
    ASSERT_TRUE(open("odd-machine.json"));
    finish_scan();
    services->open_path = path;
    w->on_command(cmd_load_snapshot);
    ASSERT_TRUE(w->showing_snapshot());
    const system_time& t = w->shown().scan_time;
    char expected[96];
    // The title writes the date with slashes and the time with a colon, unlike the proposed file
    // name, which uses dots for both.
    std::snprintf(expected, sizeof expected,
                  "Snapshot of ANNA-WS taken on %04u/%02u/%02u at %02u:%02u", unsigned{t.year},
                  unsigned{t.month}, unsigned{t.day}, unsigned{t.hour}, unsigned{t.minute});
    EXPECT_EQ(w->windowTitle().toStdString(), expected);
    EXPECT_EQ(w->info()->message().toStdString(), std::string(expected) + " loaded");
    EXPECT_NE(row_with(u"C:"), nullptr);
    w->get_context_menu();
    EXPECT_FALSE(action(cmd_auto_rescan)->isEnabled());

    // No automatic rescans while a snapshot is on show; a rescan leaves it.
    devices->emit_event(device_event::kind::disk_arrived, "/sys/block/sdq");
    EXPECT_FALSE(w->scanning());
    // Runs in place because SetUp gave the application full rights. With limited rights the same
    // command shows a message or restarts, as the next test checks.
    w->on_command(cmd_rescan);
    finish_scan();
    EXPECT_FALSE(w->showing_snapshot());
    EXPECT_EQ(w->windowTitle(), "Quarvelle");

    // Feedback attaches the snapshot on show, else the last scan.
    services->feedback_sent = true;
    w->on_command(cmd_report_bug);
    ASSERT_EQ(services->feedbacks.size(), 1u);
    // The rescan has left the snapshot, so the last-scan file is attached. The 2 is the kind for
    // this command; the question on leaving sends kind 1.
    EXPECT_EQ(services->feedbacks[0], std::make_pair(2, the_app->last_scan_path));
    // The same bit that marks the question on leaving as done, so somebody who has sent feedback
    // here is not asked again.
    EXPECT_EQ(the_app->config.messages_shown & 1, 1u);
}

TEST_F(main_window_test, a_snapshot_on_the_command_line_opens_without_welcome_or_scan) {
    // saved_snapshot runs to its end before the path is assigned, so its own window still starts
    // with an ordinary scan. The launch count is lowered only after that for the same reason.
    the_app->snapshot_path = saved_snapshot("cmd.quarvelle");
    the_app->config.launches = 1; // would be the first launch
    ASSERT_TRUE(open());
    EXPECT_FALSE(w->scanning());
    EXPECT_TRUE(w->showing_snapshot());
    EXPECT_EQ(w->page(), 1);
    EXPECT_FALSE(w->timer_active(timer_welcome));
    EXPECT_TRUE(w->windowTitle().startsWith("Snapshot of ANNA-WS taken on "));

    // Not elevated: a rescan needs Administrator rights, or restarts elevated.
    the_app->elevation = elevation_limited;
    the_app->is_admin = false;
    w->on_command(cmd_rescan);
    EXPECT_EQ(host.boxes.back(), "Hardware scan requires Administrator privileges.");
    EXPECT_FALSE(w->scanning());
    the_app->is_admin = true;
    w->on_command(cmd_rescan);
    EXPECT_EQ(restarts, 1);
    EXPECT_EQ(w->end_result(), 2);
}

TEST_F(main_window_test, a_snapshot_on_the_command_line_that_fails_ends_the_window) {
    test::write_file(dir / "bad.quarvelle", "nonsense");
    the_app->snapshot_path = from_utf8((dir / "bad.quarvelle").string());
    EXPECT_FALSE(open());
    // The window object outlives the failed start and holds the result: 2, not the 1 of an
    // ordinary exit.
    EXPECT_EQ(w->end_result(), 2);
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(host.boxes[0], "This doesn't look like a valid Quarvelle snapshot file.");
    EXPECT_FALSE(w->scanning());
}

// --- placement ----------------------------------------------------------------------------

TEST_F(main_window_test, a_saved_placement_on_a_screen_is_restored) {
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    app_config& c = the_app->config;
    // Within the screen, widened to the window's minimum size where the screen is small.
    const QRect inside(screen.left() + 10, screen.top() + 10, screen.width() - 20,
                       screen.height() - 20);
    // The left pane's least width is the template's 161 dialog units.
    const int least = dlu_to_pixels(dialog_units_of(message_font()), QRect(2, 2, 161, 219)).width();
    // The four numbers are x, y, width and height, not the right and bottom edges.
    c.window_where[0] = inside.x(), c.window_where[1] = inside.y();
    c.window_where[2] = inside.width(), c.window_where[3] = inside.height();
    // Seven above the least width, so a restored split can be told from one that was merely raised
    // to the minimum.
    c.lr_split = static_cast<std::uint32_t>(least + 7);
    ASSERT_TRUE(open());
    EXPECT_EQ(w->geometry(), QRect(inside.topLeft(), inside.size().expandedTo(w->minimumSize())));
    EXPECT_EQ(w->left()->width(), least + 7);
    EXPECT_EQ(c.lr_split, static_cast<std::uint32_t>(least + 7));
    finish_scan();
}

TEST_F(main_window_test, a_placement_off_every_screen_is_ignored) {
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    app_config& c = the_app->config;
    c.window_where[0] = screen.right() + 5000, c.window_where[1] = screen.bottom() + 5000;
    c.window_where[2] = 800, c.window_where[3] = 500;
    // Would be a split of its own, but it is dropped together with the placement: the checks below
    // find 300 in the pane and in the settings.
    c.lr_split = 200;
    ASSERT_TRUE(open());
    // One and a half times the template's size, as far as the screen holds it.
    const QSize min = w->minimumSize();
    // For a minimum width of 600 on a screen of 800, one and a half times is 900, cut to 800. On a
    // screen of 500 the cut gives 500 and the outer max brings it back to 600, as the window
    // cannot be smaller than its minimum.
    EXPECT_EQ(w->size(),
              QSize(std::max(min.width(), std::min(min.width() * 3 / 2, screen.width())),
                    std::max(min.height(), std::min(min.height() * 3 / 2, screen.height()))));
    // One pixel of tolerance, because QRect's centre is rounded to whole pixels.
    EXPECT_LE(std::abs(w->geometry().center().x() - screen.center().x()), 1);
    EXPECT_LE(std::abs(w->geometry().center().y() - screen.center().y()), 1);
    EXPECT_EQ(w->left()->width(), 300);
    EXPECT_EQ(c.lr_split, 300u);
    finish_scan();
}

TEST_F(main_window_test, out_of_range_placements_never_put_the_window_off_screen) {
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // Each row is bad in its own way. In the second, 2147483000 + 5000 goes past 2147483647, the
    // largest 32-bit value, so a right edge worked out in 32 bits would overflow.
    const std::int32_t bad[][4] = {
        {screen.left(), screen.top(), 2000000000, 2000000000}, // too large
        {2147483000, 2147483000, 5000, 5000},                  // past the end of the numbers
        {-100, -100, -5, 400},                                 // negative width
        {screen.left() + 10, screen.top() + 10, 10, 10},       // below the minimum size
    };
    for (const auto& where : bad) {
        SCOPED_TRACE(where[2]);
        std::copy(where, where + 4, the_app->config.window_where);
        ASSERT_TRUE(open());
        EXPECT_TRUE(screen.intersects(w->geometry()));
        // On a screen smaller than the minimum size the minimum wins, hence the max on the right.
        EXPECT_LE(w->width(), std::max(screen.width(), w->minimumWidth()));
        EXPECT_GE(w->width(), w->minimumWidth());
        finish_scan();
        w.reset();
    }
}

TEST_F(main_window_test, a_maximised_window_opens_maximised_and_keeps_its_normal_place) {
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    app_config& c = the_app->config;
    const QRect normal(screen.left() + 5, screen.top() + 5, screen.width() - 10,
                       screen.height() - 10);
    c.window_where[0] = normal.x(), c.window_where[1] = normal.y();
    c.window_where[2] = normal.width(), c.window_where[3] = normal.height();
    // 2 stands for maximised and 0 for normal, as the checks before and after showNormal() show.
    c.window_state = 2;
    ASSERT_TRUE(open());
    EXPECT_TRUE(w->windowState() & Qt::WindowMaximized);
    w->show();
    // Lets the state and size changes caused by show() reach the window before the settings are
    // looked at.
    QApplication::processEvents();
    EXPECT_EQ(c.window_state, 2u);
    // The normal rectangle is not overwritten by the maximised one.
    EXPECT_EQ(c.window_where[0], normal.x());
    EXPECT_EQ(c.window_where[2], normal.width());
    w->showNormal();
    QApplication::processEvents();
    EXPECT_EQ(c.window_state, 0u);
    finish_scan();
}

TEST_F(main_window_test, moves_and_resizes_are_tracked_into_the_settings) {
    ASSERT_TRUE(open());
    finish_scan();
    w->show();
    QApplication::processEvents();
    // Opening and showing the window may already have counted changes and written the file. Both
    // are cleared so that what follows is due to the move alone.
    the_app->config.changes = 0;
    std::filesystem::remove(dir / "settings.ini");
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    w->setGeometry(screen.left() + 40, screen.top() + 50, 1000, 700);
    // Points into the settings themselves, so it shows the values as they are after the move.
    const std::int32_t* where = the_app->config.window_where;
    EXPECT_EQ(QRect(where[0], where[1], where[2], where[3]), w->geometry());
    EXPECT_GT(the_app->config.changes, 0u);
    EXPECT_EQ(the_app->config.window_state, 0u);
    // Written by the periodic save, not on the move.
    EXPECT_FALSE(std::filesystem::exists(dir / "settings.ini"));
    // This timer writes the file and sets the change count back to zero.
    w->on_timer(timer_save_settings);
    EXPECT_THAT(test::read_file(dir / "settings.ini"), HasSubstr("1000"));
    EXPECT_EQ(the_app->config.changes, 0u);
}

// --- the right pane's notifications -------------------------------------------------------

TEST_F(main_window_test, toggling_a_section_keeps_it_in_the_exp_mask_and_saves_at_once) {
    // All sections open. Section n has bit n - 1, so closing section 3 clears 1 << 2 = 4 and
    // closing section 1 clears 1.
    the_app->config.details_exp_mask = ~std::uint64_t{0};
    ASSERT_TRUE(open());
    finish_scan();
    emit w->right()->section_toggled(3, false); // as the pane reports a click on its button
    EXPECT_EQ(the_app->config.details_exp_mask, ~std::uint64_t{0} & ~std::uint64_t{4});
    EXPECT_THAT(test::read_file(dir / "settings.ini"), HasSubstr("exp_mask"));
    // Removed so that a file found after the next call could only have been written by it.
    std::filesystem::remove(dir / "settings.ini");
    w->on_section_toggled(3, false); // no change: not saved
    EXPECT_FALSE(std::filesystem::exists(dir / "settings.ini"));
    w->on_section_toggled(64, true);
    // Section 0 has no bit, as the first one belongs to section 1, so the mask must come out
    // unchanged.
    w->on_section_toggled(0, false); // not remembered
    EXPECT_EQ(the_app->config.details_exp_mask, ~std::uint64_t{0} & ~std::uint64_t{4});
    w->on_section_toggled(1, false);
    EXPECT_EQ(the_app->config.details_exp_mask & 1, 0u);
}

TEST_F(main_window_test, clicking_the_temperature_cycles_its_unit) {
    ASSERT_TRUE(open());
    finish_scan();
    const left_row* drive = nullptr;
    int temperature_row = -1;
    for (const left_row& r : w->left()->model().rows) {
        // Only rows below the top levels that belong to a drive can lead to a page with a
        // temperature.
        if (r.level < 2 || !r.drive)
            continue;
        // Fills the right pane at once, so its page can be searched on the next line. The first
        // drive with a clickable temperature is kept selected.
        w->left()->select(&r);
        const auto& rows = w->right()->page().rows;
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (rows[i].cells.size() > 1 && rows[i].cells[0] == u"Temperature" && rows[i].clickable)
                temperature_row = static_cast<int>(i);
        if (temperature_row >= 0) {
            drive = &r;
            break;
        }
    }
    ASSERT_NE(drive, nullptr) << "no drive of the workstation shows a temperature";
    // Reads the page anew on each call, because a click replaces the text of the cell.
    auto value = [&] {
        return w->right()->page().rows[static_cast<std::size_t>(temperature_row)].cells[1];
    };
    EXPECT_NE(value().find(u"\u00B0C"), std::u16string::npos);

    emit w->right()->field_clicked(temperature_row, 1, Qt::NoModifier); // as the pane reports it
    EXPECT_EQ(the_app->config.temperature_unit, 2u);
    EXPECT_NE(value().find(u"\u00B0F"), std::u16string::npos);
    // The same row object is still selected, so the change of unit has not rebuilt the left pane.
    EXPECT_EQ(w->selected_item(), drive);
    EXPECT_FALSE(std::filesystem::exists(dir / "settings.ini")); // with the next periodic save
    w->on_field_clicked(temperature_row, 1, Qt::NoModifier);
    EXPECT_EQ(the_app->config.temperature_unit, 1u);
    EXPECT_TRUE(std::filesystem::exists(dir / "settings.ini")); // wrapped: saved at once

    // With Ctrl the cycle takes in a third unit: from 1 (Celsius) two clicks lead to 2
    // (Fahrenheit) and 3 (Kelvin). Without it the click on 2 above went back to 1.
    w->on_field_clicked(temperature_row, 1, Qt::ControlModifier);
    w->on_field_clicked(temperature_row, 1, Qt::ControlModifier);
    EXPECT_EQ(the_app->config.temperature_unit, 3u);
    EXPECT_NE(value().find(u"K"), std::u16string::npos);

    // Another row's click changes nothing.
    w->on_field_clicked(0, 0, Qt::NoModifier);
    EXPECT_EQ(the_app->config.temperature_unit, 3u);
}

// --- the welcome page ---------------------------------------------------------------------

TEST_F(main_window_test, the_first_launch_shows_the_welcome_page_for_thirty_seconds) {
    the_app->config.launches = 1;
    ASSERT_TRUE(open());
    // Needed for the checks below: a child widget does not count as visible while its window is
    // hidden.
    w->show();
    EXPECT_EQ(w->page(), 0);
    EXPECT_TRUE(w->welcome()->isVisible());
    EXPECT_FALSE(w->panes_area()->isVisible());
    EXPECT_EQ(w->timer_interval(timer_welcome), 30000);
    // Stands for the thirty seconds having passed.
    w->on_timer(timer_welcome);
    EXPECT_EQ(w->page(), 1);
    EXPECT_FALSE(w->welcome()->isVisible());
    EXPECT_TRUE(w->panes_area()->isVisible());
    EXPECT_FALSE(w->timer_active(timer_welcome));
    finish_scan();
}

TEST_F(main_window_test, next_on_the_welcome_page_slides_it_away) {
    the_app->config.launches = 1;
    services->animate = true; // the real slide, about a second
    ASSERT_TRUE(open());
    w->show();
    const QRect place = w->welcome()->geometry();
    // The slide runs to its end inside this call, so the page and the geometry can be checked
    // directly after it.
    emit w->welcome()->next_clicked();
    EXPECT_EQ(w->page(), 1);
    EXPECT_FALSE(w->welcome()->isVisible());
    EXPECT_EQ(w->welcome()->geometry(), place); // put back in its place
    EXPECT_FALSE(w->timer_active(timer_welcome));
    finish_scan();
}

// --- the information strip and the update check -------------------------------------------

TEST_F(main_window_test, the_strip_shows_its_message_and_acts_on_a_click) {
    ASSERT_TRUE(open());
    w->show();
    EXPECT_FALSE(w->info()->isVisible());
    EXPECT_FALSE(w->info_close_box()->isVisible());
    w->on_command(cmd_about);
    EXPECT_EQ(w->info()->message(), "Quarvelle 0.1  |  Visit the homepage");
    EXPECT_TRUE(w->info_close_box()->isVisible());
    QTest::mouseClick(w->info(), Qt::LeftButton);
    ASSERT_EQ(services->urls.size(), 1u);
    EXPECT_EQ(services->urls[0], quarvelle_homepage);
    // Following a link leaves the strip open. Only the hide action below, or the close box, takes
    // it away.
    EXPECT_TRUE(w->info()->isVisible());

    w->show_info("Snapshot saved", info_action_hide);
    QTest::mouseClick(w->info(), Qt::LeftButton);
    EXPECT_FALSE(w->info()->isVisible());

    // The strip has no action of its own here, so the close box is what removes it.
    w->show_info("Checking", info_action_none);
    QTest::mouseClick(w->info_close_box(), Qt::LeftButton);
    EXPECT_FALSE(w->info()->isVisible());
    EXPECT_FALSE(w->info_close_box()->isVisible());
    finish_scan();
}

TEST_F(main_window_test, the_strip_grows_from_a_line_and_fades_its_text_in) {
    services->animate = true;
    ASSERT_TRUE(open());
    w->show();
    const QRect full = w->info()->geometry();
    const auto t0 = std::chrono::steady_clock::now();
    w->show_info("Done, thank you!", info_action_hide);
    // show_info returns only when its animation is over, so the time around it is the length of
    // the animation. The frames add up to 950 ms and the check asks for 900, leaving 50 ms of
    // slack.
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(w->info()->geometry(), full);
    EXPECT_EQ(w->info()->fade(), 1.0);
    EXPECT_GE(took, std::chrono::milliseconds(900)); // 500 + 200 + 250 ms of frames
    finish_scan();
}

TEST_F(main_window_test, update_checks_report_their_outcome_in_the_strip) {
    ASSERT_TRUE(open());
    struct case_ {
        bool ok;
        const char* latest;
        const char* text;
        int action;
    } cases[] = {
        {true, "0.1.0.0", "You are at the latest release.", info_action_none},
        {true, "0.0.9.9", "You are at the latest release.", info_action_none},
        {true, "0.1.0.1", "Newer version is available  |  Visit the download page",
         info_action_download},
        {false, "", "Regrettably, an attempt to check for updates has failed.", info_action_none},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.latest);
        updates->next.ok = c.ok;
        updates->next.latest = c.latest;
        w->on_command(cmd_check_updates);
        EXPECT_EQ(w->info()->message(), "Checking for updates...");
        ASSERT_EQ(w->timer_interval(timer_update_poll), 50);
        // The scripted request is finished already, so this single poll brings the outcome and
        // ends the timer.
        w->on_timer(timer_update_poll);
        EXPECT_EQ(w->info()->message(), c.text);
        EXPECT_EQ(w->info_action(), c.action);
        EXPECT_FALSE(w->timer_active(timer_update_poll));
    }
    EXPECT_TRUE(log_has("Update check completed\n"));
    EXPECT_TRUE(log_has("  Latest version = [0.1.0.1]\n"));
    EXPECT_TRUE(log_has("Update check failed.\n"));
    EXPECT_TRUE(log_has("  HttpSendRequest() failed with 12029\n"));

    // The newer release's page opens on a click.
    updates->next.ok = true;
    updates->next.latest = "1.0.0.0";
    w->on_command(cmd_check_updates);
    w->on_timer(timer_update_poll);
    // The command has the same effect as a click on the strip: it carries out the strip's present
    // action, here opening the download page.
    w->on_command(cmd_info);
    ASSERT_FALSE(services->urls.empty());
    EXPECT_EQ(services->urls.back(), "https://example.org/download");
    finish_scan();
}

TEST_F(main_window_test, without_an_update_service_the_check_fails_at_once) {
    // Set up by hand because open() always passes an update service. The device source is a null
    // pointer as well, and the window has to start without it.
    main_window_setup s;
    s.system = machine("workstation.json");
    s.services = services;
    s.manual_timers = true;
    s.device_source = [] { return std::unique_ptr<device_event_source>(); };
    w = std::make_unique<main_window>(std::move(s));
    ASSERT_TRUE(w->initialise());
    w->on_command(cmd_check_updates);
    w->on_timer(timer_update_poll);
    EXPECT_EQ(w->info()->message(), "Regrettably, an attempt to check for updates has failed.");
    // The reason takes the place of a call's name in the usual line, which is why it is followed
    // by brackets and a code of 0.
    EXPECT_TRUE(log_has("  no service configured() failed with 0\n"));
    finish_scan();
}

TEST(update_versions, short_forms_drop_trailing_zero_parts) {
    EXPECT_EQ(main_window::short_version(2, 0, 0, 0), "2.0");
    EXPECT_EQ(main_window::short_version(2, 1, 3, 0), "2.1.3");
    EXPECT_EQ(main_window::short_version(2, 1, 0, 5), "2.1.0.5");
}

// --- leaving ------------------------------------------------------------------------------

TEST_F(main_window_test, leaving_asks_once_for_the_scan_log_in_a_beta) {
    ASSERT_TRUE(open());
    finish_scan();
    // Only the question gets this answer. The thank-you box that follows finds the queue empty and
    // gets the default, OK.
    host.answers = {6}; // Yes
    services->feedback_sent = true;
    w->on_command(cmd_exit);
    EXPECT_EQ(w->end_result(), 1);
    EXPECT_FALSE(w->placement_tracking());
    ASSERT_EQ(host.boxes.size(), 2u);
    EXPECT_EQ(host.flags[0], 0x23u);
    EXPECT_THAT(host.boxes[0],
                HasSubstr("Can we persuade you to submit your scan log for analysis?"));
    EXPECT_THAT(host.boxes[0], HasSubstr("             " + to_utf8(the_app->log_path) + "\n\n"));
    EXPECT_EQ(host.boxes[1], "Done, thank you!");
    EXPECT_EQ(host.flags[1], 0x11u);
    ASSERT_EQ(services->feedbacks.size(), 1u);
    // Kind 1 sends the scan log, where the bug report command sends kind 2.
    EXPECT_EQ(services->feedbacks[0].first, 1);
    EXPECT_EQ(the_app->config.messages_shown & 1, 1u);

    // Asked once only; the close box never asks.
    w.reset();
    host.boxes.clear();
    // The same application object, so messages_shown still has its bit set and the question is
    // left out. The first window was reset to keep the two apart.
    ASSERT_TRUE(open());
    w->on_command(cmd_exit);
    EXPECT_TRUE(host.boxes.empty());
    EXPECT_EQ(w->end_result(), 1);
    finish_scan();
}

TEST_F(main_window_test, the_close_box_leaves_without_asking) {
    ASSERT_TRUE(open());
    finish_scan();
    w->show();
    w->close();
    EXPECT_EQ(w->end_result(), 1);
    EXPECT_FALSE(w->placement_tracking());
    EXPECT_TRUE(host.boxes.empty());
    // The bit stays clear: as the question was not put, a later exit by the command may still ask
    // it.
    EXPECT_EQ(the_app->config.messages_shown & 1, 0u);
}

// --- pixels -------------------------------------------------------------------------------

QColor pixel(const QImage& img, int x, int y) {
    return QColor(img.pixel(x, y));
}

TEST_F(main_window_test, the_window_and_its_strip_draw_in_their_colours) {
    ASSERT_TRUE(open());
    finish_scan();
    w->show();
    // The part after the bar is drawn as a link, which gives the strip the two colours looked for
    // below.
    w->show_info("Newer version is available  |  Visit the download page", info_action_download);
    const QImage window = w->grab().toImage();
    // The grey top, the line above the bottom bar, the bar in the button face colour.
    EXPECT_EQ(pixel(window, 1, 1), QColor(225, 225, 225));
    const int line = w->bar_top();
    EXPECT_EQ(pixel(window, w->width() / 2, line), QColor(196, 196, 196));
    EXPECT_EQ(pixel(window, w->width() - 2, w->height() - 2), w->palette().color(QPalette::Button));

    const QImage strip = w->info()->grab().toImage();
    EXPECT_EQ(pixel(strip, 0, 0), QColor(188, 188, 188));
    EXPECT_EQ(pixel(strip, strip.width() - 1, strip.height() / 2), QColor(188, 188, 188));
    EXPECT_EQ(pixel(strip, 2, strip.height() / 2), QColor(255, 255, 255));
    // Dark text on the left half, the link's blue on the right.
    bool text_left = false, link_right = false;
    // The border is left out, as it has a colour of its own that was checked above.
    for (int y = 1; y < strip.height() - 1; ++y)
        for (int x = 1; x < strip.width() - 1; ++x) {
            const QColor c = pixel(strip, x, y);
            // Limits instead of exact colours, because smoothing blends the edges of the letters
            // with the background.
            if (x < strip.width() / 2 && c.red() < 120 && c.blue() < 120)
                text_left = true;
            // Grey has equal parts of red and blue, so plain text cannot pass for the link,
            // however dark it is.
            if (x > strip.width() / 2 && c.blue() > c.red() + 60)
                link_right = true;
        }
    EXPECT_TRUE(text_left);
    EXPECT_TRUE(link_right);

    // The left pane's first header in its colour.
    const QImage left = w->left()->grab().toImage();
    EXPECT_EQ(pixel(left, left.width() / 2, 12), QColor(54, 71, 90));

    // Nothing picked: the right pane's text in grey at its centre; a drive picked: its first
    // section's title bar at the top and the selected row's blue on the left.
    auto holds = [](const QImage& img, const QRect& area, const QColor& c) {
        // Looks for one pixel of exactly this colour anywhere in the area. Points outside the
        // image are skipped, so an area may be larger than the picture, as it can be for a narrow
        // pane.
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                if (img.rect().contains(x, y) && pixel(img, x, y) == c)
                    return true;
        return false;
    };
    QImage right = w->right()->grab().toImage();
    const QPoint centre = right.rect().center();
    EXPECT_TRUE(
        holds(right, QRect(centre - QPoint(80, 10), QSize(160, 20)), QColor(153, 153, 153)));
    const left_row* drive = row_with(uR"(\\.\PhysicalDrive0)");
    ASSERT_NE(drive, nullptr);
    w->left()->select(drive);
    // Grabbed again because the earlier picture still shows the pane with nothing selected.
    right = w->right()->grab().toImage();
    EXPECT_EQ(pixel(right, right.width() / 2, 10), QColor(54, 71, 90));
    EXPECT_TRUE(holds(w->left()->grab().toImage(), QRect(0, 0, w->left()->width(), 80),
                      QColor(210, 232, 252)));
}

TEST(info_colours, fading_blends_between_background_and_full_colour) {
    EXPECT_EQ(faded(info_background, info_text, 0.0), info_background);
    EXPECT_EQ(faded(info_background, info_text, 1.0), info_text);
    // Each channel moves half the way: 255 + (51 - 255) * 0.5 = 153.
    EXPECT_EQ(faded(QColor(255, 255, 255), QColor(51, 51, 51), 0.5), QColor(153, 153, 153));
}

} // namespace
