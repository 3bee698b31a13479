// The simulated drives executing what the scan's transports send: each transport's request
// goes through the scan's own functions (scan/ata_ioctl.h, scan/smart_read.h,
// scan/nvme_query.h), and malformed requests are built byte by byte.
#include "platform/sim/sim_drive.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "drive/ata_identify.h"
#include "platform/api_error_cb.h"
#include "platform/ioctl_ata.h"
#include "platform/ioctl_miniport.h"
#include "platform/sim/sim_machine.h"
#include "platform/sim/sim_system.h"
#include "scan/ata_ioctl.h"
#include "scan/nvme_query.h"
#include "scan/smart_read.h"
#include "scan/storage_stack_assemble.h"
#include "tests/sim/target_system.h"

namespace qv {
namespace {

using nlohmann::json;
using test::target_system;

// Remembers the last failure a scan function reported. The function name is copied into a
// std::string, so it outlives the call, and the message format and its arguments are dropped. A
// success changes nothing here, so a test that reuses one object still sees the values of an
// earlier failure.
struct last_report : api_error_cb {
    std::string name;
    std::uint32_t code = 0;
    int count = 0;
    void vreport(const char* function, std::uint32_t c, const char*, va_list) override {
        name = function;
        code = c;
        ++count;
    }
};

// Builds the drive specification that most tests start from and merges the caller's changes into
// it. A test therefore states just what differs, for example a target or one failing transport.
json sata_drive(const json& extra = json::object()) {
    json d = json::parse(R"({
        "target": "ata",
        "identify": {"model": "QV HDD 4000", "serial": "WD-ABC123", "firmware": "01.01A01",
                     "sectors": 7814037168, "rotation_rate": 5400,
                     "features": ["smart", "ncq"]},
        "smart": {"attributes": [
            {"id": 1, "flags": 47, "current": 200, "raw": 0, "threshold": 51},
            {"id": 3, "flags": 39, "current": 180, "raw": 5000, "threshold": 21},
            {"id": 4, "flags": 50, "current": 100, "raw": 77},
            {"id": 5, "flags": 51, "current": 200, "raw": 0, "threshold": 140},
            {"id": 9, "flags": 50, "current": 90, "raw": 8123},
            {"id": 12, "flags": 50, "current": 100, "raw": 77},
            {"id": 194, "flags": 34, "current": 118, "raw": 32},
            {"id": 197, "flags": 50, "current": 200, "raw": 0}
        ]}
    })");
    // The second argument makes the merge recursive: {"smart": {"status": "failing"}} adds a
    // status beside the attribute list instead of replacing the whole smart object. Strings,
    // numbers and arrays are still replaced outright, which is how "target" gets overridden.
    d.update(extra, true);
    return d;
}

// Reference block for comparisons. It comes from build_identify_block and not from literal bytes,
// so a test using it checks that a transport delivers the block unchanged and leaves the layout
// itself to other checks.
sim_block512 expected_identify(const json& spec) {
    sim_block512 b{};
    std::string error;
    // EXPECT and not ASSERT, because ASSERT needs a function returning void and this one must
    // return the block even after a failure.
    EXPECT_TRUE(build_identify_block(spec["identify"], "/identify", b, error)) << error;
    return b;
}

TEST(SimDrive, SataDriveAnswersAllFourTransports) {
    const json spec = sata_drive();
    auto sys = target_system::from(spec);
    const sim_block512 want = expected_identify(spec);
    // The kind numbers used throughout: 0 is SMART_RCV_DRIVE_DATA, 1 ATA pass-through, 2 SCSI
    // pass-through and 3 SCSI pass-through direct. They match the transport names in the
    // misbehaviour table further down.
    for (unsigned kind = 0; kind < 4; ++kind) {
        SCOPED_TRACE(kind);
        last_report errors;
        block512 id{};
        EXPECT_TRUE(get_ata_identify(*sys, 7, id, kind, &errors, 10)) << errors.name;
        EXPECT_EQ(id, want);
        block512 attrs{}, thresholds{};
        EXPECT_TRUE(get_smart_attributes(*sys, 7, attrs, kind, &errors, 10)) << errors.name;
        EXPECT_TRUE(get_smart_thresholds(*sys, 7, thresholds, kind, &errors, 10)) << errors.name;
        // Both SMART pages begin with a two-byte revision followed by 12-byte entries, so the
        // first entry starts at byte 2 with its id. In the threshold page the byte after the id is
        // the threshold, 51 for attribute 1.
        EXPECT_EQ(attrs[2], 1);      // first attribute id
        EXPECT_EQ(thresholds[3], 51); // its threshold
        // 99 is neither of the two health values expected in these tests (1 for passing, 3 for
        // failing), so a result that was not written would show up.
        std::uint32_t health = 99;
        const bool status = get_smart_prediction(*sys, 7, kind, &errors, 10, health);
        // Only the two ATA controls bring registers back.
        EXPECT_EQ(status, kind < 2);
        if (kind < 2) {
            EXPECT_EQ(health, 1u);
        }
    }
}

TEST(SimDrive, FailingStatusAndPredictFailure) {
    // Two separate sources of a health verdict are set: the SMART status that RETURN STATUS brings
    // back in the registers, and the flag that the storage predict-failure control answers with.
    auto sys = target_system::from(
        sata_drive({{"smart", {{"status", "failing"}}}, {"predict_failure", {{"predicted", true}}}}));
    for (unsigned kind = 0; kind < 2; ++kind) {
        std::uint32_t health = 0;
        EXPECT_TRUE(get_smart_prediction(*sys, 7, kind, nullptr, 10, health));
        EXPECT_EQ(health, 3u);
    }
    storage_predict_failure answer{};
    std::uint32_t returned = 0;
    // This control takes no input, hence the null pointer with size 0. The answer is a 4-byte flag
    // followed by 512 vendor-specific bytes, and the whole structure must be counted as returned.
    ASSERT_EQ(sys->device_control(7, ioctl_storage_predict_failure, nullptr, 0, &answer,
                                  sizeof answer, returned),
              0u);
    EXPECT_EQ(returned, sizeof answer);
    EXPECT_EQ(answer.predict_failure, 1u);
    // By default the vendor-specific area carries the attribute page.
    block512 attrs{};
    ASSERT_TRUE(get_smart_attributes(*sys, 7, attrs, 0, nullptr, 10));
    EXPECT_EQ(std::memcmp(answer.vendor_specific, attrs.data(), 512), 0);
    // Too small an answer buffer is refused.
    EXPECT_EQ(sys->device_control(7, ioctl_storage_predict_failure, nullptr, 0, &answer, 100,
                                  returned),
              win_error::invalid_parameter);
}

TEST(SimDrive, TargetKindsDecideWhichTransportsCarryAta) {
    // One target kind with its expected outcome on each of the four transports. A null failure
    // entry means that IDENTIFY must succeed, and its code is then not compared.
    struct row {
        const char* kind;
        const char* failure[4]; // check name per transport kind; null = answers
        std::uint32_t code[4];
    };
    // An "ata" target answers everywhere. A "usb" target refuses the two ATA controls with Windows
    // error 1 but still translates ATA commands wrapped in SCSI. "scsi" and "nvme" refuse those as
    // well, and there the failure is SCSI status 2, CHECK CONDITION, on a control call that itself
    // succeeded.
    const row rows[] = {
        {"ata", {nullptr, nullptr, nullptr, nullptr}, {0, 0, 0, 0}},
        {"usb", {"DeviceIoControl", "DeviceIoControl", nullptr, nullptr}, {1, 1, 0, 0}},
        {"scsi",
         {"DeviceIoControl", "DeviceIoControl", "CheckScsiStatus", "CheckScsiStatus"},
         {1, 1, 2, 2}},
        {"nvme",
         {"DeviceIoControl", "DeviceIoControl", "CheckScsiStatus", "CheckScsiStatus"},
         {1, 1, 2, 2}},
    };
    for (const auto& r : rows) {
        // The identify and smart data stay in the specification for every row, so a refusal comes
        // from the target kind and not from missing data.
        auto sys = target_system::from(sata_drive({{"target", r.kind}}));
        for (unsigned kind = 0; kind < 4; ++kind) {
            SCOPED_TRACE(std::string(r.kind) + " kind " + std::to_string(kind));
            last_report errors;
            block512 id{};
            const bool ok = get_ata_identify(*sys, 7, id, kind, &errors, 10);
            EXPECT_EQ(ok, r.failure[kind] == nullptr);
            if (r.failure[kind]) {
                EXPECT_EQ(errors.name, r.failure[kind]);
                EXPECT_EQ(errors.code, r.code[kind]);
            }
        }
    }
}

TEST(SimDrive, TransportMisbehaviourReachesTheChecks) {
    struct row {
        const char* transports;
        unsigned kind;
        const char* check;
        std::uint32_t code;
    };
    // Each row breaks one transport and names the check that must notice. The first code packs
    // both driver fields under 0xFF000000: driver_error 1 goes to bits 8 to 15 and ide_error 4 to
    // the low byte, giving 0xFF000104. Status 81 is 0x51, a short byte count is reported as the
    // count itself, and a hang becomes error 121, the semaphore time-out.
    const row rows[] = {
        {R"({"smart_rcv": {"driver_error": 1, "ide_error": 4}})", 0, "CheckDriverStatus",
         0xFF000104},
        {R"({"smart_rcv": {"returned": 100}})", 0, "CheckResponseSize", 100},
        {R"({"ata_pass_through": {"status": 81}})", 1, "AtaPassThrough", 0x51},
        {R"({"ata_pass_through": {"returned": 40}})", 1, "CheckResponseSize", 40},
        {R"({"scsi_pass_through": {"error": 50}})", 2, "DeviceIoControl", 50},
        {R"({"scsi_pass_through_direct": {"status": 8}})", 3, "CheckScsiStatus", 8},
        {R"({"ata_pass_through": {"hang": true}})", 1, "DeviceIoControl", 121},
        {R"({"scsi_pass_through": {"answer": false}})", 2, "DeviceIoControl", 1},
        {R"({"smart_rcv": {"identify": {"model": "X", "checksum": 5}}})", 0, "VerifyChecksum",
         5},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.transports);
        // The rule is parsed from its own JSON text and merged under "transports", so the drive
        // behind it is the same healthy one in each row.
        auto sys = target_system::from(sata_drive({{"transports", json::parse(r.transports)}}));
        last_report errors;
        block512 id{};
        EXPECT_FALSE(get_ata_identify(*sys, 7, id, r.kind, &errors, 10));
        EXPECT_EQ(errors.name, r.check);
        EXPECT_EQ(errors.code, r.code);
        // The other transports are not affected.
        const unsigned other = (r.kind + 1) % 4;
        // The neighbouring kind is (kind + 1) % 4, so kind 3 wraps round to kind 0. A null error
        // callback is accepted, since this call is expected to succeed.
        EXPECT_TRUE(get_ata_identify(*sys, 7, id, other, nullptr, 10));
    }
}

