// The hardware scan: three passes (storage devices, controllers, volumes) that each enumerate
// their kind of object, query every object in turn, keep or drop it and ask between objects
// whether to go on; and the scan job that runs them, with the software-array query, the
// assembly of the stack and its dump, on a worker thread of its own.
//
// Everything goes to the scan log through one indenting_logger; every system call goes through
// the system_interface the job was given.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/async_call.h"
#include "storage/storage_stack.h"

namespace qv {

class indenting_logger;
class logger;
class system_interface;

// The question the passes ask between objects, and where they announce each object.
class storage_scan_cb {
public:
    virtual ~storage_scan_cb() = default;
    // True: go on. Asked once after each enumeration but the adapters' and once per object.
    virtual bool continue_scan() = 0;
    // Called before an object is queried: the pass ("device", "controller" or "volume"), the
    // item counter (from 1) and the object's path. For progress displays; does nothing unless
    // overridden. Runs on the scanning thread.
    virtual void scanning(const char* pass, std::uint32_t number, std::u16string_view path) {
        (void)pass, (void)number, (void)path;
    }
};

// The device pass: enumerates the disk interfaces into `devs` (cleared first), sorts them by
// device number and queries each; drives without geometry are dropped with
// "** No geometry information -- ignored". False when `cb` said stop ("Cancelled" logged).
// `cb` may be null (never stops).
bool scan_storage_devices(system_interface& sys, std::vector<drive_record>& devs,
                          std::uint32_t hardware_timeout, bool enforce_smart_crc,
                          indenting_logger* log, storage_scan_cb* cb);

// The controller pass: keeps the storage port adapters that answer a RAID interface.
bool scan_controllers(system_interface& sys, std::vector<controller_record>& ctrls,
                      std::uint32_t hardware_timeout, indenting_logger* log,
                      storage_scan_cb* cb);

// The volume pass: volumes whose details query fails are dropped with "Discarded".
bool scan_volumes(system_interface& sys, std::vector<volume_record>& vols, indenting_logger* log,
                  storage_scan_cb* cb);

// The whole scan into `stack`: stamp, the three passes, the software-array query and matching,
// the assembly and the dump, with "---" between the sections, all logged into `log` (not
// null). Stops after the pass that `cb` told to stop: "Cancelled" is then the last line and
// the stack keeps whatever was filled. The body of storage_scan::execute.
void run_storage_scan(system_interface& sys, storage_stack& stack, std::uint32_t hardware_timeout,
                      bool enforce_smart_crc, logger* log, storage_scan_cb* cb);

// The scan job. Made with count 1 (the creator's reference), an empty stack, the null logger,
// a hardware time-out of 30 seconds and SMART checksums enforced. The creator sets the log and
// the settings, starts it with execute(f), polls is_done(f), takes the stack and releases it;
// whichever of creator and worker lets go last destroys it, with any stack nobody took.
class storage_scan final : public async_call, public storage_scan_cb {
public:
    // `sys` must outlive the job (the worker may outlive the creator's reference).
    static storage_scan* create(system_interface& sys);

    // Replaces the log, taking a reference to `l` (the null logger when null).
    void set_log(logger* l);
    logger* get_log() const { return log; }

    std::uint32_t hardware_timeout = 30; // seconds, "conf.hardware_timeout"
    bool enforce_smart_crc = true;       // "conf.enforce_smart_crc"

    // Called from the worker thread for every object the passes examine (see
    // storage_scan_cb::scanning). Set before the job is started.
    std::function<void(const char* pass, std::uint32_t number, std::u16string_view path)>
        progress;

    // run_storage_scan on the job's stack and log, with the job as the continue query.
    // Asserts "stack && log".
    void execute() override;

    // True while anyone holds a reference to the job.
    bool continue_scan() override;
    void scanning(const char* pass, std::uint32_t number, std::u16string_view path) override;

    // The stack, for reading after is_done.
    const storage_stack* result() const { return stack.get(); }
    // Hands the stack over; the job holds none afterwards.
    std::unique_ptr<storage_stack> take_stack() { return std::move(stack); }

private:
    explicit storage_scan(system_interface& sys);
    ~storage_scan() override;

    system_interface& sys;
    std::unique_ptr<storage_stack> stack;
    logger* log;
};

} // namespace qv
