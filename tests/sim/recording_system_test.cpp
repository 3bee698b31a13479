// The recording wrapper and the trace encodings: every call reaches the wrapped system
// unchanged and leaves one line with its arguments and answer; the encodings read back what
// they wrote, unpaired surrogates and absent texts included.
#include "platform/sim/recording_system.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/sim/sim_machine.h"
#include "platform/sim/sim_system.h"
#include "platform/sim/sim_trace_replay.h"
#include "platform/sim/trace_format.h"
#include "logging/logger.h"
#include "scan/storage_scan.h"
#include "tests/scan/scripted_system.h"

namespace qv {
namespace {

using nlohmann::json;
using test::scripted_system;

// Reads back what a recorder wrote to the same stream. The flush and rewind are needed between
// writing and reading an update stream. The caller keeps ownership of the file and closes it.
std::vector<json> trace_lines(std::FILE* f) {
    std::fflush(f);
    std::rewind(f);
    std::vector<json> out;
    char buf[65536];
    // A line must fit in 65535 characters, its newline included; a longer one would arrive in
    // pieces and json::parse would throw on the first. The newline itself is white space to the
    // parser.
    while (std::fgets(buf, sizeof buf, f))
        out.push_back(json::parse(buf));
    return out;
}

TEST(recording_system, writes_header_and_one_line_per_call_with_the_answer) {
    scripted_system inner;
    inner.interfaces[device_class::disk] = {{u"\\\\?\\disk#0", 5, 0}};
    inner.device_ids[5] = u"SCSI\\DISK\\0";
    inner.on_control(u"\\\\.\\PhysicalDrive0", 0x2D1080,
                     scripted_system::answer({0x07, 0, 0, 0, 0x02, 0, 0, 0}));
    // Makes the second enumeration fail, so that the trace also holds a refused call with its
    // error code.
    inner.interface_set_errors[device_class::volume] = 13;
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    {
        // The recorder lives in its own block, so it is gone before the file is read and closed.
        // The file outlives it.
        recording_system rec(inner, f);
        std::vector<device_interface_entry> entries;
        std::uint32_t error = 0;
        EXPECT_TRUE(rec.enum_device_interfaces(device_class::disk, entries, error));
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].node, 5u);
        EXPECT_FALSE(rec.enum_device_interfaces(device_class::volume, entries, error));
        EXPECT_EQ(error, 13u);
        std::u16string id;
        EXPECT_EQ(rec.get_device_id(5, id), 0u);
        EXPECT_EQ(id, u"SCSI\\DISK\\0");
        // Node 6 was never scripted. The inner system's error must come back as it is and be
        // recorded too.
        EXPECT_EQ(rec.get_device_id(6, id), cr_code::no_such_devnode);

        sys_handle h = invalid_sys_handle;
        ASSERT_EQ(rec.open(u"\\\\.\\PhysicalDrive0", sys_access::read_attributes, 3,
                           sys_open_existing, h),
                  0u);
        // The buffers differ in size from the answer on purpose: 2 bytes go in, 16 are offered and
        // 8 come back, so the trace can be checked for keeping the three numbers apart.
        const std::uint8_t request[] = {0xAB, 0x01};
        std::uint8_t answer[16] = {};
        std::uint32_t returned = 0;
        EXPECT_EQ(rec.device_control(h, 0x2D1080, request, 2, answer, 16, returned), 0u);
        EXPECT_EQ(returned, 8u);
        EXPECT_EQ(answer[4], 0x02); // the answer reaches the caller unchanged
        // No answer is scripted for this control code, so the call fails with 1. It also passes a
        // null input of length 0, which the recorder has to accept.
        EXPECT_EQ(rec.device_control(h, 0x70000, nullptr, 0, answer, 16, returned), 1u);
        rec.close(h);
        // Two enumerations, two device ids, one open, two controls and one close make 8. The
        // header is not a call, hence 9 lines in the file.
        EXPECT_EQ(rec.calls(), 8u);
        EXPECT_TRUE(rec.ok());
    }
    const auto lines = trace_lines(f);
    std::fclose(f);
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[0], (json{{"trace", "quarvelle-system-trace"}, {"version", 1}}));
    EXPECT_EQ(lines[1]["call"], "enum_device_interfaces");
    EXPECT_EQ(lines[1]["class"], 1);
    EXPECT_EQ(lines[1]["entries"][0]["path"], "\\\\?\\disk#0");
    EXPECT_EQ(lines[1]["entries"][0]["node"], 5);
    EXPECT_EQ(lines[2]["result"], false);
    EXPECT_EQ(lines[2]["error"], 13);
    EXPECT_EQ(lines[3]["id"], "SCSI\\DISK\\0");
    EXPECT_EQ(lines[4]["result"], cr_code::no_such_devnode);
    EXPECT_EQ(lines[5]["call"], "open");
    EXPECT_EQ(lines[5]["access"], sys_access::read_attributes);
    const json& ctl = lines[6];
    EXPECT_EQ(ctl["call"], "device_control");
    // The handle's value is the inner system's choice, so the test compares it with the one the
    // open recorded instead of a constant.
    EXPECT_EQ(ctl["handle"], lines[5]["handle"]);
    EXPECT_EQ(ctl["control"], 0x2D1080);
    EXPECT_EQ(ctl["in"], "ab01");
    EXPECT_EQ(ctl["out_size"], 16);
    EXPECT_EQ(ctl["returned"], 8);
    EXPECT_EQ(ctl["out"], "0700000002000000"); // only the bytes returned
    EXPECT_EQ(lines[7]["result"], 1);
    // A failed control is still recorded, with an empty output, though the caller's buffer holds
    // bytes from the call before.
    EXPECT_EQ(lines[7]["out"], "");
    EXPECT_EQ(lines[8]["call"], "close");
}