TEST(SimDrive, TransportsThatDisagree) {
    // Keys of identify_patch are byte offsets written as strings, not ATA word numbers. Byte 511
    // is the checksum half of the integrity word, which makes the 512 bytes sum to zero modulo
    // 256.
    auto sys = target_system::from(sata_drive({{"transports",
                                                {{"scsi_pass_through", {{"identify_patch", {{"100", 7}}}}},
                                                 {"scsi_pass_through_direct",
                                                  {{"identify_patch", {{"100", 7}, {"511", 0}}}}}}}}));
    block512 a{}, b{}, c{};
    ASSERT_TRUE(get_ata_identify(*sys, 7, a, 0, nullptr, 10));
    // One byte differs on kind 2, and the block is still a valid one.
    ASSERT_TRUE(get_ata_identify(*sys, 7, b, 2, nullptr, 10));
    // Reading back 7 through a successful call shows that the checksum was adjusted after the
    // patch. Otherwise changing byte 100 would have unbalanced the sum and VerifyChecksum would
    // have refused the block.
    EXPECT_EQ(b[100], 7);
    // Guards the test itself: if the unpatched block already held 7 here, the two transports would
    // not really disagree.
    EXPECT_NE(a[100], 7);
    EXPECT_NE(a, b);
    // A patch that sets the integrity word itself is kept as given.
    last_report errors;
    EXPECT_FALSE(get_ata_identify(*sys, 7, c, 3, &errors, 10));
    EXPECT_EQ(errors.name, "VerifyChecksum");
}

