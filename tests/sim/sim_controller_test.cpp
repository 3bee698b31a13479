// The simulated CSMI and CISS controllers answering the scan's own request functions
// (scan/csmi_ciss.h).
#include "platform/sim/sim_controller.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "drive/ata_identify.h"
#include "platform/api_error_cb.h"
#include "platform/ioctl_ata.h"
#include "platform/ioctl_miniport.h"
#include "scan/ata_ioctl.h"
#include "scan/ata_regs.h"
#include "scan/controllers.h"
#include "scan/csmi_ciss.h"
#include "scan/smart_read.h"
#include "tests/sim/target_system.h"
#include "tests/test_loggers.h"

namespace qv {
namespace {

using nlohmann::json;
using test::target_system;

// Takes the place of a logger: the tests tell a failure in the transport from one reported by the
// controller or the drive by the check name kept here. A successful call does not clear it.
struct last_report : api_error_cb {
    std::string name;
    std::uint32_t code = 0;
    void vreport(const char* function, std::uint32_t c, const char*, va_list) override {
        name = function;
        code = c;
    }
};

// Phy 0 has a working drive, phy 1 a drive that answers with an error status, and phy 2 nothing
// attached. One more drive is reachable only by port. The second RAID entry repeats the first
// one's address without a model, and the controller configuration command fails on purpose while
// the others work.
json csmi_spec() {
    return json::parse(R"({"target": "csmi", "controller": {
        "driver": {"name": "qvsas", "description": "QV SAS RAID", "version": [4, 1, 0, 1020],
                   "csmi_version": [0, 82]},
        "config": {"board_id": "0x12345678", "serial": "CTRL-SN-1", "bus_address": [3, 0, 1],
                   "firmware": [2, 0, 5, 1]},
        "phys": [
            {"port": 0, "sas_address": "5000000080000000",
             "attached": {"sas_address": "5000c50011223344", "target_protocols": 1},
             "drive": {"identify": {"model": "QV SATA 1TB", "serial": "Z1", "sectors": 1953525168},
                       "smart": {"attributes": [{"id": 5}, {"id": 9}, {"id": 12}]}}},
            {"port": 1, "sas_address": "5000000080000001",
             "attached": {"sas_address": "5000c500aabbccdd"}, "drive": {"fis_status": 81}},
            {"port": 2, "sas_address": "5000000080000002"}
        ],
        "phyless_drives": [{"sas_address": "4433221100000000", "port": 3,
                            "identify": {"model": "QV HIDDEN"}}],
        "raid": {"sets": [{"capacity_mib": 6000000, "stripe_kib": 64, "type": 2, "status": 0,
                           "drives": [
            {"model": "QV SATA 1TB", "serial": "Z1", "sas_address": "5000c50011223344"},
            {"sas_address": "5000c50011223344", "status": 2, "usage": 0}]}]},
        "errors": {"controller_config": {"return_code": 1}}
    }})");
}

// Builds by hand the phy record that pass-through calls use for addressing. The address must have
// at least 16 hex digits, two for each byte: "5000c500..." gives 0x50, 0x00, 0xC5, 0x00.
// std::stoul throws if a pair does not start with a hex digit.
csmi_phy_entity phy_for(std::uint8_t phy_id, std::uint8_t port, const char* sas_hex) {
    csmi_phy_entity p{};
    p.identify.phy_identifier = phy_id;
    p.port_identifier = port;
    for (int i = 0; i < 8; ++i)
        p.attached.sas_address[i] =
            static_cast<std::uint8_t>(std::stoul(std::string(sas_hex + 2 * i, 2), nullptr, 16));
    return p;
}

