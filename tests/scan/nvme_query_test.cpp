// The NVMe fetch over the miniport pass-through: request framing, the status checks, the
// opening of the SCSI port device and what lands in the drive record.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/ioctl_miniport.h"
#include "platform/system_error.h"
#include "platform/wstring_wtf.h"
#include "scan/nvme_query.h"
#include "storage/storage_stack.h"
#include "tests/scan/scripted_system.h"
#include "tests/test_loggers.h"

namespace qv {
namespace {

using test::recording_errors;
using test::scripted_system;

// Each test queues handlers on a scripted system, calls fetch_nvme_info with a drive record whose
// SCSI port names the device path, then checks the recorded requests, the logged failures and the
// record. nvme_answer builds those handlers, and le32 reads the captured request at fixed byte
// offsets, so the wire layout is checked without using the production structs. Handlers are
// consumed in the order they are queued, so the identify answer has to be queued before the health
// log answer.
std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

// A controller that echoes the request, fills the data area with `fill` and puts `dw3` in the
// completion entry and `srb_status` in the header's return code.
scripted_system::control_fn nvme_answer(std::uint8_t fill, std::uint32_t dw3,
                                        std::uint32_t srb_status = 0) {
    // Captures by value, because the handler runs long after the arguments of this call are gone.
    // The echo has to come first: it covers the header and command area, and would otherwise
    // overwrite the two status words written below.
    return [=](const scripted_system::control_call& call, std::span<std::uint8_t> out,
               std::uint32_t& returned) {
        std::memcpy(out.data(), call.in.data(), std::min(call.in.size(), out.size()));
        std::memset(out.data() + nvme_passthrough_data_offset, fill,
                    out.size() - nvme_passthrough_data_offset);
        // The 64-byte command starts at offset 52, so the completion entry follows at 116 and its
        // dword 3 lies at 128. The upper half of that dword has the phase tag in bit 16 and the
        // status from bit 17 up.
        std::memcpy(out.data() + 116 + 12, &dw3, 4);
        std::memcpy(out.data() + 20, &srb_status, 4);
        returned = static_cast<std::uint32_t>(out.size());
        return 0u;
    };
}

// Path, target and unit get distinct nonzero values, while the tests vary only the port, which
// selects the \\.\ScsiN: device.
drive_record nvme_drive(std::uint8_t port) {
    drive_record d;
    d.have_scsi_addr = true;
    d.port = port;
    d.path = 1;
    d.target = 2;
    d.lun = 3;
    return d;
}

const std::u16string scsi3 = u"\\\\.\\Scsi3:";

TEST(NvmeQuery, FramesBothCommandsAndStoresTheBlocks) {
    scripted_system sys;
    // Bit 16 alone is set, so the status above it is zero and the command has to count as
    // successful.
    sys.on_control(scsi3, ioctl_scsi_miniport, nvme_answer(0x11, 0x00010000)); // phase tag only
    sys.on_control(scsi3, ioctl_scsi_miniport, nvme_answer(0x22, 0));
    recording_errors errors;
    drive_record d = nvme_drive(3);

    ASSERT_TRUE(fetch_nvme_info(sys, d, 17, &errors));
    EXPECT_TRUE(errors.failures.empty());
    // One open serves both commands; a second open of the port device would add an entry here.
    ASSERT_EQ(sys.opened, std::vector<std::u16string>{scsi3});
    EXPECT_TRUE(d.has_nvme_identify);
    EXPECT_EQ(d.nvme_identify.front(), 0x11);
    EXPECT_EQ(d.nvme_identify.back(), 0x11);
    EXPECT_TRUE(d.has_nvme_smart);
    EXPECT_EQ(d.nvme_smart.back(), 0x22);

    ASSERT_EQ(sys.calls.size(), 2u);
    struct expected {
        std::uint32_t size, opcode, nsid, cdw10;
    };
    // 4248 is 152 bytes of framing plus a 4096-byte identify block, and 664 is 152 plus a 512-byte
    // log page. In 0x007F0002 the low byte selects log page 2 and 0x7F is a zero-based dword
    // count: 128 dwords, or 512 bytes.
    const expected want[] = {{4248, 0x06, 0, 1}, {664, 0x02, 0xFFFFFFFF, 0x007F0002}};
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const auto& in = sys.calls[i].in;
        ASSERT_EQ(in.size(), want[i].size);
        EXPECT_EQ(sys.calls[i].out_size, want[i].size);
        EXPECT_EQ(le32(in, 0), 28u);
        EXPECT_EQ(std::memcmp(in.data() + 4, "NvmeMini", 8), 0);
        EXPECT_EQ(le32(in, 12), 17u);
        EXPECT_EQ(le32(in, 16), 0xE0002000u);
        EXPECT_EQ(le32(in, 20), 0u);
        // The length field leaves out the 28-byte header that precedes it, so the identify request
        // carries 4220.
        EXPECT_EQ(le32(in, 24), want[i].size - 28);
        // Dwords other than 0, 1 and 10 have to be zero, so a stray value in any other command
        // field fails here.
        for (std::size_t dw = 0; dw < 16; ++dw) {
            const std::uint32_t expect = dw == 0    ? want[i].opcode
                                         : dw == 1  ? want[i].nsid
                                         : dw == 10 ? want[i].cdw10
                                                    : 0;
            EXPECT_EQ(le32(in, 52 + 4 * dw), expect) << "dword " << dw;
        }
        EXPECT_EQ(le32(in, 132), 2u);
        EXPECT_EQ(le32(in, 136), 0u);
        EXPECT_EQ(le32(in, 140), want[i].size - 152);
        EXPECT_EQ(le32(in, 144), 0u);
        // Unlike the data length at 140, this field counts the whole buffer, framing included.
        EXPECT_EQ(le32(in, 148), want[i].size);
        for (std::size_t b = 28; b < 52; ++b)
            EXPECT_EQ(in[b], 0) << "byte " << b;
    }
    EXPECT_TRUE(sys.unused().empty());
}

TEST(NvmeQuery, FailuresLeaveTheirBlockUnset) {
    struct failure_case {
        const char* name;
        scripted_system::control_fn identify;
        const char* function;
        std::uint32_t code;
    };
    // The cases fail at successive layers: the control call itself, the return code in the header,
    // then the completion status. In 0x00020000 the status is 0x00020000 >> 17 = 1; in 0x00050001
    // bit 16 is the phase tag and bit 18 gives status 2, so the expected code shows that the tag
    // is shifted out.
    const failure_case cases[] = {
        {"call fails", scripted_system::fail(win_error::invalid_function), "DeviceIoControl", 1},
        {"srb status", nvme_answer(0x11, 0, 5), "CheckSrbStatus", 5},
        {"invalid opcode", nvme_answer(0x11, 0x00020000), "CheckNvmeStatus", 1},
        {"status with phase", nvme_answer(0x11, 0x00050001 | 0x10000), "CheckNvmeStatus", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scripted_system sys;
        sys.on_control(scsi3, ioctl_scsi_miniport, c.identify);
        sys.on_control(scsi3, ioctl_scsi_miniport, nvme_answer(0x22, 0));
        recording_errors errors;
        drive_record d = nvme_drive(3);

        // A failed identify does not stop the health log request, which still takes the second
        // handler and fills its block.
        EXPECT_TRUE(fetch_nvme_info(sys, d, 30, &errors));
        EXPECT_FALSE(d.has_nvme_identify);
        // The refused answers carried 0x11 bytes, so a zero block proves that nothing was copied
        // before the status checks passed.
        EXPECT_EQ(d.nvme_identify, block4096{});
        EXPECT_TRUE(d.has_nvme_smart);
        ASSERT_EQ(errors.failures.size(), 1u);
        EXPECT_EQ(errors.failures[0].function, c.function);
        EXPECT_EQ(errors.failures[0].code, c.code);
    }
}

TEST(NvmeQuery, PortDeviceThatCannotBeOpenedAtAll) {
    scripted_system sys;
    const std::u16string scsi0 = u"\\\\.\\Scsi0:";
    // The error is keyed by path and not by access, so each access mode tried on this path is
    // denied.
    sys.open_errors[scsi0] = win_error::access_denied;
    recording_errors errors;
    drive_record d = nvme_drive(0);

    EXPECT_FALSE(fetch_nvme_info(sys, d, 30, &errors));
    ASSERT_EQ(errors.failures.size(), 4u);
    // The open is retried with less access each time, and every attempt logs its own failure with
    // the access it asked for.
    const char* details[] = {"read | write", "read", "read_attributes", "null"};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(errors.failures[i].function, "CreateFile");
        EXPECT_EQ(errors.failures[i].code, win_error::access_denied);
        EXPECT_EQ(errors.failures[i].detail, details[i]);
    }
    EXPECT_TRUE(sys.calls.empty());
    EXPECT_FALSE(d.has_nvme_identify);
    EXPECT_FALSE(d.has_nvme_smart);
}

TEST(NvmeQueryDeathTest, RequiresAScsiAddress) {
    scripted_system sys;
    drive_record d;
    // The record has no SCSI address, so there is no port to build a path from; the precondition
    // has to stop the process before any open.
    EXPECT_DEATH(fetch_nvme_info(sys, d, 30, nullptr), "dev.have_scsi_addr");
}

} // namespace
} // namespace qv
