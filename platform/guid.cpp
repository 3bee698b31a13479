/*
 * Serializes a GUID by shifting its numbers out low byte first, independent of the host's byte
 * order, and tests it for zero.
 */
#include "platform/guid.h"

#include <algorithm>
#include <iterator>

namespace qv {

void guid::bytes(std::uint8_t (&out)[16]) const {
    // 0x12345678 becomes 78 56 34 12.
    out[0] = static_cast<std::uint8_t>(data1);
    out[1] = static_cast<std::uint8_t>(data1 >> 8);
    out[2] = static_cast<std::uint8_t>(data1 >> 16);
    out[3] = static_cast<std::uint8_t>(data1 >> 24);
    out[4] = static_cast<std::uint8_t>(data2);
    out[5] = static_cast<std::uint8_t>(data2 >> 8);
    out[6] = static_cast<std::uint8_t>(data3);
    out[7] = static_cast<std::uint8_t>(data3 >> 8);
    std::copy(std::begin(data4), std::end(data4), out + 8);
}

bool guid::is_zero() const { return *this == guid{}; }

} // namespace qv
