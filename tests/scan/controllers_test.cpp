// The controller pass's work on one adapter: enumeration, the CSMI and CISS queries with
// their records and log lines, the framing of both interfaces' requests, and the choice
// between the two answers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>

#include "logging/api_error_logger.h"
#include "logging/logger.h"
#include "platform/ioctl_miniport.h"
#include "platform/system_error.h"
#include "platform/wstring_wtf.h"
#include "scan/ata_regs.h"
#include "scan/controllers.h"
#include "scan/csmi_ciss.h"
#include "tests/scan/scripted_system.h"
#include "tests/test_loggers.h"

namespace qv {
namespace {

using test::capture_logger;
using test::recording_errors;
using test::scripted_system;
using ::testing::ElementsAre;

// Runs the controller pass against a simulated adapter. miniport_system sends miniport requests to
// a fake_controller and other control codes to the scripted base class, and the fake answers in
// place from tables that csmi_controller and ciss_controller fill. A test must therefore set up
// its tables before it starts a query. Afterwards it compares the records built, the requests the
// fake saw and the log lines captured by log_fixture, where the level digit, the indentation and
// the newline are part of each expected string.
const std::u16string adapter_path = u"\\\\?\\pci#ven_9005&dev_028b#storageport";

// ---- a controller behind the miniport control ----------------------------------------------

struct stp_call {
    // A copy, because the request buffer belongs to the code under test and can be gone when the
    // test looks at it.
    csmi_stp_parameters parameters;
};

// Answers IOCTL_SCSI_MINIPORT requests by signature: CSMI commands from the tables below, CISS
// commands from per-index answers. A command with no answer fails with ERROR_GEN_FAILURE; an
// interface that is switched off answers ERROR_INVALID_FUNCTION.
struct fake_controller {
    // Both start switched off, so a fresh fake refuses both interfaces until a test or one of the
    // fill functions turns them on.
    bool csmi = false, ciss = false;

    // Left at zero, this makes query_csmi fail its NotAllZeroes check, so a scenario that should
    // get further needs at least one nonzero byte here.
    csmi_driver_info driver{};
    csmi_phy_info phys{};
    // The position in this vector is the set index a request asks for, and its size is the number
    // of sets reported.
    std::vector<csmi_raid_config> sets;
    // STP commands: fill status and data; return the call's error.
    std::function<std::uint32_t(const csmi_stp_parameters&, csmi_stp_passthru_status&,
                                std::uint8_t*)>
        stp;
    std::vector<stp_call> stp_calls;

    std::vector<std::uint8_t> ciss_identify = std::vector<std::uint8_t>(512);
    // Keyed by command and drive index. A missing key makes that command fail, so a test can
    // provoke one failure by erasing one entry. Command 0x11 is not looked up here; it is answered
    // from ciss_identify.
    std::map<std::pair<std::uint8_t, std::uint32_t>, std::vector<std::uint8_t>> bmic;
    // Written before the lookup, so commands that fail are listed too and the exact order of the
    // queries can be checked.
    std::vector<std::pair<std::uint8_t, std::uint32_t>> bmic_calls;

    // Request and answer share one buffer: whatever is needed from the request has to be read
    // before the answer is copied over it. The result is a Windows error code, 0 for success.
    std::uint32_t answer(std::span<std::uint8_t> buf, std::uint32_t& returned) {
        srb_io_control h;
        // Copied out rather than cast, since a byte buffer promises no alignment for the header's
        // 32-bit fields.
        std::memcpy(&h, buf.data(), sizeof h);
        returned = static_cast<std::uint32_t>(buf.size());
        // The field is 8 bytes and need not end in a zero, so the scan is bounded to stay inside
        // it.
        const std::string sig(reinterpret_cast<const char*>(h.signature),
                              strnlen(reinterpret_cast<const char*>(h.signature), 8));
        std::uint8_t* body = buf.data() + sizeof h;
        // Matches at position 0 only and so takes in all three group signatures, CSMIALL, CSMIARY
        // and CSMISAS. The fake does not check that the group fits the code;
        // CsmiHeaderCarriesTheGroupSignature does that.
        if (sig.rfind("CSMI", 0) == 0) {
            if (!csmi)
                return win_error::invalid_function;
            switch (h.control_code) {
            case csmi_code::get_driver_info:
                std::memcpy(body, &driver, sizeof driver);
                return 0;
            case csmi_code::get_cntlr_config:
                // Succeeds without writing a body, so the caller gets its own request bytes back
                // as the configuration.
                return 0;
            case csmi_code::get_phy_info:
                std::memcpy(body, &phys, sizeof phys);
                return 0;
            case csmi_code::get_raid_info: {
                csmi_raid_info info{};
                info.num_raid_sets = static_cast<std::uint32_t>(sets.size());
                info.max_drives_per_set = 16;
                std::memcpy(body, &info, sizeof info);
                return 0;
            }
            case csmi_code::get_raid_config: {
                std::uint32_t k;
                // The set index arrives in the first four bytes of the body, the same place the
                // answer is about to overwrite.
                std::memcpy(&k, body, 4);
                if (k >= sets.size())
                    return win_error::gen_failure;
                std::memcpy(body, &sets[k], sizeof sets[k]);
                return 0;
            }
            case csmi_code::stp_passthru: {
                auto* b = reinterpret_cast<csmi_stp_passthru_buffer*>(buf.data());
                // Recorded before the callback runs, so attempts that fail are seen as well; the
                // search for drives without a phy is checked through them.
                stp_calls.push_back({b->parameters});
                // Calling an empty std::function throws, so a scenario without one is turned into
                // an ordinary device error.
                if (!stp)
                    return win_error::gen_failure;
                return stp(b->parameters, b->status, b->data);
            }
            default:
                return win_error::invalid_function;
            }
        }
        if (sig == "CPQCISS") {
            if (!ciss)
                return win_error::invalid_function;
            // The command block follows the 28-byte header and 12 more bytes: 8 that stay zero, a
            // 16-bit timeout and a 16-bit block length. BmicCommandBlock checks the same layout
            // from the sending side.
            const std::uint8_t* cdb = buf.data() + 40;
            const std::uint8_t cmd = cdb[6];
            std::uint32_t index = 0;
            // Where the low index byte sits depends on the command: byte 1 for the logical drive
            // commands, byte 2 for the physical drive ones. The high byte is in byte 9 for both,
            // so 0x2C and 0x01 make 300.
            if (cmd == 0x10 || cmd == 0x12 || cmd == 0x50)
                index = cdb[1] | cdb[9] << 8;
            else if (cmd == 0x15 || cmd == 0xA0)
                index = cdb[2] | cdb[9] << 8;
            bmic_calls.push_back({cmd, index});
            const std::vector<std::uint8_t>* data = nullptr;
            if (cmd == 0x11)
                data = &ciss_identify;
            else if (auto it = bmic.find({cmd, index}); it != bmic.end())
                data = &it->second;
            if (!data)
                return win_error::gen_failure;
            // Data starts at 148, so a 660-byte request has room for 512 bytes. A table entry
            // shorter than that leaves the tail as the request had it, and a longer one is cut.
            std::memcpy(buf.data() + 148, data->data(), std::min(data->size(), buf.size() - 148));
            return 0;
        }
        return win_error::invalid_function;
    }
};

// Extends the scripted system at a single point: the miniport control code is diverted to the
// fake, while opening, the inquiry control and the rest keep the scripted behaviour.
class miniport_system : public scripted_system {
public:
    fake_controller ctrl;
    // Whole requests as they arrived, header included, in call order.
    std::vector<std::vector<std::uint8_t>> miniport_requests;

