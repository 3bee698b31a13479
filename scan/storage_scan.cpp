/*
 * Runs a hardware scan from enumeration to finished stack. Each pass lists its objects, then
 * queries them one at a time, dropping those that fail its test, and asks the callback between
 * objects whether to go on; false from a pass means cancelled, not failed. run_storage_scan chains
 * the passes and assembles and dumps the stack only when none was cancelled. storage_scan wraps
 * that as a reference-counted job that passes itself as the callback, so the questions and
 * progress calls come back to its own methods.
 */
#include "scan/storage_scan.h"

#include <algorithm>
#include <string>

#include "logging/logger.h"
#include "platform/assert.h"
#include "platform/system_interface.h"
#include "platform/wstring_wtf.h"
#include "scan/controllers.h"
#include "scan/device_details.h"
#include "scan/device_enum.h"
#include "scan/storage_stack_assemble.h"
#include "scan/vds_query.h"
#include "scan/volumes.h"

namespace qv {

namespace {

bool go_on(storage_scan_cb* cb) { return !cb || cb->continue_scan(); }

void cancelled(indenting_logger* log) { log_indented(log, 2, 2, "Cancelled\n"); }

void item_header(indenting_logger* log, std::uint32_t number, std::u16string_view path) {
    log->log(2, "%2u. %s\n", number, to_utf8(path).c_str());
}

void announce(storage_scan_cb* cb, const char* pass, std::uint32_t number,
              std::u16string_view path) {
    if (cb)
        cb->scanning(pass, number, path);
}

// The passes drop records as they go without erasing each from the middle of the list, which
// shifts everything after it and costs the square of the list's length (a drive record holds
// some 7 KB of data blocks). The first `kept` records are the survivors so far; this moves the
// records from `next` on down behind them and ends the list there. Every survivor moves at
// most once and keeps its order.
template <class T> void close_gap(std::vector<T>& list, std::size_t kept, std::size_t next) {
    const auto end = std::move(list.begin() + static_cast<std::ptrdiff_t>(next), list.end(),
                               list.begin() + static_cast<std::ptrdiff_t>(kept));
    list.erase(end, list.end());
}

// Keeps list[i] as the next survivor.
template <class T> void keep(std::vector<T>& list, std::size_t& kept, std::size_t i) {
    // A record already in place must not be moved onto itself. Counting from 0, if record 1 of
    // three was dropped, record 2 arrives with `kept` at 1 and moves into slot 1.
    if (kept != i)
        list[kept] = std::move(list[i]);
    ++kept;
}

} // namespace

bool scan_storage_devices(system_interface& sys, std::vector<drive_record>& devs,
                          std::uint32_t hardware_timeout, bool enforce_smart_crc,
                          indenting_logger* log, storage_scan_cb* cb) {
    log->log(2, "Enumerating storage devices...\n");
    devs.clear();
    // The result is not used: a failed enumeration that adds no records ends like an empty one,
    // with "None found" and true.
    enum_storage_devices(sys, devs, log);
    if (!go_on(cb)) {
        cancelled(log);
        return false;
    }
    if (devs.empty()) {
        log_indented(log, 2, 2, "None found\n");
        return true;
    }
    log->log(2, "---\n");
    log->log(2, "Querying device details...\n");
    // Sorted before the loop, so the item numbers in the log and the progress calls follow the
    // order of the device numbers.
    sort_drives_by_number(devs);
    // Records before `kept` have been queried and accepted; `kept` never passes `i`, so storing a
    // survivor cannot overwrite a drive still to be queried.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < devs.size(); ++i) {
        const auto counter = static_cast<std::uint32_t>(i + 1);
        announce(cb, "device", counter, devs[i].device_path);
        item_header(log, counter, devs[i].device_path);
        log->inc_indent(4);
        query_device_details(sys, devs[i], hardware_timeout, enforce_smart_crc, log);
        if (!devs[i].has_geometry)
            log->log(2, "** No geometry information -- ignored\n");
        else
            keep(devs, kept, i);
        // Restored before the question, so that neither "Cancelled" nor the next item's header is
        // logged at this item's indent.
        log->dec_indent(4);
        if (!go_on(cb)) {
            cancelled(log);
            close_gap(devs, kept, i + 1); // the drives not yet queried stay
            return false;
        }
    }
    // No records are left to move down, so this only cuts the tail: five drives with two dropped
    // leave `kept` at 3 and the list at three.
    close_gap(devs, kept, devs.size());
    return true;
}

