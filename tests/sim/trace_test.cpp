// Trace replay: a trace recorded from a simulated machine replays to the same answers, also
// when the calls come in another order across kinds; unrecorded calls are reported; files
// that are not traces are refused with their line.
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ioctl_storage.h"
#include "platform/sim/recording_system.h"
#include "platform/sim/sim_machine.h"
#include "platform/sim/sim_system.h"
#include "platform/sim/sim_trace_replay.h"
#include "platform/system_error.h"
#include "platform/vds.h"
#include "platform/wstring_wtf.h"
#include "tests/test_support.h"

namespace qv {
namespace {

// The probes and tests below repeat values from this text: node 1 is asked for the manufacturer
// and node 2 for the parent and removal policy, the volume is named Volume{aa}, and the replay
// test expects the name TRACE-1 and version index 9. Change them together, or the questions stop
// matching the machine.
const char* const machine_text = R"json({
  "machine": {"computer_name": "TRACE-1", "version_index": 9},
  "nodes": [{"id": "PCI\\VEN_1\\0", "manufacturer": "Maker"},
            {"id": "SCSI\\DISK\\1", "parent": "PCI\\VEN_1\\0", "removal_policy": 2}],
  "disks": [{"number": 0, "node": "SCSI\\DISK\\1", "interface": "\\\\?\\scsi#disk#1#{x}",
             "descriptor": {"vendor": "V", "product": "P", "serial": "S\u00e9", "bus_type": 11},
             "geometry": {"cylinders": 5, "tracks_per_cylinder": 255, "sectors_per_track": 63}}],
  "volumes": [{"name": "\\\\?\\Volume{aa}\\", "dos_device": "\\Device\\HarddiskVolume1",
               "label": "Data", "file_system": "NTFS", "mount_paths": ["D:\\"],
               "free": {"total_free": 5}}],
  "vds": {"providers": [{"name": "Dynamic"}]}
})json";

// Two lower-case digits per byte, so {0x0a, 0xff} with n = 2 gives "0aff". The loop stops at the
// smaller of n and the vector's size, so a returned length larger than the buffer can't cause a
// read past its end.
std::string hex(const std::vector<std::uint8_t>& b, std::uint32_t n) {
    std::string s;
    // Two digits and the terminating zero need three of these bytes.
    char buf[4];
    for (std::uint32_t i = 0; i < n && i < b.size(); ++i) {
        std::snprintf(buf, sizeof buf, "%02x", b[i]);
        s += buf;
    }
    return s;
}

// Named groups of calls; each returns its answers as text.
using probe = std::function<std::string(system_interface&)>;