    std::uint32_t device_control(sys_handle h, std::uint32_t code, const void* in,
                                 std::uint32_t in_size, void* out, std::uint32_t out_size,
                                 std::uint32_t& returned) override {
        if (code != ioctl_scsi_miniport)
            return scripted_system::device_control(h, code, in, in_size, out, out_size, returned);
        const auto* p = static_cast<const std::uint8_t*>(in);
        // The copy is taken before the fake answers, because the caller may pass the same buffer
        // for input and output and the answer would overwrite the request.
        miniport_requests.emplace_back(p, p + in_size);
        std::span<std::uint8_t> buf(static_cast<std::uint8_t*>(out), out_size);
        // The fake reads its request from the output buffer, so separate buffers are brought
        // together first. With one shared buffer the copy is skipped, since memcpy must not be
        // given overlapping ranges.
        if (in != out)
            std::memcpy(out, in, std::min(in_size, out_size));
        return ctrl.answer(buf, returned);
    }
};

// ---- building answers ----------------------------------------------------------------------

void put_ata_text(block512& b, std::size_t offset, std::size_t length, const std::string& s) {
    std::string padded = s;
    // Pads with spaces up to the field's length, or cuts text that is too long. The length must be
    // even, as the loop takes two characters at a time.
    padded.resize(length, ' ');
    // ATA strings keep the first character of each pair in the high byte of a little-endian word,
    // so FW1 in an 8-byte field is stored as W, F, space, 1 and four spaces.
    for (std::size_t i = 0; i < length; i += 2) {
        b[offset + i] = static_cast<std::uint8_t>(padded[i + 1]);
        b[offset + i + 1] = static_cast<std::uint8_t>(padded[i]);
    }
}

// Makes the block pass the ATA integrity check: a 0xA5 marker, then a checksum that brings the sum
// of all 512 bytes to 0 modulo 256. It has to run last, because a later change to the block breaks
// the sum.
void seal(block512& b) {
    b[510] = 0xA5;
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < 511; ++i)
        sum = static_cast<std::uint8_t>(sum + b[i]);
    // For a block that is otherwise zero the sum is 0xA5, so the last byte becomes 0x5B and the
    // total is 0x100.
    b[511] = static_cast<std::uint8_t>(-sum);
}

// Builds the few IDENTIFY fields the queries read. Offsets are in bytes, twice the ATA word
// number: the model at word 27 is byte 54, the serial at word 10 is byte 20.
block512 identify_block(const std::string& model, const std::string& serial,
                        const std::string& firmware, std::uint32_t sectors) {
    block512 b{};
    put_ata_text(b, 54, 40, model);
    put_ata_text(b, 20, 20, serial);
    put_ata_text(b, 46, 8, firmware);
    b[99] = 0x02; // word 49 bit 9: LBA
    // Words 60 and 61 hold the 28-bit sector count. A value of 1000000 is later expected as a
    // capacity of 512000000 bytes.
    std::memcpy(b.data() + 120, &sectors, 4);
    seal(b);
    return b;
}

// Serves as both the SMART values page and the thresholds page. Byte 2 is the only content that
// differs, so a test can tell which of the two ended up in which record field.
block512 smart_page(std::uint8_t first) {
    block512 b{};
    b[0] = 0x10;
    b[2] = first;
    seal(b);
    return b;
}

using sas = std::array<std::uint8_t, 8>;

// Fills what is attached to a phy, not the phy's own address. That one stays zero, which is why
// the logged SasAddress line starts with 00:00.00.00:00000000.
void set_phy(csmi_phy_info& info, std::size_t i, std::uint8_t attached_type, const sas& address,
             std::uint8_t port, std::uint8_t rate) {
    csmi_phy_entity& p = info.phy[i];
    p.identify.device_type = 0x20;
    p.identify.phy_identifier = static_cast<std::uint8_t>(i);
    p.port_identifier = port;
    p.negotiated_link_rate = rate;
    p.attached.device_type = attached_type;
    std::memcpy(p.attached.sas_address, address.data(), 8);
}

void set_member(csmi_raid_config& cfg, std::size_t m, const sas& address, const char* model,
                const char* firmware, std::uint8_t status, std::uint8_t usage) {
    csmi_raid_drive& d = cfg.drives[m];
    // The model field is padded with spaces and has no terminator, so the code under test has to
    // trim it. An empty model becomes a field of spaces, logged as [].
    std::memset(d.model, ' ', sizeof d.model);
    std::memcpy(d.model, model, std::strlen(model));
    // Not padded like the model; the zero bytes after the text come from the caller's
    // zero-initialised set.
    std::memcpy(d.firmware, firmware, std::strlen(firmware));
    // The same serial for every member, so a change to SERIAL-A in a record can only have come
    // from the drive's IDENTIFY block.
    std::memcpy(d.serial_number, "SER", 3);
    std::memcpy(d.sas_address, address.data(), 8);
    d.drive_status = status;
    d.drive_usage = usage;
    // The count only grows, so members may be filled in any order: setting member 4 gives a count
    // of 5 even if it comes first.
    cfg.drive_count = static_cast<std::uint8_t>(std::max<std::size_t>(cfg.drive_count, m + 1));
}

// Stores the value in host byte order at any offset, aligned or not. As with the other put
// functions there is no bounds check, so the caller sizes the vector first.
void put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) {
    std::memcpy(b.data() + at, &v, 2);
}
void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    std::memcpy(b.data() + at, &v, 4);
}
void put64(std::vector<std::uint8_t>& b, std::size_t at, std::uint64_t v) {
    std::memcpy(b.data() + at, &v, 8);
}
// Writes no terminator; what follows the text is whatever the buffer already held.
void put_text(std::vector<std::uint8_t>& b, std::size_t at, const std::string& s) {
    std::memcpy(b.data() + at, s.data(), s.size());
}

// A logger chain of an indenting logger over a capturing one.
struct log_fixture {
    // Has to stay declared before log, whose initialiser uses it; members are initialised in
    // declaration order.
    capture_logger* cap = new capture_logger;
    indenting_logger* log = new_indenting_logger(cap);
    // Gives up the fixture's own reference. The indenting logger holds another, so cap stays
    // usable for as long as log lives.
    log_fixture() { cap->decref(); }
    ~log_fixture() { log->decref(); }
    // Compares whole lines, so a wrong level digit, one space of indentation or a missing newline
    // counts as absent.
    bool has(const std::string& line) const {
        return std::find(cap->lines.begin(), cap->lines.end(), line) != cap->lines.end();
    }
    // The index of the first line equal to `line` at or after `from`, or lines.size().
    std::size_t find(const std::string& line, std::size_t from = 0) const {
        for (std::size_t i = from; i < cap->lines.size(); ++i)
            if (cap->lines[i] == line)
                return i;
        // Returning the size rather than a special value lets calls be chained: a search that
        // starts from a failed one begins at the end and fails as well.
        return cap->lines.size();
    }
};