bool scan_controllers(system_interface& sys, std::vector<controller_record>& ctrls,
                      std::uint32_t hardware_timeout, indenting_logger* log,
                      storage_scan_cb* cb) {
    ctrls.clear();
    std::vector<controller_record> adapters;
    enum_scsi_adapters(sys, adapters, log);
    if (adapters.empty())
        return true;
    log->log(2, "---\n");
    log->log(2, "Querying controller details...\n");
    std::uint32_t counter = 0;
    for (const controller_record& adapter : adapters) {
        ++counter;
        // The query works on a copy, which enters the result list only when accepted, so after a
        // cancel `ctrls` holds just the controllers accepted so far.
        controller_record copy = adapter;
        announce(cb, "controller", counter, copy.path);
        item_header(log, counter, copy.path);
        log->inc_indent(4);
        if (query_controller_details(sys, copy, hardware_timeout, log))
            ctrls.push_back(std::move(copy));
        log->dec_indent(4);
        if (!go_on(cb)) {
            cancelled(log);
            return false;
        }
    }
    return true;
}

bool scan_volumes(system_interface& sys, std::vector<volume_record>& vols, indenting_logger* log,
                  storage_scan_cb* cb) {
    vols.clear();
    enum_volumes(sys, vols, log);
    if (!go_on(cb)) {
        cancelled(log);
        return false;
    }
    if (vols.empty()) {
        log_indented(log, 2, 2, "None found\n");
        return true;
    }
    log->log(2, "---\n");
    log->log(2, "Querying volume details...\n");
    std::size_t kept = 0;
    for (std::size_t i = 0; i < vols.size(); ++i) {
        const auto counter = static_cast<std::uint32_t>(i + 1);
        announce(cb, "volume", counter, vols[i].name);
        item_header(log, counter, vols[i].name);
        log->inc_indent(4);
        // A volume that fails is left in its slot, where a later survivor overwrites it or the
        // final trim removes it.
        if (!query_volume_details(sys, vols[i], log))
            log->log(2, "Discarded\n");
        else
            keep(vols, kept, i);
        log->dec_indent(4);
        if (!go_on(cb)) {
            cancelled(log);
            close_gap(vols, kept, i + 1);
            return false;
        }
    }
    close_gap(vols, kept, vols.size());
    return true;
}

void run_storage_scan(system_interface& sys, storage_stack& stack, std::uint32_t hardware_timeout,
                      bool enforce_smart_crc, logger* log, storage_scan_cb* cb) {
    indenting_logger* ilog = new_indenting_logger(log);
    // The back ends need no per-thread set-up (there is no component system to initialise).
    stamp(stack, sys.machine());
    std::vector<vds_item> vds_info;
    ilog->log(2, "---\n");
    bool complete =
        scan_storage_devices(sys, stack.devs, hardware_timeout, enforce_smart_crc, ilog, cb);
    if (complete) {
        ilog->log(2, "---\n");
        complete = scan_controllers(sys, stack.ctrls, hardware_timeout, ilog, cb);
    }
    if (complete) {
        ilog->log(2, "---\n");
        complete = scan_volumes(sys, stack.vols, ilog, cb);
    }
    if (complete) {
        ilog->log(2, "---\n");
        // A failed software-array query does not cancel anything: matching is skipped and the
        // stack is still assembled and dumped.
        if (query_vds(sys, vds_info, ilog)) {
            ilog->log(2, "---\n");
            match_vds(stack.vols, vds_info, ilog);
        } else {
            QV_ASSERT_AT(vds_info.empty(), "vds_info.empty()", "storage_scan::execute");
        }
        stack.assemble(ilog);
        ilog->log(2, "---\n");
        stack.dump(ilog);
    }
    // Outside the `complete` tests, so a cancelled scan gives its logger back too.
    ilog->decref();
}

// --- the job ----------------------------------------------------------------------------------

storage_scan::storage_scan(system_interface& sys)
    : sys(sys), stack(std::make_unique<storage_stack>()), log(null_logger()) {}

storage_scan::~storage_scan() {
    stack.reset();
    if (log)
        log->decref();
}

storage_scan* storage_scan::create(system_interface& sys) { return new storage_scan(sys); }

void storage_scan::set_log(logger* l) {
    if (!l)
        l = null_logger();
    // Taken before the old reference is dropped: if `l` is the current log, releasing first could
    // destroy it.
    l->incref();
    if (log)
        log->decref();
    log = l;
}

bool storage_scan::continue_scan() { return ref_count() > 0; }

void storage_scan::scanning(const char* pass, std::uint32_t number, std::u16string_view path) {
    // Calling an empty std::function throws, so the test is needed when no progress display is
    // set.
    if (progress)
        progress(pass, number, path);
}

void storage_scan::execute() {
    // take_stack leaves the job without a stack, so it may be called only after the run.
    QV_ASSERT_AT(stack && log, "stack && log", "storage_scan::execute");
    run_storage_scan(sys, *stack, hardware_timeout, enforce_smart_crc, log, this);
}

} // namespace qv