TEST(SimController, CsmiInformationCommands) {
    auto sys = target_system::from(csmi_spec());
    last_report errors;

    csmi_driver_info_buffer drv{};
    std::uint32_t returned = 0;
    ASSERT_TRUE(csmi_ioctl(*sys, 7, csmi_code::get_driver_info, &drv, sizeof drv, &returned,
                           &errors, 10))
        << errors.name;
    EXPECT_EQ(returned, sizeof drv);
    EXPECT_STREQ(reinterpret_cast<char*>(drv.info.name), "qvsas");
    // The "version" array ends with the release revision, so 1020 is its fourth number.
    // "csmi_version" has major and minor only, and 82 is the minor one.
    EXPECT_EQ(drv.info.release_revision, 1020);
    EXPECT_EQ(drv.info.csmi_minor_revision, 82);
    // Eight bytes are compared, so the terminating zero after the seven letters counts too.
    EXPECT_EQ(std::memcmp(drv.header.signature, "CSMIALL", 8), 0); // as sent, kept

    csmi_controller_config_buffer cfg{};
    EXPECT_FALSE(csmi_ioctl(*sys, 7, csmi_code::get_cntlr_config, &cfg, sizeof cfg, nullptr,
                            &errors, 10));
    // The request itself gets through, and the spec's return code 1 comes back in the answer. That
    // is reported as "CsmiIoctl" with the code. A request the driver refuses outright shows up as
    // "DeviceIoControl" instead, as the test with a CISS target shows.
    EXPECT_EQ(errors.name, "CsmiIoctl");
    EXPECT_EQ(errors.code, 1u);

    csmi_phy_info_buffer phys{};
    ASSERT_TRUE(csmi_ioctl(*sys, 7, csmi_code::get_phy_info, &phys, sizeof phys, nullptr,
                           &errors, 10));
    EXPECT_EQ(phys.info.number_of_phys, 3);
    EXPECT_EQ(phys.info.phy[0].attached.device_type, csmi_end_device);
    // Index 4 is the first byte that differs between drives of this spec: 50 00 c5 00 is shared,
    // then comes 11.
    EXPECT_EQ(phys.info.phy[0].attached.sas_address[4], 0x11);
    // The spec gives no link rate, so this is the simulator's default for a phy with an attached
    // device.
    EXPECT_EQ(phys.info.phy[0].negotiated_link_rate, 0x0A);
    EXPECT_EQ(phys.info.phy[2].identify.device_type, csmi_end_device); // an unused phy:
    EXPECT_EQ(phys.info.phy[2].attached.device_type, 0);              // nothing attached
    EXPECT_EQ(phys.info.phy[3].identify.device_type, 0);              // no such phy

    csmi_raid_info_buffer info{};
    ASSERT_TRUE(csmi_ioctl(*sys, 7, csmi_code::get_raid_info, &info, sizeof info, nullptr,
                           &errors, 10));
    EXPECT_EQ(info.info.num_raid_sets, 1u);

    auto cfgbuf = std::make_unique<csmi_raid_config_buffer>();
    // With the buffer zeroed, raid_set_index is 0, which asks for the first set. The index is an
    // input field inside the structure that also receives the answer.
    std::memset(cfgbuf.get(), 0, sizeof *cfgbuf);
    ASSERT_TRUE(csmi_ioctl(*sys, 7, csmi_code::get_raid_config, cfgbuf.get(), sizeof *cfgbuf,
                           nullptr, &errors, 10));
    const csmi_raid_config& set = cfgbuf->config;
    // Capacity and stripe size pass through in the units of the spec, MiB and KiB. The conversion
    // to bytes is left to the scan.
    EXPECT_EQ(set.capacity, 6000000u);
    EXPECT_EQ(set.stripe_size, 64u);
    EXPECT_EQ(set.raid_type, 2);
    EXPECT_EQ(set.drive_count, 2);
    EXPECT_EQ(set.drives[0].drive_usage, 1); // a member unless told otherwise
    // The name has 11 characters, and the twelfth is padding: text fields are filled up with
    // spaces. A member without a model keeps zero bytes there, as the last check on drives[1]
    // shows.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(set.drives[0].model), 12), "QV SATA 1TB ");
    EXPECT_EQ(set.drives[1].drive_status, 2); // the bogus repeat: failed, not used
    EXPECT_EQ(set.drives[1].drive_usage, 0);
    EXPECT_EQ(set.drives[1].model[0], 0);

    // Clears the previous answer before the buffer is used as a request again. Then index 1 asks
    // for a set past the single one configured, which the controller has to refuse.
    std::memset(cfgbuf.get(), 0, sizeof *cfgbuf);
    cfgbuf->config.raid_set_index = 1;
    EXPECT_FALSE(csmi_ioctl(*sys, 7, csmi_code::get_raid_config, cfgbuf.get(), sizeof *cfgbuf,
                            nullptr, &errors, 10));
    EXPECT_EQ(errors.name, "CsmiIoctl");
}