// The lambdas capture nothing and keep their state in locals, so whole groups can run in another
// order without affecting one another. Within a group the calls keep their order. The group names
// become the keys of the answer map that compares a recording with its replay.
std::vector<std::pair<std::string, probe>> probes() {
    return {
        {"interfaces",
         [](system_interface& s) {
             std::vector<device_interface_entry> list;
             std::uint32_t error = 0;
             // The result and the error code both go into the text, so a replay that gives the
             // same empty list but a different error still shows up as a difference.
             const bool ok = s.enum_device_interfaces(device_class::disk, list, error);
             std::string out = std::to_string(ok) + "/" + std::to_string(error);
             for (const auto& e : list) out += " " + to_utf8(e.path) + "@" + std::to_string(e.node);
             return out;
         }},
        {"nodes",
         [](system_interface& s) {
             std::u16string id, text;
             devinst parent = 0;
             std::uint32_t number = 0;
             std::string out = std::to_string(s.get_device_id(2, id)) + to_utf8(id);
             out += "|" + std::to_string(s.get_parent(2, parent)) + ":" + std::to_string(parent);
             out += "|" + std::to_string(s.get_text_property(1, device_property::manufacturer, text)) +
                    to_utf8(text);
             out += "|" + std::to_string(s.get_number_property(2, device_property::removal_policy, number)) +
                    ":" + std::to_string(number);
             // Node 1 has no parent in the machine text, so this asks for an answer at the top of
             // the tree. Just the result code is printed, because `parent` still holds the value
             // from the call above.
             out += "|" + std::to_string(s.get_parent(1, parent));
             return out;
         }},
        {"disk",
         [](system_interface& s) {
             sys_handle h = invalid_sys_handle;
             std::string out = std::to_string(s.open(u"\\\\.\\PhysicalDrive0", sys_access::generic_read,
                                                     3, sys_open_existing, h));
             // STORAGE_PROPERTY_QUERY takes 12 bytes, and zero in its property and query type
             // fields asks for the standard device descriptor. The 4096-byte output buffer leaves
             // ample room for the strings behind that descriptor.
             std::vector<std::uint8_t> q(12, 0), buf(4096, 0);
             std::uint32_t returned = 0;
             out += "|" + std::to_string(s.device_control(h, IOCTL_STORAGE_QUERY_PROPERTY, q.data(), 12,
                                                          buf.data(), 4096, returned));
             out += ":" + hex(buf, returned);
             out += "|" + std::to_string(s.device_control(h, IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, nullptr,
                                                          0, buf.data(), 64, returned));
             // `buf` is used for both controls. Printing just the `returned` bytes keeps what is
             // left of the first answer out of the second.
             out += ":" + hex(buf, returned);
             s.close(h);
             return out;
         }},
        {"volumes",
         [](system_interface& s) {
             std::vector<std::u16string> names, paths;
             std::string out = std::to_string(s.find_volumes(names));
             for (const auto& n : names) out += " " + to_utf8(n);
             volume_information vi;
             out += "|" + std::to_string(s.get_volume_information(u"\\\\?\\Volume{aa}\\", vi)) +
                    to_utf8(vi.label) + to_utf8(vi.fs_name);
             disk_free_space fs;
             out += "|" + std::to_string(s.get_disk_free_space(u"\\\\?\\Volume{aa}\\", fs)) + ":" +
                    std::to_string(fs.total_free);
             out += "|" + std::to_string(s.get_volume_path_names(u"\\\\?\\Volume{aa}\\", paths));
             for (const auto& p : paths) out += " " + to_utf8(p);
             std::u16string target;
             out += "|" + std::to_string(s.query_dos_device(u"Volume{aa}", target)) + to_utf8(target);
             return out;
         }},
        {"machine",
         [](system_interface& s) {
             vds_service vds;
             s.query_vds(vds);
             std::string out = std::to_string(vds.providers.size());
             // The first provider's name is read after the check for an empty list, and a provider
             // without a name shows as "-". An empty list gives just "0" for this part.
             if (!vds.providers.empty()) out += to_utf8(vds.providers[0].name.value_or(u"-"));
             out += "|" + to_utf8(s.machine().computer_name);
             out += "|" + std::to_string(s.system_version_index());
             out += "|" + std::to_string(s.has_node_properties());
             return out;
         }},
    };
}

// Runs the probes in list order through a recorder wrapped around the simulated machine, leaving
// the trace at `path` and the live answers in `answers`. Checks use EXPECT because the ASSERT
// macros need a function returning void. The returned text is the parse error.
std::string record(const std::string& path, std::map<std::string, std::string>& answers) {
    sim_machine m;
    std::string error;
    EXPECT_TRUE(parse_sim_machine(machine_text, "t.json", m, error)) << error;
    sim_system sim(std::move(m));
    std::FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    {
        // The inner scope destroys the recorder before fclose, so it never outlives the stream it
        // writes to.
        recording_system rec(sim, f);
        for (const auto& [name, fn] : probes()) answers[name] = fn(rec);
        EXPECT_TRUE(rec.ok());
    }
    std::fclose(f);
    return error;
}

