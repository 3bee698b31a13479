/*
 * Grows, fills and frees the storage of a byte_buffer through its byte_heap. set_length and append
 * both go through reserve, where storage is allocated and moved. A failed growth keeps the old
 * content but sets failed, which blocks further growth until release clears it.
 */
#include "online/byte_buffer.h"

#include <cstdlib>
#include <cstring>

namespace qv {

namespace {

class calloc_heap final : public byte_heap {
public:
    void* allocate(std::size_t size) override { return std::calloc(1, size); }
    void free(void* p, std::size_t) override { std::free(p); }
};

calloc_heap the_process_heap;

} // namespace

byte_heap* process_heap() { return &the_process_heap; }

bool byte_buffer::reserve(std::uint32_t new_capacity) {
    if (failed)
        return false;
    // A new buffer has capacity 0 but no storage, so the data test makes reserve(0) still allocate
    // the byte for the NUL.
    if (new_capacity <= capacity && data)
        return true;
    if (!heap)
        heap = process_heap();
    // capacity + 1 must fit the 32-bit field's range of sizes.
    if (new_capacity == UINT32_MAX) {
        failed = true;
        return false;
    }
    auto* fresh = static_cast<std::uint8_t*>(heap->allocate(std::size_t(new_capacity) + 1));
    if (!fresh) {
        failed = true;
        return false;
    }
    if (data) {
        std::memcpy(fresh, data, length);
        // The size has to equal the one allocated: crash_arena recognises its latest block by it.
        heap->free(data, std::size_t(capacity) + 1);
    }
    data = fresh;
    capacity = new_capacity;
    return true;
}

bool byte_buffer::set_length(std::uint32_t new_length) {
    if (!reserve(new_length))
        return false;
    length = new_length;
    data[length] = 0;
    return true;
}

bool byte_buffer::append(const void* bytes, std::size_t count) {
    if (failed)
        return false;
    // Subtracting avoids a sum that could wrap, and keeps room for the NUL.
    if (count > UINT32_MAX - 1 - length) {
        failed = true;
        return false;
    }
    const auto want = static_cast<std::uint32_t>(length + count);
    if (want > capacity) {
        // Doubling keeps a run of appends linear; the body builder reserves exactly first.
        std::uint64_t grown = std::uint64_t(capacity) * 2;
        // With capacity 100 and length 90, appending 200 bytes wants 290; doubling gives only 200,
        // so 290 is reserved.
        if (grown < want)
            grown = want;
        if (grown > UINT32_MAX - 1)
            grown = UINT32_MAX - 1;
        if (!reserve(static_cast<std::uint32_t>(grown)))
            return false;
    } else if (!data && !reserve(want)) {
        return false;
    }
    if (count)
        std::memcpy(data + length, bytes, count);
    length = want;
    data[length] = 0;
    return true;
}

void byte_buffer::release() {
    if (data)
        heap->free(data, std::size_t(capacity) + 1);
    data = nullptr;
    length = 0;
    capacity = 0;
    failed = false;
}

} // namespace qv
