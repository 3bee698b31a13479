// Reads arbitrary text as a machine file. Whatever it is, the reader answers true or false
// with a message, never an exception (numbers no double holds, wrong types, deep nesting); a
// machine that reads is then scanned, so that the drives and controllers built from the file
// answer the scan's commands without fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "logging/logger.h"
#include "platform/sim/sim_machine.h"
#include "platform/sim/sim_system.h"
#include "scan/storage_scan.h"
#include "storage/storage_stack.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    qv::sim_machine machine;
    std::string error;
    if (!qv::parse_sim_machine(text, "fuzz.json", machine, error)) {
        if (error.rfind("fuzz.json: ", 0) != 0)
            std::abort(); // every refusal names the file
        return 0;
    }
    qv::sim_system sys(std::move(machine));
    qv::storage_stack stack;
    qv::run_storage_scan(sys, stack, 30, true, qv::null_logger(), nullptr);
    return 0;
}
