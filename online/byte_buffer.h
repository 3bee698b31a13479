// The byte buffer of the online services: request bodies, replies and the crash report's
// address. Its storage comes from a byte_heap: the process heap by default, the crash
// reporter's private arena on the crash path. The data is always followed by a NUL byte, and a
// failed allocation is sticky: every later operation on the buffer fails too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qv {

// Where a buffer's storage comes from. Both operations must be callable from any thread;
// the crash reporter's arena also from a signal handler.
class byte_heap {
public:
    // Zeroed storage of `size` bytes, or null.
    virtual void* allocate(std::size_t size) = 0;
    virtual void free(void* p, std::size_t size) = 0;

protected:
    ~byte_heap() = default;
};

// The process heap (calloc and free).
byte_heap* process_heap();

struct byte_buffer {
    byte_heap* heap = nullptr; // null: the process heap, chosen at the first growth
    std::uint32_t length = 0;
    std::uint32_t capacity = 0; // the storage holds capacity + 1 bytes
    bool failed = false;
    std::uint8_t* data = nullptr;

    byte_buffer() = default;
    explicit byte_buffer(byte_heap* h) : heap(h) {}
    byte_buffer(const byte_buffer&) = delete;
    byte_buffer& operator=(const byte_buffer&) = delete;
    ~byte_buffer() { release(); }

    // Grows the storage to `new_capacity` (+1, zeroed), keeping the content; a capacity not
    // above the current one does nothing. False on a failed allocation (then sticky).
    bool reserve(std::uint32_t new_capacity);
    // Grows as needed and writes a NUL after the new end.
    bool set_length(std::uint32_t new_length);
    // Grows as needed, copies and NUL-terminates.
    bool append(const void* bytes, std::size_t count);
    bool append(std::string_view text) { return append(text.data(), text.size()); }
    // Frees the storage to its heap and clears every field (the heap stays chosen).
    void release();

    std::string_view view() const {
        return {reinterpret_cast<const char*>(data), length};
    }
};

} // namespace qv