// Sends ATA commands through the controller to a drive chosen by phy identifier, port and SAS
// address. Data read this way must pass the same decoders as data from a directly attached disk.
TEST(SimController, CsmiStpReachesTheMemberDrives) {
    auto sys = target_system::from(csmi_spec());
    last_report errors;
    const csmi_phy_entity phy0 = phy_for(0, 0, "5000c50011223344");
    block512 id{};
    ASSERT_TRUE(csmi_stp_read(*sys, 7, phy0, ata_identify_regs, id, nullptr, &errors, 10))
        << errors.name;
    EXPECT_TRUE(VerifyChecksum(id, nullptr));
    EXPECT_EQ(get_ata_string(id, 54, 40), "QV SATA 1TB");
    block512 attrs{};
    ASSERT_TRUE(csmi_stp_read(*sys, 7, phy0, smart_read_data_regs, attrs, nullptr, &errors, 10));
    EXPECT_TRUE(VerifyChecksum(attrs, nullptr));
    // The attribute table starts at byte 2, after the two-byte revision, and the first byte of an
    // entry is its id. So this is the id of the first attribute in the spec.
    EXPECT_EQ(attrs[2], 5);
    std::uint32_t health = 0;
    ASSERT_TRUE(csmi_stp_smart_status(*sys, 7, phy0, health, &errors, 10)) << errors.name;
    // The spec sets no SMART status, so the drive answers with the good one, which the scan's
    // function turns into 1.
    EXPECT_EQ(health, 1u);

    // A drive whose status register reports an error.
    EXPECT_FALSE(csmi_stp_read(*sys, 7, phy_for(1, 1, "5000c500aabbccdd"), ata_identify_regs,
                               id, nullptr, &errors, 10));
    EXPECT_EQ(errors.name, "CsmiPassThrough_FisStatus");
    // The spec writes the status in decimal: 81 is 0x51. Its lowest bit is the ATA error bit, so
    // the command counts as failed although the controller delivered it.
    EXPECT_EQ(errors.code, 0x51u);

    // The phy-less member answers only at its port, addressed with phy identifier 0xFF.
    EXPECT_FALSE(csmi_stp_read(*sys, 7, phy_for(0xFF, 2, "4433221100000000"),
                               ata_identify_regs, id, nullptr, &errors, 10));
    // Port 2 is the wrong one, and the connection to the drive fails before any ATA status exists.
    // The different check name keeps this apart from a drive that answers with an error. The same
    // address at port 3 succeeds right after.
    EXPECT_EQ(errors.name, "CsmiPassThrough_ConnStatus");
    ASSERT_TRUE(csmi_stp_read(*sys, 7, phy_for(0xFF, 3, "4433221100000000"), ata_identify_regs,
                              id, nullptr, &errors, 10));
    EXPECT_EQ(get_ata_string(id, 54, 40), "QV HIDDEN");
}

// The whole CSMI query of the scan against the simulated controller: the member entry
// shares its first three address bytes with both attached phys and goes to the first, the
// repeated empty entry is ignored as bogus, the unused phy without IDENTIFY is discarded, and
// the member without a phy is found at its port.
TEST(SimController, ScanCsmiQueryOverTheSimulatedController) {
    json spec = csmi_spec();
    // Adds the drive that has no phy as a third member of the set. Its address appears in no phy
    // entry, which forces the scan to look for it by port.
    spec["controller"]["raid"]["sets"][0]["drives"].push_back(
        {{"model", "QV HIDDEN"}, {"sas_address", "4433221100000000"}});
    auto sys = target_system::from(spec);
    auto* capture = new test::capture_logger;
    indenting_logger* log = new_indenting_logger(capture);
    test::recording_errors errors;
    controller_record ctrl;
    // The spec still makes the controller configuration command fail. The query has to carry on
    // without it and return true.
    ASSERT_TRUE(query_csmi(*sys, ctrl, 7, 10, log, &errors));
    // The text is copied out before the references are given up, because the capture logger may no
    // longer exist afterwards.
    const std::string text = capture->all();
    log->decref();
    capture->decref();

    // Three member entries lead to a single drive record: the repeated entry adds none, and the
    // member without a phy is checked through the log text below.
    ASSERT_EQ(ctrl.drives.size(), 1u) << text;
    const raid_drive_record& d = ctrl.drives[0];
    EXPECT_EQ(d.number, 0);
    EXPECT_TRUE(d.has_identify);
    EXPECT_TRUE(d.has_smart);
    EXPECT_EQ(d.smart.health, 1u);
    EXPECT_EQ(d.model, "QV SATA 1TB");
    EXPECT_EQ(d.capacity, 1953525168ull * 512);
    ASSERT_EQ(ctrl.volumes.size(), 1u);
    // RAID type 2 of the spec becomes level 0x11 in the scan's own numbering. The CISS query
    // arrives at the same level from fault tolerance 2, so volumes of both controller kinds can be
    // compared.
    EXPECT_EQ(ctrl.volumes[0].level, 0x11u);
    // 6000000 MiB * 1048576 = 6291456000000 bytes.
    EXPECT_EQ(ctrl.volumes[0].capacity, 6291456000000ull);
    // The list holds drive numbers, here the single drive with number 0. The repeated member must
    // not enter it twice.
    EXPECT_EQ(ctrl.volumes[0].drives, std::vector<std::uint32_t>{0});
    EXPECT_NE(text.find("Bogus entry for already seen phy - IGNORED"), std::string::npos) << text;
    // This is the address of phy 1, whose drive answers IDENTIFY with the error status. The log
    // prints the eight bytes in groups, the last four together.
    EXPECT_NE(text.find("Discarding 50:00.c5.00:aabbccdd phy"), std::string::npos) << text;
    EXPECT_NE(text.find("NO MATCHING PHY DEVICE!"), std::string::npos) << text;
    // The column spacing is part of the text searched for, so a change in the log layout breaks
    // this check. The 3 is the port at which the member without a phy was reached.
    EXPECT_NE(text.find("SrcPort                    3"), std::string::npos) << text;
}