TEST(recording_system, volumes_vds_and_machine_facts_round_trip) {
    scripted_system inner;
    inner.volumes = {u"\\\\?\\Volume{1}\\"};
    inner.volume_infos[u"\\\\?\\Volume{1}\\"] = {u"D\u00e4ta", 0xCAFE, 255, 3, u"NTFS"};
    // An error code and a provider are set together: the encoding must carry both, and not drop
    // the tree because the query reports a failure.
    inner.vds.query_providers = 0x80070005u;
    vds_provider_node p;
    p.name = u"Microsoft Virtual Disk Service Software Provider";
    // The first field and the last byte of the id are set and the rest left alone, so a GUID cut
    // short at either end would not compare equal.
    p.id.data1 = 0x12345678;
    p.id.data4[7] = 0xEF;
    vds_pack_node k;
    vds_disk_node d;
    // A size of 48 one bits does not fit in 32, so a narrowing anywhere on the way would show.
    d.size = 0xFFFFFFFFFFFFull;
    d.device_path = u"\\\\?\\PhysicalDrive1";
    k.disks.push_back(d);
    vds_volume_node v;
    v.plexes.push_back({});
    v.plexes[0].extents.push_back({{}, {}, {}, 1, 1048576, 4096, 2});
    k.volumes.push_back(v);
    p.packs.push_back(k);
    inner.vds.providers.push_back(p);
    inner.facts.computer_name = u"HOST";
    // Negative, so that the sign has to survive the encoding.
    inner.facts.tz_bias = -120;
    // The eight values all differ, so two fields swapped by the encoder or the decoder would fail
    // the comparison.
    inner.facts.local_time = {2026, 12, 5, 18, 13, 14, 15, 16};
    inner.facts.os_version.service_pack = u"Debian GNU/Linux 12";

    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    vds_service seen;
    machine_facts facts;
    {
        recording_system rec(inner, f);
        std::vector<std::u16string> names;
        EXPECT_EQ(rec.find_volumes(names), 0u);
        volume_information info;
        // Uses the name that came through the recorder, as a scan would. The next call names a
        // volume that was not scripted and must leave a line without "info".
        EXPECT_EQ(rec.get_volume_information(names.at(0), info), 0u);
        EXPECT_EQ(rec.get_volume_information(u"X:\\", info), win_error::unrecognized_volume);
        rec.query_vds(seen);
        facts = rec.machine();
    }
    const auto lines = trace_lines(f);
    std::fclose(f);
    // The header, the volume search, two volume queries, the VDS tree and the machine facts: the
    // indexes below follow this order of calls.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[2]["info"]["label"], "D\u00e4ta");
    EXPECT_EQ(lines[2]["info"]["serial"], 0xCAFE);
    EXPECT_FALSE(lines[3].contains("info"));

    vds_service back;
    std::string error;
    // Decodes the recorded line and compares it with the scripted tree, so writer and reader are
    // tested together.
    ASSERT_TRUE(vds_from_json(lines[4]["service"], back, error)) << error;
    ASSERT_EQ(back.providers.size(), 1u);
    EXPECT_EQ(back.query_providers, 0x80070005u);
    EXPECT_EQ(back.providers[0].name, p.name);
    EXPECT_FALSE(back.providers[0].version.has_value()); // absent stays absent
    EXPECT_EQ(back.providers[0].id, p.id);
    EXPECT_EQ(back.providers[0].packs.at(0).disks.at(0).size, d.size);
    EXPECT_EQ(back.providers[0].packs[0].disks[0].device_path, d.device_path);
    EXPECT_EQ(back.providers[0].packs[0].volumes.at(0).plexes.at(0).extents.at(0).offset,
              1048576u);

    machine_facts f2;
    ASSERT_TRUE(machine_facts_from_json(lines[5]["facts"], f2, error)) << error;
    EXPECT_EQ(f2.computer_name, u"HOST");
    EXPECT_EQ(f2.tz_bias, -120);
    EXPECT_EQ(f2.local_time, inner.facts.local_time);
    EXPECT_EQ(f2.os_version, inner.facts.os_version);
}

