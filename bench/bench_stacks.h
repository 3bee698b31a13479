// Synthetic storage stacks for the benchmarks: ATA drives with an IDENTIFY block, thirty SMART
// attributes with thresholds, and GPT partitions that each hold a mounted volume.
#pragma once

#include <cstdint>
#include <string>

#include "platform/wstring_wtf.h"
#include "storage/storage_stack.h"

namespace qv::bench_stacks {

// Stores the low byte first, as ATA data words are laid out, so word 76 with 0x070E puts 0x0E in
// byte 152 and 0x07 in byte 153. The index counts words, not bytes, and must stay below 256.
inline void put_word(qv::block512& b, std::size_t word, std::uint16_t value) {
    b[2 * word] = static_cast<std::uint8_t>(value);
    b[2 * word + 1] = static_cast<std::uint8_t>(value >> 8);
}

// IDENTIFY text fields hold two characters per word, the first in the high byte.
inline void put_text(qv::block512& b, std::size_t word, std::size_t words,
                     const std::string& text) {
    // Flipping the lowest bit of i swaps each pair: "RVT04B6Q" at word 23 puts R in byte 47 and V
    // in byte 46. Short text is padded with spaces, and text beyond the field is cut off.
    for (std::size_t i = 0; i < 2 * words; ++i)
        b[2 * word + (i ^ 1)] = static_cast<std::uint8_t>(i < text.size() ? text[i] : ' ');
}

// The 0xA5 signature and the checksum that makes all 512 bytes add up to zero.
inline void seal(qv::block512& b, bool signature) {
    // The signature goes in first because the sum below covers byte 510.
    if (signature)
        b[510] = 0xA5;
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < 511; ++i)
        sum = static_cast<std::uint8_t>(sum + b[i]);
    // Negating modulo 256 cancels the sum: 0xA5 gives 0x5B, and the two add up to 0x100. Any later
    // write to the block breaks this, so sealing comes last.
    b[511] = static_cast<std::uint8_t>(-sum);
}

// Thirty attributes of the common table, with thresholds for the first twelve.
inline constexpr std::uint8_t attribute_ids[30] = {
    1,   3,   4,   5,   7,   9,   10,  12,  170, 171, 172, 173, 174, 177, 179,
    181, 182, 183, 184, 187, 188, 189, 190, 191, 192, 193, 194, 195, 196, 197};

inline qv::smart_record smart_of_30_attributes(int seed) {
    qv::smart_record s;
    put_word(s.attributes, 0, 0x10);
    put_word(s.thresholds, 0, 0x10);
    for (std::size_t k = 0; k < 30; ++k) {
        // Entries of 12 bytes follow the two-byte revision word; the last one, k = 29, fills bytes
        // 350 to 361.
        std::uint8_t* a = &s.attributes[2 + 12 * k];
        a[0] = attribute_ids[k];
        a[1] = k < 12 ? 0x33 : 0x32; // pre-fail for the first ones
        // Current and worst value are equal and fall from 100 to 71, so each attribute stays above
        // its threshold of 10 or 0.
        a[3] = a[4] = static_cast<std::uint8_t>(100 - k);
        // The two temperature attributes read a plausible 38; the others vary by drive and slot,
        // so seed 2 with k = 5 gives 2185.
        const std::uint64_t raw = attribute_ids[k] == 194 || attribute_ids[k] == 190
                                      ? 38
                                      : static_cast<std::uint64_t>(seed) * 1000 + k * 37;
        for (int i = 0; i < 6; ++i)
            a[5 + i] = static_cast<std::uint8_t>(raw >> (8 * i));
        // Thresholds use the same slot and id as their attributes, so matching by either position
        // or id works.
        std::uint8_t* t = &s.thresholds[2 + 12 * k];
        t[0] = attribute_ids[k];
        t[1] = k < 12 ? 10 : 0;
    }
    seal(s.attributes, false);
    seal(s.thresholds, false);
    s.health = 1;
    return s;
}

