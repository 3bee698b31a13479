// The SMART reads, the health test, the device query's loop over the transports and the
// failure-prediction step, against scripted drive answers. The loop's log is compared as a
// transcript in which every hex dump is collapsed to one "[dump]" line.
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "logging/api_error_logger.h"
#include "logging/logger.h"
#include "platform/assert.h"
#include "platform/ioctl_ata.h"
#include "platform/system_error.h"
#include "scan/ata_ioctl.h"
#include "scan/smart_read.h"
#include "tests/scan/scripted_system.h"
#include "tests/test_loggers.h"
#include "tests/test_support.h"

namespace qv {
namespace {

using test::scripted_system;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Builds valid or deliberately damaged 512-byte SMART pages, queues them as drive answers for each
// of the four transports, and checks the resulting drive record and log. The page builders feed
// script, which queues answers in the order the reader asks for them: attributes, thresholds, then
// status. The fixture sends all log output to a capturing logger, and transcript turns it into
// lines that can be compared. Later tests call the health check, the single reads and the
// failure-prediction step directly, using the same fixture and pages.
const std::u16string disk = u"\\\\.\\PhysicalDrive0";
// Indexed by transport kind. The same index gives the bit in smart_sources, so kind 3 is reported
// as 0x8.
constexpr std::uint32_t kind_codes[4] = {smart_rcv_drive_data, ioctl_ata_pass_through,
                                         ioctl_scsi_pass_through, ioctl_scsi_pass_through_direct};

// Sets the last byte so that all 512 bytes add up to zero modulo 256. If the first 511 add up to
// 0x33, the last becomes 0xCD; if they add up to 0, the cast turns 0x100 into 0. Has to run again
// after any later edit of the page.
void fix_sum(block512& b) {
    std::uint8_t sum = 0;
    for (unsigned i = 0; i < 511; ++i)
        sum = static_cast<std::uint8_t>(sum + b[i]);
    b[511] = static_cast<std::uint8_t>(0x100 - sum);
}

// An attribute page with a plausible id set; `raw` goes into every raw value's low byte.
block512 attribute_page(std::uint8_t raw = 7) {
    block512 p{};
    p[0] = 0x10; // revision
    const std::uint8_t ids[] = {1, 3, 4, 5, 7, 9, 10, 12, 194, 197};
    for (unsigned i = 0; i < std::size(ids); ++i) {
        // The table starts at offset 2 with 12 bytes per entry, so id 194 at index 8 lies at
        // offset 98. Slots after the tenth keep id 0 and count as empty.
        std::uint8_t* e = p.data() + 2 + i * 12;
        e[0] = ids[i];
        e[1] = 0x33; // flags
        e[3] = 100;  // value
        e[4] = 99;   // worst
        e[5] = raw;
    }
    fix_sum(p);
    return p;
}

block512 threshold_page() {
    // Starting from the attribute page gives both pages the same ids in the same slots. The 11
    // bytes after each id are then cleared, which removes flags, value and worst before the
    // threshold goes in.
    block512 p = attribute_page(0);
    for (unsigned i = 0; i < 30; ++i) {
        std::uint8_t* e = p.data() + 2 + i * 12;
        std::memset(e + 1, 0, 11);
        if (e[0])
            e[1] = 10; // threshold
    }
    // The sum copied from the attribute page no longer fits the rewritten entries.
    fix_sum(p);
    return p;
}

block512 with_bad_sum(block512 p) {
    // The page total becomes 1 instead of 0, and that remainder is the code the log shows in
    // "VerifyChecksum() failed with 1".
    p[511] = static_cast<std::uint8_t>(p[511] + 1);
    return p;
}

// The features register of an ATA request sent through `kind`.
std::uint8_t features_of(unsigned kind, const std::vector<std::uint8_t>& in) {
    // Each transport wraps the registers differently. Kinds 2 and 3 share one branch, which reads
    // byte 3 of the SCSI command block. The at() calls throw on a request too short to hold the
    // field instead of reading past its end.
    switch (kind) {
    case 0:
        return in.at(offsetof(send_cmd_in_params, regs));
    case 1:
        return in.at(offsetof(ata_pass_through_ex, current_task_file));
    default:
        return in.at(offsetof(scsi_pass_through, cdb) + 3);
    }
}

// A drive answer through `kind` to the SMART command with `features`: `data` in the data area,
// and the registers LBA mid/high where the transport carries them back.
scripted_system::control_fn drive_answer(unsigned kind, std::uint8_t features, const block512& data,
                                         std::uint8_t mid = 0x4F, std::uint8_t high = 0xC2) {
    return [=](const scripted_system::control_call& call, std::span<std::uint8_t> out,
               std::uint32_t& returned) {
        // The queue is keyed only by control code, and most kinds use one code for all three
        // reads. This check is what catches reads that arrive in the wrong order.
        EXPECT_EQ(features_of(kind, call.in), features) << "kind " << kind;
        std::fill(out.begin(), out.end(), 0);
        if (kind != 0) // the pass-through answers overwrite the request header
            std::memcpy(out.data(), call.in.data(), std::min(call.in.size(), out.size()));
        std::uint8_t* area = nullptr;
        if (kind == 0) {
            area = out.data() + send_cmd_out_header_size;
        } else if (kind == 1) {
            // In the returned task file, bytes 3 and 4 are LBA mid and high and byte 6 is the
            // status register; 0x50 leaves its error bit, bit 0, clear.
            std::uint8_t* tf = out.data() + offsetof(ata_pass_through_ex, current_task_file);
            tf[3] = mid;
            tf[4] = high;
            tf[6] = 0x50;
            area = out.data() + sizeof(ata_pass_through_ex);
        } else {
            area = out.data() + scsi_data_offset;
        }
        // Kind 0 returns the status registers inside the data area. Kind 1 has already put them in
        // the task file, and kinds 2 and 3 have nowhere to put them, so a status read through SCSI
        // yields no health value.
        if (features == 0xDA && kind == 0) {
            area[3] = mid;
            area[4] = high;
        } else if (features != 0xDA) {
            std::memcpy(area, data.data(), 512);
        }
        returned = static_cast<std::uint32_t>(out.size());
        return 0u;
    };
}

class SmartRead : public ::testing::Test {
protected:
    // The tests use this handle directly, so an open that fails ends the test before its body
    // runs.
    void SetUp() override { ASSERT_EQ(sys.open(disk, 0, 3, 3, h), 0u); }
    void TearDown() override {
        // The fixture owns one reference to each logger and gives up both, the wrapper first and
        // then the logger it writes to.
        log->decref();
        cap->decref();
    }

