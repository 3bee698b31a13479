// The scan passes and the scan job over the scripted system: the order of the log's sections,
// the drop rules of each pass, stopping between objects, and the job's ownership rules.
#include "scan/storage_scan.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "logging/logger.h"
#include "platform/async_call.h"
#include "tests/scan/scripted_system.h"
#include "tests/test_support.h"

namespace qv {
namespace {

using test::scripted_system;

constexpr std::uint32_t ioctl_storage_get_device_number = 0x002D1080;
constexpr std::uint32_t ioctl_disk_get_drive_geometry_ex = 0x000700A0;

// Keeps every line's text (indentation included, prefix dropped).
class capture_logger final : public logger {
public:
    void vlog(const char*, const char* format, va_list args) override {
        char buf[4096];
        std::vsnprintf(buf, sizeof buf, format, args);
        std::lock_guard lock(mutex);
        text += buf;
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        std::size_t start = 0;
        for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
            out.push_back(text.substr(start, nl - start));
        return out;
    }
    ~capture_logger() override = default;

private:
    mutable std::mutex mutex;
    std::string text;
};

std::vector<std::uint8_t> u32s(std::initializer_list<std::uint32_t> values) {
    std::vector<std::uint8_t> out;
    for (std::uint32_t v : values)
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return out;
}

// DISK_GEOMETRY_EX of a 1 GB disk: cylinders, media type, tracks, sectors, bytes, size.
std::vector<std::uint8_t> geometry_answer() {
    std::vector<std::uint8_t> g(40, 0);
    const std::uint64_t cylinders = 130, size = 130ull * 255 * 63 * 512;
    std::memcpy(&g[0], &cylinders, 8);
    const auto rest = u32s({12, 255, 63, 512});
    std::memcpy(&g[8], rest.data(), rest.size());
    std::memcpy(&g[24], &size, 8);
    return g;
}

// A disk interface that enumerates as \\.\PhysicalDrive<number>; with geometry or without.
void add_disk(scripted_system& sys, std::uint32_t number, bool geometry) {
    const devinst node = 100 + number;
    const std::u16string path = u"\\\\?\\scsi#disk&ven_test#" + u16(std::to_string(number));
    sys.interfaces[device_class::disk].push_back({path, node, 0});
    sys.device_ids[node] = u"SCSI\\DISK&VEN_TEST\\" + u16(std::to_string(number));
    sys.on_control(path, ioctl_storage_get_device_number,
                   scripted_system::answer(u32s({7, number, 0})));
    if (geometry)
        sys.on_control(u"\\\\.\\PhysicalDrive" + u16(std::to_string(number)),
                       ioctl_disk_get_drive_geometry_ex, scripted_system::answer(geometry_answer()));
}

// Answers "go on" `n` times, then "stop".
class stop_after final : public storage_scan_cb {
public:
    explicit stop_after(int n) : left(n) {}
    bool continue_scan() override { return left-- > 0; }
    void scanning(const char* pass, std::uint32_t number, std::u16string_view path) override {
        seen.push_back(std::string(pass) + " " + std::to_string(number) + " " + to_utf8(path));
    }
    int left;
    std::vector<std::string> seen;
};

// The index of the first line equal to `line` at or after `from`, or npos.
std::size_t find_line(const std::vector<std::string>& lines, const std::string& line,
                      std::size_t from = 0) {
    for (std::size_t i = from; i < lines.size(); ++i)
        if (lines[i] == line)
            return i;
    return std::string::npos;
}

// Whether `wanted` occur in `lines` in this order (not necessarily adjacent).
::testing::AssertionResult in_order(const std::vector<std::string>& lines,
                                    const std::vector<std::string>& wanted) {
    std::size_t at = 0;
    for (const auto& w : wanted) {
        const std::size_t i = find_line(lines, w, at);
        if (i == std::string::npos) {
            std::string all;
            for (const auto& l : lines)
                all += l + "\n";
            return ::testing::AssertionFailure() << "missing (in order): [" << w << "]\n" << all;
        }
        at = i + 1;
    }
    return ::testing::AssertionSuccess();
}

struct scan_run {
    storage_stack stack;
    std::vector<std::string> lines;
};

scan_run run(scripted_system& sys, storage_scan_cb* cb = nullptr) {
    scan_run r;
    auto* log = new capture_logger;
    run_storage_scan(sys, r.stack, 30, true, log, cb);
    r.lines = log->lines();
    log->decref();
    return r;
}

TEST(storage_scan, empty_machine_runs_every_section_in_order) {
    scripted_system sys;
    sys.facts.computer_name = u"EMPTY";
    const scan_run r = run(sys);
    ASSERT_FALSE(r.lines.empty());
    EXPECT_EQ(r.lines.front(), "---");
    EXPECT_TRUE(in_order(r.lines, {"---", "Enumerating storage devices...", "  None found", "---",
                                   "Enumerating SCSI adapters...", "  None found", "---",
                                   "Enumerating volume paths...", "Enumerating disk volumes...",
                                   "  None found", "---", "---", "Building the storage stack...",
                                   "---", "Storage stack:"}));
    // Neither "Querying ..." heading appears when nothing was found.
    EXPECT_EQ(find_line(r.lines, "Querying device details..."), std::string::npos);
    EXPECT_EQ(find_line(r.lines, "Querying controller details..."), std::string::npos);
    EXPECT_EQ(find_line(r.lines, "Querying volume details..."), std::string::npos);
    EXPECT_EQ(r.stack.computer_name, u"EMPTY"); // stamped from the machine
}

// "---" lines between the volume enumeration and the assembly: one before the VDS query, one
// more before the matching only when the query succeeded.
TEST(storage_scan, failed_vds_query_goes_straight_to_the_assembly) {
    struct row {
        std::uint32_t create_loader;
        int dashes;
    };
    for (const row& c : {row{0, 2}, row{0x80040154u, 1}}) {
        scripted_system sys;
        sys.vds.create_loader = c.create_loader;
        const scan_run r = run(sys);
        const std::size_t from = find_line(r.lines, "Enumerating disk volumes...");
        const std::size_t to = find_line(r.lines, "Building the storage stack...");
        ASSERT_NE(from, std::string::npos);
        ASSERT_NE(to, std::string::npos);
        int dashes = 0;
        for (std::size_t i = from; i < to; ++i)
            dashes += r.lines[i] == "---";
        EXPECT_EQ(dashes, c.dashes) << "create_loader " << c.create_loader;
        EXPECT_NE(find_line(r.lines, "Storage stack:", to), std::string::npos);
    }
}

TEST(storage_scan, drives_are_sorted_and_those_without_geometry_dropped) {
    scripted_system sys;
    add_disk(sys, 2, true);
    add_disk(sys, 0, true);
    add_disk(sys, 1, false);
    stop_after cb(1000);
    std::vector<drive_record> devs(1); // cleared by the pass
    auto* log = new_indenting_logger(new capture_logger);
    auto* sink = static_cast<capture_logger*>(log->next_logger());
    sink->decref(); // the indenting logger holds it
    EXPECT_TRUE(scan_storage_devices(sys, devs, 30, true, log, &cb));
    const auto lines = sink->lines();
    log->decref();

    EXPECT_TRUE(in_order(lines, {"Enumerating storage devices...", "---",
                                 "Querying device details...", " 1. \\\\.\\PhysicalDrive0",
                                 " 2. \\\\.\\PhysicalDrive1",
                                 "    ** No geometry information -- ignored",
                                 " 3. \\\\.\\PhysicalDrive2"}));
    ASSERT_EQ(devs.size(), 2u);
    EXPECT_EQ(devs[0].device_number, 0);
    EXPECT_EQ(devs[1].device_number, 2);
    EXPECT_TRUE(devs[0].has_geometry && devs[1].has_geometry);
    EXPECT_EQ(cb.seen, (std::vector<std::string>{"device 1 \\\\.\\PhysicalDrive0",
                                                  "device 2 \\\\.\\PhysicalDrive1",
                                                  "device 3 \\\\.\\PhysicalDrive2"}));
    EXPECT_EQ(sys.unused(), std::vector<std::string>{});
}

// Drives are dropped in one pass at any position, runs of them included, and the survivors keep
// their order, also when a stop request ends the pass: the drives not yet queried stay behind
// the survivors. Numbers are enumerated in reverse so the pass sorts them first.
TEST(storage_scan, dropped_drives_leave_the_survivors_in_order) {
    struct row {
        const char* geometry; // per drive number: '+' with geometry, '-' without
        int yes;              // answers before "stop" (the enumeration takes one)
        std::vector<int> kept;
    };
    const row rows[] = {
        {"-+--+++--+", 1000, {1, 4, 5, 6, 9}},
        {"----------", 1000, {}},
        {"++++", 1000, {0, 1, 2, 3}},
        {"-+--+++--+", 4, {1, 4, 5, 6, 7, 8, 9}}, // stops after drive 3: 4 to 9 untouched
        {"+-", 2, {0}},                           // stops after the last, a dropped one
    };
    for (const row& c : rows) {
        SCOPED_TRACE(std::string(c.geometry) + " yes " + std::to_string(c.yes));
        scripted_system sys;
        const std::string g = c.geometry;
        for (std::size_t i = g.size(); i-- > 0;)
            add_disk(sys, static_cast<std::uint32_t>(i), g[i] == '+');
        stop_after cb(c.yes);
        std::vector<drive_record> devs;
        auto* log = new_indenting_logger(new capture_logger);
        log->next_logger()->decref();
        EXPECT_EQ(scan_storage_devices(sys, devs, 30, true, log, &cb), c.yes == 1000);
        log->decref();
        std::vector<int> numbers;
        for (const drive_record& d : devs)
            numbers.push_back(d.device_number);
        EXPECT_EQ(numbers, c.kept);
        for (const drive_record& d : devs)
            EXPECT_EQ(d.interface_path, u"\\\\?\\scsi#disk&ven_test#" +
                                            u16(std::to_string(d.device_number)))
                << "a record moved whole";
    }
}

// Stopping after the first drive: "Cancelled" one step in is the last line, nothing of the
// later passes runs, and the stack keeps the list as far as it got.
TEST(storage_scan, stop_during_device_details_ends_the_scan) {
    scripted_system sys;
    add_disk(sys, 0, true);
    add_disk(sys, 1, true);
    sys.interfaces[device_class::storage_port].push_back({u"\\\\?\\port#0", 7, 0});
    sys.volumes = {u"\\\\?\\Volume{00000000-0000-0000-0000-000000000001}\\"};
    stop_after cb(1); // the enumeration's question answers yes, the first drive's no
    const scan_run r = run(sys, &cb);
    ASSERT_FALSE(r.lines.empty());
    EXPECT_EQ(r.lines.back(), "  Cancelled");
    EXPECT_TRUE(in_order(r.lines, {" 1. \\\\.\\PhysicalDrive0", "  Cancelled"}));
    EXPECT_EQ(find_line(r.lines, " 2. \\\\.\\PhysicalDrive1"), std::string::npos);
    EXPECT_EQ(find_line(r.lines, "Enumerating SCSI adapters..."), std::string::npos);
    EXPECT_EQ(find_line(r.lines, "Storage stack:"), std::string::npos);
    EXPECT_EQ(r.stack.devs.size(), 2u);
    EXPECT_TRUE(r.stack.items.empty()); // never assembled
}

// Where a stop request lands decides what the stack keeps: lists of later passes stay as they
// were handed in (here: one stale volume record), the pass that stopped keeps what it had.
TEST(storage_scan, stop_between_objects_of_each_pass) {
    struct row {
        int yes;      // answers before the first "stop"
        bool adapter; // one storage port adapter (answering no RAID interface)
        std::string last_item; // a line logged before "Cancelled"
        bool vols_untouched;
    };
    // Without drives the device pass asks once; the controller pass asks once per adapter and
    // never after its enumeration.
    const row rows[] = {
        {0, false, "Enumerating storage devices...", true},
        {1, true, "Querying controller details...", true},
        {1, false, "Enumerating disk volumes...", false},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.last_item);
        scripted_system sys;
        if (c.adapter) {
            sys.interfaces[device_class::storage_port].push_back({u"\\\\?\\port#0", 7, 0});
            sys.device_ids[7] = u"PCI\\VEN_1000&DEV_0001\\0";
        }
        stop_after cb(c.yes);
        scan_run r;
        r.stack.vols.resize(1);
        r.stack.vols[0].name = u"stale";
        auto* log = new capture_logger;
        run_storage_scan(sys, r.stack, 30, true, log, &cb);
        r.lines = log->lines();
        log->decref();
        ASSERT_GE(r.lines.size(), 2u);
        EXPECT_EQ(r.lines.back(), "  Cancelled") << c.last_item;
        const std::size_t at = find_line(r.lines, c.last_item);
        ASSERT_NE(at, std::string::npos) << c.last_item;
        EXPECT_EQ(find_line(r.lines, "  None found", at), std::string::npos)
            << "a stopped pass does not report an empty list";
        EXPECT_EQ(!r.stack.vols.empty() && r.stack.vols[0].name == u"stale", c.vols_untouched)
            << c.last_item;
        EXPECT_TRUE(r.stack.ctrls.empty());
    }
}

TEST(storage_scan, adapter_without_raid_interface_is_queried_but_not_kept) {
    scripted_system sys;
    sys.interfaces[device_class::storage_port].push_back({u"\\\\?\\pci#ven_1000#port", 7, 0});
    sys.device_ids[7] = u"PCI\\VEN_1000&DEV_0001\\0";
    std::vector<controller_record> ctrls(1);
    auto* log = new_indenting_logger(new capture_logger);
    auto* sink = static_cast<capture_logger*>(log->next_logger());
    sink->decref();
    EXPECT_TRUE(scan_controllers(sys, ctrls, 30, log, nullptr));
    const auto lines = sink->lines();
    log->decref();
    EXPECT_TRUE(in_order(lines, {"Enumerating SCSI adapters...", "---",
                                 "Querying controller details...",
                                 " 1. \\\\?\\pci#ven_1000#port"}));
    EXPECT_TRUE(ctrls.empty());
}

// GetVolumeInformation answers the enumeration and then fails for the volumes listed in
// `fail_details`, so the details query discards them.
class volume_system final : public scripted_system {
public:
    std::vector<std::u16string> fail_details;
    std::uint32_t get_volume_information(std::u16string_view root,
                                         volume_information& out) override {
        const std::u16string r(root);
        if (++asked[r] > 1 && std::find(fail_details.begin(), fail_details.end(), r) !=
                                  fail_details.end())
            return win_error::access_denied;
        return scripted_system::get_volume_information(root, out);
    }

private:
    std::map<std::u16string, int> asked;
};

TEST(storage_scan, discarded_volumes_leave_the_list_but_keep_their_number) {
    volume_system sys;
    const std::u16string a = u"\\\\?\\Volume{00000000-0000-0000-0000-00000000000a}\\";
    const std::u16string b = u"\\\\?\\Volume{00000000-0000-0000-0000-00000000000b}\\";
    const std::u16string c = u"\\\\?\\Volume{00000000-0000-0000-0000-00000000000c}\\";
    sys.volumes = {a, b, c};
    for (const auto& v : sys.volumes)
        sys.volume_infos[v] = volume_information{u"DATA", 0x12345678, 255, 0x3, u"NTFS"};
    sys.fail_details = {a};
    std::vector<volume_record> vols(1);
    auto* log = new_indenting_logger(new capture_logger);
    auto* sink = static_cast<capture_logger*>(log->next_logger());
    sink->decref();
    EXPECT_TRUE(scan_volumes(sys, vols, log, nullptr));
    const auto lines = sink->lines();
    log->decref();
    EXPECT_TRUE(in_order(lines, {"Querying volume details...", " 1. " + to_utf8(a),
                                 "    Discarded", " 2. " + to_utf8(b), " 3. " + to_utf8(c)}));
    ASSERT_EQ(vols.size(), 2u);
    EXPECT_EQ(vols[0].name, b);
    EXPECT_EQ(vols[1].name, c);
}

TEST(storage_scan, volumes_are_discarded_in_one_pass_in_order) {
    volume_system sys;
    std::vector<std::u16string> names;
    for (char c : std::string("abcdefgh"))
        names.push_back(u"\\\\?\\Volume{00000000-0000-0000-0000-00000000000" +
                        std::u16string(1, static_cast<char16_t>(c)) + u"}\\");
    sys.volumes = names;
    for (const auto& v : sys.volumes)
        sys.volume_infos[v] = volume_information{u"DATA", 0x12345678, 255, 0x3, u"NTFS"};
    sys.fail_details = {names[0], names[2], names[3], names[7]};
    std::vector<volume_record> vols;
    auto* log = new_indenting_logger(new capture_logger);
    log->next_logger()->decref();
    EXPECT_TRUE(scan_volumes(sys, vols, log, nullptr));
    log->decref();
    std::vector<std::u16string> kept;
    for (const volume_record& v : vols)
        kept.push_back(v.name);
    EXPECT_EQ(kept, (std::vector<std::u16string>{names[1], names[4], names[5], names[6]}));
}

// --- the job ----------------------------------------------------------------------------------

// A machine whose facts are answered only once the test opens the gate: the job's worker
// waits in its first call.
class gated_system final : public scripted_system {
public:
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    std::atomic<bool> waiting{false}; // the worker has reached the gate
    machine_facts machine() override {
        waiting = true;
        opened.wait();
        return scripted_system::machine();
    }
};

// Waits (boundedly) until `done` holds; the bound only keeps a broken build from hanging.
template <class Fn> bool eventually(Fn done) {
    for (int i = 0; i < 2000 && !done(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return done();
}

TEST(storage_scan_job, creation_defaults_and_hand_over) {
    scripted_system sys;
    storage_scan* job = storage_scan::create(sys);
    EXPECT_EQ(job->hardware_timeout, 30u);
    EXPECT_TRUE(job->enforce_smart_crc);
    EXPECT_EQ(job->get_log(), null_logger());
    EXPECT_EQ(job->ref_count(), 1);
    ASSERT_NE(job->result(), nullptr);
    EXPECT_TRUE(job->result()->devs.empty());

    auto* log = new capture_logger;
    job->set_log(log);
    execute(job);
    ASSERT_TRUE(eventually([&] { return is_done(job); }));
    std::unique_ptr<storage_stack> stack = job->take_stack();
    ASSERT_NE(stack, nullptr);
    EXPECT_EQ(job->result(), nullptr);
    EXPECT_TRUE(job->continue_scan());
    EXPECT_TRUE(eventually([&] { return job->ref_count() == 1; })); // the worker let go
    job->release();
    EXPECT_EQ(log->ref_count(), 1); // the job gave its reference back
    EXPECT_NE(find_line(log->lines(), "Storage stack:"), std::string::npos);
    log->decref();
}

TEST(storage_scan_job, released_before_its_thread_ends_is_destroyed_by_the_worker) {
    gated_system sys;
    storage_scan* job = storage_scan::create(sys);
    auto* log = new capture_logger;
    job->set_log(log);
    execute(job);
    EXPECT_FALSE(is_done(job)); // waiting in the gate, answered without blocking
    EXPECT_EQ(job->ref_count(), 2);
    job->release(); // the creator goes away first
    // The running job still holds the log (its worker also wraps it once it is under way).
    ASSERT_TRUE(eventually([&] { return sys.waiting.load(); }));
    EXPECT_GE(log->ref_count(), 2);
    sys.gate.set_value();
    // The worker finishes the scan; its release destroys the job, which lets go of the log.
    EXPECT_TRUE(eventually([&] { return log->ref_count() == 1; }));
    EXPECT_NE(find_line(log->lines(), "Storage stack:"), std::string::npos);
    log->decref();
}

TEST(storage_scan_job, starting_twice_fails_the_start_assertion) {
    gated_system sys;
    storage_scan* job = storage_scan::create(sys);
    execute(job);
    EXPECT_EQ(test::failed_assertion([&] { execute(job); }), "f && ! f->thread && f->refs == 1");
    sys.gate.set_value();
    ASSERT_TRUE(eventually([&] { return is_done(job); }));
    job->release();
}

TEST(storage_scan_job, unstarted_job_releases_its_log_and_stack) {
    scripted_system sys;
    storage_scan* job = storage_scan::create(sys);
    auto* log = new capture_logger;
    job->set_log(log);
    EXPECT_EQ(log->ref_count(), 2);
    job->set_log(nullptr); // back to the null logger, giving the reference back
    EXPECT_EQ(log->ref_count(), 1);
    job->set_log(log);
    job->release();
    EXPECT_EQ(log->ref_count(), 1);
    EXPECT_TRUE(log->lines().empty());
    log->decref();
}

} // namespace
} // namespace qv