TEST(SimDrive, SmartVersionOnAtaDrivesOnly) {
    // The file sets just the capabilities. The version of 1 expected below is therefore a default
    // filled in by the simulation.
    auto sys = target_system::from(sata_drive({{"smart_version", {{"capabilities", 5}}}}));
    get_version_in_params v{};
    std::uint32_t returned = 0;
    // The same structure serves as input and output buffer, so the answer overwrites the request
    // in place.
    ASSERT_EQ(sys->device_control(7, smart_get_version, &v, sizeof v, &v, sizeof v, returned), 0u);
    EXPECT_EQ(returned, sizeof v);
    EXPECT_EQ(v.version, 1);
    EXPECT_EQ(v.capabilities, 5u);
    auto usb = target_system::from(sata_drive({{"target", "usb"}}));
    EXPECT_EQ(usb->device_control(7, smart_get_version, &v, sizeof v, &v, sizeof v, returned),
              win_error::invalid_function);
}

TEST(SimDrive, HangingDriveAnswersTimeoutAtOnce) {
    // The hang sits at the top level of the drive here, not under one transport, so all four kinds
    // must report the time-out.
    auto sys = target_system::from(sata_drive({{"hang", true}}));
    for (unsigned kind = 0; kind < 4; ++kind) {
        last_report errors;
        block512 id{};
        EXPECT_FALSE(get_ata_identify(*sys, 7, id, kind, &errors, 10));
        EXPECT_EQ(errors.code, win_error::sem_timeout);
    }
}

