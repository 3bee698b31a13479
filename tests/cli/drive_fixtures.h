// Drive records made by hand for the command-line tests: IDENTIFY words, checksummed blocks
// and SMART attribute pages with their thresholds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "storage/storage_stack.h"

namespace qv::test {

inline void put_word(block512& b, std::size_t word, std::uint16_t value) {
    b[2 * word] = static_cast<std::uint8_t>(value);
    b[2 * word + 1] = static_cast<std::uint8_t>(value >> 8);
}

// Sets the last byte so that all 512 add up to zero (with the 0xA5 signature before it where
// the block is an IDENTIFY block).
inline void seal(block512& b, bool signature = false) {
    if (signature)
        b[510] = 0xA5;
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < 511; ++i)
        sum = static_cast<std::uint8_t>(sum + b[i]);
    b[511] = static_cast<std::uint8_t>(-sum);
}

struct attr {
    std::uint8_t id, current, worst, threshold;
    std::uint64_t raw;
    std::uint16_t flags; // bit 0: pre-failure
};

// A SMART page of revision 0x10 with `attrs` in order and their thresholds, both sealed.
inline smart_record smart_of(std::initializer_list<attr> attrs, std::uint32_t health = 0) {
    smart_record s;
    put_word(s.attributes, 0, 0x10);
    put_word(s.thresholds, 0, 0x10);
    std::size_t k = 0;
    for (const attr& a : attrs) {
        const std::size_t o = 2 + 12 * k++;
        s.attributes[o] = a.id;
        s.attributes[o + 1] = static_cast<std::uint8_t>(a.flags);
        s.attributes[o + 2] = static_cast<std::uint8_t>(a.flags >> 8);
        s.attributes[o + 3] = a.current;
        s.attributes[o + 4] = a.worst;
        for (int i = 0; i < 6; ++i)
            s.attributes[o + 5 + i] = static_cast<std::uint8_t>(a.raw >> (8 * i));
        s.thresholds[o] = a.id;
        s.thresholds[o + 1] = a.threshold;
    }
    seal(s.attributes);
    seal(s.thresholds);
    s.health = health;
    return s;
}

} // namespace qv::test