std::uint32_t rd32(const std::vector<std::uint8_t>& b, std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

// ---- enumeration ---------------------------------------------------------------------------

TEST(Controllers, EnumeratesStoragePortsWithTheirNames) {
    // Four interfaces, each going a different way: complete, no detail available, no instance ID,
    // and a description without a friendly name.
    scripted_system sys;
    auto& list = sys.interfaces[device_class::storage_port];
    list.push_back({u"\\\\?\\a", 11, 0});
    // This entry is skipped but still uses up number 2, so the listing goes from 1 to 3.
    list.push_back({u"", 0, win_error::insufficient_buffer});
    list.push_back({u"\\\\?\\c", 13, 0}); // no instance ID
    list.push_back({u"\\\\?\\d", 14, 0});
    sys.device_ids[11] = u"PCI\\VEN_9005&DEV_028B\\4&1";
    sys.device_ids[14] = u"ROOT\\NVME\\0000";
    // Adapter 11 has both texts, and the friendly name is the one kept in the record; adapter 14
    // has only a description and falls back to it.
    sys.text_properties[{11, device_property::friendly_name}] = u"Array Controller";
    sys.text_properties[{11, device_property::description}] = u"SAS controller";
    sys.text_properties[{14, device_property::description}] = u"NVMe port";
    log_fixture lf;
    // Starts with one stale record: the call has to replace the list, since appending would end
    // with three.
    std::vector<controller_record> ctrls(1);

    enum_scsi_adapters(sys, ctrls, lf.log);

    ASSERT_EQ(ctrls.size(), 2u);
    EXPECT_EQ(ctrls[0].path, u"\\\\?\\a");
    // The instance ID was scripted in upper case, so this also checks the conversion to lower
    // case.
    EXPECT_EQ(ctrls[0].device_id, u"pci\\ven_9005&dev_028b\\4&1");
    EXPECT_EQ(ctrls[0].description, "Array Controller");
    EXPECT_EQ(ctrls[1].description, "NVMe port");
    EXPECT_THAT(lf.cap->lines,
                ElementsAre("2 Enumerating SCSI adapters...\n", "2  1. \\\\?\\a\n",
                            "2     Device                       pci\\ven_9005&dev_028b\\4&1\n",
                            "2     Friendly name                Array Controller\n",
                            "2     Description                  SAS controller\n",
                            "0   SetupDiGetDeviceInterfaceDetail() failed with 122\n",
                            "2  3. \\\\?\\c\n", "0       CM_Get_Device_ID() failed with 13\n",
                            "2  4. \\\\?\\d\n",
                            "2     Device                       root\\nvme\\0000\n",
                            "2     Description                  NVMe port\n"));
    // Leaving the loop body early on the two failing entries must not leave the log indented.
    EXPECT_EQ(lf.log->indent(), 0u);
}

TEST(Controllers, EnumerationWithNothingOrNoSet) {
    {
        scripted_system sys;
        log_fixture lf;
        std::vector<controller_record> ctrls;
        enum_scsi_adapters(sys, ctrls, lf.log);
        EXPECT_THAT(lf.cap->lines,
                    ElementsAre("2 Enumerating SCSI adapters...\n", "2   None found\n"));
    }
    {
        scripted_system sys;
        // The device set itself cannot be opened, which must be reported as an error and not as
        // None found.
        sys.interface_set_errors[device_class::storage_port] = 13;
        log_fixture lf;
        // The list is emptied even when enumeration cannot start, so old controllers do not
        // survive a failed pass.
        std::vector<controller_record> ctrls(2);
        enum_scsi_adapters(sys, ctrls, lf.log);
        EXPECT_TRUE(ctrls.empty());
        EXPECT_THAT(lf.cap->lines, ElementsAre("2 Enumerating SCSI adapters...\n",
                                               "0   SetupDiGetClassDevs() failed with 13\n"));
    }
}

// ---- request framing -----------------------------------------------------------------------

TEST(CsmiCiss, CsmiHeaderCarriesTheGroupSignature) {
    struct sig_case {
        std::uint32_t code;
        const char* signature;
    };
    // The signature depends on the range the code falls in; each group is sampled at two codes.
    const sig_case cases[] = {{1, "CSMIALL"},  {4, "CSMIALL"},  {10, "CSMIARY"},
                              {11, "CSMIARY"}, {20, "CSMISAS"}, {25, "CSMISAS"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        miniport_system sys; // answers nothing: only the request is of interest
        sys_handle h;
        ASSERT_EQ(sys.open(adapter_path, 0, 0, 3, h), 0u);
        // Filled with 0xEE so that a header field the framing forgets to write shows up, such as
        // the return code at offset 20, which must be 0.
        std::vector<std::uint8_t> buf(300, 0xEE);
        recording_errors errors;
        // The result is ignored: the fake has both interfaces off and refuses, but it has stored
        // the request by then.
        csmi_ioctl(sys, h, c.code, buf.data(), 300, nullptr, &errors, 9);
        ASSERT_EQ(sys.miniport_requests.size(), 1u);
        const auto& in = sys.miniport_requests[0];
        EXPECT_EQ(rd32(in, 0), 28u);
        // Eight bytes are compared, seven letters and the zero that fills the field.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(in.data() + 4), 8),
                  std::string(c.signature) + '\0');
        EXPECT_EQ(rd32(in, 12), 9u);
        EXPECT_EQ(rd32(in, 16), c.code);
        EXPECT_EQ(rd32(in, 20), 0u);
        // The length field counts what follows the header: 300 - 28 = 272.
        EXPECT_EQ(rd32(in, 24), 272u);
    }
}

TEST(CsmiCiss, CsmiChecks) {
    miniport_system sys;
    sys.ctrl.csmi = true;
    sys_handle h;
    ASSERT_EQ(sys.open(adapter_path, 0, 0, 3, h), 0u);
    csmi_phy_entity phy{};
    phy.identify.phy_identifier = 5;
    phy.port_identifier = 2;
    const sas address{0x50, 1, 2, 3, 4, 5, 6, 7};
    std::memcpy(phy.attached.sas_address, address.data(), 8);

    struct stp_case {
        const char* name;
        std::uint32_t call_error;
        std::uint8_t connection, status_register;
        // A null function marks the case that must succeed; otherwise this and code are the one
        // failure expected in the error log.
        const char* function;
        std::uint32_t code;
    };
    const stp_case cases[] = {
        {"good", 0, 0, 0x50, nullptr, 0},
        {"call fails", win_error::not_supported, 0, 0x50, "DeviceIoControl", 50},
        {"no connection", 0, 3, 0x50, "CsmiPassThrough_ConnStatus", 3},
        {"device error", 0, 0, 0x51, "CsmiPassThrough_FisStatus", 0x51},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The data is filled in every case, even the failing ones, so the empty block expected
        // after a failure shows that nothing is copied out until all checks have passed.
        sys.ctrl.stp = [&](const csmi_stp_parameters&, csmi_stp_passthru_status& s,
                           std::uint8_t* data) {
            s.connection_status = c.connection;
            // Byte 2 of the returned FIS is the ATA status register, whose bit 0 signals an error:
            // 0x50 passes and 0x51 does not.
            s.status_fis[2] = c.status_register;
            std::memset(data, 0x5A, 512);
            return c.call_error;
        };
        // Emptied for each case, so that the last entry after the loop belongs to the last case.
        sys.ctrl.stp_calls.clear();
        recording_errors errors;
        block512 block{};
        const bool ok = csmi_stp_read(sys, h, phy, ata_identify_regs, block, nullptr, &errors, 7);
        EXPECT_EQ(ok, c.function == nullptr);
        if (c.function) {
            ASSERT_EQ(errors.failures.size(), 1u);
            EXPECT_EQ(errors.failures[0].function, c.function);
            EXPECT_EQ(errors.failures[0].code, c.code);
            EXPECT_EQ(block, block512{});
        } else {
            EXPECT_TRUE(errors.failures.empty());
            EXPECT_EQ(block[0], 0x5A);
            EXPECT_EQ(block[511], 0x5A);
        }
    }
    // The request of the last call: addressing, flags, length and the IDENTIFY FIS.
    const csmi_stp_parameters& p = sys.ctrl.stp_calls.back().parameters;
    EXPECT_EQ(p.phy_identifier, 5);
    EXPECT_EQ(p.port_identifier, 2);
    EXPECT_EQ(std::memcmp(p.destination_sas_address, address.data(), 8), 0);
    EXPECT_EQ(p.flags, 0x11u);
    EXPECT_EQ(p.data_length, 512u);
    // A host-to-device register FIS: type 0x27, the command bit 0x80, the command in byte 2, the
    // device in byte 7 and the count in byte 12. The remaining registers are zero for IDENTIFY.
    const std::uint8_t fis[20] = {0x27, 0x80, 0xEC, 0, 0, 0, 0, 0xE0, 0, 0,
                                  0,    0,    0x01, 0, 0, 0, 0, 0,    0, 0};
    ata_regs regs{0, 1, 0, 0xE0, 0xEC};
    EXPECT_EQ(std::memcmp(ata_regs_to_fis(regs).data(), fis, 20), 0);
    // 2212 bytes in total is the 28-byte header plus the 2184 that the length field reports.
    EXPECT_EQ(sys.miniport_requests.back().size(), 2212u);
    EXPECT_EQ(rd32(sys.miniport_requests.back(), 24), 2184u);

    // A driver verdict in the header's return code.
    std::vector<std::uint8_t> buf(204, 0);
    recording_errors errors;
    // A separate scripted system, because fake_controller leaves the header's return code as it
    // was sent and so cannot deliver a verdict.
    auto verdict_system = std::make_unique<scripted_system>();
    sys_handle vh;
    ASSERT_EQ(verdict_system->open(adapter_path, 0, 0, 3, vh), 0u);
    verdict_system->on_control(adapter_path, ioctl_scsi_miniport,
                               [](const scripted_system::control_call& call,
                                  std::span<std::uint8_t> out, std::uint32_t& returned) {
                                   // The request is echoed first so that only the return code
                                   // differs from a normal answer.
                                   std::memcpy(out.data(), call.in.data(), out.size());
                                   out[20] = 4; // CSMI_SAS_STATUS_BAD_CNTL_CODE
                                   returned = static_cast<std::uint32_t>(out.size());
                                   return 0u;
                               });
    // The control call itself returns 0 here; the nonzero return code in the header is enough to
    // make the ioctl fail.
    EXPECT_FALSE(csmi_ioctl(*verdict_system, vh, 1, buf.data(), 204, nullptr, &errors, 9));
    ASSERT_EQ(errors.failures.size(), 1u);
    EXPECT_EQ(errors.failures[0].function, "CsmiIoctl");
    EXPECT_EQ(errors.failures[0].code, 4u);
}

TEST(CsmiCiss, SmartStatusThroughThePhy) {
    miniport_system sys;
    sys.ctrl.csmi = true;
    sys_handle h;
    ASSERT_EQ(sys.open(adapter_path, 0, 0, 3, h), 0u);
    const csmi_phy_entity phy{};
    struct health_case {
        std::uint8_t mid, high;
        bool ok;
        std::uint32_t health;
    };
    // SMART RETURN STATUS answers through the LBA registers: 4F/C2 unchanged means healthy and
    // gives 1, F4/2C means a threshold was exceeded and gives 3. Another pair is no answer, so the
    // call fails.
    for (const health_case c : {health_case{0x4F, 0xC2, true, 1}, health_case{0xF4, 0x2C, true, 3},
                                health_case{0x00, 0x00, false, 0}}) {
        sys.ctrl.stp = [&](const csmi_stp_parameters& p, csmi_stp_passthru_status& s,
                           std::uint8_t*) {
            EXPECT_EQ(p.flags, 0x21u);
            EXPECT_EQ(p.data_length, 0u);
            // Byte 3 of the FIS holds the features register, and 0xDA selects RETURN STATUS among
            // the SMART commands.
            EXPECT_EQ(p.command_fis[3], 0xDA);
            s.status_fis[5] = c.mid;
            s.status_fis[6] = c.high;
            return 0u;
        };
        // A value no case expects, so the 0 after a failed call proves that health was reset and
        // not just left alone.
        std::uint32_t health = 99;
        recording_errors errors;
        EXPECT_EQ(csmi_stp_smart_status(sys, h, phy, health, &errors, 5), c.ok);
        EXPECT_EQ(health, c.health);
        EXPECT_EQ(errors.failures.empty(), c.ok);
    }
}

TEST(CsmiCiss, BmicCommandBlock) {
    scripted_system sys;
    sys_handle h;
    ASSERT_EQ(sys.open(adapter_path, 0, 0, 3, h), 0u);
    // Reports success with zero bytes returned and leaves the buffer as it is; ciss_command must
    // accept that, since only the request is being checked.
    const auto accept = [](const scripted_system::control_call&, std::span<std::uint8_t>,
                           std::uint32_t& returned) {
        returned = 0;
        return 0u;
    };
    sys.on_control(adapter_path, ioctl_scsi_miniport, accept);
    sys.on_control(adapter_path, ioctl_scsi_miniport, accept);
    // The three handlers are used up in order, one for each ciss_command call below.
    sys.on_control(adapter_path, ioctl_scsi_miniport, scripted_system::fail(31));
    // 2665 bytes are the 148 in front of the data plus 2517 of data. The 0xEE filling makes it
    // visible if the front part is not cleared.
    std::vector<std::uint8_t> buf(2665, 0xEE);
    std::uint32_t returned = 0, error = 0;

    EXPECT_TRUE(ciss_command(sys, h, 0x12, 300, buf.data(), 2665, 12, returned, &error));
    const auto& in = sys.calls[0].in;
    ASSERT_EQ(in.size(), 2665u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(in.data() + 4), 8),
              std::string("CPQCISS") + '\0');
    EXPECT_EQ(rd32(in, 16), 2u);
    EXPECT_EQ(rd32(in, 24), 2637u);
    EXPECT_EQ(in[36] | in[37] << 8, 12);
    EXPECT_EQ(in[38] | in[39] << 8, 10);
    // Index 300 is 0x012C: 0x2C goes in byte 1 and 0x01 in byte 9. Bytes 7 and 8 hold the data
    // length with the high byte first, 2517 = 0x09D5.
    const std::uint8_t cdb[16] = {0x26, 0x2C, 0, 0, 0, 0, 0x12, 0x09, 0xD5, 0x01};
    EXPECT_EQ(std::memcmp(in.data() + 40, cdb, 16), 0);
    EXPECT_EQ(rd32(in, 56), 1u);
    EXPECT_TRUE(std::all_of(in.begin() + 60, in.begin() + 148, [](auto b) { return b == 0; }));
    EXPECT_TRUE(std::all_of(in.begin() + 28, in.begin() + 36, [](auto b) { return b == 0; }));

    // Physical drive statistics: the index in byte 2, bytes 3 and 4 fixed.
    EXPECT_TRUE(ciss_command(sys, h, 0xA0, 15, buf.data(), 660, 12, returned));
    // The length is 660 - 148 = 512, which is 0x0200 in bytes 7 and 8.
    const std::uint8_t stats_cdb[10] = {0x26, 0, 15, 0x00, 0x02, 0, 0xA0, 0x02, 0x00, 0};
    EXPECT_EQ(std::memcmp(sys.calls[1].in.data() + 40, stats_cdb, 10), 0);

    // The scripted failure has to reach the caller as the plain system error, 31.
    EXPECT_FALSE(ciss_command(sys, h, 0x11, 0, buf.data(), 660, 12, returned, &error));
    EXPECT_EQ(error, 31u);
}