TEST(TraceReplay, ReplaysRecordedAnswersInAnotherOrder) {
    test::scratch_dir dir;
    const std::string path = (dir / "scan.trace").string();
    std::map<std::string, std::string> recorded;
    record(path, recorded);
    // When open and the first control both return 0, the disk text starts with "0|0:". Without
    // this check, a recording made of failures alone would replay just as well and prove little.
    EXPECT_NE(recorded["disk"].find("0|0:"), std::string::npos); // the recording saw answers

    std::unique_ptr<sim_system> replay;
    std::string error;
    ASSERT_TRUE(load_sim_trace(path, replay, error)) << error;
    // The loader hands back the base type, while the lists of missed and unused lines belong to
    // the replay class.
    auto* r = dynamic_cast<trace_replay_system*>(replay.get());
    ASSERT_NE(r, nullptr);
    auto list = probes();
    // Reverse order asks for the machine group first and the interfaces last. The calls inside a
    // group still run forwards, so the disk is opened before its handle is used.
    for (auto it = list.rbegin(); it != list.rend(); ++it)
        EXPECT_EQ(it->second(*replay), recorded[it->first]) << it->first;
    EXPECT_TRUE(r->misses().empty());
    EXPECT_EQ(r->unused(), 0u);

    // The argument-free queries answer again; a second scan's controls find no lines.
    EXPECT_EQ(replay->system_version_index(), 9u);
    EXPECT_EQ(replay->machine().computer_name, u"TRACE-1");
    sys_handle h = invalid_sys_handle;
    EXPECT_EQ(replay->open(u"\\\\.\\PhysicalDrive0", sys_access::generic_read, 3,
                           sys_open_existing, h),
              win_error::invalid_function);
    // Starting at 5 shows that the zero checked below was written by the failed call and was not
    // simply left over.
    std::uint32_t returned = 5;
    std::uint8_t buf[16];
    EXPECT_EQ(replay->device_control(0x100, IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, nullptr, 0, buf,
                                     sizeof buf, returned),
              win_error::invalid_function);
    EXPECT_EQ(returned, 0u);
    // The two misses are the open and the control just made, in call order. The repeated version
    // and machine queries add none.
    ASSERT_EQ(r->misses().size(), 2u);
    EXPECT_NE(r->misses()[0].find("\"call\":\"open\""), std::string::npos);
}

// The hand-written line recorded six bytes for a 64-byte buffer, and the caller now offers three.
// The call still matches and returns 0, copies 01 02 03 and reports 3. The fourth byte is a
// sentinel: it must stay 0xEE, which shows that nothing was written past the size given.
TEST(TraceReplay, AnswerIsCutToTheCallersBuffer) {
    test::scratch_dir dir;
    const std::string path = (dir / "cut.trace").string();
    test::write_file(path,
                     "{\"trace\":\"quarvelle-system-trace\",\"version\":1}\n"
                     "{\"call\":\"device_control\",\"handle\":7,\"control\":1234,\"in\":\"\","
                     "\"out_size\":64,\"result\":0,\"returned\":6,\"out\":\"010203040506\"}\n");
    std::unique_ptr<sim_system> replay;
    std::string error;
    ASSERT_TRUE(load_sim_trace(path, replay, error)) << error;
    std::uint8_t buf[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    std::uint32_t returned = 0;
    EXPECT_EQ(replay->device_control(7, 1234, nullptr, 0, buf, 3, returned), 0u);
    EXPECT_EQ(returned, 3u);
    EXPECT_EQ(buf[2], 3);
    EXPECT_EQ(buf[3], 0xEE);
}

TEST(TraceReplay, RefusesFilesThatAreNotTraces) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ": empty, not a system trace"},
        {"{\"trace\":\"other\",\"version\":1}\n", ": line 1: not a system trace (no header)"},
        {"{\"trace\":\"quarvelle-system-trace\",\"version\":2}\n", ": line 1: unsupported trace version"},
        {"{\"trace\":\"quarvelle-system-trace\",\"version\":1}\n\n{\"call\":\n",
         ": line 3: not a JSON object"},
        {"{\"trace\":\"quarvelle-system-trace\",\"version\":1}\n{\"handle\":1}\n",
         ": line 2: missing \"call\""},
    };
    test::scratch_dir dir;
    for (const auto& [text, message] : cases) {
        const std::string path = (dir / "bad.trace").string();
        test::write_file(path, text);
        std::unique_ptr<sim_system> replay;
        std::string error;
        EXPECT_FALSE(load_sim_trace(path, replay, error)) << text;
        EXPECT_EQ(error, path + message) << text;
        // A refused file must also leave the caller's pointer null, not just return false.
        EXPECT_FALSE(replay);
    }
}

} // namespace
} // namespace qv