TEST(SimDrive, MalformedRequestsAreRefused) {
    auto sys = target_system::from(sata_drive());
    std::uint32_t returned = 0;
    // The buffer is larger than any size or offset claimed below (the furthest is a sense area
    // ending at 664). The claims can therefore be wrong without the test itself touching foreign
    // memory.
    std::vector<std::uint8_t> buf(1024, 0);
    // Input and output share one buffer, as with a buffered device control. An answer may
    // overwrite the request, so each step copies its structure in again before sending.
    auto send = [&](std::uint32_t code, std::uint32_t in_size, std::uint32_t out_size) {
        return sys->device_control(7, code, buf.data(), in_size, buf.data(), out_size, returned);
    };

    // SENDCMDINPARAMS shorter than its fixed part; a data read into a too-small answer.
    EXPECT_EQ(send(smart_rcv_drive_data, 20, 528), win_error::invalid_parameter);
    // 33 bytes is this structure with its one-byte data placeholder. A full answer is 528 bytes, a
    // 16-byte header plus one sector, so the 100 bytes offered below cannot hold it.
    send_cmd_in_params in{};
    in.buffer_size = 512;
    // Register order is features, sector count, sector number, cylinder low, cylinder high,
    // drive/head, command, reserved. 0xEC is IDENTIFY DEVICE with a count of one sector.
    in.regs = {0, 1, 0, 0, 0, 0xA0, 0xEC, 0};
    std::memcpy(buf.data(), &in, sizeof in);
    EXPECT_EQ(send(smart_rcv_drive_data, 33, 100), win_error::invalid_parameter);
    // IDENTIFY through the control meant for commands without data.
    in.buffer_size = 0;
    std::memcpy(buf.data(), &in, sizeof in);
    EXPECT_EQ(send(smart_send_drive_command, 33, 528), win_error::invalid_parameter);

    // ATA_PASS_THROUGH_EX with a wrong length field, and a data area past the buffer.
    ata_pass_through_ex a{};
    // The accepted header length is 40 bytes, the layout with a 4-byte data offset. 48 is what the
    // same structure measures with an 8-byte offset, and it is refused although the 40 bytes of
    // input are present.
    a.length = 48;
    std::memcpy(buf.data(), &a, sizeof a);
    EXPECT_EQ(send(ioctl_ata_pass_through, 40, 552), win_error::invalid_parameter);
    a.length = 40;
    a.ata_flags = ata_flags::drdy_required | ata_flags::data_in;
    a.data_transfer_length = 512;
    // 100 + 512 = 612 runs past the 552-byte answer. The later offset of 40 gives 40 + 512 = 552,
    // which fits exactly, so this pair brackets the range check.
    a.data_buffer_offset = 100;
    // The seventh task-file register is the command, again IDENTIFY DEVICE.
    a.current_task_file[6] = 0xEC;
    std::memcpy(buf.data(), &a, sizeof a);
    EXPECT_EQ(send(ioctl_ata_pass_through, 40, 552), win_error::invalid_parameter);
    a.data_buffer_offset = 40;
    std::memcpy(buf.data(), &a, sizeof a);
    EXPECT_EQ(send(ioctl_ata_pass_through, 40, 552), 0u);
    // The count covers the 40-byte header and the 512 data bytes, not just the sector.
    EXPECT_EQ(returned, 552u);

    // SCSI_PASS_THROUGH: sense area outside the answer; a command block of 17 bytes.
    scsi_pass_through s{};
    // The layout being tested is a 44-byte header, sense data at 48 and data at 112, in a 624-byte
    // answer. The command is a 6-byte INQUIRY with an allocation length of 36.
    s.length = 44;
    s.cdb_length = 6;
    s.cdb[0] = 0x12;
    s.cdb[4] = 36;
    s.data_in = scsi_data_direction::in;
    s.data_transfer_length = 36;
    s.data_buffer_offset = 112;
    s.sense_info_length = 64;
    // 600 + 64 = 664 lies beyond the 624 bytes of the answer, while the data area at 112 is in
    // range. The sense area alone causes the refusal.
    s.sense_info_offset = 600;
    std::memcpy(buf.data(), &s, sizeof s);
    EXPECT_EQ(send(ioctl_scsi_pass_through, 44, 624), win_error::invalid_parameter);
    // The sense offset is put right first, so that the next refusal can be blamed on the command
    // length: the cdb field holds 16 bytes.
    s.sense_info_offset = 48;
    s.cdb_length = 17;
    std::memcpy(buf.data(), &s, sizeof s);
    EXPECT_EQ(send(ioctl_scsi_pass_through, 44, 624), win_error::invalid_parameter);
    // An ATA data-in command with room for less than a sector.
    s.cdb_length = 12;
    // ATA PASS-THROUGH (12) from the SAT standard. 0x08 selects protocol 4, PIO data-in, and 0x0E
    // says that data flows from the device in blocks whose number is in the sector count, here 1.
    // That makes 512 bytes, twice the 256 allowed below.
    const std::uint8_t identify12[12] = {0xA1, 0x08, 0x0E, 0, 1, 0, 0, 0, 0xA0, 0xEC, 0, 0};
    std::memcpy(s.cdb, identify12, 12);
    s.data_transfer_length = 256;
    std::memcpy(buf.data(), &s, sizeof s);
    EXPECT_EQ(send(ioctl_scsi_pass_through, 44, 624), win_error::invalid_parameter);

    // Unknown controls.
    EXPECT_EQ(send(0x00070000, 0, 100), win_error::invalid_function);
}