TEST(SimController, RequestsOfOtherInterfacesAndMalformedFrames) {
    auto csmi = target_system::from(csmi_spec());
    std::vector<std::uint8_t> buf(ciss_identify_controller_size, 0);
    std::uint32_t returned = 0, error = 0;
    // A CISS request sent to a CSMI controller must fail the way an unsupported control code does,
    // since the scan tells the interfaces apart by trying them.
    EXPECT_FALSE(ciss_command(*csmi, 7, bmic_command::identify_controller, 0, buf.data(),
                              ciss_identify_controller_size, 10, returned, &error));
    EXPECT_EQ(error, win_error::invalid_function);

    // A CSMI request whose buffer is not the command's size, and one whose header lies.
    std::vector<std::uint8_t> req(300, 0);
    srb_io_control h{};
    // The header is given the same 300 bytes that are really sent, so the sizes agree with each
    // other. What is left to object to is that 300 is not the size of a driver information
    // request.
    fill_srb_io_control(h, csmi_all_signature, 10, csmi_code::get_driver_info, 300);
    std::memcpy(req.data(), &h, sizeof h);
    EXPECT_EQ(csmi->device_control(7, ioctl_scsi_miniport, req.data(), 300, req.data(), 300,
                                   returned),
              win_error::invalid_parameter);
    // Now the size is right for the command and the signature is the wrong one of the two. The
    // header is copied into the buffer again because the request is read from there, and the
    // answer goes to the same bytes.
    fill_srb_io_control(h, csmi_sas_signature, 10, csmi_code::get_driver_info, 204);
    std::memcpy(req.data(), &h, sizeof h);
    EXPECT_EQ(csmi->device_control(7, ioctl_scsi_miniport, req.data(), 204, req.data(), 204,
                                   returned),
              win_error::invalid_parameter); // code 1 travels with "CSMIALL"

    // A target without a "controller" object is valid and still answers the identify command sent
    // further down.
    auto ciss = target_system::from(json::parse(R"({"target": "ciss"})"));
    csmi_driver_info_buffer drv{};
    last_report errors;
    EXPECT_FALSE(csmi_ioctl(*ciss, 7, csmi_code::get_driver_info, &drv, sizeof drv, nullptr,
                            &errors, 10));
    // The refusal comes from device_control itself, so the check name is that of the system call
    // and the code is the Win32 error.
    EXPECT_EQ(errors.name, "DeviceIoControl");
    EXPECT_EQ(errors.code, win_error::invalid_function);
    // A BMIC command block announcing the wrong answer length.
    ASSERT_TRUE(ciss_command(*ciss, 7, bmic_command::identify_controller, 0, buf.data(),
                             ciss_identify_controller_size, 10, returned, &error));
    // The successful call above leaves its command block in buf, and this changes one byte of it.
    // The length 512 is 0x0200, so its low byte is 0; setting that to 1 gives 0x0201 = 513, which
    // no longer fits the unchanged buffer.
    buf[offsetof(ciss_request_header, cdb) + bmic_cdb::length_low] = 1; // 513 bytes
    EXPECT_EQ(ciss->device_control(7, ioctl_scsi_miniport, buf.data(), 660, buf.data(), 660,
                                   returned),
              win_error::invalid_parameter);
}

