// Parses arbitrary bytes as a snapshot. Whatever parses is written out, parsed again and
// written again: the two writings must be identical (the writer's output is a fixed point of
// parsing and writing), and the second parse must succeed.
//
// A drive record of the current version needs more than 6.7 KB: scripts/fuzz gives this target
// the seeds of fuzz/seeds/ and, from snapshot_parse_fuzz.options, -max_len=16384 with
// -len_control=0, so that inputs grow past a first drive into a second from the first run on;
// libFuzzer's own default, taken from the largest seed, stops at one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "storage/storage_stack.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);

    qv::storage_stack first;
    if (!first.parse(input))
        return 0;
    std::string first_bytes;
    first.serialize(first_bytes);

    qv::storage_stack second;
    if (!second.parse(first_bytes))
        std::abort();
    std::string second_bytes;
    second.serialize(second_bytes);
    if (first_bytes != second_bytes)
        std::abort();
    return 0;
}