TEST(SimDrive, ScsiInquiryAndModeSense) {
    struct row {
        json spec;
        const char* vendor;
        const char* product;
    };
    // INQUIRY text is padded with spaces to 8 and 16 characters. An ATA drive answers with vendor
    // "ATA" and takes the product from its identify model, while a SCSI drive uses its own inquiry
    // strings.
    const row rows[] = {
        {sata_drive(), "ATA     ", "QV HDD 4000     "},
        {json::parse(R"({"target": "scsi", "inquiry": {"vendor": "QVSAS", "product": "ST900",
                         "revision": "0004"}, "mode_pages": "1c0a0000000000000000000000"})"),
         "QVSAS   ", "ST900           "},
    };
    for (const auto& r : rows) {
        auto sys = target_system::from(r.spec);
        scsi_pass_through_buffer req{};
        req.header.cdb_length = 6;
        req.header.cdb[0] = 0x12;
        req.header.cdb[4] = 36;
        req.header.data_transfer_length = 36;
        last_report errors;
        ASSERT_TRUE(scsi_passthrough_command(*sys, 7, req, &errors)) << errors.name;
        // The length field goes in as the room offered and comes back as the bytes delivered.
        // INQUIRY fills all 36, whereas the MODE SENSE below comes back shorter than it asked for.
        EXPECT_EQ(req.header.data_transfer_length, 36u);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(req.data) + 8, 8), r.vendor);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(req.data) + 16, 16), r.product);

        // MODE SENSE (6) for page 0x3F, which means all pages, with an allocation length of 192.
        scsi_pass_through_buffer ms{};
        ms.header.cdb_length = 6;
        ms.header.cdb[0] = 0x1A;
        ms.header.cdb[2] = 0x3F;
        ms.header.cdb[4] = 192;
        ms.header.data_transfer_length = 192;
        ASSERT_TRUE(scsi_passthrough_command(*sys, 7, ms, &errors)) << errors.name;
        // Two hex digits make one byte. A row without mode_pages counts as zero pages, and the
        // answer is then the bare 4-byte header.
        const auto pages = r.spec.value("mode_pages", std::string()).size() / 2;
        EXPECT_EQ(ms.header.data_transfer_length, 4 + pages);
        // The first header byte counts the bytes after itself, so it is one less than the total: 3
        // for a drive without pages, against a transfer of 4.
        EXPECT_EQ(ms.data[0], 3 + pages);
    }
}