TEST(trace_format, encodings_read_back_and_refuse_garbage) {
    const std::vector<std::uint8_t> bytes = {0x00, 0x7F, 0x80, 0xFF};
    EXPECT_EQ(trace_hex(bytes), "007f80ff");
    std::vector<std::uint8_t> back;
    // Upper case digits are read as well, while trace_hex writes lower case.
    EXPECT_TRUE(trace_unhex("007F80ff", back));
    EXPECT_EQ(back, bytes);
    // An odd count of digits, a bad second digit and a bad first digit.
    for (const char* bad : {"0", "0g", "zz00"})
        EXPECT_FALSE(trace_unhex(bad, back)) << bad;

    // Texts: plain, beyond the basic plane (a pair), an unpaired surrogate, a NUL inside.
    const std::u16string texts[] = {u"", u"PhysicalDrive0", u"\U0001F4BE disk",
                                    std::u16string{u'a', char16_t(0xD800), u'b'},
                                    std::u16string{u'x', char16_t(0), u'y'}};
    for (const auto& t : texts) {
        const json j = trace_text(t);
        // Goes through real JSON text and not just the json value, because dump() throws on a
        // string that is not valid UTF-8, which an unpaired surrogate could not be.
        const json reread = json::parse(j.dump()); // must be valid JSON text
        // Starts filled, so that reading the empty text has to clear it.
        std::u16string out = u"junk";
        ASSERT_TRUE(trace_text_from(reread, out));
        EXPECT_EQ(out, t);
    }
    // A proper surrogate pair stays a readable JSON string; a lone surrogate switches the encoding
    // to an object.
    EXPECT_TRUE(trace_text(u"\U0001F4BE").is_string());
    EXPECT_TRUE(trace_text(std::u16string(1, char16_t(0xDC00))).is_object());
    std::u16string out;
    EXPECT_FALSE(trace_text_from(json(5), out));
    EXPECT_FALSE(trace_text_from(json{{"u16", "12"}}, out));

    guid g;
    g.data1 = 0x53F56307;
    g.data2 = 0xB6BF;
    g.data3 = 0x11D0;
    // The last eight bytes are written in array order, with a dash after the second:
    // 94f2-00a0c91efb8b. The three fields before them are written as hex numbers.
    const std::uint8_t d4[8] = {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B};
    std::copy(std::begin(d4), std::end(d4), g.data4);
    EXPECT_EQ(trace_guid(g), "{53f56307-b6bf-11d0-94f2-00a0c91efb8b}");
    guid g2;
    EXPECT_TRUE(trace_guid_from(json(trace_guid(g)), g2));
    EXPECT_EQ(g2, g);
    // The same GUID without its braces is refused.
    EXPECT_FALSE(trace_guid_from(json("53f56307-b6bf-11d0-94f2-00a0c91efb8b"), g2));

    vds_service s;
    std::string error;
    // The innermost pair becomes an object and the braces around it an array of one, so the
    // error's path reads providers, index 0, id.
    EXPECT_FALSE(vds_from_json(json{{"providers", {{{"id", "nope"}}}}}, s, error));
    EXPECT_EQ(error, "/providers/0/id: expected a GUID in braces");
    machine_facts f;
    EXPECT_FALSE(machine_facts_from_json(json{{"local_time", {{"year", -1}}}}, f, error));
    EXPECT_EQ(error, "/local_time/year: expected an unsigned number");
}

// Keeps every line's text (indentation included, prefix dropped).
class text_logger final : public logger {
public:
    // Appends the formatted text as it comes, at most 4095 characters a call, and ignores the
    // prefix. Nothing is added between calls.
    void vlog(const char*, const char* format, va_list args) override {
        char buf[4096];
        std::vsnprintf(buf, sizeof buf, format, args);
        text += buf;
    }
    std::string text;
};