inline qv::block512 identify_block(int n) {
    qv::block512 b{};
    put_text(b, 10, 10, "S3Z1NB0K" + std::to_string(100000 + n));
    put_text(b, 23, 4, "RVT04B6Q");
    put_text(b, 27, 20, "Example SSD 1TB");
    put_word(b, 49, 0x0300);
    // Words 60 and 61 hold the 28-bit sector count, capped at 0x0FFFFFFF; the full count goes into
    // words 100 to 103.
    put_word(b, 60, 0xFFFF);
    put_word(b, 61, 0x0FFF);
    put_word(b, 76, 0x070E); // SATA 1.5, 3.0 and 6.0 Gbps, NCQ
    put_word(b, 77, 0x0006);
    put_word(b, 80, 0x07F0);
    put_word(b, 82, 0x746B);
    put_word(b, 83, 0x7501);
    put_word(b, 84, 0x6163);
    put_word(b, 85, 0x7469);
    put_word(b, 86, 0xB401);
    put_word(b, 87, 0x6163);
    put_word(b, 88, 0x407F);
    // Times 512 bytes this is the disk_size set in add_drive. Split low word first, it becomes
    // 0x6DB0, 0x7470, 0, 0.
    const std::uint64_t sectors = 1953525168ull;
    for (int i = 0; i < 4; ++i)
        put_word(b, 100 + i, static_cast<std::uint16_t>(sectors >> (16 * i)));
    put_word(b, 169, 0x0001); // TRIM
    put_word(b, 217, 0x0001); // solid state
    put_word(b, 222, 0x10FF);
    seal(b, true);
    return b;
}

// Appends one drive to devs and one volume per partition to vols. The caller must pass a different
// n for each drive, since the names, serials and extents derive from it, and still has to call
// assemble afterwards.
inline void add_drive(qv::storage_stack& s, int n, int partitions) {
    qv::drive_record& d = s.devs.emplace_back();
    d.device_number = static_cast<std::uint32_t>(n);
    d.friendly_name = "ATA Example SSD 1TB " + std::to_string(n);
    d.device_path = u"\\\\.\\PhysicalDrive" + qv::u16(std::to_string(n));
    d.interface_path = u"/sys/devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:" +
                       qv::u16(std::to_string(n));
    d.device_id = u"scsi\\disk&ven_ata&prod_example_ssd\\" + qv::u16(std::to_string(n));
    d.parent_id = u"pci\\ven_8086&dev_a352&subsys_86941043&rev_10\\3&11583659&0&b8";
    d.vendor = "ATA";
    d.product = "Example SSD 1TB";
    d.revision = "RVT04B6Q";
    // Must match the serial that identify_block writes for the same n.
    d.serial = "S3Z1NB0K" + std::to_string(100000 + n);
    d.raw_serial = d.serial;
    d.bus_type = 11;
    d.opened = d.has_geometry = true;
    d.cylinders = 121601;
    d.tracks_per_cylinder = 255;
    d.sectors_per_track = 63;
    d.bytes_per_sector = 512;
    d.disk_size = 1000204886016ull;
    d.partition_style = 2;
    d.trim_enabled = 1;
    d.incurs_seek_penalty = 0;
    d.identify_sources = qv::identify_source::ata_pt;
    d.identify = identify_block(n);
    d.smart_sources = qv::identify_source::ata_pt;
    d.smart = smart_of_30_attributes(n);

    // At 40 GiB each, 23 partitions fit on the disk.
    const std::uint64_t part_length = 40ull << 30;
    for (int p = 0; p < partitions; ++p) {
        qv::partition_record& r = d.partitions.emplace_back();
        r.number = static_cast<std::uint32_t>(p + 1);
        // Partitions lie end to end after the first 1 MiB; p = 2 starts at 1 MiB + 80 GiB.
        r.offset = (1ull << 20) + static_cast<std::uint64_t>(p) * part_length;
        r.length = part_length;
        r.gpt_type = {0xEBD0A0A2, 0xB9E5, 0x4433, {0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7}};
        r.gpt_id = {
            static_cast<std::uint32_t>(n * 64 + p), 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};
        r.gpt_name = u"Basic data partition";

        qv::volume_record& v = s.vols.emplace_back();
        // Drive 3, partition 7 gives 307; tags stay unique with at most 100 partitions per drive.
        const std::u16string tag = qv::u16(std::to_string(n * 100 + p));
        v.name = u"\\\\?\\Volume{6a3b1f2e-0000-0000-0000-" + tag + u"}\\";
        v.dos_device = u"/dev/sd" + tag;
        v.has_info = true;
        v.label = u"Data " + tag;
        v.fs_name = u"ext4";
        v.serial = 0x1234ABCDu + static_cast<std::uint32_t>(p);
        // The drive number, length and offset repeat those of the partition, which places the
        // volume exactly on it.
        v.extents.push_back({static_cast<std::uint32_t>(n), r.length, r.offset});
        v.length = r.length;
        v.total_free = v.free_for_user = r.length / 2;
        v.total_for_user = r.length;
        v.mount_points = {u"/mnt/disk" + tag};
    }
}

} // namespace qv::bench_stacks
