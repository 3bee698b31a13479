// The simulated drives' data blocks, decoded back through the program's own decoders: what a
// machine file says must be what the scan will read.
#include "platform/sim/sim_blocks.h"

#include <gtest/gtest.h>

#include <numeric>

#include "drive/ata_identify.h"
#include "drive/smart_summary.h"
#include "platform/api_error_cb.h"
#include "scan/storage_stack_assemble.h"

namespace qv {
namespace {

using nlohmann::json;

// Records the last check name and code reported.
struct last_report : api_error_cb {
    // Nothing resets these two fields. A later report overwrites them, and a call that reports
    // nothing leaves the earlier failure in place, so a test reads them right after the call it
    // expects to fail.
    std::string name;
    std::uint32_t code = 0;
    // The check name is copied into a string, so it stays readable after the caller's pointer is
    // gone. The message text and its arguments are ignored, which lets tests compare names and
    // codes without depending on wording.
    void vreport(const char* function, std::uint32_t c, const char*, va_list) override {
        name = function;
        code = c;
    }
};

// Sums in unsigned, because the start value is 0u, and cuts to 8 bits at the end. A full block of
// 0xFF bytes gives 130560, far from overflow. A block with a valid checksum sums to 0 here.
unsigned byte_sum(const sim_block512& b) {
    return std::accumulate(b.begin(), b.end(), 0u) & 0xFF;
}

// A failed build is recorded with its error text but does not stop the test: the block comes back
// as it is, and the checks of the caller run on it. Specs that should be rejected therefore call
// build_identify_block directly.
sim_block512 identify(const json& spec) {
    sim_block512 b{};
    std::string error;
    EXPECT_TRUE(build_identify_block(spec, "/identify", b, error)) << error;
    return b;
}

TEST(SimBlocks, IdentifyFromFieldsDecodesBack) {
    // Features come in three states here: "aam" is false, which means supported but off, while FFC
    // is left out, which means not supported. The feature checks at the end of the test depend on
    // that difference.
    const json spec = json::parse(R"({
        "model": "QX-2000 Solid Drive", "serial": "S3Z9NB0K123456A", "firmware": "RVT02B6Q",
        "sectors": 1953525168, "rotation_rate": "ssd", "form_factor": "2.5",
        "sata_speeds": ["1.5", "3.0", "6.0"], "link_speed": "6.0", "standard": "ACS-2",
        "udma": 6, "features": {"smart": true, "aam": false, "ncq": true, "trim": true},
        "wwn": "5002538E40A1B2C3"
    })");
    const sim_block512 b = identify(spec);
    last_report errors;
    EXPECT_TRUE(NotAllZeroes(b, &errors));
    EXPECT_TRUE(VerifyChecksum(b, &errors));
    EXPECT_TRUE(CheckAtaStrings(b, &errors));
    // Byte 510 holds the ATA signature that says byte 511 carries a checksum. The spec names no
    // checksum, so a block built from fields gets a valid one by default.
    EXPECT_EQ(b[510], 0xA5);
    // The offsets are byte positions, twice the ATA word number: the model starts at word 27, so
    // at byte 54, the serial number at word 10 and the firmware at word 23.
    EXPECT_EQ(get_ata_string(b, 54, 40), "QX-2000 Solid Drive");
    EXPECT_EQ(get_ata_string(b, 20, 20), "S3Z9NB0K123456A");
    EXPECT_EQ(get_ata_string(b, 46, 8), "RVT02B6Q");
    // The text is byte-swapped per word: "QX" is stored as 'X', 'Q'.
    EXPECT_EQ(b[54], 'X');
    EXPECT_EQ(b[55], 'Q');
    std::uint64_t bytes = 0;
    ASSERT_TRUE(get_ata_capacity(b, bytes));
    EXPECT_EQ(bytes, 1953525168ull * 512);
    EXPECT_TRUE(is_solid_state(b));
    EXPECT_EQ(form_factor_text(b), "2.5\"");
    EXPECT_EQ(link_rate_name(identify_link_rate_code(b)), "6.0 Gbps");
    EXPECT_EQ(ata_standard_text(b), "ACS-2");
    EXPECT_EQ(world_wide_name_text(b), "5002538E40A1B2C3");
    const auto udma = decode_ultra_dma(b);
    EXPECT_EQ(udma.tag, "UltraDMA-6");
    EXPECT_EQ(udma.status, "Mode 6");
    const auto features = decode_features(b);
    // The rows come in a fixed order, and features the spec leaves out still have one. The size is
    // asserted first because the checks below index up to row 8.
    ASSERT_EQ(features.size(), 9u);
    EXPECT_EQ(features[0].status, feature_status::on);      // LBA-48 with a capacity
    EXPECT_EQ(features[2].status, feature_status::on);      // NCQ
    EXPECT_EQ(features[3].status, feature_status::on);      // SMART
    EXPECT_EQ(features[6].status, feature_status::disabled); // AAM supported, off
    EXPECT_EQ(features[7].status, feature_status::not_supported); // FFC
    EXPECT_EQ(features[8].status, feature_status::on);      // TRIM
}

TEST(SimBlocks, IdentifyCapacityAndSectorSize) {
    // Below 2^28 sectors both counts agree; above, words 60-61 are capped.
    sim_block512 big = identify({{"sectors", 7814037168ull}, {"rotation_rate", 7200}});
    // Word 60 is the low half of the 28-bit count and word 61 the high half. 7814037168 sectors do
    // not fit, so both words together hold the cap, 268435455, and the true count must come from
    // the 48-bit field.
    EXPECT_EQ(identify_word(big, 60) | identify_word(big, 61) << 16, 0x0FFFFFFFu);
    std::uint64_t bytes = 0;
    ASSERT_TRUE(get_ata_capacity(big, bytes));
    EXPECT_EQ(bytes, 7814037168ull * 512);
    EXPECT_FALSE(is_solid_state(big));
    EXPECT_EQ(rotation_rate_text(big), "7200 RPM");

    // Capacity is given in bytes and stored as a sector count: 4000787030016 / 4096 = 976754646
    // sectors. The decoder must read the sector size back from the block as well, or the product
    // would come out eight times too small.
    sim_block512 af = identify({{"capacity", 4000787030016ull}, {"logical_sector_size", 4096}});
    ASSERT_TRUE(get_ata_capacity(af, bytes));
    EXPECT_EQ(bytes, 4000787030016ull);

    // LBA-48 supported but disabled: the 48-bit count is not taken.
    sim_block512 off =
        identify({{"sectors", 0x20000000}, {"features", {{"lba48", false}}}});
    // 0x20000000 sectors is 2^29, above what the 28-bit words can hold. With LBA-48 off the
    // decoder reports no capacity at all instead of returning the capped count as if it were real.
    EXPECT_FALSE(get_ata_capacity(off, bytes));
}

TEST(SimBlocks, IdentifyChecksumModes) {
    last_report errors;
    sim_block512 bad = identify({{"model", "M"}, {"checksum", "bad"}});
    EXPECT_FALSE(VerifyChecksum(bad, &errors));
    EXPECT_EQ(errors.name, "VerifyChecksum");
    EXPECT_EQ(errors.code, 1u);

    sim_block512 seven = identify({{"model", "M"}, {"checksum", 7}});
    // A number asks for that exact byte sum: the checksum byte is chosen so that the 512 bytes add
    // up to 7 modulo 256. The signature byte stays, so the block still claims to have a checksum.
    EXPECT_EQ(byte_sum(seven), 7u);
    EXPECT_EQ(seven[510], 0xA5);

    sim_block512 none = identify({{"model", "M"}, {"checksum", "none"}});
    // Word 255 holds both the signature and the checksum byte. With "none" both stay zero, which
    // is how a drive without an IDENTIFY checksum looks.
    EXPECT_EQ(identify_word(none, 255), 0u);

    // Hex is taken verbatim; a checksum request repairs or breaks it.
    sim_block512 raw{};
    // These bytes sum to 0x52 and there is no signature, so raw is not a block with a valid
    // checksum. That makes it visible whether the builder has touched it.
    raw[0] = 0x40;
    raw[1] = 0x00;
    raw[100] = 0x12;
    std::string hex;
    for (auto c : raw) {
        // Two hex digits and the terminating zero. The 512 bytes become 1024 digits, the length
        // that the "hex" key requires.
        char buf[3];
        std::snprintf(buf, sizeof buf, "%02x", c);
        hex += buf;
    }
    sim_block512 verbatim = identify({{"hex", hex}});
    // The default differs from a spec made of fields: without a "checksum" key, hex input gets
    // neither signature nor checksum.
    EXPECT_EQ(verbatim, raw);
    sim_block512 fixed = identify({{"hex", hex}, {"checksum", "good"}});
    EXPECT_TRUE(VerifyChecksum(fixed, nullptr));
    EXPECT_EQ(fixed[100], 0x12);
}

TEST(SimBlocks, IdentifyStringsWithControlBytesFailTheStringCheck) {
    last_report errors;
    // 0x1F lies just below the space character, so it is not printable. The builder stores it
    // without complaint and adds a correct checksum, which leaves the string check as the one that
    // must catch it.
    sim_block512 b = identify({{"model", std::string("BAD\x1F" "MODEL")}});
    EXPECT_TRUE(VerifyChecksum(b, nullptr));
    EXPECT_FALSE(CheckAtaStrings(b, &errors));
    EXPECT_EQ(errors.name, "CheckAtaStrings");
}

TEST(SimBlocks, MalformedSpecsNameThePlace) {
    // A message is the JSON path of the offending value, then a colon and the reason. The path
    // begins with the prefix handed to the builder, here "/identify".
    struct bad_case {
        const char* spec;
        const char* message;
    };
    // The rows sit close to the limits where they can: the serial number has 21 characters for a
    // field of 20. Word numbers end at 254 because word 255 belongs to the checksum setting. For
    // "zz" the bad digit is reported before the wrong length.
    const bad_case cases[] = {
        {R"({"model": 5})", "/identify/model: expected a string"},
        {R"({"modle": "x"})", "/identify/modle: unknown key"},
        {R"({"serial": "123456789012345678901"})", "/identify/serial: longer than 20 bytes"},
        {R"({"sectors": -1})", "/identify/sectors: expected a number of 0 or more"},
        {R"({"sata_speeds": ["6.0", "9.9"]})",
         "/identify/sata_speeds/1: expected \"1.5\", \"3.0\" or \"6.0\""},
        {R"({"features": {"smart": 3}})",
         "/identify/features/smart: expected true, false, \"on\", \"disabled\" or "
         "\"unsupported\""},
        {R"({"hex": "00ff"})", "/identify/hex: expected 512 bytes, got 2"},
        {R"({"hex": "zz"})", "/identify/hex: not a hex digit: 'z'"},
        {R"({"words": {"300": 1}})", "/identify/words/300: expected a word number 0..254"},
        {R"({"checksum": "maybe"})",
         "/identify/checksum: expected \"good\", \"bad\", \"none\" or a byte sum 0..255"},
        {R"({"sectors": 1, "capacity": 512})",
         "/identify/capacity: give either \"sectors\" or \"capacity\""},
        {R"({"wwn": "5002"})", "/identify/wwn: expected 8 bytes, got 2"},
    };
    for (const auto& c : cases) {
        sim_block512 b{};
        std::string error;
        EXPECT_FALSE(build_identify_block(json::parse(c.spec), "/identify", b, error)) << c.spec;
        EXPECT_EQ(error, c.message) << c.spec;
    }
}

// Eight attributes that cover the ways to write one. "raw" is a number or six bytes, lowest first.
// A missing "threshold" still yields an entry with threshold 0, while null leaves the id out of
// the threshold page.
json attribute_list() {
    return json::parse(R"([
        {"id": 1, "flags": 15, "current": 100, "raw": 0, "threshold": 6},
        {"id": 5, "flags": 51, "current": 100, "raw": 8, "threshold": 36},
        {"id": 9, "flags": 50, "current": 98, "raw": 12345},
        {"id": 12, "flags": 50, "current": 100, "raw": [17, 1, 0, 0, 0, 0]},
        {"id": 194, "flags": 34, "current": 64, "worst": 40, "raw": 36, "threshold": null},
        {"id": 197, "flags": 18, "current": 100, "raw": 0},
        {"id": 198, "flags": 16, "current": 100, "raw": 0},
        {"id": 199, "flags": 62, "current": 200, "raw": 0}
    ])");
}