// Logical drives 0, 1 and 300, where 1 is not configured and takes its index from its place in the
// list. The gap up to 300 tests indexes that do not fit a byte. Physical drives 8, 15 and 16 lie
// on the edges of the bytes in the drive bitmaps. Two entries carry errors that apply to one
// command each.
json ciss_spec() {
    return json::parse(R"({"target": "ciss", "controller": {
        "identify": {"vendor": "QVCORP", "product": "Smart QV 410", "firmware_version": "6.60",
                     "firmware_timestamp": "Mar 01 2024", "board_id": "0x3241103C",
                     "scsi_chips": 2},
        "logical_drives": [
            {"unit_status": 0, "blocks": 1171743324, "fault_tolerance": 2, "volume_id": 7,
             "label": "SYSTEM", "page83": "600508b1001c7e1a0000000000000001",
             "stripe_blocks": 512, "members": [8, 15], "spares": [16]},
            {"unit_status": 2},
            {"index": 300, "unit_status": 3, "blocks": 100, "failed": [9],
             "errors": {"config": 1117}}
        ],
        "physical_drives": [
            {"index": 8, "bus": 0, "target_id": 1, "blocks": 1172123568, "model": "QV SAS 600",
             "serial": "PD8", "firmware": "HPD4", "port": "1I", "box": 1, "bay": 3,
             "rpm": 10000, "wwid": "5000c5001122334400", "temperature": [33, 60, 41],
             "power_on_hours": 43210, "flags": [1, 5, 0, 0],
             "statistics": {"power_on_minutes": 2592600, "reallocated_sectors": 12,
                            "read_errors_ecc_corrected": 123456789012}},
            {"index": 15, "model": "QV SAS 600", "statistics": "zero"},
            {"index": 16, "model": "QV SAS 600", "errors": {"statistics": 31}}
        ]}})");
}

// Reads n little-endian bytes at off, counted from the start of the answer data behind the request
// header. The loop takes the highest byte first: 00 02 gives 2, then 0x0200 = 512. Testing i
// before the decrement keeps the unsigned index from wrapping. The result is cut to 32 bits, so n
// should be at most 4.
std::uint32_t le(const std::vector<std::uint8_t>& b, std::size_t off, std::size_t n) {
    std::uint64_t v = 0;
    for (std::size_t i = n; i-- > 0;)
        v = v << 8 | b[ciss_data_offset + off + i];
    return static_cast<std::uint32_t>(v);
}