// ---- CSMI query ----------------------------------------------------------------------------

const sas sas_a{0x11, 0x22, 0x33, 0, 0, 0, 0, 1};
const sas sas_a2{0x11, 0x22, 0x33, 0, 0, 0, 0, 2}; // shares its first three bytes with sas_a
const sas sas_b{0x44, 0x55, 0x66, 0, 0, 0, 0, 3};
const sas sas_c{0x77, 0x88, 0x99, 0, 0, 0, 0, 4};
const sas sas_d{0xAA, 0xBB, 0xCC, 0, 0, 0, 0, 5};
const sas sas_e{0xDD, 0xEE, 0xFF, 0, 0, 0, 0, 6};
// A member address that matches A and A2 in its first three bytes only.
const sas sas_member_a{0x11, 0x22, 0x33, 9, 9, 9, 9, 9};

// Phys (entry: attached type, address): 0 end device A, 1 end device B (IDENTIFY fails),
// 2 expander, 3 nothing, 4 end device C (IDENTIFY fails), 5 end device A2.
// One set: A (member), A again (bogus), C (spare), D (no phy, has a model), E (no phy, empty).
// D answers IDENTIFY through port 2.
void csmi_controller(fake_controller& c) {
    c.csmi = true;
    std::memcpy(c.driver.name, "arcsas", 6);
    // The surrounding spaces are part of the 19 bytes copied, so the source has to keep them.
    std::memcpy(c.driver.description, "  SAS RAID driver  ", 19);
    c.driver.major_revision = 7;
    c.driver.minor_revision = 5;
    c.driver.build_revision = 0;
    c.driver.release_revision = 32;
    // These two numbers become the interface version 0.81, separate from the driver's own
    // 7.5.0.32.
    c.driver.csmi_major_revision = 0;
    c.driver.csmi_minor_revision = 81;
    c.phys.number_of_phys = 4; // fewer than the entries in use: every entry is examined
    set_phy(c.phys, 0, 0x10, sas_a, 0, 0x0A);
    set_phy(c.phys, 1, 0x10, sas_b, 1, 0x09);
    set_phy(c.phys, 2, 0x20, sas_e, 2, 0x08);
    set_phy(c.phys, 4, 0x10, sas_c, 4, 0x0C);
    set_phy(c.phys, 5, 0x10, sas_a2, 5, 0x0B);

    csmi_raid_config set{};
    // Capacity is in units of 1048576 bytes and the stripe in units of 1024: 6000000 becomes
    // 6291456000000 and 64 becomes 65536.
    set.capacity = 6000000;
    set.stripe_size = 64;
    set.raid_type = 1;
    set.status = 2;
    set.information = 0x2A;
    // Only the first three address bytes match, and they fit both A and A2. The member goes to A,
    // the earlier record, and A2 stays unused with status 0.
    set_member(set, 0, sas_member_a, "MEMBER A", "FW1", 0, 1);
    // The same address again, without a model and with usage 0. If it were applied, it would
    // replace A's status and model.
    set_member(set, 1, sas_member_a, "", "", 2, 0);
    set_member(set, 2, sas_c, "SPARE C", "FW3", 4, 2);
    set_member(set, 3, sas_d, "LOST D", "FW4", 0, 1);
    set_member(set, 4, sas_e, "", "", 2, 1);
    c.sets.push_back(set);

    c.stp = [](const csmi_stp_parameters& p, csmi_stp_passthru_status& s, std::uint8_t* data) {
        // Status is good by default; the branches below signal failure through the returned error
        // instead.
        s.status_fis[2] = 0x50;
        const std::uint8_t command = p.command_fis[2];
        const std::uint8_t features = p.command_fis[3];
        const bool to_a = std::memcmp(p.destination_sas_address, sas_a.data(), 8) == 0;
        const bool to_a2 = std::memcmp(p.destination_sas_address, sas_a2.data(), 8) == 0;
        const bool to_d = std::memcmp(p.destination_sas_address, sas_d.data(), 8) == 0;
        if (command == 0xEC) {
            block512 b;
            if (to_a)
                b = identify_block("REAL MODEL A", "SERIAL-A", "FW1", 1000000);
            else if (to_a2)
                b = identify_block("MODEL A2", "SERIAL-A2", "X2", 2000);
            else if (to_d && p.phy_identifier == 0xFF && p.port_identifier == 2)
                b = identify_block("LOST D", "SERIAL-D", "FW4", 10);
            else
                return std::uint32_t{win_error::gen_failure};
            std::memcpy(data, b.data(), 512);
            return 0u;
        }
        // Only A answers SMART commands, so A2 ends up with IDENTIFY data but without SMART data.
        if (!to_a)
            return std::uint32_t{win_error::gen_failure};
        if (command == 0xB0 && features == 0xDA) {
            s.status_fis[5] = 0x4F;
            s.status_fis[6] = 0xC2;
            return 0u;
        }
        // Features 0xD0 reads the values and gets 0x01 in byte 2; the remaining read, for the
        // thresholds, gets 0x02.
        const block512 page = smart_page(features == 0xD0 ? 0x01 : 0x02);
        std::memcpy(data, page.data(), 512);
        return 0u;
    };
}

