/*
 * Reads a drive's NVMe identify and health pages by wrapping admin commands in SCSI miniport
 * requests. fetch_nvme_info opens the port device once and runs both commands on that handle; for
 * each, fetch_block makes a buffer and nvme_passthru frames, sends and judges it. The answer
 * overwrites the request in that same buffer, and the page is copied to the drive record only
 * after the checks pass.
 */
#include "scan/nvme_query.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/api_error_cb.h"
#include "platform/assert.h"
#include "platform/ioctl_miniport.h"
#include "platform/wstring_wtf.h"
#include "storage/storage_stack.h"

namespace qv {

namespace {

void report(api_error_cb* errors, const char* function, std::uint32_t code, const char* detail) {
    if (errors)
        errors->report(function, code, "%s", detail);
}

// Sends one command in a fresh zeroed request of `size` bytes; on success copies the data
// area into `out`.
template <std::size_t N>
bool fetch_block(system_interface& sys, sys_handle device, const nvme_command& cmd,
                 std::uint32_t size, std::uint32_t timeout, std::array<std::uint8_t, N>& out,
                 api_error_cb* errors) {
    std::vector<std::uint8_t> request(size, 0);
    if (!nvme_passthru(sys, request, device, cmd, timeout, errors))
        return false;
    // N bytes are copied whatever `size` says, so `size` must be at least the data offset plus N;
    // a failed command leaves `out` as it was.
    std::memcpy(out.data(), request.data() + nvme_passthrough_data_offset, N);
    return true;
}

} // namespace

bool nvme_passthru(system_interface& sys, std::span<std::uint8_t> request, sys_handle device,
                   const nvme_command& cmd, std::uint32_t timeout, api_error_cb* errors) {
    // A request shorter than the data offset would make data_buffer_length below wrap round to a
    // huge unsigned number.
    QV_ASSERT(request.size() >= nvme_passthrough_data_offset);
    const auto size = static_cast<std::uint32_t>(request.size());

    nvme_passthrough_header h{};
    fill_srb_io_control(h.srb, nvme_mini_signature, timeout, nvme_passthrough_control_code, size);
    h.command[0] = cmd.opcode;
    h.command[1] = cmd.nsid;
    h.command[10] = cmd.cdw10;
    h.direction = nvme_direction_from_device;
    h.queue_id = 0;
    h.data_buffer_length = size - static_cast<std::uint32_t>(nvme_passthrough_data_offset);
    h.metadata_length = 0;
    h.return_buffer_length = size;
    std::memcpy(request.data(), &h, sizeof h);

    std::uint32_t returned = 0;
    const std::uint32_t error = sys.device_control(device, ioctl_scsi_miniport, request.data(),
                                                   size, request.data(), size, returned);
    if (error != 0) {
        if (errors)
            errors->report("DeviceIoControl", error, "0x%08x", ioctl_scsi_miniport);
        return false;
    }
    nvme_passthrough_header answer;
    std::memcpy(&answer, request.data(), sizeof answer);
    // The system call can succeed although the miniport refused the request, so this code is
    // tested before the NVMe completion is looked at.
    if (answer.srb.return_code != 0) {
        if (errors)
            errors->report("CheckSrbStatus", answer.srb.return_code, nullptr);
        return false;
    }
    // Completion dword 3: bit 16 phase tag, bits 31:17 the status field.
    const std::uint32_t dw3 = answer.completion[3];
    // 0x20000 is the lowest value with a status bit set, so the phase tag alone passes: 0x00010000
    // succeeds, while 0x00050000 is reported as status 2.
    if (dw3 >= 0x20000) {
        if (errors)
            errors->report("CheckNvmeStatus", dw3 >> 17, nullptr);
        return false;
    }
    return true;
}

bool fetch_nvme_info(system_interface& sys, drive_record& dev, std::uint32_t hardware_timeout,
                     api_error_cb* errors) {
    QV_ASSERT_AT(dev.have_scsi_addr, "dev.have_scsi_addr", "fetch_nvme_info");

    char path[32];
    std::snprintf(path, sizeof path, "\\\\.\\Scsi%u:", static_cast<unsigned>(dev.port));
    const std::u16string wpath = from_utf8(path);

    struct attempt {
        std::uint32_t access;
        const char* name;
    };
    static constexpr attempt attempts[] = {
        {sys_access::generic_read | sys_access::generic_write, "read | write"},
        {sys_access::generic_read, "read"},
        {sys_access::read_attributes, "read_attributes"},
        {0, "null"},
    };
    sys_handle device = invalid_sys_handle;
    bool opened = false;
    // Widest access first; each refusal is reported even when a later attempt opens the device, so
    // reported errors do not mean that the function failed.
    for (const attempt& a : attempts) {
        const std::uint32_t error = sys.open(wpath, a.access, sys_share::read | sys_share::write,
                                             sys_open_existing, device);
        if (error == 0) {
            opened = true;
            break;
        }
        report(errors, "CreateFile", error, a.name);
    }
    if (!opened)
        return false;

    // The two commands stand alone: a failed identify still lets the health page be read, and each
    // flag is set only once its data is in place.
    if (fetch_block(sys, device, nvme_identify_controller_command, nvme_identify_request_size,
                    hardware_timeout, dev.nvme_identify, errors))
        dev.has_nvme_identify = true;
    if (fetch_block(sys, device, nvme_smart_log_command, nvme_smart_request_size, hardware_timeout,
                    dev.nvme_smart, errors))
        dev.has_nvme_smart = true;
    sys.close(device);
    return true;
}

} // namespace qv
