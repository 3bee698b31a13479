// A GUID with its fields as numbers, as the system and the snapshot format hold it.
#pragma once

#include <cstdint>

namespace qv {

struct guid {
    std::uint32_t data1 = 0;
    std::uint16_t data2 = 0;
    std::uint16_t data3 = 0;
    std::uint8_t data4[8] = {};

    // The 16 bytes in storage order (the three numbers little-endian).
    void bytes(std::uint8_t (&out)[16]) const;
    bool is_zero() const;
    bool operator==(const guid&) const = default;
};

} // namespace qv