TEST(Controllers, CsmiQueryBuildsDrivesAndArrays) {
    miniport_system sys;
    csmi_controller(sys.ctrl);
    sys_handle h;
    ASSERT_EQ(sys.open(adapter_path, 0, 0, 3, h), 0u);
    log_fixture lf;
    // Errors go into the same log as the listing, so their lines appear at the point where they
    // happened.
    diskvol_logger errors(lf.log);
    controller_record ctrl;

    ASSERT_TRUE(query_csmi(sys, ctrl, h, 30, lf.log, &errors));
    EXPECT_EQ(ctrl.raid_interface, 1u);
    EXPECT_EQ(ctrl.csmi_version, "0.81");

    // Attached end devices become records 0 (A), 1 (B), 2 (C), 3 (A2); B is unused and
    // without IDENTIFY and goes; C is used and stays as the set described it.
    ASSERT_EQ(ctrl.drives.size(), 3u);
    // Numbers are given out to attached end devices in phy order before unused ones are dropped,
    // and they are not reassigned. Dropping B therefore leaves 0, 2 and 3, and number and vector
    // index differ from here on.
    const raid_drive_record& a = ctrl.drives[0];
    EXPECT_EQ(a.number, 0);
    EXPECT_EQ(a.address, "11:22.33.00:00000001");
    // Link rate codes are translated: 0x08 gives 1, 0x0A gives 3, 0x0B gives 4, and the 0x0C of
    // drive C gives 0.
    EXPECT_EQ(a.link_rate, 3u);
    EXPECT_EQ(a.status, 1u);
    EXPECT_TRUE(a.has_identify);
    // The IDENTIFY text wins over what the set said about the same drive, MEMBER A.
    EXPECT_EQ(a.model, "REAL MODEL A");
    EXPECT_EQ(a.serial, "SERIAL-A");
    EXPECT_EQ(a.firmware, "FW1");
    // 1000000 sectors of 512 bytes.
    EXPECT_EQ(a.capacity, 512000000u);
    EXPECT_TRUE(a.has_smart);
    EXPECT_EQ(a.smart.health, 1u);
    EXPECT_EQ(a.smart.attributes[2], 0x01);
    EXPECT_EQ(a.smart.thresholds[2], 0x02);
    const raid_drive_record& c = ctrl.drives[1];
    EXPECT_EQ(c.number, 2);
    // Comes from the set, not from the drive, as C does not answer IDENTIFY.
    EXPECT_EQ(c.status, 4u);
    EXPECT_EQ(c.model, "SPARE C");
    EXPECT_EQ(c.link_rate, 0u);
    EXPECT_FALSE(c.has_identify);
    EXPECT_FALSE(c.has_smart);
    const raid_drive_record& a2 = ctrl.drives[2];
    EXPECT_EQ(a2.number, 3);
    EXPECT_EQ(a2.link_rate, 4u);
    EXPECT_EQ(a2.model, "MODEL A2"); // unused, but it has IDENTIFY: kept and updated
    EXPECT_EQ(a2.status, 0u);

    ASSERT_EQ(ctrl.volumes.size(), 1u);
    const raid_volume_record& v = ctrl.volumes[0];
    EXPECT_EQ(v.number, 0u);
    EXPECT_EQ(v.level, 0x10u);
    EXPECT_EQ(v.status, 6u);
    // The information byte of the set, taken over unchanged as the progress of a set that is busy.
    EXPECT_EQ(v.progress, 0x2A);
    EXPECT_EQ(v.capacity, 6291456000000ull);
    EXPECT_EQ(v.stripe_size, 65536u);
    EXPECT_THAT(v.drives, ElementsAre(0u)); // A matched once; the bogus repeat changes nothing
    // The 2 is the drive's number, not its place in ctrl.drives, where C sits at index 1.
    EXPECT_THAT(v.spares, ElementsAre(2u));

    // The phy table: entries in use only, with their 1-based index.
    EXPECT_TRUE(lf.has("2   PhyCount                   4\n"));
    EXPECT_TRUE(lf.has("2    1. Port                   00\n"));
    EXPECT_TRUE(lf.has("2    3. Port                   02\n"));
    // Phy 3 has nothing attached; its line is left out, but the numbering still counts it.
    EXPECT_FALSE(lf.has("2    4. Port                   00\n"));
    EXPECT_TRUE(lf.has("2       SasAddress             00:00.00.00:00000000 | "
                       "11:22.33.00:00000001\n"));
    EXPECT_TRUE(lf.has("2 CSMI_SAS_STP_PASSTHRU / ATA_IDENTIFY, phy 0 / 11:22.33.00:00000001 \n"));
    EXPECT_TRUE(lf.has("2   Health                     1\n"));
    EXPECT_FALSE(lf.has("2 CSMI_SAS_STP_PASSTHRU / SMART_HEALTH, phy 1\n")); // IDENTIFY failed

    // The set, its members and the verdicts on them.
    const std::size_t set_line = lf.find("2    0. Capacity               6000000\n");
    // Sets are numbered from 0 in the log and their members from 1.
    ASSERT_LT(set_line, lf.cap->lines.size());
    EXPECT_EQ(lf.cap->lines[set_line - 1], "2 CSMI_SAS_GET_RAID_CONFIG\n");
    EXPECT_EQ(lf.cap->lines[set_line + 1], "2       StripeSize             64\n");
    EXPECT_TRUE(lf.has("2        1. Model              [MEMBER A]\n"));
    EXPECT_TRUE(lf.has("2           Firmware           [FW1]\n"));
    EXPECT_TRUE(lf.has("2           LunAddress         0000000000000000\n"));
    const std::size_t bogus = lf.find("2        2. Model              []\n");
    ASSERT_LT(bogus, lf.cap->lines.size());
    // The verdict has to be the last line of member 2, directly in front of member 3.
    EXPECT_EQ(lf.find("2           Bogus entry for already seen phy - IGNORED\n", bogus),
              lf.find("2        3. Model              [SPARE C]\n", bogus) - 1);
    // Each search starts at its member's own model line, so a message printed earlier cannot
    // satisfy it.
    EXPECT_NE(lf.find("2           NO MATCHING PHY DEVICE!\n",
                      lf.find("2        4. Model              [LOST D]\n")),
              lf.cap->lines.size());
    EXPECT_NE(lf.find("2           NO MATCHING PHY DEVICE!\n",
                      lf.find("2        5. Model              []\n")),
              lf.cap->lines.size());

    // The review and the search for members without a phy (only D: E has no model).
    EXPECT_TRUE(lf.has("2 Discarding 44:55.66.00:00000003 phy as unused and with no IDENTIFY "
                       "support\n"));
    // C has no IDENTIFY either, but a set uses it as a spare, and that is enough to keep it.
    EXPECT_FALSE(lf.has("2 Discarding 77:88.99.00:00000004 phy as unused and with no IDENTIFY "
                        "support\n"));
    // One line follows for each field that changes, as old value and new value. The firmware is
    // FW1 in both sources, so it has no line in the three checked here.
    const std::size_t update = lf.find("2 Updating 11:22.33.00:00000001 phy info from its "
                                       "IDENTIFY block\n");
    ASSERT_LT(update + 3, lf.cap->lines.size());
    EXPECT_EQ(lf.cap->lines[update + 1], "2   Capacity                   0 -> 512000000\n");
    EXPECT_EQ(lf.cap->lines[update + 2],
              "2   Model                      [MEMBER A] -> [REAL MODEL A]\n");
    EXPECT_EQ(lf.cap->lines[update + 3], "2   Serial                     [SER] -> [SERIAL-A]\n");
    EXPECT_TRUE(lf.has("2 Querying PHY-less RAID drives...\n"));
    EXPECT_TRUE(lf.has("2 CSMI_SAS_STP_PASSTHRU / ATA_IDENTIFY, sas aa:bb.cc.00:00000005\n"));
    EXPECT_FALSE(lf.has("2 CSMI_SAS_STP_PASSTHRU / ATA_IDENTIFY, sas dd:ee.ff.00:00000006\n"));
    EXPECT_TRUE(lf.has("2   SrcPort                    2\n"));
    // Ports 0 and 1 were tried and failed; nothing after port 2.
    std::vector<std::uint8_t> ports;
    // Phy 0xFF marks requests sent by port and address for a drive without a phy, which separates
    // them from the ordinary ones.
    for (const auto& call : sys.ctrl.stp_calls)
        if (call.parameters.phy_identifier == 0xFF)
            ports.push_back(call.parameters.port_identifier);
    EXPECT_THAT(ports, ElementsAre(0, 1, 2));
    EXPECT_EQ(lf.log->indent(), 0u);
}

