// Translation of an ATA register set into the SCSI ATA PASS-THROUGH command block of the
// SCSI/ATA Translation standard: the 12-byte form (0xA1) for 28-bit commands, the 16-byte
// form (0x85) for 48-bit ones. The transfer length is counted in blocks and taken from the
// sector count; off-line, check-condition and multiple-count bits are 0.
#pragma once

#include <cstdint>

#include "scan/ata_regs.h"

namespace qv {

enum class sat_direction : std::uint32_t { no_data = 0, data_in = 1, data_out = 2 };

// Fills `cdb_buf` and sets `cdb_len` to 12 or 16. `cdb_len` must come in as at least 12 with
// a buffer present (assertion "cdb_len >= 12 && cdb_buf"); a 48-bit command needs 16 bytes
// and is refused with less. False (nothing written) for an invalid register set.
bool ata_regs_to_scsi_passthrough_cdb(const ata_regs& regs, sat_direction direction,
                                      std::uint32_t& cdb_len, std::uint8_t* cdb_buf);

} // namespace qv