TEST(SimDrive, NvmeIdentifyAndHealthThroughTheMiniport) {
    const json spec = json::parse(R"({"target": "nvme", "nvme": {
        "identify": {"vid": 5197, "serial": "S4EWNX0N", "model": "QV NVMe 970",
                     "firmware": "2B2QEXM7"},
        "health": {"critical_warning": 0, "temperature_celsius": 38, "percentage_used": 2}}})");
    auto sys = target_system::from(spec);
    drive_record dev;
    // The record carries a SCSI address because the miniport request is addressed through the SCSI
    // port.
    dev.have_scsi_addr = true;
    dev.port = 3;
    last_report errors;
    ASSERT_TRUE(fetch_nvme_info(*sys, dev, 10, &errors));
    EXPECT_EQ(errors.count, 0) << errors.name;
    ASSERT_TRUE(dev.has_nvme_identify);
    ASSERT_TRUE(dev.has_nvme_smart);
    // The model field of Identify Controller is 40 bytes at offset 24. The comparison is with the
    // bare name, so the padding must have been removed.
    EXPECT_EQ(get_nvme_string(dev.nvme_identify.data() + 24, 40), "QV NVMe 970");
    // The health page holds the temperature in kelvin, low byte first, in bytes 1 and 2: 38 + 273
    // = 311, stored as 0x37 0x01.
    EXPECT_EQ(dev.nvme_smart[1] | dev.nvme_smart[2] << 8, 311);
    EXPECT_EQ(dev.nvme_smart[5], 2);

    // A drive without a health page fails that command only.
    auto partial = target_system::from(
        json::parse(R"({"target": "nvme", "nvme": {"identify": {"model": "M"}}})"));
    drive_record dev2;
    dev2.have_scsi_addr = true;
    // The fetch still counts as successful with the identify data alone. The refused health
    // command is visible in its flag and in the error report, where code 2 is the NVMe status for
    // an invalid field.
    ASSERT_TRUE(fetch_nvme_info(*partial, dev2, 10, &errors));
    EXPECT_TRUE(dev2.has_nvme_identify);
    EXPECT_FALSE(dev2.has_nvme_smart);
    EXPECT_EQ(errors.name, "CheckNvmeStatus");
    EXPECT_EQ(errors.code, 2u);

    struct row {
        const char* transport;
        const char* check;
        std::uint32_t code;
    };
    // One failure per layer, from the inside out. The raw status 131072 is 0x20000, and the status
    // code starts at bit 17, so it decodes to 1. The other two codes, from the SRB header and from
    // the control call, are reported unchanged.
    const row rows[] = {
        {R"({"nvme_status": 131072})", "CheckNvmeStatus", 1},
        {R"({"srb_return_code": 4})", "CheckSrbStatus", 4},
        {R"({"error": 1117})", "DeviceIoControl", 1117},
    };
    for (const auto& r : rows) {
        // Each row starts from a fresh copy, so the failure of one row does not leak into the
        // next.
        json s = spec;
        s["transports"] = {{"nvme", json::parse(r.transport)}};
        auto bad = target_system::from(s);
        std::vector<std::uint8_t> request(nvme_identify_request_size, 0);
        last_report e;
        EXPECT_FALSE(nvme_passthru(*bad, request, 7, nvme_identify_controller_command, 10, &e));
        EXPECT_EQ(e.name, r.check);
        EXPECT_EQ(e.code, r.code);
    }

    // A request whose sizes disagree with its header is refused.
    std::vector<std::uint8_t> request(nvme_identify_request_size, 0);
    nvme_passthrough_header h{};
    // Signature, control code and total length are valid here, and the direction below is too. The
    // return length of 4000 is then the field that has to be refused.
    fill_srb_io_control(h.srb, nvme_mini_signature, 10, nvme_passthrough_control_code,
                        nvme_identify_request_size);
    h.direction = nvme_direction_from_device;
    h.data_buffer_length = 4096;
    h.return_buffer_length = 4000; // should be the whole buffer
    std::memcpy(request.data(), &h, sizeof h);
    std::uint32_t returned = 0;
    EXPECT_EQ(sys->device_control(7, ioctl_scsi_miniport, request.data(),
                                  nvme_identify_request_size, request.data(),
                                  nvme_identify_request_size, returned),
              win_error::invalid_parameter);
}