TEST(SimBlocks, SmartPagesDecodeBack) {
    sim_smart_data d;
    std::string error;
    ASSERT_TRUE(build_smart_data({{"attributes", attribute_list()}}, "/smart", d, error)) << error;
    EXPECT_TRUE(VerifyChecksum(d.attributes, nullptr));
    EXPECT_TRUE(VerifyChecksum(d.thresholds, nullptr));
    EXPECT_EQ(d.attributes[0], 0x10); // revision
    // Eight ids are enough to be taken for an attribute set, one more than the threshold page has.
    // Removing an attribute from the list would break this check.
    EXPECT_TRUE(looks_like_attribute_set(d.attributes, nullptr));
    // The threshold page lacks 194 (threshold null): 7 ids are too few for an attribute set.
    EXPECT_FALSE(looks_like_attribute_set(d.thresholds, nullptr));
    EXPECT_EQ(d.status_registers, sim_smart_status_good);

    smart_record rec;
    rec.attributes = d.attributes;
    rec.thresholds = d.thresholds;
    std::vector<smart_attribute> list;
    build_smart_summary("", "", "", false, rec, list);
    ASSERT_EQ(list.size(), 8u);
    const smart_attribute* a5 = find_attribute(list, 5);
    ASSERT_NE(a5, nullptr);
    EXPECT_EQ(a5->raw, 8u);
    // Bit 0 of the flags marks a pre-failure attribute, and 51 is odd.
    EXPECT_TRUE(a5->pre_fail);
    EXPECT_EQ(a5->threshold(), 36);
    const smart_attribute* a12 = find_attribute(list, 12);
    ASSERT_NE(a12, nullptr);
    // Raw bytes 17 and 1 are read lowest first: 17 + 1 * 256 = 273, which is 0x111.
    EXPECT_EQ(a12->raw, 0x111u);
    const smart_attribute* a194 = find_attribute(list, 194);
    ASSERT_NE(a194, nullptr);
    EXPECT_EQ(a194->worst(), 40);
    // Attribute 194 has no entry in the threshold page, which gives -1. Attribute 9 below has an
    // entry whose threshold is 0, a different case with status 1.
    EXPECT_EQ(a194->threshold_status, -1);
    EXPECT_EQ(find_attribute(list, 9)->threshold_status, 1); // threshold 0
}

