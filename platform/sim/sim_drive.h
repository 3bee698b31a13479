// A simulated disk: the device behind a disk handle that executes what the ATA, SCSI and NVMe
// transports send. Its machine-file object (a /disks/N entry) carries
//   "target"   "ata"  a SATA drive behind the storage stack: all four ATA transports answer
//              "scsi" a SCSI/SAS disk: no ATA; ATA PASS-THROUGH blocks end in CHECK CONDITION
//                     (ILLEGAL REQUEST, invalid command operation code), the two ATA controls
//                     answer ERROR_INVALID_FUNCTION
//              "usb"  a USB bridge that speaks SAT: ATA only through the two SCSI kinds
//              "nvme" an NVMe drive: the NVMe miniport requests answer, no ATA
//   "identify" IDENTIFY object (sim_blocks.h)        "smart" SMART object (sim_blocks.h)
//   "nvme"     {"identify": object, "health": object} (sim_blocks.h)
//   "inquiry"  {"vendor" (8), "product" (16), "revision" (4), "device_type", "removable"} or
//              {"hex": up to 96 bytes}; by default SAT-style "ATA" and the IDENTIFY model
//   "mode_pages"  hex of the mode pages MODE SENSE(6) returns after its 4-byte header
//   "predict_failure"  {"predicted": bool, "vendor_specific": "attributes" | "zero" | hex};
//              answered by every kind but "usb"; by default nothing is predicted (an NVMe
//              drive: its critical warning) and the vendor area holds the attribute page
//   "smart_version"    {"version", "revision", "device_map", "capabilities"}; answered by
//              "ata" drives only (default 1, 1, 0, 1 and capabilities 7)
//   "hang"     true: every control answers ERROR_SEM_TIMEOUT (121) at once
//   "transports"  per transport, how it misbehaves. Keys: "smart_rcv" (SMART_RCV_DRIVE_DATA
//              and SMART_SEND_DRIVE_COMMAND), "smart_version", "ata_pass_through",
//              "scsi_pass_through", "scsi_pass_through_direct", "predict_failure", "nvme".
//              Each an object of
//                "answer"  true / false: the transport answers, or fails with
//                          ERROR_INVALID_FUNCTION (overrides the target kind's default)
//                "error"   the control fails with this code
//                "hang"    true: the control answers ERROR_SEM_TIMEOUT (121)
//                "returned" the byte count answered instead of the right one
//                "driver_error", "ide_error"   (smart_rcv) the driver status bytes
//                "status"  (ata_pass_through) the ATA status register answered;
//                          (scsi kinds) the SCSI status byte answered
//                "srb_return_code", "nvme_status"   (nvme) the header return code, the
//                          completion double word 3
//                "identify", "smart"   this transport's own blocks (transports that
//                          disagree), or "identify_patch": {"<byte offset>": value}
//                          (the checksum is kept valid unless offset 510 or 511 is patched)
// Every request length is checked; a malformed request answers ERROR_INVALID_PARAMETER (87).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/sim/sim_blocks.h"
#include "platform/sim/sim_target.h"

