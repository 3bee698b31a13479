// Every page of a stack at once: each row gets the page its kind shows, built by the same
// builder with the same settings, and headers and placeholders get none.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pages/all_pages.h"
#include "pages/drive_page.h"
#include "pages/page_text.h"
#include "pages/volume_page.h"
#include "platform/wstring_wtf.h"
#include "storage/storage_stack.h"

using namespace qv;

namespace {

drive_record disk(std::uint32_t number, std::uint64_t size) {
    drive_record d;
    d.device_number = number;
    d.device_path = u16("\\\\.\\PhysicalDrive" + std::to_string(number));
    d.interface_path = u16("disk-" + std::to_string(number));
    d.disk_size = size;
    d.bus_type = 11;
    return d;
}

raid_drive_record member(const char* serial) {
    raid_drive_record m;
    m.serial = serial;
    m.capacity = 500107862016ull;
    return m;
}

// One plain disk, a hardware array of two members, a drive behind the controller that the
// system does not expose, and a volume. The lists are complete before entries point into them.
struct small_stack {
    storage_stack st;
    small_stack() {
        st.devs.push_back(disk(0, 500107862016ull));
        st.devs.push_back(disk(1, 1000204886016ull));
        st.devs[1].bus_type = 8;
        controller_record c;
        c.drives = {member("WD-AAA111"), member("WD-BBB222"), member("LONE333")};
        raid_volume_record a;
        a.level = 17;
        a.drives = {0, 1};
        c.volumes.push_back(a);
        st.ctrls.push_back(std::move(c));
        volume_record v;
        v.name = u"\\\\?\\Volume{a}\\";
        v.mount_points = {u"C:\\"};
        v.length = 1ull << 30;
        st.vols.push_back(v);
        controller_record& ctrl = st.ctrls[0];
        st.items.push_back({&st.devs[0], nullptr, nullptr, {}});
        st.items.push_back(
            {&st.devs[1], &ctrl, &ctrl.volumes[0], {&ctrl.drives[0], &ctrl.drives[1]}});
        st.items.push_back({nullptr, &ctrl, nullptr, {&ctrl.drives[2]}});
    }
};

std::string text_of(const detail_page& page) { return page_text(page, 0, {}); }

} // namespace

TEST(all_pages, each_row_has_the_page_its_kind_shows) {
    small_stack s;
    page_settings settings;
    settings.temperature_unit = 2;
    const all_pages all = build_all_pages(s.st, settings);
    ASSERT_EQ(all.pages.size(), all.pane.rows.size());

    std::vector<page_kind> kinds;
    for (std::size_t i = 0; i < all.pane.rows.size(); ++i) {
        const left_row& row = all.pane.rows[i];
        const page_kind kind = page_for(&row);
        kinds.push_back(kind);
        ASSERT_EQ(all.pages[i].has_value(), kind != page_kind::none) << i;
        detail_page direct;
        switch (kind) {
        case page_kind::device_entry:
            build_device_entry_page(s.st, *row.entry, settings, direct);
            break;
        case page_kind::member_drive:
            build_member_drive_page(s.st, *row.entry, *row.member, settings, direct);
            break;
        case page_kind::volume:
            build_volume_page(s.st, *row.volume, settings, direct);
            break;
        case page_kind::none:
            continue;
        }
        EXPECT_FALSE(all.pages[i]->rows.empty()) << i;
        EXPECT_EQ(text_of(*all.pages[i]), text_of(direct)) << i;
    }
    using k = page_kind;
    // Storage devices: the disk, the array with its two members; Additional drives: the lone
    // member; Logical volumes: the volume.
    EXPECT_EQ(kinds, (std::vector<page_kind>{k::none, k::device_entry, k::device_entry,
                                             k::member_drive, k::member_drive, k::none,
                                             k::member_drive, k::none, k::volume}));
}

TEST(all_pages, an_empty_stack_has_placeholders_without_pages) {
    storage_stack empty;
    const all_pages all = build_all_pages(empty, page_settings{});
    ASSERT_EQ(all.pane.rows.size(), 4u);
    EXPECT_EQ(all.pane.rows[1].cells, std::vector<std::u16string>{u"<None found>"});
    for (const auto& page : all.pages)
        EXPECT_FALSE(page.has_value());
}