TEST(SimBlocks, SmartChecksumsAndStatus) {
    sim_smart_data d;
    std::string error;
    ASSERT_TRUE(build_smart_data({{"attributes", attribute_list()},
                                  {"attributes_checksum", 9},
                                  {"thresholds_checksum", "bad"},
                                  {"status", "failing"}},
                                 "/smart", d, error))
        << error;
    EXPECT_EQ(byte_sum(d.attributes), 9u);
    // "bad" leaves the page with a byte sum of 1, one off from valid. The two pages take their
    // checksum settings independently, so the attribute page keeps its 9.
    EXPECT_EQ(byte_sum(d.thresholds), 1u);
    EXPECT_EQ(d.status_registers, sim_smart_status_failing);

    // Attributes are optional. A status given as a hex string is used as the raw register value,
    // so a machine file can describe answers other than the two named ones.
    ASSERT_TRUE(build_smart_data({{"status", "0x123456"}}, "/smart", d, error)) << error;
    EXPECT_EQ(d.status_registers, 0x123456u);

    const std::pair<const char*, const char*> bad[] = {
        {R"({"attributes": [{"flags": 1}]})", "/smart/attributes/0/id: missing"},
        {R"({"attributes": [{"id": 300}]})", "/smart/attributes/0/id: number larger than 255"},
        {R"({"attributes": [{"id": 1, "raw": [1, 2]}]})",
         "/smart/attributes/0/raw: expected 6 bytes"},
        {R"({"status": "sick"})",
         "/smart/status: expected \"good\", \"failing\" or a 24-bit register value"},
    };
    for (const auto& [spec, message] : bad) {
        EXPECT_FALSE(build_smart_data(json::parse(spec), "/smart", d, error)) << spec;
        EXPECT_EQ(error, message);
    }
}