TEST(Controllers, CsmiQueryRefusesAnEmptyOrMissingDriver) {
    {
        miniport_system sys; // answers no CSMI at all
        sys_handle h;
        ASSERT_EQ(sys.open(adapter_path, 0, 0, 3, h), 0u);
        log_fixture lf;
        recording_errors errors;
        controller_record ctrl;
        EXPECT_FALSE(query_csmi(sys, ctrl, h, 30, lf.log, &errors));
        ASSERT_EQ(errors.failures.size(), 1u);
        EXPECT_EQ(errors.failures[0].function, "DeviceIoControl");
    }
    {
        miniport_system sys;
        // The driver answers, but with nothing in it. An all-zero structure is treated as a
        // failure even though the call succeeded.
        sys.ctrl.csmi = true; // driver information all zero
        sys_handle h;
        ASSERT_EQ(sys.open(adapter_path, 0, 0, 3, h), 0u);
        log_fixture lf;
        recording_errors errors;
        controller_record ctrl;
        EXPECT_FALSE(query_csmi(sys, ctrl, h, 30, lf.log, &errors));
        ASSERT_EQ(errors.failures.size(), 1u);
        EXPECT_EQ(errors.failures[0].function, "NotAllZeroes");
        EXPECT_EQ(errors.failures[0].code, 1u);
        // The query gives up after the driver information, without asking for phys or sets.
        EXPECT_EQ(sys.miniport_requests.size(), 1u);
    }
}

TEST(Controllers, CsmiCodeMappings) {
    struct level_case {
        std::uint8_t type;
        std::uint32_t level;
    };
    // Each row becomes one set. Types 8 and 10 have no level of their own and give 0xFF, while 9
    // in between does have one.
    const level_case levels[] = {{0, 0x01}, {1, 0x10}, {2, 0x11}, {3, 0x80}, {4, 0x15}, {5, 0x81},
                                 {6, 0x16}, {7, 0x82}, {8, 0xFF}, {9, 0x83}, {10, 0xFF}};
    // Indexed by the raw status code: raw 2 becomes 6 and raw 3 becomes 2. drive_status below
    // works the same way for members.
    const std::uint32_t set_status[] = {1, 3, 6, 2, 4, 8, 5, 7, 9};
    const std::uint32_t drive_status[] = {1, 6, 2, 3, 4, 5, 7};
    miniport_system sys;
    sys.ctrl.csmi = true;
    // One nonzero byte is enough to get past the empty-driver check.
    sys.ctrl.driver.name[0] = 'x';
    set_phy(sys.ctrl.phys, 0, 0x10, sas_a, 0, 0x08);
    for (std::size_t i = 0; i < std::size(levels); ++i) {
        csmi_raid_config set{};
        set.raid_type = levels[i].type;
        // There are more sets than status codes, so the index is capped: sets 8, 9 and 10 all use
        // status 8. The member status is capped at 6 in the same way.
        set.status = static_cast<std::uint8_t>(std::min<std::size_t>(i, 8));
        set_member(set, 0, sas_a, "M", "F", static_cast<std::uint8_t>(std::min<std::size_t>(i, 6)),
                   1);
        sys.ctrl.sets.push_back(set);
    }
    sys_handle h;
    ASSERT_EQ(sys.open(adapter_path, 0, 0, 3, h), 0u);
    log_fixture lf;
    controller_record ctrl;
    // A null error logger is allowed here.
    ASSERT_TRUE(query_csmi(sys, ctrl, h, 30, lf.log, nullptr));
    ASSERT_EQ(ctrl.volumes.size(), std::size(levels));
    for (std::size_t i = 0; i < std::size(levels); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ctrl.volumes[i].number, i);
        EXPECT_EQ(ctrl.volumes[i].level, levels[i].level);
        EXPECT_EQ(ctrl.volumes[i].status, set_status[std::min<std::size_t>(i, 8)]);
    }
    // The one member's status is that of the last set it appeared in (status 6: other).
    ASSERT_EQ(ctrl.drives.size(), 1u);
    EXPECT_EQ(ctrl.drives[0].status, drive_status[6]);
    EXPECT_EQ(ctrl.drives[0].link_rate, 1u);
}

// ---- CISS query ----------------------------------------------------------------------------

// Identify: 1 configured logical drive of at most 3; drives present 8 and 15 (byte 1 = 0x81).
// Logical 0 not configured, logical 1 a RAID 5 over 8 and 15 with 15 failed.
void ciss_controller(fake_controller& c) {
    c.ciss = true;
    auto& id = c.ciss_identify;
    // The number of configured drives ends the search for logical drives early, before the maximum
    // stored at 152 is reached.
    id[0] = 1;
    put_text(id, 5, "6.60");
    put_text(id, 9, "6.61");
    put32(id, 26, 0x3241103C);
    id[44] = 2;
    // A bitmap with the lowest bit first: drive n is bit n % 8 of byte n / 8. Drives 8 and 15 are
    // bits 0 and 7 of byte 1, which makes 0x81.
    id[54 + 1] = 0x81;
    put16(id, 152, 3);
    put16(id, 156, 128);
    put_text(id, 200, "HP      ");
    put_text(id, 208, "P420i           ");
    put_text(id, 244, "Jan 01 2020 12:00:00    ");

    std::vector<std::uint8_t> not_configured(2517);
    // Status 2 marks a logical drive number that is not in use. It is passed over and does not
    // count towards the configured number.
    not_configured[0] = 2;
    c.bmic[{0x12, 0}] = not_configured;
    std::vector<std::uint8_t> status(2517);
    status[0] = 3;
    // The same bitmap layout as above, so 0x80 in byte 1 is 8 + 7 = 15.
    status[539 + 1] = 0x80; // drive 15 failed
    c.bmic[{0x12, 1}] = status;
    std::vector<std::uint8_t> ld(512);
    put16(ld, 0, 512);
    // The 32-bit block count differs from the 64-bit one at 94 on purpose: a capacity of 512000
    // shows that the 1000 was used, not the 999.
    put32(ld, 2, 999);
    ld[22] = 3;
    put32(ld, 26, 0xCAFEF00D);
    put_text(ld, 30, "  Logical One  ");
    put64(ld, 94, 1000);
    for (std::uint8_t i = 0; i < 16; ++i)
        ld[102 + i] = static_cast<std::uint8_t>(0x60 + i);
    c.bmic[{0x10, 1}] = ld;
    std::vector<std::uint8_t> cfg(588);
    // The stripe is counted in blocks: 128 blocks of 512 bytes give 65536.
    put16(cfg, 50, 128);
    cfg[98 + 1] = 0x81;
    c.bmic[{0x50, 1}] = cfg;

    std::vector<std::uint8_t> pd(2048);
    pd[0] = 1;
    pd[1] = 4;
    put16(pd, 2, 512);
    // The 64-bit count at 122 is left at zero here, so this one has to be used: 2000 blocks of 512
    // bytes are 1024000.
    put32(pd, 4, 2000);
    put_text(pd, 12, "EG0300FBDBR  ");
    put_text(pd, 52, "  SN8  ");
    put_text(pd, 92, "HPD5");
    pd[103] = 0x01;
    pd[104] = 0x05;
    put_text(pd, 112, "1I");
    pd[114] = 1;
    pd[115] = 3;
    put32(pd, 116, 10000);
    // Ten of the field's twenty bytes are used; the zeros behind them are cut from the attribute
    // but still appear in the log.
    for (std::uint8_t i = 0; i < 10; ++i)
        pd[142 + i] = static_cast<std::uint8_t>(0x50 + i);
    pd[1792] = 30;
    pd[1793] = 60;
    pd[1794] = 45;
    put16(pd, 1858, 1234);
    c.bmic[{0x15, 8}] = pd;
    // A copy of drive 8, so only what is changed below tells the two apart.
    std::vector<std::uint8_t> pd15 = pd;
    // With a 64-bit count present the 32-bit 2000 is ignored, giving 4000 * 512 = 2048000.
    put64(pd15, 122, 4000);
    pd15[142] = 0x50;
    // Leaves one nonzero byte in the identifier, to show that cutting trailing zeros stops at a
    // length of 8.
    std::fill(pd15.begin() + 143, pd15.begin() + 162, 0);
    c.bmic[{0x15, 15}] = pd15;
    std::vector<std::uint8_t> stats(512);
    put32(stats, 68, 777);
    put32(stats, 128, 42);
    put32(stats, 146, 5);
    put64(stats, 120, 9);
    c.bmic[{0xA0, 8}] = stats;
    // The command succeeds with empty statistics, which is a different path from the command
    // failing.
    c.bmic[{0xA0, 15}] = std::vector<std::uint8_t>(512);
}

