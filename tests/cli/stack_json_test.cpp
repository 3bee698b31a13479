// The JSON form of a stack grows with the stack: an item lists the members of its own array
// only, and there is one cross-reference per volume extent that lies in a partition.
#include "cli/stack_json.h"

#include <gtest/gtest.h>

#include <string>

#include "storage/storage_stack.h"

namespace qv {
namespace {

constexpr std::uint64_t mib = 1ull << 20;

// `k` drives behind one CSMI controller, each presenting an array of two of the controller's
// drives; two partitions per drive and `k` volumes, each with an extent in a partition of its
// own drive and one in the next drive's second partition.
storage_stack raid_stack(std::uint32_t k) {
    storage_stack s;
    controller_record& ctrl = s.ctrls.emplace_back();
    ctrl.device_id = u"pci\\ven_8086&dev_2826";
    ctrl.raid_interface = raid_interface_csmi;
    for (std::uint32_t i = 0; i < 2 * k; ++i) {
        raid_drive_record& r = ctrl.drives.emplace_back();
        r.number = static_cast<std::int32_t>(i);
        r.serial = "PHY" + std::to_string(i);
    }
    for (std::uint32_t i = 0; i < k; ++i) {
        raid_volume_record& a = ctrl.volumes.emplace_back();
        a.number = i;
        a.drives = {2 * i, 2 * i + 1};

        drive_record& d = s.devs.emplace_back();
        d.device_number = static_cast<std::int32_t>(i);
        d.parent_id = ctrl.device_id;
        d.adapter_bus_type = 8; // presented as a RAID disk, no serial: takes the next array
        d.disk_size = 8 * mib;
        d.has_geometry = true;
        for (std::uint64_t offset : {mib, 3 * mib}) {
            partition_record& p = d.partitions.emplace_back();
            p.number = static_cast<std::int32_t>(d.partitions.size());
            p.offset = offset;
            p.length = mib;
        }
        volume_record& v = s.vols.emplace_back();
        v.name = u"vol" + std::u16string(1, static_cast<char16_t>(u'a' + i % 26));
        v.extents.push_back({i, mib, mib});
        v.extents.push_back({(i + 1) % k, mib, 3 * mib});
    }
    s.assemble(nullptr);
    return s;
}

TEST(stack_json, items_and_cross_references_grow_with_the_stack) {
    const storage_stack small = raid_stack(40), large = raid_stack(80);
    const auto j_small = stack_to_json(small), j_large = stack_to_json(large);
    ASSERT_EQ(j_small["items"].size(), 40u);
    ASSERT_EQ(j_large["items"].size(), 80u);
    ASSERT_EQ(j_large["vcxs"].size(), 160u);
    for (const auto& item : j_large["items"])
        EXPECT_EQ(item["raid_phy"].size(), 2u) << item.dump();
    // Twice the drives, twice the text (the numbers get a digit longer here and there).
    for (const char* key : {"items", "vcxs"}) {
        const double ratio = static_cast<double>(j_large[key].dump().size()) /
                             static_cast<double>(j_small[key].dump().size());
        EXPECT_GT(ratio, 1.9) << key;
        EXPECT_LT(ratio, 2.2) << key;
    }
}

// An NVMe health log holds its composite temperature in kelvin; 0 means none is known.
TEST(stack_json, nvme_temperature_of_zero_kelvin_is_unknown) {
    for (auto [kelvin, expected] :
         {std::pair{0u, nlohmann::json()}, std::pair{313u, nlohmann::json(40)}}) {
        storage_stack s;
        drive_record& d = s.devs.emplace_back();
        d.device_number = 0;
        d.has_nvme_smart = true;
        d.nvme_smart[1] = static_cast<std::uint8_t>(kelvin & 0xFF);
        d.nvme_smart[2] = static_cast<std::uint8_t>(kelvin >> 8);
        s.assemble(nullptr);
        EXPECT_EQ(stack_to_json(s)["devs"][0]["interpreted"]["temperature_celsius"], expected)
            << kelvin;
    }
}

} // namespace
} // namespace qv
