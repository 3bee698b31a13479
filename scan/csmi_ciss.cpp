/*
 * Sends CSMI and BMIC requests through the miniport control code, with one buffer carrying the
 * request out and the answer back. A CSMI read or SMART status call clears and addresses an STP
 * buffer, turns the ATA registers into a FIS and passes the buffer down through csmi_stp_passthru
 * to csmi_ioctl. Errors are then checked from the outside in: system call, header return code,
 * connection status, drive status register. The BMIC path is separate and judges only the system
 * call. Nothing is kept between calls.
 */
#include "scan/csmi_ciss.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/api_error_cb.h"
#include "platform/assert.h"
#include "scan/ata_regs.h"
#include "scan/smart_read.h"

namespace qv {

// The header overwrites the first bytes of the buffer, so a caller's own fields must lie behind
// it. The returned count is handed out even when the call fails.
bool csmi_ioctl(system_interface& sys, sys_handle device, std::uint32_t code, void* buffer,
                std::uint32_t size, std::uint32_t* returned, api_error_cb* errors,
                std::uint32_t timeout) {
    const char* signature = csmi_signature_for(code);
    QV_ASSERT_AT(signature, "false", "csmi_ioctl");
    QV_ASSERT(buffer && size >= sizeof(srb_io_control));

    srb_io_control h{};
    fill_srb_io_control(h, signature, timeout, code, size);
    std::memcpy(buffer, &h, sizeof h);

    std::uint32_t got = 0;
    const std::uint32_t error =
        sys.device_control(device, ioctl_scsi_miniport, buffer, size, buffer, size, got);
    if (returned)
        *returned = got;
    if (error != 0) {
        if (errors)
            errors->report("DeviceIoControl", error, "%u", code);
        return false;
    }
    // A successful system call only means that the driver took the request. Its verdict on the
    // command is in the header it wrote back, so the header is read again from the buffer.
    std::memcpy(&h, buffer, sizeof h);
    if (h.return_code != 0) {
        if (errors)
            errors->report("CsmiIoctl", h.return_code, "%u", code);
        return false;
    }
    return true;
}

bool csmi_stp_passthru(system_interface& sys, sys_handle device, csmi_stp_passthru_buffer& buf,
                       std::uint32_t* returned, api_error_cb* errors, std::uint32_t timeout) {
    if (!csmi_ioctl(sys, device, csmi_code::stp_passthru, &buf, sizeof buf, returned, errors,
                    timeout))
        return false;
    if (buf.status.connection_status != 0) {
        if (errors)
            errors->report("CsmiPassThrough_ConnStatus", buf.status.connection_status, nullptr);
        return false;
    }
    // Byte 2 of a device-to-host register FIS is the ATA status, and bit 0 is its error bit: 0x50
    // passes, 0x51 fails.
    const std::uint8_t status_register = buf.status.status_fis[2];
    if (status_register & 0x01) {
        if (errors)
            errors->report("CsmiPassThrough_FisStatus", status_register, nullptr);
        return false;
    }
    return true;
}

// The 48-bit LBA is split into two runs of three bytes, the low half in 4 to 6 and the high half
// in 8 to 10, with the device byte between them. LBA 0xC24F00 gives 00, 4F, C2 in bytes 4 to 6.
// Bytes 14 to 19 stay zero.
std::array<std::uint8_t, 20> ata_regs_to_fis(const ata_regs& regs) {
    std::array<std::uint8_t, 20> fis{};
    fis[0] = 0x27; // register host-to-device
    fis[1] = 0x80; // command register update
    fis[2] = static_cast<std::uint8_t>(regs.command);
    fis[3] = static_cast<std::uint8_t>(regs.features);
    fis[4] = static_cast<std::uint8_t>(regs.lba);
    fis[5] = static_cast<std::uint8_t>(regs.lba >> 8);
    fis[6] = static_cast<std::uint8_t>(regs.lba >> 16);
    fis[7] = static_cast<std::uint8_t>(regs.device);
    fis[8] = static_cast<std::uint8_t>(regs.lba >> 24);
    fis[9] = static_cast<std::uint8_t>(regs.lba >> 32);
    fis[10] = static_cast<std::uint8_t>(regs.lba >> 40);
    fis[11] = static_cast<std::uint8_t>(regs.features >> 8);
    fis[12] = static_cast<std::uint8_t>(regs.count);
    fis[13] = static_cast<std::uint8_t>(regs.count >> 8);
    return fis;
}

namespace {

// The clearing must come first, since it wipes the whole buffer. The miniport header stays zero
// here because csmi_ioctl fills it just before sending.
void address_stp(csmi_stp_passthru_buffer& buf, const csmi_phy_entity& phy, const ata_regs& regs,
                 std::uint32_t flags, std::uint32_t data_length) {
    std::memset(&buf, 0, sizeof buf);
    buf.parameters.phy_identifier = phy.identify.phy_identifier;
    buf.parameters.port_identifier = phy.port_identifier;
    std::memcpy(buf.parameters.destination_sas_address, phy.attached.sas_address, 8);
    const auto fis = ata_regs_to_fis(regs);
    std::memcpy(buf.parameters.command_fis, fis.data(), fis.size());
    buf.parameters.flags = flags;
    buf.parameters.data_length = data_length;
}

} // namespace

bool csmi_stp_read(system_interface& sys, sys_handle device, const csmi_phy_entity& phy,
                   const ata_regs& regs, block512& data, std::uint32_t* returned,
                   api_error_cb* errors, std::uint32_t timeout) {
    auto buf = std::make_unique<csmi_stp_passthru_buffer>();
    address_stp(*buf, phy, regs, csmi_stp_flags_read_pio, 512);
    std::uint32_t got = 0;
    if (!csmi_stp_passthru(sys, device, *buf, &got, errors, timeout)) {
        if (returned)
            *returned = got;
        return false;
    }
    if (returned)
        *returned = got;
    // The bytes returned count the whole buffer; never copy past what came back after the
    // data area's start, nor more than one sector.
    const std::uint32_t data_start = offsetof(csmi_stp_passthru_buffer, data);
    // An answer that ends before the data area gives 0 here instead of wrapping to a huge unsigned
    // value. With 200 bytes past data_start, 200 are copied and the other 312 bytes of the
    // caller's block keep their old content.
    const std::uint32_t available = got > data_start ? got - data_start : 0;
    std::memcpy(data.data(), buf->data, std::min<std::uint32_t>(512, available));
    return true;
}

bool csmi_stp_smart_status(system_interface& sys, sys_handle device, const csmi_phy_entity& phy,
                           std::uint32_t& health, api_error_cb* errors, std::uint32_t timeout) {
    health = 0;
    ata_regs regs{};
    regs.features = 0xDA;
    regs.count = 1;
    // ATA SMART commands need 4F and C2 in the middle and high LBA bytes. The drive answers in the
    // same registers, so the data length is 0.
    regs.lba = 0xC24F00;
    regs.device = 0xE0;
    regs.command = 0xB0;
    auto buf = std::make_unique<csmi_stp_passthru_buffer>();
    address_stp(*buf, phy, regs, csmi_stp_flags_smart_status, 0);
    if (!csmi_stp_passthru(sys, device, *buf, nullptr, errors, timeout))
        return false;
    const std::uint8_t* fis = buf->status.status_fis;
    // Joins the three low LBA bytes, lowest first: 00, 4F, C2 become 0xC24F00, the value that was
    // sent, which ATA defines as no threshold exceeded.
    const std::uint32_t value =
        std::uint32_t(fis[4]) | std::uint32_t(fis[5]) << 8 | std::uint32_t(fis[6]) << 16;
    return CheckSmartHealth(value, health, errors);
}

std::string sas_address_text(const std::uint8_t* a) {
    char text[32];
    std::snprintf(text, sizeof text, "%02x:%02x.%02x.%02x:%02x%02x%02x%02x", a[0], a[1], a[2], a[3],
                  a[4], a[5], a[6], a[7]);
    return text;
}

bool ciss_command(system_interface& sys, sys_handle device, std::uint8_t command,
                  std::uint32_t drive_index, std::uint8_t* buffer, std::uint32_t size,
                  std::uint32_t timeout, std::uint32_t& returned, std::uint32_t* error) {
    QV_ASSERT(buffer && size > ciss_data_offset);
    const std::uint32_t answer_length = size - static_cast<std::uint32_t>(ciss_data_offset);

    ciss_request_header h{};
    fill_srb_io_control(h.srb, ciss_signature, timeout, ciss_control_code, size);
    h.timeout = static_cast<std::uint16_t>(timeout);
    h.cdb_length = bmic_cdb::length;
    h.cdb[bmic_cdb::opcode] = bmic_read;
    h.cdb[bmic_cdb::command] = command;
    // The command block holds the answer length in 16 bits, high byte first: 564 bytes, 0x0234, go
    // out as 02 and 34. The answer area must therefore stay below 65536 bytes.
    h.cdb[bmic_cdb::length_high] = static_cast<std::uint8_t>(answer_length >> 8);
    h.cdb[bmic_cdb::length_low] = static_cast<std::uint8_t>(answer_length);
    // Logical and physical commands take the low index byte in different places but share the high
    // one: index 0x0102 puts 02 in the command's own slot and 01 in index_high.
    switch (command) {
    case bmic_command::query_logical_drive_status:
    case bmic_command::identify_logical_drive:
    case bmic_command::query_logical_drive_config:
        h.cdb[bmic_cdb::logical_index] = static_cast<std::uint8_t>(drive_index);
        h.cdb[bmic_cdb::index_high] = static_cast<std::uint8_t>(drive_index >> 8);
        break;
    case bmic_command::query_physical_drive_status:
    case bmic_command::query_physical_drive_statistics:
        h.cdb[bmic_cdb::physical_index] = static_cast<std::uint8_t>(drive_index);
        h.cdb[bmic_cdb::index_high] = static_cast<std::uint8_t>(drive_index >> 8);
        break;
    default:
        break;
    }
    if (command == bmic_command::query_physical_drive_statistics) {
        h.cdb[3] = 0x00;
        h.cdb[4] = 0x02;
    }
    h.data_in_flag = 1;
    std::memcpy(buffer, &h, sizeof h);

    returned = 0;
    const std::uint32_t e =
        sys.device_control(device, ioctl_scsi_miniport, buffer, size, buffer, size, returned);
    if (error)
        *error = e;
    return e == 0;
}

} // namespace qv