TEST(SimBlocks, NvmeIdentifyAndHealth) {
    sim_block4096 id{};
    std::string error;
    ASSERT_TRUE(build_nvme_identify(json::parse(R"({"vid": 5197, "serial": "S4EWNX0N",
        "model": "QV NVMe 970", "firmware": "2B2QEXM7", "total_capacity": 1000204886016})"),
                                    "/nvme/identify", id, error))
        << error;
    // 5197 is 0x144D, stored low byte first as 0x4D, 0x14.
    EXPECT_EQ(id[0] | id[1] << 8, 5197);
    EXPECT_EQ(get_nvme_string(id.data() + 4, 20), "S4EWNX0N");
    EXPECT_EQ(get_nvme_string(id.data() + 24, 40), "QV NVMe 970");
    EXPECT_EQ(get_nvme_string(id.data() + 64, 8), "2B2QEXM7");
    // Byte 23 is the last one of the serial number field. The eight characters given are padded
    // with spaces, not zeros, up to the full 20.
    EXPECT_EQ(id[23], ' ');
    std::uint64_t cap = 0;
    // The field is little-endian, so the loop starts at the highest of the low eight bytes and
    // shifts downwards. The index is signed because the loop ends when it drops below 0.
    for (int i = 7; i >= 0; --i)
        cap = cap << 8 | id[280 + static_cast<std::size_t>(i)];
    EXPECT_EQ(cap, 1000204886016ull);

    sim_block512 h{};
    // The largest 128-bit counter is written as a decimal string, since a JSON number in this
    // library holds at most 64 bits as an integer.
    ASSERT_TRUE(build_nvme_health(json::parse(R"({"critical_warning": 4,
        "temperature_celsius": 40, "available_spare": 100, "spare_threshold": 10,
        "percentage_used": 3, "power_on_hours": 1234,
        "data_units_written": "340282366920938463463374607431768211455"})"),
                                  "/nvme/health", h, error))
        << error;
    EXPECT_EQ(h[0], 4);
    // 40 degrees Celsius becomes 40 + 273 = 313, or 0x139, stored as 0x39, 0x01. The bytes are not
    // aligned to an even offset, so they are put together by hand.
    EXPECT_EQ(h[1] | h[2] << 8, 313); // kelvin
    EXPECT_EQ(h[3], 100);
    EXPECT_EQ(h[4], 10);
    EXPECT_EQ(h[5], 3);
    EXPECT_EQ(h[128] | h[129] << 8, 1234);
    for (std::size_t i = 48; i < 64; ++i)
        EXPECT_EQ(h[i], 0xFF) << i; // 2^128 - 1

    // This is 2^128, one more than the value accepted above. It must be refused, not wrapped round
    // to 0.
    EXPECT_FALSE(build_nvme_health(
        json::parse(R"({"data_units_read": "340282366920938463463374607431768211456"})"),
        "/nvme/health", h, error));
    EXPECT_EQ(error, "/nvme/health/data_units_read: larger than 128 bits");
    EXPECT_FALSE(build_nvme_identify(json::parse(R"({"model": 7})"), "/nvme/identify", id, error));
    EXPECT_EQ(error, "/nvme/identify/model: expected a string");
}

} // namespace
} // namespace qv