    // Queues the three SMART answers of one kind; a missing page is answered "not supported".
    void script(unsigned kind, std::optional<block512> attributes,
                std::optional<block512> thresholds, std::uint8_t mid = 0x4F,
                std::uint8_t high = 0xC2) {
        const std::uint32_t code = kind_codes[kind];
        // Kind 0 sends its status read under a control code of its own; the other kinds reuse the
        // code of their page reads.
        const std::uint32_t status_code = kind == 0 ? smart_send_drive_command : code;
        // The reader gives up on a kind at the first failed read, so nothing is queued after a
        // missing page. Further answers would be left over and make run fail.
        if (!attributes) {
            sys.on_control(disk, code, scripted_system::fail(win_error::invalid_function));
            return;
        }
        sys.on_control(disk, code, drive_answer(kind, 0xD0, *attributes));
        if (!thresholds) {
            sys.on_control(disk, code, scripted_system::fail(win_error::invalid_function));
            return;
        }
        sys.on_control(disk, code, drive_answer(kind, 0xD1, *thresholds));
        sys.on_control(disk, status_code, drive_answer(kind, 0xDA, {}, mid, high));
    }

    void run(bool enforce) {
        // The 11 is the time-out that a test later looks for in the request header.
        read_smart_data(sys, h, dev, 11, enforce, log, errors);
        // Demands that every queued answer was asked for. Tests in which a refused page cuts a
        // kind short call read_smart_data themselves, because they leave answers behind.
        EXPECT_TRUE(sys.unused().empty()) << ::testing::PrintToString(sys.unused());
        EXPECT_EQ(log->indent(), 0u);
    }

