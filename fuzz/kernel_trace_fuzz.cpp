// Reads arbitrary text as a kernel trace and asks the replay every question its lines hold,
// on /dev/null (the node a line must name to answer): an ioctl, an SG_IO command, an NVMe
// admin command. The replay copies answers into the caller's buffers; whatever the lines say,
// it must stay within them and throw nothing.
#include <fcntl.h>
#include <linux/dm-ioctl.h>
#include <linux/nvme_ioctl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/linux/kernel_trace.h"
#include "platform/sim/trace_format.h"

namespace {

using nlohmann::json;

std::vector<std::uint8_t> bytes_of(const json& line, const char* key) {
    std::vector<std::uint8_t> out;
    const auto it = line.find(key);
    if (it != line.end() && it->is_string())
        qv::trace_unhex(it->get<std::string>(), out);
    return out;
}

std::uint32_t number_of(const json& line, const char* key) {
    const auto it = line.find(key);
    return it != line.end() && it->is_number_unsigned()
               ? static_cast<std::uint32_t>(it->get<std::uint64_t>())
               : 0;
}

// Buffers of exactly the size a caller offers, so that ASan sees a copy past them.
void ask(const qv::linux_kernel_calls& calls, int fd, const json& line) {
    const std::string kind = line.value("kind", "");
    if (kind == "ioctl") {
        const unsigned long request = number_of(line, "request");
        if (request == NVME_IOCTL_ADMIN_CMD)
            return; // its argument holds a pointer: asked below, as the back end asks it
        // The largest argument kept with its bytes: HDIO_DRIVE_CMD with 255 sectors.
        std::vector<std::uint8_t> arg(4 + 255 * 512);
        const std::vector<std::uint8_t> in = bytes_of(line, "in");
        std::copy_n(in.begin(), std::min(in.size(), arg.size()), arg.begin());
        if (request == DM_TABLE_STATUS) {
            // The caller states its buffer's size in the header, as the back end does.
            dm_ioctl head;
            std::memcpy(&head, arg.data(), sizeof head);
            head.data_size = static_cast<std::uint32_t>(arg.size());
            std::memcpy(arg.data(), &head, sizeof head);
        }
        calls.ioctl(fd, request, arg.data());
    } else if (kind == "sg") {
        std::vector<std::uint8_t> cdb = bytes_of(line, "cdb");
        cdb.resize(std::min<std::size_t>(cdb.size(), 255));
        std::vector<std::uint8_t> data(std::min<std::uint32_t>(number_of(line, "len"), 1 << 16));
        unsigned char sense[32];
        sg_io_hdr h{};
        h.interface_id = 'S';
        h.cmdp = cdb.data();
        h.cmd_len = static_cast<unsigned char>(cdb.size());
        h.dxfer_direction = SG_DXFER_FROM_DEV;
        h.dxferp = data.data();
        h.dxfer_len = static_cast<unsigned>(data.size());
        h.sbp = sense;
        h.mx_sb_len = sizeof sense;
        h.timeout = number_of(line, "timeout");
        calls.sg(fd, h);
    } else if (kind == "nvme") {
        nvme_admin_cmd cmd{};
        const std::vector<std::uint8_t> question = bytes_of(line, "cmd");
        if (!question.empty())
            std::memcpy(&cmd, question.data(), std::min(question.size(), sizeof cmd));
        cmd.data_len = std::min<std::uint32_t>(cmd.data_len, 1 << 16);
        std::vector<std::uint8_t> data(cmd.data_len);
        cmd.addr = reinterpret_cast<std::uintptr_t>(data.data());
        calls.ioctl(fd, NVME_IOCTL_ADMIN_CMD, &cmd);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::unique_ptr<qv::kernel_trace_replay> replay;
    std::string error;
    if (!qv::parse_kernel_trace(text, "fuzz.trace", "", replay, error)) {
        if (replay || error.rfind("fuzz.trace: ", 0) != 0)
            std::abort();
        return 0;
    }
    // The lines again, as questions; a line whose question was already answered is a miss.
    std::vector<json> lines;
    std::string ignored;
    qv::parse_trace_lines(text, "fuzz.trace", "quarvelle-kernel-trace", 1, "kernel trace", "kind",
                          lines, ignored);
    static const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const qv::linux_kernel_calls calls = replay->calls();
    for (const json& line : lines)
        ask(calls, null_fd, line);
    return 0;
}