TEST(SimController, CissController) {
    auto sys = target_system::from(ciss_spec());
    std::uint32_t returned = 0, error = 0;
    // Runs one command that must succeed and returns the whole buffer, header included, so that
    // readers have to add ciss_data_offset. The buffer starts as 0xEE, so a zero expected in an
    // answer cannot simply be left over from its initial content.
    auto run = [&](std::uint8_t command, std::uint32_t index, std::uint32_t size) {
        std::vector<std::uint8_t> buf(size, 0xEE);
        EXPECT_TRUE(ciss_command(*sys, 7, command, index, buf.data(), size, 10, returned, &error))
            << "command " << int(command) << " index " << index << " error " << error;
        EXPECT_EQ(returned, size);
        return buf;
    };
    namespace ic = ciss_identify_controller;
    const auto id = run(bmic_command::identify_controller, 0, ciss_identify_controller_size);
    // Drive 1 has unit status 2, not configured, and does not count.
    EXPECT_EQ(id[ciss_data_offset + ic::configured_logical_drives], 2); // 300 and 0
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&id[ciss_data_offset + ic::vendor]), 8),
              "QVCORP  ");
    EXPECT_EQ(le(id, ic::board_id, 4), 0x3241103Cu);
    // The maps store drive n in byte n / 8, bit n % 8. Drives 8 and 15 are bits 0 and 7 of byte 1,
    // together 0x81, and drive 16 is bit 0 of byte 2. The failed, member and spare maps below
    // follow the same scheme.
    EXPECT_EQ(id[ciss_data_offset + ic::drive_present_map + 1], 0x81); // drives 8 and 15
    EXPECT_EQ(id[ciss_data_offset + ic::drive_present_map + 2], 0x01); // drive 16
    // The default limit stays at 32 even though the spec has a logical drive 300. The simulator
    // answers for that drive all the same, but a scan that respects the limit would not ask.
    EXPECT_EQ(le(id, ic::max_logical_drives, 2), 32u);

    namespace ls = ciss_logical_drive_status;
    namespace il = ciss_identify_logical_drive;
    namespace lc = ciss_logical_drive_config;
    EXPECT_EQ(run(bmic_command::query_logical_drive_status, 1, ciss_logical_drive_status_size)
                  [ciss_data_offset + ls::unit_status],
              2);
    EXPECT_EQ(run(bmic_command::query_logical_drive_status, 5, ciss_logical_drive_status_size)
                  [ciss_data_offset + ls::unit_status],
              2); // a slot never configured
    const auto st300 =
        run(bmic_command::query_logical_drive_status, 300, ciss_logical_drive_status_size);
    EXPECT_EQ(st300[ciss_data_offset + ls::unit_status], 3);
    // Drive 9 is bit 1 of byte 1, so 0x02.
    EXPECT_EQ(st300[ciss_data_offset + ls::failed_drive_map + 1], 0x02); // drive 9
    std::vector<std::uint8_t> cfg(ciss_logical_drive_config_size, 0);
    // The status request for drive 300 has just succeeded, and its configuration request fails
    // with the code from the spec. An error entry affects its own command and leaves the drive's
    // other answers alone.
    EXPECT_FALSE(ciss_command(*sys, 7, bmic_command::query_logical_drive_config, 300, cfg.data(),
                              ciss_logical_drive_config_size, 10, returned, &error));
    EXPECT_EQ(error, 1117u);

    const auto ld0 = run(bmic_command::identify_logical_drive, 0, ciss_identify_logical_drive_size);
    EXPECT_EQ(le(ld0, il::block_size, 2), 512u);
    EXPECT_EQ(le(ld0, il::block_count32, 4), 1171743324u);
    EXPECT_EQ(ld0[ciss_data_offset + il::fault_tolerance], 2);
    // Built without a length, this string relies on the label ending in a zero byte inside its
    // field, unlike the vendor and model texts, which are read with a fixed length.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&ld0[ciss_data_offset + il::volume_label])),
              "SYSTEM");
    // The page 83 identifier is 16 bytes long, and this is its last one.
    EXPECT_EQ(ld0[ciss_data_offset + il::page83_id + 15], 0x01);
    const auto lc0 = run(bmic_command::query_logical_drive_config, 0, ciss_logical_drive_config_size);
    EXPECT_EQ(le(lc0, lc::stripe_blocks, 2), 512u);
    EXPECT_EQ(lc0[ciss_data_offset + lc::member_map + 1], 0x81);
    EXPECT_EQ(lc0[ciss_data_offset + lc::spare_map + 2], 0x01);

    namespace ps = ciss_physical_drive_status;
    const auto pd8 = run(bmic_command::query_physical_drive_status, 8, ciss_physical_drive_status_size);
    EXPECT_EQ(pd8[ciss_data_offset + ps::scsi_target], 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&pd8[ciss_data_offset + ps::model]), 10),
              "QV SAS 600");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&pd8[ciss_data_offset + ps::phy_port]), 2),
              "1I");
    EXPECT_EQ(pd8[ciss_data_offset + ps::bay], 3);
    EXPECT_EQ(le(pd8, ps::rpm, 4), 10000u);
    EXPECT_EQ(pd8[ciss_data_offset + ps::wwid], 0x50);
    EXPECT_EQ(pd8[ciss_data_offset + ps::temperature_max], 41);
    // The field has two bytes, so 65535 hours is the most it can show; 43210 still fits. The
    // statistics page gives the same age in minutes: 43210 * 60 = 2592600.
    EXPECT_EQ(le(pd8, ps::power_on_hours, 2), 43210u);
    EXPECT_EQ(pd8[ciss_data_offset + ps::flags_smart], 5);
    const auto s8 =
        run(bmic_command::query_physical_drive_statistics, 8, ciss_physical_drive_statistics_size);
    EXPECT_EQ(le(s8, ciss_physical_drive_statistics::power_on_minutes, 4), 2592600u);
    EXPECT_EQ(le(s8, 146, 4), 12u);
    // 123456789012 needs more than 32 bits, while le returns 32 at most. The expected value is cut
    // the same way, so this covers the low four bytes of the counter.
    EXPECT_EQ(le(s8, 88, 4), static_cast<std::uint32_t>(123456789012ull));
    const auto s15 =
        run(bmic_command::query_physical_drive_statistics, 15, ciss_physical_drive_statistics_size);
    // "zero" stands for a drive that accepts the command and returns an empty page, which is not
    // the same as a failed command. The request for drive 16 below covers the failure.
    EXPECT_TRUE(std::all_of(s15.begin() + ciss_data_offset, s15.end(),
                            [](std::uint8_t b) { return b == 0; }));
    std::vector<std::uint8_t> stats(ciss_physical_drive_statistics_size, 0);
    EXPECT_FALSE(ciss_command(*sys, 7, bmic_command::query_physical_drive_statistics, 16,
                              stats.data(), ciss_physical_drive_statistics_size, 10, returned,
                              &error));
    EXPECT_EQ(error, 31u);
    std::vector<std::uint8_t> status(ciss_physical_drive_status_size, 0);
    EXPECT_FALSE(ciss_command(*sys, 7, bmic_command::query_physical_drive_status, 9,
                              status.data(), ciss_physical_drive_status_size, 10, returned,
                              &error)); // no drive 9
    // A drive that is not in the spec gets an I/O error, whereas a logical drive slot that is not
    // in the spec answers with status 2, not configured.
    EXPECT_EQ(error, win_error::io_device);
}