TEST(SimDrive, MalformedDriveObjectsAreRefused) {
    // Each message is the JSON pointer of the offending value, a colon and the reason. The
    // driver_error case shows a one-byte limit, 300 against a maximum of 255.
    const std::pair<const char*, const char*> rows[] = {
        {R"({"target": "floppy"})", "/target: expected \"ata\", \"scsi\", \"usb\" or \"nvme\""},
        {R"({"target": 3})", "/target: expected a string"},
        {R"({"target": "ata", "identify": {"model": 1}})", "/identify/model: expected a string"},
        {R"({"target": "ata", "transports": {"ata_passthrough": {}}})",
         "/transports/ata_passthrough: unknown transport"},
        {R"({"target": "ata", "transports": {"smart_rcv": {"driver_error": 300}}})",
         "/transports/smart_rcv/driver_error: number larger than 255"},
        {R"({"target": "ata", "hang": "yes"})", "/hang: expected true or false"},
        {R"({"target": "nvme", "nvme": {"health": {"spare": 1}}})",
         "/nvme/health/spare: unknown key"},
        {R"({"target": "scsi", "mode_pages": "0g"})", "/mode_pages: not a hex digit: 'g'"},
    };
    for (const auto& [spec, message] : rows) {
        std::string error;
        EXPECT_EQ(make_sim_target(json::parse(spec), error), nullptr) << spec;
        EXPECT_EQ(error, message);
    }
    // A disk without a target answers no pass-through commands, and that is not an error.
    std::string error = "stale";
    EXPECT_EQ(make_sim_target(json::parse(R"({"number": 0})"), error), nullptr);
    EXPECT_EQ(error, "");
}

// The drive behind a whole simulated machine: the system's per-control table applies before
// the drive executes the command.
TEST(SimDrive, DriveInsideASimulatedMachine) {
    json machine = {{"disks", json::array({sata_drive({{"number", 0}}),
                                           sata_drive({{"number", 1}, {"target", "usb"}})})}};
    // Error 5 is access denied. It is set on the machine's control table, not in the drive, which
    // itself would answer this command.
    machine["disks"][0]["controls"] = {{"IOCTL_ATA_PASS_THROUGH", {{"error", 5}}}};
    sim_machine m;
    std::string error;
    // The object is dumped to text and parsed again, so the drives are built by the same path as
    // those of a machine file.
    ASSERT_TRUE(parse_sim_machine(machine.dump(), "machine.json", m, error)) << error;
    sim_system sys(std::move(m));
    sys_handle h0 = invalid_sys_handle, h1 = invalid_sys_handle;
    // 0xC0000000 asks for read and write access, and share mode 3 lets others read and write too.
    ASSERT_EQ(sys.open(u"\\\\.\\PhysicalDrive0", 0xC0000000, 3, sys_open_existing, h0), 0u);
    ASSERT_EQ(sys.open(u"\\\\.\\PhysicalDrive1", 0xC0000000, 3, sys_open_existing, h1), 0u);
    // Disk 0 loses ATA pass-through to the table alone. Disk 1 is a USB bridge and has neither ATA
    // control, with no rule involved.
    const unsigned expected_ok0[] = {1, 0, 1, 1};
    const unsigned expected_ok1[] = {0, 0, 1, 1};
    for (unsigned kind = 0; kind < 4; ++kind) {
        SCOPED_TRACE(kind);
        block512 id{};
        last_report errors;
        EXPECT_EQ(get_ata_identify(sys, h0, id, kind, &errors, 10), expected_ok0[kind] == 1)
            << errors.name << " " << errors.code;
        if (kind == 1) {
            // The code tells the layers apart: 5 comes from the table, whereas a drive that lacks
            // the control answers 1.
            EXPECT_EQ(errors.code, 5u);
        }
        EXPECT_EQ(get_ata_identify(sys, h1, id, kind, nullptr, 10), expected_ok1[kind] == 1);
    }
    sys.close(h0);
    sys.close(h1);
}

} // namespace
} // namespace qv
