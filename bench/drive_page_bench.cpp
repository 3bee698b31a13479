// What building a drive's page costs: a drive with 30 SMART attributes, an IDENTIFY block and
// 20 GPT partitions, each holding a mounted volume. Timed next to parsing and assembling the
// snapshot of the same stack in the same run, which is what showing a loaded snapshot costs
// anyway. Goal: a page well inside one 16 ms frame, aiming at 1 ms.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "pages/drive_page.h"
#include "storage/storage_stack.h"

namespace {

// Also bounds the letters made from `p` below: 0 to 19 gives 'a' to 't', while more than 26 would
// run past 'z'.
constexpr int partitions = 20;
// Ids the common tables describe, so that every attribute is interpreted as on a real drive.
constexpr std::uint8_t attribute_ids[30] = {1,   3,   4,   5,   7,   9,   10,  12,    183, 184,
                                            187, 188, 189, 190, 191, 192, 193, 194,   195, 196,
                                            197, 198, 199, 200, 240, 241, 242, 9 + 2, 13,  254};

// Here `offset` and `length` are in bytes. `i ^ 1` swaps the two characters of each word, as
// IDENTIFY text is stored: "ZF" at offset 20 puts 'F' in byte 20 and 'Z' in byte 21. Short text is
// padded with spaces, long text is cut; `length` must be even, or the swap writes one byte past
// the field.
void put_text(qv::block512& b, std::size_t offset, std::size_t length, const std::string& s) {
    for (std::size_t i = 0; i < length; ++i)
        b[offset + (i ^ 1)] = static_cast<std::uint8_t>(i < s.size() ? s[i] : ' ');
}

void add_drive(qv::storage_stack& s) {
    qv::drive_record& d = s.devs.emplace_back();
    d.device_number = 0;
    d.device_path = u"/dev/sda";
    d.device_id = u"scsi\\disk&ven_ata&prod_example_hdd\\0";
    d.parent_id = u"pci\\ven_8086&dev_a352&subsys_86941043&rev_10\\3&11583659&0&b8";
    d.vendor = "ATA";
    d.product = "ST4000DM004-2U9104";
    d.revision = "0001";
    d.serial = "ZFN1K2QX";
    d.disk_size = 4000787030016ull;
    d.has_geometry = true;
    d.cylinders = 486401;
    d.tracks_per_cylinder = 255;
    d.sectors_per_track = 63;
    d.bytes_per_sector = 512;
    d.partition_style = 2;
    d.identify_sources = qv::identify_source::ata_pt;
    // Serial number at word 10 (20 bytes) and model at word 27 (40 bytes), given here as byte
    // offsets.
    put_text(d.identify, 20, 20, d.serial);
    put_text(d.identify, 54, 40, d.product);
    d.identify[98] = 0x00; // word 49: LBA supported
    d.identify[99] = 0x02;
    d.smart_sources = qv::identify_source::ata_pt;
    d.smart.health = 1;
    for (std::size_t k = 0; k < 30; ++k) {
        // Entries of 12 bytes follow a two-byte header, so the last one (k = 29) fills bytes 350
        // to 361.
        std::uint8_t* e = d.smart.attributes.data() + 2 + 12 * k;
        e[0] = attribute_ids[k];
        e[1] = k % 3 == 0 ? 1 : 0;
        e[3] = e[4] = 100;
        // The raw value is stored low byte first: k = 2 gives bytes 32 and 2, which is 2 * 256 +
        // 32 = 544.
        e[5] = static_cast<std::uint8_t>(30 + k);
        e[6] = static_cast<std::uint8_t>(k);
        // The threshold sits in the same slot and under the same id as its attribute. At 10 it
        // stays below the normalized value of 100.
        std::uint8_t* t = d.smart.thresholds.data() + 2 + 12 * k;
        t[0] = attribute_ids[k];
        t[1] = 10;
    }
    const std::uint64_t length = 100ull << 30;
    for (int p = 0; p < partitions; ++p) {
        qv::partition_record& r = d.partitions.emplace_back();
        r.number = p + 1;
        // Partitions lie back to back from 1 MiB. The twentieth ends at 2000 GiB + 1 MiB, still
        // inside the 4 TB disk.
        r.offset = (1ull << 20) + p * length;
        r.length = length;
        r.gpt_id = {static_cast<std::uint32_t>(p), 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};
        r.gpt_name = u"Basic data partition";
        qv::volume_record& v = s.vols.emplace_back();
        v.name = u"\\\\?\\Volume{6a3b1f2e-0000-0000-0000-" + std::u16string(12, u'a' + p) + u"}\\";
        v.dos_device = u"/dev/sda" + std::u16string(1, static_cast<char16_t>(u'a' + p));
        v.has_info = true;
        v.label = u"Data";
        v.fs_name = u"ext4";
        v.serial = 0x1234ABCDu + p;
        // The order is disk, length, offset. Disk 0 is the drive's `device_number`, and the extent
        // covers its partition exactly.
        v.extents.push_back({0, length, r.offset});
        v.length = length;
        v.total_free = length / 2;
        v.mount_points = {u"/mnt/part" + std::u16string(1, static_cast<char16_t>(u'a' + p))};
    }
}

// Built on the first call and kept for the whole process, so both benchmarks load identical bytes.
const std::string& snapshot() {
    static const std::string bytes = [] {
        qv::storage_stack s;
        add_drive(s);
        s.assemble(nullptr);
        std::string out;
        s.serialize(out);
        return out;
    }();
    return bytes;
}

void BM_parse_assemble_snapshot(benchmark::State& state) {
    for (auto _ : state) {
        qv::storage_stack s;
        if (!s.parse(snapshot()))
            state.SkipWithError("parse failed");
        s.assemble(nullptr);
        benchmark::DoNotOptimize(s.items.data());
    }
}
BENCHMARK(BM_parse_assemble_snapshot)->Unit(benchmark::kMicrosecond);

// Loading happens once, before the loop, so only page building is timed. One `page` object serves
// all iterations, and the row count is read from what the last call left in it.
void BM_drive_page(benchmark::State& state) {
    qv::storage_stack s;
    if (!s.parse(snapshot()))
        state.SkipWithError("parse failed");
    s.assemble(nullptr);
    const qv::page_settings settings;
    qv::detail_page page;
    for (auto _ : state) {
        qv::build_device_entry_page(s, s.items.at(0), settings, page);
        benchmark::DoNotOptimize(page.rows.data());
    }
    state.counters["rows"] = static_cast<double>(page.rows.size());
}
BENCHMARK(BM_drive_page)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