// The scan's CISS query against the simulated controller: arrays from the logical drives that
// are configured, drives from the present map, failed members from the status answers.
TEST(SimController, ScanCissQueryOverTheSimulatedController) {
    json spec = ciss_spec();
    // Entry 2 of the list is logical drive 300. Its configuration request would otherwise fail
    // with 1117, and this test wants its volume complete.
    spec["controller"]["logical_drives"][2].erase("errors");
    spec["controller"]["identify"]["max_logical"] = 512; // the scan stops below this index
    auto sys = target_system::from(spec);
    auto* capture = new test::capture_logger;
    indenting_logger* log = new_indenting_logger(capture);
    test::recording_errors errors;
    controller_record ctrl;
    // The result is kept and asserted only after both loggers are released, because a failed
    // ASSERT leaves the function at once and would skip the decref calls.
    const bool ok = query_ciss(*sys, 7, ctrl, 10, log, &errors);
    const std::string text = capture->all();
    log->decref();
    capture->decref();
    ASSERT_TRUE(ok) << text;

    EXPECT_EQ(ctrl.vendor, "QVCORP");
    EXPECT_EQ(ctrl.product, "Smart QV 410");
    // Volumes are stored one after the other, not by index: drive 1 is skipped as not configured,
    // so volumes[1] is logical drive 300.
    ASSERT_EQ(ctrl.volumes.size(), 2u) << text;
    EXPECT_EQ(ctrl.volumes[0].number, 0u);
    EXPECT_EQ(ctrl.volumes[0].level, 0x11u); // fault tolerance 2
    EXPECT_EQ(ctrl.volumes[0].capacity, 1171743324ull * 512);
    // A stripe of 512 blocks with 512 bytes each is 262144 bytes. The controller reports blocks,
    // the record keeps bytes.
    EXPECT_EQ(ctrl.volumes[0].stripe_size, 512u * 512);
    EXPECT_EQ(ctrl.volumes[0].label, "SYSTEM");
    // The numbers come back in ascending order out of the bitmap and refer to the drive number,
    // not to the position in ctrl.drives.
    EXPECT_EQ(ctrl.volumes[0].drives, (std::vector<std::uint32_t>{8, 15}));
    EXPECT_EQ(ctrl.volumes[0].spares, std::vector<std::uint32_t>{16});
    EXPECT_EQ(ctrl.volumes[1].number, 300u);
    EXPECT_NE(text.find("Not configured"), std::string::npos);
    ASSERT_EQ(ctrl.drives.size(), 3u);
    EXPECT_EQ(ctrl.drives[0].number, 8);
    // Port, box and bay from the spec joined with colons: "1I", 1 and 3.
    EXPECT_EQ(ctrl.drives[0].address, "1I:1:3");
    EXPECT_EQ(ctrl.drives[0].capacity, 1172123568ull * 512);
    EXPECT_EQ(ctrl.drives[0].status, 1u);
    EXPECT_FALSE(ctrl.drives[0].oem_attributes.empty());
    // Drive 15's statistics are all zero and drive 16's fail: both are reported.
    int not_all_zeroes = 0, device_io = 0;
    for (const auto& f : errors.failures) {
        // Each comparison adds 0 or 1. The exact counts below also show that drive 8 with its
        // filled statistics, and the requests for slots that are not configured, add no such
        // failure.
        not_all_zeroes += f.function == "NotAllZeroes";
        device_io += f.function == "DeviceIoControl";
    }
    EXPECT_EQ(not_all_zeroes, 1);
    EXPECT_EQ(device_io, 1);
}

