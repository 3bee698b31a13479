// The blocks the device entry page and the member drive page share: the SMART table, the NVMe
// health rows, the controller's health attributes, the volume and partition sections, and the
// small text helpers they all use. Internal to pages/.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "drive/smart_summary.h"
#include "pages/page_model.h"
#include "storage/storage_stack.h"

namespace qv {

inline constexpr const char16_t* dash = u"\u2013";
inline constexpr const char16_t* dot_separator = u"  \u00B7  ";

// Section numbers: the bits of the remembered expansion mask.
namespace section {
inline constexpr int device = 1, capacity = 2, smart_data = 3, array_type = 4, physical_drives = 5,
                     drive_letters = 6, folder_mounts = 7, unmounted_volumes = 8,
                     partition_table = 9, current_mode = 10, signaling_speed = 11,
                     supported_features = 13, location = 14, member_smart = 15, sata_rate = 28,
                     physical_info = 29, health = 30;
}

// The page being built with the settings it reads.
struct page_context {
    page_builder& b;
    const page_settings& settings;

    // The unit the settings name, or Celsius when they name none of the eight.
    std::uint32_t unit() const;
    std::u16string temperature(int celsius) const;
    // The colour "by temperature"; none for an unknown temperature (0).
    std::optional<page_colour> colour_by_temperature(int celsius) const;
    void apply_expansion(std::size_t row) {
        b.apply_remembered_expansion(row, settings.details_exp_mask);
    }
};

// Adds a sub-row of any number of cells in `columns`; `bold_all` makes it a table header.
std::size_t add_table_row(page_builder& b, std::vector<std::u16string> cells, right_columns columns,
                          bool bold_all = false);

// Text helpers.
std::u16string u16_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::u16string or_dash(std::u16string text);
std::u16string size_text(std::uint64_t bytes);       // binary, exact multiples plain
std::u16string size_text_2dp(std::uint64_t bytes);   // binary, two decimals always
std::u16string trimmed_u16(const std::string& utf8); // UTF-8 -> UTF-16, trimmed

// Capacity (2) with "In bytes" and "In 1000-byte blocks"; all "–" for an unknown size.
void add_capacity_rows(page_context& c, std::uint64_t bytes, bool known);

// The shared blocks.
void add_smart_table(page_context& c, const std::vector<smart_attribute>& list);
void add_nvme_health(page_context& c, const block512& log);
void add_nvme_warnings(page_context& c, std::size_t health_row, std::uint8_t warnings);
void add_oem_health(page_context& c, const std::vector<oem_attribute>& attributes);
// "Power-on hours" .. "Supported features" of a drive with an IDENTIFY block.
void add_ata_drive_info(page_context& c, const block512& identify,
                        const std::vector<smart_attribute>& list, std::uint32_t link_rate);

// The "Volumes" and "Partitions" sections of a drive.
void add_volume_sections(page_context& c, const storage_stack& stack, const drive_record& d);
void add_partition_sections(page_context& c, const storage_stack& stack, const drive_record& d);

} // namespace qv
