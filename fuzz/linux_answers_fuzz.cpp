// What the Linux kernel hands the back end, as any bytes: mount tables, NTFS boot sectors,
// SCSI sense data with or without ATA registers, and answers to an ATA PASS-THROUGH through
// SG_IO. The first byte picks the reader; every reader must take any input without reading
// past it, and what it returns must stay within what it was given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "platform/ioctl_ata.h"
#include "platform/linux/ata_controls.h"
#include "platform/linux/linux_volumes.h"
#include "platform/linux/sg_io.h"

namespace {

void check(bool ok) {
    if (!ok)
        std::abort();
}

// The ATA transports with a kernel that answers every SG_IO with `answer`: status from its
// first byte, sense from the next 32, data from the rest.
void ata_through_fake_kernel(std::span<const std::uint8_t> answer) {
    const qv::sg_issue_fn sg = [answer](int, sg_io_hdr& h) {
        if (answer.empty())
            return 5; // EIO
        h.status = answer[0] & 0x3F;
        h.masked_status = static_cast<unsigned char>(h.status >> 1);
        h.driver_status = answer[0] & 0x40 ? 0x08 : 0;
        h.host_status = answer[0] & 0x80 ? 0x03 : 0;
        const std::size_t sense = std::min<std::size_t>({answer.size() - 1, 32, h.mx_sb_len});
        std::memcpy(h.sbp, answer.data() + 1, sense);
        h.sb_len_wr = static_cast<unsigned char>(sense);
        const std::size_t rest = answer.size() - 1 - sense;
        const std::size_t data = std::min<std::size_t>(rest, h.dxfer_len);
        if (h.dxfer_direction == SG_DXFER_FROM_DEV && data)
            std::memcpy(h.dxferp, answer.data() + 1 + sense, data);
        h.resid = static_cast<int>(h.dxfer_len - data);
        return 0;
    };
    const qv::ioctl_fn no_hdio = [](int, unsigned long, void*) { return 25; }; // ENOTTY

    // IDENTIFY through kind 1, in place, as the scan sends it.
    std::vector<std::uint8_t> buffer(sizeof(qv::ata_pass_through_ex) + 512, 0);
    qv::ata_pass_through_ex h{};
    h.length = sizeof h;
    h.ata_flags = qv::ata_flags::drdy_required | qv::ata_flags::data_in;
    h.data_transfer_length = 512;
    h.timeout_value = 1;
    h.data_buffer_offset = sizeof h;
    h.current_task_file[1] = 1;
    h.current_task_file[5] = 0xA0;
    h.current_task_file[6] = 0xEC;
    std::memcpy(buffer.data(), &h, sizeof h);
    std::uint32_t returned = 0;
    qv::ata_device_control(3, qv::ioctl_ata_pass_through, buffer, buffer, returned, no_hdio, sg);
    check(returned <= buffer.size());

    // Failure prediction: SMART RETURN STATUS and READ DATA.
    std::vector<std::uint8_t> out(sizeof(qv::storage_predict_failure));
    qv::ata_device_control(3, qv::ioctl_storage_predict_failure, {}, out, returned, no_hdio, sg);
    check(returned <= out.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::span<const std::uint8_t> rest(data + 1, size - 1);
    switch (data[0] % 4) {
    case 0: {
        const std::string_view text(reinterpret_cast<const char*>(rest.data()), rest.size());
        for (const qv::mount_entry& m : qv::parse_mountinfo(text))
            check(m.mount_point.size() <= text.size() && m.root.size() <= text.size());
        break;
    }
    case 1:
        qv::parse_ntfs_boot_sector(rest);
        break;
    case 2: {
        if (const auto s = qv::decode_sense(rest))
            check(s->sense_key <= 0x0F);
        qv::decode_ata_return(rest);
        break;
    }
    default:
        ata_through_fake_kernel(rest);
        break;
    }
    return 0;
}
