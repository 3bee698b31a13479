// Decoding of the 512-byte ATA IDENTIFY DEVICE block: the acceptance checks, the texts and the
// capacity, the solid-state test, and the presentation decoders of the details pages. Bytes
// in, values out: nothing here talks to a device.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace qv {

class api_error_cb;
using block512 = std::array<std::uint8_t, 512>;

// At least one byte is non-zero; otherwise reports "NotAllZeroes".
bool NotAllZeroes(const block512& block, api_error_cb* errors);
// The 8-bit sum of all 512 bytes is zero; otherwise reports "VerifyChecksum". Also used on
// SMART pages.
bool VerifyChecksum(const block512& block, api_error_cb* errors);
// Model, serial and firmware are clean; otherwise reports "CheckAtaStrings".
bool CheckAtaStrings(const block512& block, api_error_cb* errors);

// The text at byte `offset` of `length` bytes, byte-swapped per word and trimmed:
// (54, 40) model, (20, 20) serial, (46, 8) firmware.
std::string get_ata_string(const block512& block, std::size_t offset, std::size_t length);

bool get_ata_capacity(const block512& block, std::uint64_t& bytes);

// A non-rotating drive.
bool is_solid_state(const block512& block);

} // namespace qv