TEST(Controllers, CissQueryBuildsDrivesAndArrays) {
    miniport_system sys;
    ciss_controller(sys.ctrl);
    sys_handle h;
    ASSERT_EQ(sys.open(adapter_path, 0, 0, 3, h), 0u);
    log_fixture lf;
    diskvol_logger errors(lf.log);
    controller_record ctrl;

    ASSERT_TRUE(query_ciss(sys, h, ctrl, 30, lf.log, &errors));
    EXPECT_EQ(ctrl.raid_interface, 2u);
    EXPECT_EQ(ctrl.vendor, "HP");
    EXPECT_EQ(ctrl.product, "P420i");
    // Joined from the first of the two revisions and the date text, with the padding removed.
    EXPECT_EQ(ctrl.firmware, "6.60 / Jan 01 2020 12:00:00");

    // The logical loop stops once the configured count is reached: logical 2 is never asked.
    using call = std::pair<std::uint8_t, std::uint32_t>;
    // The order follows the scan: identity, then the logical drives, then two commands for each
    // physical drive found in the presence bitmap. Logical 0 costs a single call, because its
    // status already rules it out.
    EXPECT_THAT(sys.ctrl.bmic_calls, ElementsAre(call{0x11, 0}, call{0x12, 0}, call{0x12, 1},
                                                 call{0x10, 1}, call{0x50, 1}, call{0x15, 8},
                                                 call{0xA0, 8}, call{0x15, 15}, call{0xA0, 15}));
    ASSERT_EQ(ctrl.volumes.size(), 1u);
    const raid_volume_record& v = ctrl.volumes[0];
    // The controller's own logical number, kept although this is the only volume recorded.
    EXPECT_EQ(v.number, 1u);
    EXPECT_EQ(v.level, 0x15u);
    EXPECT_EQ(v.status, 3u);
    EXPECT_EQ(v.capacity, 512000u);
    EXPECT_EQ(v.stripe_size, 65536u);
    EXPECT_EQ(v.label, "Logical One");
    EXPECT_EQ(v.page83_id.size(), 16u);
    // Converted to unsigned first, so the comparison does not depend on whether the element type
    // is signed.
    EXPECT_EQ(static_cast<std::uint8_t>(v.page83_id[15]), 0x6F);
    EXPECT_THAT(v.drives, ElementsAre(8u, 15u));
    EXPECT_TRUE(v.spares.empty());

    ASSERT_EQ(ctrl.drives.size(), 2u);
    const raid_drive_record& d8 = ctrl.drives[0];
    EXPECT_EQ(d8.number, 8);
    EXPECT_EQ(d8.status, 1u);
    EXPECT_EQ(d8.capacity, 1024000u); // the 32-bit count when the 64-bit one is 0
    EXPECT_EQ(d8.model, "EG0300FBDBR");
    EXPECT_EQ(d8.serial, "SN8");
    EXPECT_EQ(d8.firmware, "HPD5");
    EXPECT_EQ(d8.address, "1I:1:3");
    std::vector<std::uint32_t> ids;
    for (const auto& a : d8.oem_attributes)
        ids.push_back(a.id);
    // The order attributes are added in, which the indexes below rely on. The last sixteen are the
    // error counters, which share id 11 and are told apart by name.
    EXPECT_THAT(ids, ElementsAre(1, 9, 10, 2, 3, 4, 5, 7, 6, 8, 11, 11, 11, 11, 11, 11, 11, 11, 11,
                                 11, 11, 11, 11, 11, 11, 11));
    EXPECT_EQ(d8.oem_attributes[0].kind, 2u);
    // Twenty bytes were read and the ten trailing zeros dropped.
    EXPECT_EQ(d8.oem_attributes[0].bytes.size(), 10u);
    EXPECT_EQ(d8.oem_attributes[1].value, 1u); // SMART support
    EXPECT_EQ(d8.oem_attributes[2].value, 1u); // non-standard attributes
    EXPECT_EQ(d8.oem_attributes[3].value, 10000u);
    EXPECT_EQ(d8.oem_attributes[4].value, 30u);
    EXPECT_EQ(d8.oem_attributes[5].value, 60u);
    EXPECT_EQ(d8.oem_attributes[6].value, 45u);
    EXPECT_EQ(d8.oem_attributes[7].value, 1234u);
    EXPECT_EQ(d8.oem_attributes[8].value, 42u);
    EXPECT_EQ(d8.oem_attributes[9].value, 777u);
    EXPECT_EQ(d8.oem_attributes[10].name, "Predictive failure errors");
    EXPECT_EQ(d8.oem_attributes[12].name, "Reallocated sectors");
    EXPECT_EQ(d8.oem_attributes[12].value, 5u);
    EXPECT_EQ(d8.oem_attributes[25].name, "Seek errors");
    EXPECT_EQ(d8.oem_attributes[25].value, 9u);
    const raid_drive_record& d15 = ctrl.drives[1];
    // Failed, according to the bitmap in the status of the logical drive it belongs to; its own
    // data says nothing about that.
    EXPECT_EQ(d15.status, 2u);
    EXPECT_EQ(d15.capacity, 2048000u);
    // Of the 26 attributes of drive 8, the two from the statistics with ids 6 and 8 and the
    // sixteen counters are missing, which leaves 8.
    EXPECT_EQ(d15.oem_attributes.size(), 8u);          // statistics all zero: none of theirs
    EXPECT_EQ(d15.oem_attributes[0].bytes.size(), 8u); // trailing zeros off, 8 kept

    EXPECT_EQ(lf.cap->lines[1], "2   [660 bytes]\n");
    EXPECT_TRUE(lf.has("2   Product                    [P420i   ]\n"));
    EXPECT_TRUE(lf.has("2   Firmware version           [6.60] [6.61]\n"));
    EXPECT_TRUE(lf.has("2   Logical drives             1 / 3 max\n"));
    // The 2 is the number of bits set in the presence bitmap.
    EXPECT_TRUE(lf.has("2   Physical drives            2 / 128 max\n"));
    const std::size_t nc = lf.find("2 CISS_QUERY_LOGICAL_DRIVE_STATUS / 0\n");
    ASSERT_LT(nc + 1, lf.cap->lines.size());
    EXPECT_EQ(lf.cap->lines[nc + 1], "2   Not configured\n");
    EXPECT_EQ(lf.cap->lines[nc + 2], "2 CISS_QUERY_LOGICAL_DRIVE_STATUS / 1\n");
    EXPECT_TRUE(lf.has("2    2. Volume label           [  Logical One  ]\n"));
    EXPECT_TRUE(lf.has("2       Page 83 ID             60:61:62:63:64:65:66:67:68:69:6A:6B:6C:"
                       "6D:6E:6F\n"));
    // The 64-bit count comes first, then the 32-bit one.
    EXPECT_TRUE(lf.has("2       Block count            1000 / 999\n"));
    EXPECT_TRUE(lf.has("2       Drives                 8 15\n"));
    EXPECT_TRUE(lf.has("2       Spares                 -\n"));
    EXPECT_TRUE(lf.has("2    9. SCSI bus/ID            1/4\n"));
    EXPECT_TRUE(lf.has("2       Drive flags            01 05 00 00\n"));
    EXPECT_TRUE(lf.has("2       Phy port:box:bay       1I:1:3\n"));
    EXPECT_TRUE(lf.has("2       Temperature            30 now, 45 max, 60 thresh\n"));
    EXPECT_TRUE(lf.has("2       Power on minutes       777\n"));
    EXPECT_TRUE(lf.has("2       WWID                   50:51:52:53:54:55:56:57:58:59:00:00:00:"
                       "00:00:00:00:00:00:00\n"));
    // Comes from the empty statistics of drive 15. It is reported but does not stop the query or
    // remove the drive.
    EXPECT_TRUE(lf.has("0   NotAllZeroes() failed with 1\n"));
    EXPECT_EQ(lf.log->indent(), 0u);
}