namespace qv {

// ---- The ATA device core --------------------------------------------------------------------

// One ATA command as the device receives it.
struct sim_ata_command {
    std::uint16_t features = 0;
    std::uint16_t count = 0;
    std::uint64_t lba = 0;
    std::uint8_t device = 0;
    std::uint8_t command = 0;
};

// The device's registers after a command.
struct sim_ata_result {
    std::uint8_t status = 0x50; // DRDY | DSC; 0x51 (ERR) when the command is aborted
    std::uint8_t error = 0;     // 0x04 (ABRT) when aborted
    std::uint32_t lba = 0;      // LBA high << 16 | mid << 8 | low
    std::uint8_t count = 0;
    bool data = false;          // 512 bytes were written to the data buffer
    bool aborted() const { return (status & 1) != 0; }
};

// What an ATA device knows: its IDENTIFY block and its SMART data.
struct sim_ata_data {
    bool has_identify = false;
    sim_block512 identify{};
    bool has_smart = false;
    sim_smart_data smart;
};

// Reads "identify" and "smart" of `obj` (a disk or member-drive object at `where`).
bool read_ata_data(const nlohmann::json& obj, std::string_view where, sim_ata_data& out,
                   std::string& error);

// Executes IDENTIFY DEVICE (0xEC) and SMART (0xB0 at LBA 0xC24F00: READ DATA 0xD0, READ
// THRESHOLDS 0xD1, RETURN STATUS 0xDA); every other command, and a command the device has no
// data for, is aborted. Data-in commands fill `data`.
sim_ata_result execute_ata(const sim_ata_data& dev, const sim_ata_command& cmd,
                           std::span<std::uint8_t, 512> data);

// Decodes an ATA PASS-THROUGH(12) or (16) command block into `cmd`; false when the block is
// neither. `data_in` tells whether the block asks for a data-in transfer.
bool decode_sat_cdb(std::span<const std::uint8_t> cdb, sim_ata_command& cmd, bool& data_in);

// ---- The drive ------------------------------------------------------------------------------

enum class sim_drive_kind { ata, scsi, usb, nvme };

// How one transport of a drive behaves.
struct sim_transport {
    bool answers = true;
    std::uint32_t error = 0;
    bool hang = false;
    std::optional<std::uint32_t> returned;
    std::uint8_t driver_error = 0;
    std::uint8_t ide_error = 0;
    std::optional<std::uint8_t> status;
    std::uint32_t srb_return_code = 0;
    std::optional<std::uint32_t> nvme_status;
    std::optional<sim_ata_data> ata; // this transport's own blocks
};

class sim_drive final : public sim_target {
public:
    // Builds the drive from its machine-file object; false with `error` when malformed.
    bool load(const nlohmann::json& spec, std::string& error);

    std::uint32_t control(std::uint32_t code, std::span<const std::uint8_t> in,
                          std::span<std::uint8_t> out, std::uint32_t& returned) override;

    // Executes one SCSI command block (used by the SCSI pass-through kinds and by controllers
    // that route pass-through requests to their drives). Returns the SCSI status byte; fills
    // `data` (its size is the transfer length) and sets `data_len` to the bytes produced;
    // `sense` gets fixed-format sense data for CHECK CONDITION.
    std::uint8_t execute_scsi(std::span<const std::uint8_t> cdb, const sim_transport& t,
                              std::span<std::uint8_t> data, std::uint32_t& data_len,
                              std::span<std::uint8_t> sense);

    sim_drive_kind kind() const { return kind_; }
    const sim_ata_data& ata() const { return ata_; }

private:
    enum transport_id {
        t_smart_rcv,
        t_smart_version,
        t_ata_pass_through,
        t_scsi_pass_through,
        t_scsi_pass_through_direct,
        t_predict_failure,
        t_nvme,
        t_count
    };
    const sim_ata_data& ata_for(const sim_transport& t) const { return t.ata ? *t.ata : ata_; }

    std::uint32_t smart_rcv(std::uint32_t code, const sim_transport& t,
                            std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                            std::uint32_t& returned);
    std::uint32_t smart_version(const sim_transport& t, std::span<const std::uint8_t> in,
                                std::span<std::uint8_t> out, std::uint32_t& returned);
    std::uint32_t ata_pass_through(const sim_transport& t, std::span<const std::uint8_t> in,
                                   std::span<std::uint8_t> out, std::uint32_t& returned);
    std::uint32_t scsi_passthrough(bool direct, const sim_transport& t,
                                    std::span<const std::uint8_t> in,
                                    std::span<std::uint8_t> out, std::uint32_t& returned);
    std::uint32_t predict_failure(const sim_transport& t, std::span<const std::uint8_t> in,
                                  std::span<std::uint8_t> out, std::uint32_t& returned);
    std::uint32_t nvme_miniport(const sim_transport& t, std::span<const std::uint8_t> in,
                                std::span<std::uint8_t> out, std::uint32_t& returned);

    sim_drive_kind kind_ = sim_drive_kind::ata;
    bool hang_ = false;
    sim_ata_data ata_;
    sim_transport transports_[t_count];
    bool has_nvme_identify_ = false;
    sim_block4096 nvme_identify_{};
    bool has_nvme_health_ = false;
    sim_block512 nvme_health_{};
    std::vector<std::uint8_t> inquiry_;
    std::vector<std::uint8_t> mode_pages_;
    bool predicted_ = false;
    enum class vendor_data { attributes, zero, given } vendor_kind_ = vendor_data::attributes;
    sim_block512 vendor_specific_{};
    std::uint8_t smart_version_[4] = {1, 1, 0, 1}; // version, revision, reserved, device map
    std::uint32_t smart_capabilities_ = 7;
};

} // namespace qv