// Plain SCSI devices can sit beside the controller on the same port and are listed outside the
// "controller" object. They are addressed by path, target and logical unit, and path and unit stay
// 0 here.
TEST(SimController, ScsiDevicesOnTheBusAnswerPassThrough) {
    auto sys = target_system::from(json::parse(R"({"target": "ciss", "scsi_devices": [
        {"path": 0, "target_id": 4, "lun": 0, "inquiry": {"vendor": "QV", "product": "LOGICAL VOLUME"}}
    ]})"));
    scsi_pass_through_buffer req{};
    req.header.target_id = 4;
    req.header.cdb_length = 6;
    // 0x12 is the SCSI INQUIRY command in its six-byte form, and byte 4 is the allocation length.
    // 36 bytes is the standard INQUIRY answer up to the end of the revision field, and the
    // transfer length must say the same.
    req.header.cdb[0] = 0x12;
    req.header.cdb[4] = 36;
    req.header.data_transfer_length = 36;
    last_report errors;
    ASSERT_TRUE(scsi_passthrough_command(*sys, 7, req, &errors)) << errors.name;
    // In standard INQUIRY data the product name starts at byte 16, after the eight-byte vendor.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(req.data) + 16, 14), "LOGICAL VOLUME");
    // No device has target 5, so the same request now fails in the system call and does not return
    // empty data.
    req.header.target_id = 5;
    EXPECT_FALSE(scsi_passthrough_command(*sys, 7, req, &errors));
    EXPECT_EQ(errors.name, "DeviceIoControl");
}

TEST(SimController, MalformedControllerObjects) {
    // A malformed spec is refused while the target is being built, before any request is sent. In
    // the duplicate row, the empty entry takes index 0 from its place in the list, and the
    // explicit 0 after it collides.
    const std::pair<const char*, const char*> rows[] = {
        {R"({"target": "csmi", "controller": {"phys": [{"port": 256}]}})",
         "/controller/phys/0/port: number larger than 255"},
        {R"({"target": "csmi", "controller": {"phys": [{"drive": {}}]}})",
         "/controller/phys/0/drive: a drive needs an \"attached\" end"},
        {R"({"target": "csmi", "controller": {"raid": {"sets": [{"drives": [{"sas_address": "12"}]}]}}})",
         "/controller/raid/sets/0/drives/0/sas_address: expected 8 bytes, got 1"},
        {R"({"target": "csmi", "controller": {"errors": {"stp_passthru": 1}}})",
         "/controller/errors/stp_passthru: unknown key"},
        {R"({"target": "ciss", "controller": {"logical_drives": [{"members": [128]}]}})",
         "/controller/logical_drives/0/members/0: number larger than 127"},
        {R"({"target": "ciss", "controller": {"physical_drives": [{}, {"index": 0}]}})",
         "/controller/physical_drives/1/index: index given twice"},
        {R"({"target": "ciss", "controller": {"physical_drives": [{"statistics": {"seeks": 1}}]}})",
         "/controller/physical_drives/0/statistics/seeks: unknown counter"},
        {R"({"target": "ciss", "scsi_devices": [{"target_id": 1, "identify": {"model": 2}}]})",
         "/scsi_devices/0/identify/model: expected a string"},
        {R"({"target": "ciss", "scsi_devices": [{"target": 5}]})",
         "/scsi_devices/0/target: expected a string"},
    };
    for (const auto& [spec, message] : rows) {
        std::string error;
        // A null target and a message go together. The spec is printed on failure, because the
        // rows share this one line.
        EXPECT_EQ(make_sim_target(json::parse(spec), error), nullptr) << spec;
        EXPECT_EQ(error, message);
    }
}

} // namespace
} // namespace qv