TEST(Controllers, CissQueryRefusesAnEmptyIdentity) {
    miniport_system sys;
    sys.ctrl.ciss = true; // identity all zero
    sys_handle h;
    ASSERT_EQ(sys.open(adapter_path, 0, 0, 3, h), 0u);
    log_fixture lf;
    recording_errors errors;
    controller_record ctrl;
    EXPECT_FALSE(query_ciss(sys, h, ctrl, 30, lf.log, &errors));
    ASSERT_EQ(errors.failures.size(), 1u);
    EXPECT_EQ(errors.failures[0].function, "NotAllZeroes");
    // Nothing is asked after the identity turns out to be empty.
    EXPECT_EQ(sys.ctrl.bmic_calls.size(), 1u);
}

TEST(Controllers, CissLogicalDriveFailuresDumpWhatCameBefore) {
    miniport_system sys;
    ciss_controller(sys.ctrl);
    // Status and identity of logical drive 1 still succeed, so two answers are already in hand
    // when this one fails.
    sys.ctrl.bmic.erase({0x50, 1}); // configuration fails
    // Must follow ciss_controller, which sets 3. The failed drive never counts as found, so it is
    // this maximum that ends the loop after logical 1.
    put16(sys.ctrl.ciss_identify, 152, 2);
    sys_handle h;
    ASSERT_EQ(sys.open(adapter_path, 0, 0, 3, h), 0u);
    log_fixture lf;
    diskvol_logger errors(lf.log);
    controller_record ctrl;
    // One bad logical drive costs its volume, not the whole query.
    ASSERT_TRUE(query_ciss(sys, h, ctrl, 30, lf.log, &errors));
    EXPECT_TRUE(ctrl.volumes.empty());
    const std::size_t at = lf.find("2 CISS_QUERY_LOGICAL_DRIVE_CONFIG / 1\n");
    ASSERT_LT(at + 3, lf.cap->lines.size());
    // The order matters: first the error, then the raw answers collected before it.
    EXPECT_EQ(lf.cap->lines[at + 1], "0   DeviceIoControl() failed with 31\n");
    EXPECT_EQ(lf.cap->lines[at + 2], "2   Raw LogicalDriveStatus:\n");
    EXPECT_NE(lf.find("2   Raw LogicalDriveId:\n", at), lf.cap->lines.size());
    // Drive 15 is no longer known to have failed.
    ASSERT_EQ(ctrl.drives.size(), 2u);
    EXPECT_EQ(ctrl.drives[1].status, 1u);
}

// ---- the adapter query as a whole ----------------------------------------------------------

TEST(Controllers, ChoiceBetweenTheTwoAnswers) {
    struct choice_case {
        const char* name;
        bool csmi, ciss;
        std::size_t csmi_sets;
        bool kept;
        std::uint32_t interface;
    };
    // The CISS side has one array whenever it answers. CSMI is chosen only with more than that: 2
    // against 1 wins, 1 against 1 does not.
    const choice_case cases[] = {
        {"neither", false, false, 0, false, 0},
        {"csmi only", true, false, 1, true, 1},
        {"ciss only", false, true, 0, true, 2},
        {"csmi has more arrays", true, true, 2, true, 1},
        {"a tie goes to ciss", true, true, 1, true, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        miniport_system sys;
        csmi_controller(sys.ctrl);
        ciss_controller(sys.ctrl);
        // Set after the fill functions, since each of them switches its own interface on.
        sys.ctrl.csmi = c.csmi;
        sys.ctrl.ciss = c.ciss;
        // A copy, because resizing may move or remove the element it was taken from.
        const csmi_raid_config first = sys.ctrl.sets[0];
        sys.ctrl.sets.resize(c.csmi_sets, first);
        log_fixture lf;
        controller_record ctrl;
        ctrl.path = adapter_path;
        ctrl.device_id = u"pci\\ven_9005";
        ctrl.description = "Adapter";

        EXPECT_EQ(query_controller_details(sys, ctrl, 30, lf.log), c.kept);
        EXPECT_EQ(ctrl.raid_interface, c.interface);
        // The chosen answer fills in the record without losing what enumeration had stored in it.
        EXPECT_EQ(ctrl.path, adapter_path);
        EXPECT_EQ(ctrl.description, "Adapter");
        const auto summaries = std::count(lf.cap->lines.begin(), lf.cap->lines.end(),
                                          "2 --- Controller summary ---\n");
        // Each interface that answers gets a summary, including the one that is not chosen.
        EXPECT_EQ(summaries, int(c.csmi) + int(c.ciss));
        // The inquiry listing comes first, on the same handle.
        EXPECT_EQ(lf.find("2 IOCTL_SCSI_GET_INQUIRY_DATA\n"), 0u);
        // Opened exactly once, so both queries share one handle.
        EXPECT_EQ(sys.opened, std::vector<std::u16string>{adapter_path});
    }
}

TEST(Controllers, SummaryLines) {
    controller_record ctrl;
    ctrl.description = "Smart Array";
    ctrl.device_id = u"pci\\ven_103c";
    raid_drive_record d;
    d.number = 3;
    d.serial = "S3";
    d.model = "M3";
    d.firmware = "F3";
    d.capacity = 300000000000ull;
    d.address = "1I:1:3";
    ctrl.drives.push_back(d);
    raid_volume_record v;
    v.number = 1;
    v.label = "Data";
    v.level = 0x15;
    v.capacity = 1ull << 40;
    v.stripe_size = 65536;
    // Drive 4 has no record of its own; the summary prints the numbers as they are and does not
    // look them up.
    v.drives = {3, 4};
    ctrl.volumes.push_back(v);
    log_fixture lf;
    log_controller_summary(ctrl, lf.log);
    // The level is printed in hexadecimal without a prefix, so 0x15 appears as 15. Each drive
    // number is followed by a space, the last one too, and an empty list leaves just the padding.
    EXPECT_THAT(
        lf.cap->lines,
        ElementsAre(
            "2 --- Controller summary ---\n", "2 Description                    Smart Array\n",
            "2 Device ID                      pci\\ven_103c\n", "2 Drives:\n",
            "2  3. Serial                     [S3]\n", "2     Model                      [M3]\n",
            "2     Firmware                   [F3]\n",
            "2     Capacity                   300000000000 bytes\n",
            "2     Address                    1I:1:3\n", "2 Volumes:\n",
            "2  1. Label                      [Data]\n", "2     Level                      15\n",
            "2     Capacity                   1099511627776 bytes\n",
            "2     StripeSize                 65536 bytes\n",
            "2     Drives                     3 4 \n", "2     Spares                     \n"));
    log_fixture empty;
    log_controller_summary(controller_record{}, empty.log);
    EXPECT_EQ(empty.cap->lines[4], "2   <none>\n");
    EXPECT_EQ(empty.cap->lines[6], "2   <none>\n");
}

TEST(Controllers, AdapterThatCannotBeOpened) {
    miniport_system sys;
    sys.open_errors[adapter_path] = win_error::access_denied;
    log_fixture lf;
    controller_record ctrl;
    ctrl.path = adapter_path;
    // Compared as a whole afterwards, so a change to any field by the failed query would be
    // noticed.
    const controller_record before = ctrl;
    EXPECT_FALSE(query_controller_details(sys, ctrl, 30, lf.log));
    EXPECT_EQ(ctrl, before);
    // The error is the only line: without a handle neither the inquiry nor the two queries are
    // attempted.
    EXPECT_THAT(lf.cap->lines, ElementsAre("0   CreateFile() failed with 5\n"));
}

} // namespace
} // namespace qv
