// Reads arbitrary text as a system trace and scans the replay of whatever reads: every answer
// the replay takes from a line (numbers, texts, hex, the software-array tree, the machine
// facts) must be checked before use, so that a damaged trace gives misses, never a crash or
// an exception.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "logging/logger.h"
#include "platform/sim/sim_system.h"
#include "scan/storage_scan.h"
#include "storage/storage_stack.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::unique_ptr<qv::sim_system> replay;
    std::string error;
    if (!qv::parse_sim_trace(text, "fuzz.trace", replay, error)) {
        if (replay || error.rfind("fuzz.trace: ", 0) != 0)
            std::abort();
        return 0;
    }
    qv::storage_stack stack;
    qv::run_storage_scan(*replay, stack, 30, true, qv::null_logger(), nullptr);
    return 0;
}