    // The captured lines with each run of hex-dump lines as one "[dump]" line.
    std::vector<std::string> transcript() const {
        std::vector<std::string> out;
        for (const auto& line : cap->lines) {
            // The search skips the level digit and the blank after it. A dump line has a
            // four-character offset and then " | ", so with text at column 4 the bar is looked for
            // at column 8.
            const std::size_t text = line.find_first_not_of(' ', 2);
            const bool dump = text != std::string::npos && line.size() > text + 7 &&
                              line.compare(text + 4, 3, " | ") == 0;
            if (!dump) {
                out.push_back(line);
                continue;
            }
            const std::string collapsed = line.substr(0, text) + "[dump]\n";
            // Lines of one dump at the same indent fold into a single entry. Two dumps in direct
            // succession at that indent would fold together too, so the transcript cannot tell
            // them apart.
            if (out.empty() || out.back() != collapsed)
                out.push_back(collapsed);
        }
        return out;
    }

    scripted_system sys;
    sys_handle h = invalid_sys_handle;
    // Declaration order matters from here on: log is built from cap and errors from log, and
    // members are initialised in the order they are declared.
    test::capture_logger* cap = new test::capture_logger;
    indenting_logger* log = new_indenting_logger(cap);
    diskvol_logger errors{log};
    drive_record dev;
};

TEST_F(SmartRead, LoopKeepsTheFirstSetAndComparesTheOthers) {
    script(0, attribute_page(7), threshold_page());
    script(1, attribute_page(8), threshold_page()); // raw values differ only
    script(2, std::nullopt, std::nullopt);
    block512 other_thresholds = threshold_page();
    // Offset 15 is the threshold of the second entry, id 3, which goes from 10 to 11. The sum is
    // repaired afterwards so that the page reaches the comparison instead of failing its checksum.
    other_thresholds[2 + 12 + 1] = 11;
    fix_sum(other_thresholds);
    script(3, attribute_page(9), other_thresholds); // status: no registers through SCSI
    run(false);

    EXPECT_THAT(
        transcript(),
        ElementsAre("2 SMART_RCV_DRIVE_DATA / SMART_GET_ATTRIBUTES\n",
                    "2 SMART_RCV_DRIVE_DATA / SMART_GET_THRESHOLDS\n",
                    "2 SMART_RCV_DRIVE_DATA / SMART_GET_PREDICTION\n", "2   Attributes:\n",
                    "2   [dump]\n", "2   Thresholds:\n", "2   [dump]\n",
                    "2   Health                     1\n",
                    "2 IOCTL_ATA_PASS_THROUGH / SMART_GET_ATTRIBUTES\n",
                    "2 IOCTL_ATA_PASS_THROUGH / SMART_GET_THRESHOLDS\n",
                    "2 IOCTL_ATA_PASS_THROUGH / SMART_GET_PREDICTION\n", "2   OK, the same\n",
                    "2 IOCTL_SCSI_PASS_THROUGH / SMART_GET_ATTRIBUTES\n",
                    "0   DeviceIoControl() failed with 1\n",
                    "2 IOCTL_SCSI_PASS_THROUGH_DIRECT / SMART_GET_ATTRIBUTES\n",
                    "2 IOCTL_SCSI_PASS_THROUGH_DIRECT / SMART_GET_THRESHOLDS\n",
                    "2 IOCTL_SCSI_PASS_THROUGH_DIRECT / SMART_GET_PREDICTION\n",
                    "0   CheckSmartHealth() failed with 0\n", "2 Thresholds are different (!)\n",
                    "2 [dump]\n", "2 Health                     0\n"));
    // Kind 2 failed and has no bit. Kind 3 has one although its thresholds differ and its health
    // check failed: a source is a transport that delivered both pages, not one that agreed with
    // the first.
    EXPECT_EQ(dev.smart_sources, 0x1u | 0x2u | 0x8u);
    // The record still holds raw value 7, so the later sets with 8 and 9 were compared but not
    // stored.
    EXPECT_EQ(dev.smart.attributes, attribute_page(7));
    EXPECT_EQ(dev.smart.thresholds, threshold_page());
    EXPECT_EQ(dev.smart.health, 1u);

    // Every read carried the scan's time-out through the pass-through kinds.
    const auto& call = sys.calls.at(3); // kind 1, attributes
    ata_pass_through_ex hdr;
    std::memcpy(&hdr, call.in.data(), sizeof hdr);
    EXPECT_EQ(hdr.timeout_value, 11u);
}

TEST_F(SmartRead, ChangedAttributeLayoutIsLogged) {
    script(0, attribute_page(), threshold_page());
    block512 other = attribute_page();
    // The flags take bytes 1 and 2 of an entry; this sets the second of them in the first entry.
    // Flags count as layout, so the change is reported, while different raw values are not.
    other[2 + 2] = 0x32; // flags of the first entry
    fix_sum(other);
    // Registers 0xF4 and 0x2C form 0x2CF400, which reads as health 3 where the first kind gave 1.
    script(1, other, threshold_page(), 0xF4, 0x2C);
    script(2, std::nullopt, std::nullopt);
    script(3, std::nullopt, std::nullopt);
    run(false);
    const auto t = transcript();
    ASSERT_GE(t.size(), 14u);
    // Kind 0 logs eight lines and kind 1 three request lines, so the comparison starts at index
    // 11. The thresholds match and add no line.
    const std::vector<std::string> tail(t.begin() + 11, t.begin() + 14);
    EXPECT_THAT(tail, ElementsAre("2 Attributes are different (!)\n", "2 [dump]\n",
                                  "2 Health                     3\n"));
    EXPECT_EQ(dev.smart_sources, 0x3u);
    // The differing health is only logged; the record keeps the value that came with the first
    // set.
    EXPECT_EQ(dev.smart.health, 1u);
}

TEST_F(SmartRead, BadChecksumsAreUsedWhenNotEnforced) {
    script(0, with_bad_sum(attribute_page()), with_bad_sum(threshold_page()));
    script(1, std::nullopt, std::nullopt);
    script(2, std::nullopt, std::nullopt);
    script(3, std::nullopt, std::nullopt);
    run(false);
    const auto t = transcript();
    ASSERT_GE(t.size(), 9u);
    // Each damaged page takes four lines: request, checksum failure, dump and the notice that it
    // is used anyway. The ninth line shows that the status read still follows.
    const std::vector<std::string> head(t.begin(), t.begin() + 9);
    EXPECT_THAT(head, ElementsAre("2 SMART_RCV_DRIVE_DATA / SMART_GET_ATTRIBUTES\n",
                                  "0   VerifyChecksum() failed with 1\n", "2   [dump]\n",
                                  "2   Still using it...\n",
                                  "2 SMART_RCV_DRIVE_DATA / SMART_GET_THRESHOLDS\n",
                                  "0   VerifyChecksum() failed with 1\n", "2   [dump]\n",
                                  "2   Still using it...\n",
                                  "2 SMART_RCV_DRIVE_DATA / SMART_GET_PREDICTION\n"));
    EXPECT_EQ(dev.smart_sources, 0x1u);
    // The page is stored as received, with its wrong checksum byte left in place.
    EXPECT_EQ(dev.smart.attributes, with_bad_sum(attribute_page()));
    EXPECT_EQ(dev.smart.health, 1u);
}

TEST_F(SmartRead, EnforcedChecksumKeepsRefusedPagesButNoSources) {
    // Kind 0 refuses its attribute page, kind 1 its threshold page; while no set is accepted
    // each refused page is kept in the record (kind 3's replaces kind 0's).
    script(0, with_bad_sum(attribute_page(1)), std::nullopt);
    script(1, attribute_page(2), with_bad_sum(threshold_page()));
    script(2, std::nullopt, std::nullopt);
    script(3, with_bad_sum(attribute_page(3)), std::nullopt);
    // Called directly because run would reject the leftover answers this test counts at its end.
    read_smart_data(sys, h, dev, 11, true, log, errors);
    EXPECT_EQ(dev.smart_sources, 0u);
    EXPECT_EQ(dev.smart.attributes, with_bad_sum(attribute_page(3)));
    EXPECT_EQ(dev.smart.thresholds, with_bad_sum(threshold_page()));
    // No kind got as far as its status read, so the health stays at its initial zero.
    EXPECT_EQ(dev.smart.health, 0u);
    EXPECT_THAT(cap->all(), ::testing::Not(HasSubstr("Still using it")));
    EXPECT_THAT(cap->all(), ::testing::Not(HasSubstr("SMART_GET_PREDICTION")));
    // The checksum ends kinds 0 and 3 before their threshold reads and kind 1 before its
    // status read: one answer of each is left.
    EXPECT_EQ(sys.unused().size(), 3u);
}

TEST_F(SmartRead, RefusedPagesNeverReplaceAnAcceptedSet) {
    script(0, attribute_page(1), threshold_page());
    // Kind 1 is refused after kind 0 was accepted, so its page with raw value 2 must not reach the
    // record.
    script(1, with_bad_sum(attribute_page(2)), std::nullopt);
    script(2, std::nullopt, std::nullopt);
    script(3, std::nullopt, std::nullopt);
    read_smart_data(sys, h, dev, 11, true, log, errors);
    EXPECT_EQ(dev.smart_sources, 0x1u);
    EXPECT_EQ(dev.smart.attributes, attribute_page(1));
}

TEST_F(SmartRead, OtherRefusalsAreNotDumped) {
    // An all-zero page adds up to zero and so passes the checksum, which is why a separate test
    // for zeroes has to refuse it.
    script(0, block512{}, std::nullopt); // all zero
    // A bad checksum on a page that is no attribute set: dumped, not used.
    block512 junk{};
    // A single id of 1 makes the sum 1 and the last byte 0xFF. Flipping the top bit gives 0x7F, so
    // the total is 0x80, the 128 seen in the log.
    junk[2] = 1;
    fix_sum(junk);
    junk[511] ^= 0x80;
    script(1, junk, std::nullopt);
    script(2, std::nullopt, std::nullopt);
    script(3, std::nullopt, std::nullopt);
    read_smart_data(sys, h, dev, 11, false, log, errors);
    const auto t = transcript();
    ASSERT_GE(t.size(), 7u);
    EXPECT_EQ(t[1], "0   NotAllZeroes() failed with 1\n");
    // The next request follows at once, so the zero page was neither dumped nor announced as used.
    EXPECT_EQ(t[2], "2 IOCTL_ATA_PASS_THROUGH / SMART_GET_ATTRIBUTES\n");
    EXPECT_EQ(t[3], "0   VerifyChecksum() failed with 128\n");
    EXPECT_EQ(t[4], "2   [dump]\n");
    // Enforcement is off, so the bad checksum alone would not refuse the page; having one
    // attribute does.
    EXPECT_EQ(t[5], "2   Too few attributes - 1\n");
    EXPECT_EQ(t[6], "2 IOCTL_SCSI_PASS_THROUGH / SMART_GET_ATTRIBUTES\n");
    EXPECT_EQ(dev.smart_sources, 0u);
    EXPECT_EQ(dev.smart.attributes, junk) << "the refused page stays for the dump";
}

TEST(CheckSmartHealth, Answers) {
    struct row {
        std::uint32_t value;
        bool ok;
        std::uint32_t health;
    };
    // The value is LBA high, mid and low from the top byte down. 0xC24F is healthy and 0x2CF4 is a
    // predicted failure, whatever the low byte, as 0xC24F7A shows. The failing rows have the two
    // bytes swapped, zero, or shifted down by one byte.
    const row rows[] = {{0xC24F00, true, 1},  {0xC24F7A, true, 1}, {0x2CF400, true, 3},
                        {0x4FC200, false, 0}, {0, false, 0},       {0x12C24F, false, 0}};
    for (const auto& r : rows) {
        test::recording_errors errors;
        // Starts at a value that no answer produces, so the zero expected in the failing rows has
        // to be written by the function.
        std::uint32_t health = 99;
        EXPECT_EQ(CheckSmartHealth(r.value, health, &errors), r.ok) << std::hex << r.value;
        EXPECT_EQ(health, r.health) << std::hex << r.value;
        if (r.ok) {
            EXPECT_TRUE(errors.failures.empty());
        } else {
            ASSERT_EQ(errors.failures.size(), 1u);
            EXPECT_EQ(errors.failures[0].function, "CheckSmartHealth");
            // The rejected value itself is the logged code, which makes unexpected registers
            // visible in the log.
            EXPECT_EQ(errors.failures[0].code, r.value);
        }
    }
}

TEST_F(SmartRead, PredictionThroughEachKind) {
    test::recording_errors rec;
    // One answer each for kinds 0 to 2. Kind 3 gets none, so its control fails as unsupported.
    sys.on_control(disk, smart_send_drive_command, drive_answer(0, 0xDA, {}, 0xF4, 0x2C));
    sys.on_control(disk, ioctl_ata_pass_through, drive_answer(1, 0xDA, {}));
    sys.on_control(disk, ioctl_scsi_pass_through, drive_answer(2, 0xDA, {}));
    std::uint32_t health = 99;
    EXPECT_TRUE(get_smart_prediction(sys, h, 0, &rec, 5, health));
    EXPECT_EQ(health, 3u);
    EXPECT_TRUE(get_smart_prediction(sys, h, 1, &rec, 5, health));
    EXPECT_EQ(health, 1u);
    // The control succeeds, but no registers come back through SCSI, so the value is zero and the
    // health check refuses it.
    EXPECT_FALSE(get_smart_prediction(sys, h, 2, &rec, 5, health));
    EXPECT_EQ(health, 0u);
    EXPECT_FALSE(get_smart_prediction(sys, h, 3, &rec, 5, health)); // control fails
    // One failure comes from the health check and one from the control call; the two successful
    // reads logged nothing.
    ASSERT_EQ(rec.failures.size(), 2u);
    EXPECT_EQ(rec.failures[0].function, "CheckSmartHealth");
    EXPECT_EQ(rec.failures[1].function, "DeviceIoControl");
    // The status read sends no data: kind 0 through SMART_SEND_DRIVE_COMMAND, count 0.
    send_cmd_in_params in;
    std::memcpy(&in, sys.calls.at(0).in.data(), sizeof in);
    EXPECT_EQ(in.buffer_size, 0u);
    EXPECT_EQ(in.regs.sector_count, 0);
}

TEST_F(SmartRead, UnknownKindIsAnAssertionNamingTheRead) {
    block512 page;
    std::uint32_t health = 0;
    // The replacement handler throws, so a failed assertion can be caught here instead of ending
    // the test run. It is put back after the loop, before the expectation.
    auto previous = set_assertion_handler(&test::throwing_assertion_handler);
    std::vector<std::string> functions;
    // Valid kinds are 0 to 3, so 4 is the first one out of range. Each call has to name its own
    // function, although all three reads accept the same kinds.
    const std::function<void()> calls[] = {
        [&] { get_smart_attributes(sys, h, page, 4, nullptr, 1); },
        [&] { get_smart_thresholds(sys, h, page, 7, nullptr, 1); },
        [&] { get_smart_prediction(sys, h, 4, nullptr, 1, health); },
    };
    for (const auto& call : calls) {
        try {
            call();
            // Reached only when no assertion fired; the marker keeps the list aligned with the
            // calls.
            functions.push_back("none");
        } catch (const test::assertion_thrown& a) {
            functions.push_back(a.expression + " " + a.function);
        }
    }
    set_assertion_handler(previous);
    EXPECT_THAT(functions, ElementsAre("false get_smart_attributes", "false get_smart_thresholds",
                                       "false get_smart_prediction"));
}

// ---- failure prediction ---------------------------------------------------------------------

scripted_system::control_fn prediction_answer(std::uint32_t flag, const block512& vendor) {
    return [=](const scripted_system::control_call& call, std::span<std::uint8_t> out,
               std::uint32_t& returned) {
        EXPECT_TRUE(call.in.empty());
        // The answer is a 4-byte flag followed by the 512-byte vendor page, 516 bytes in all, and
        // the request has no input.
        EXPECT_EQ(call.out_size, 516u);
        storage_predict_failure answer{};
        answer.predict_failure = flag;
        std::memcpy(answer.vendor_specific, vendor.data(), 512);
        std::memcpy(out.data(), &answer, sizeof answer);
        returned = sizeof answer;
        return 0u;
    };
}

TEST_F(SmartRead, FailurePredictionKeepsAPlausibleVendorPage) {
    sys.on_control(disk, ioctl_storage_predict_failure, prediction_answer(1, attribute_page()));
    read_failure_prediction(sys, h, dev, true, log, errors);
    EXPECT_THAT(transcript(),
                ElementsAre("2 IOCTL_STORAGE_PREDICT_FAILURE\n",
                            "2   PredictFailure             1\n", "2   VendorSpecific:\n",
                            "2   [dump]\n", "2   Checking vendor-specific data...\n",
                            "2     Checksum is OK\n", "2     Looks like a valid attribute set\n"));
    // Bit 0 says that the query was answered and bit 1 that a failure is predicted: flag 1 gives 3
    // here, and flag 0 gives 1 in the refusal test.
    EXPECT_EQ(dev.predict_status, 3u);
    EXPECT_TRUE(dev.has_vendor_smart);
    EXPECT_EQ(dev.vendor_smart, attribute_page());
    EXPECT_EQ(log->indent(), 0u);
}

TEST_F(SmartRead, FailurePredictionRefusals) {
    struct row {
        const char* name;
        block512 vendor;
        bool enforce;
        const char* last_line;
        bool checksum_ok;
        bool kept;
    };
    // The second row has a good checksum but is refused because its raw values are all zero. The
    // last two rows send the same damaged page, and only the enforce setting decides whether it is
    // kept.
    const row rows[] = {
        {"all zero", block512{}, false, "0     NotAllZeroes() failed with 1\n", false, false},
        {"null raw values", attribute_page(0), false, "2     All raw values are null\n", true,
         false},
        {"bad sum, enforced", with_bad_sum(attribute_page()), true,
         "0     VerifyChecksum() failed with 1\n", false, false},
        {"bad sum, not enforced", with_bad_sum(attribute_page()), false,
         "2     Looks like a valid attribute set\n", false, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // The rows share one fixture, so the log and the record are reset; otherwise a page kept
        // or a line logged by one row could satisfy the next.
        cap->lines.clear();
        dev = drive_record{};
        sys.on_control(disk, ioctl_storage_predict_failure, prediction_answer(0, r.vendor));
        read_failure_prediction(sys, h, dev, r.enforce, log, errors);
        const auto t = transcript();
        EXPECT_EQ(t.back(), r.last_line);
        // The first four lines are the request, the flag, the heading and the dump, so even an
        // all-zero page is dumped before it is checked.
        EXPECT_EQ(t.at(4), "2   Checking vendor-specific data...\n");
        EXPECT_EQ(cap->all().find("2     Checksum is OK\n") != std::string::npos, r.checksum_ok);
        // Refusing the vendor page does not touch the status: the query was answered and predicted
        // no failure.
        EXPECT_EQ(dev.predict_status, 1u);
        EXPECT_EQ(dev.has_vendor_smart, r.kept);
        EXPECT_EQ(log->indent(), 0u);
    }
}

TEST_F(SmartRead, FailurePredictionUnsupported) {
    sys.on_control(disk, ioctl_storage_predict_failure,
                   scripted_system::fail(win_error::invalid_function));
    // A stale status from an earlier query, set so that the zero expected below proves the failed
    // call clears it.
    dev.predict_status = 1;
    read_failure_prediction(sys, h, dev, false, log, errors);
    EXPECT_THAT(transcript(), ElementsAre("2 IOCTL_STORAGE_PREDICT_FAILURE\n",
                                          "0   DeviceIoControl() failed with 1\n"));
    EXPECT_EQ(dev.predict_status, 0u);
    EXPECT_FALSE(dev.has_vendor_smart);
}

} // namespace
} // namespace qv