// One SATA disk answering every transport, with a GPT partition holding one NTFS volume.
const char desk_machine[] = R"({
  "machine": {"computer_name": "DESK-01", "tz_bias": -60,
              "local_time": {"year": 2026, "month": 3, "day": 2, "day_of_week": 1,
                             "hour": 9, "minute": 30}},
  "nodes": [
    {"id": "PCI\\VEN_8086&DEV_A352\\3&11583659&0&B8", "description": "SATA AHCI Controller"},
    {"id": "SCSI\\DISK&VEN_&PROD_ST2000DM008\\4&2B4E1B1E&0&000000",
     "parent": "PCI\\VEN_8086&DEV_A352\\3&11583659&0&B8",
     "friendly_name": "ST2000DM008-2FR102", "removal_policy": 1}
  ],
  "disks": [
    {"number": 0,
     "node": "SCSI\\DISK&VEN_&PROD_ST2000DM008\\4&2B4E1B1E&0&000000",
     "interface": "\\\\?\\scsi#disk&ven_&prod_st2000dm008#4&2b4e1b1e&0&000000#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}",
     "descriptor": {"product": "ST2000DM008-2FR102", "revision": "0001",
                    "serial": "ZFL3A8QX", "bus_type": 11},
     "adapter": {"bus_type": 11},
     "geometry": {"cylinders": 243201, "tracks_per_cylinder": 255, "sectors_per_track": 63,
                  "disk_size": 2000398934016},
     "layout": {"style": "gpt", "disk_id": "{5b1f0c2a-9a57-4c47-9a0e-2f8b8c1d3e4f}",
                "starting_usable_offset": 17408, "usable_length": 2000398899200,
                "partitions": [
                  {"number": 1, "offset": 1048576, "length": 2000397795328,
                   "type": "{ebd0a0a2-b9e5-4433-87c0-68b6b72699c7}",
                   "id": "{0e3f6b7d-1c2a-4b5e-8f90-a1b2c3d4e5f6}",
                   "name": "Basic data partition"}]},
     "target": "ata",
     "identify": {"model": "ST2000DM008-2FR102", "serial": "ZFL3A8QX",
                  "firmware": "0001", "capacity": 2000398934016, "features": ["smart"]},
     "smart": {"attributes": [
       {"id": 9, "flags": "0x0032", "current": 91, "raw": 8123, "threshold": 0}]}}
  ],
  "volumes": [
    {"name": "\\\\?\\Volume{7f0c3e21-0000-0000-0000-100000000000}\\",
     "dos_device": "\\Device\\HarddiskVolume2",
     "label": "Data", "file_system": "NTFS", "serial": "0x5e2a91c4",
     "mount_paths": ["D:\\"], "length": 2000397795328,
     "extents": [{"disk": 0, "offset": 1048576, "length": 2000397795328}]}
  ]
})";

// A scan recorded on the simulated machine and replayed from its trace writes the same log.
TEST(recording_system, replaying_a_recorded_scan_gives_the_same_log) {
    sim_machine machine;
    std::string error;
    ASSERT_TRUE(parse_sim_machine(desk_machine, "desk.json", machine, error)) << error;
    sim_system sim(std::move(machine));

    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    // A logger is counted, not deleted: this test holds a reference to each of its two loggers and
    // gives it up at the end, after the texts are compared.
    auto* recorded_log = new text_logger;
    storage_stack recorded;
    {
        recording_system rec(sim, f);
        // The replay below must pass the same 30 and true, since the trace answers just the calls
        // that this scan made.
        run_storage_scan(rec, recorded, 30, true, recorded_log, nullptr);
        EXPECT_TRUE(rec.ok());
    }
    std::vector<json> lines = trace_lines(f);
    std::fclose(f);
    // Guards against a scan that gave up early: two nearly empty runs would agree with each other
    // and prove nothing.
    ASSERT_GT(lines.size(), 20u);
    // The replay is built from the call lines alone.
    lines.erase(lines.begin()); // the header

    trace_replay_system replay(lines);
    auto* replayed_log = new text_logger;
    storage_stack replayed;
    run_storage_scan(replay, replayed, 30, true, replayed_log, nullptr);

    // Shows that the recorded scan got as far as the device details, so the equal logs below have
    // some substance.
    EXPECT_NE(recorded_log->text.find("Querying device details..."), std::string::npos);
    EXPECT_EQ(replayed_log->text, recorded_log->text);
    // No misses means the replayed scan asked for nothing the trace lacks, and no unused lines
    // means it left out nothing recorded. Together they hold both scans to the same calls.
    EXPECT_EQ(replay.misses(), std::vector<std::string>{});
    EXPECT_EQ(replay.unused(), 0u);
    ASSERT_EQ(replayed.devs.size(), 1u);
    EXPECT_TRUE(replayed.devs[0] == recorded.devs[0]);
    // The name travels from the machine text through the recorded facts into the replayed stack.
    EXPECT_EQ(replayed.computer_name, u"DESK-01");
    recorded_log->decref();
    replayed_log->decref();
}

} // namespace
} // namespace qv
