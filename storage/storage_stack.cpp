// Lookups, drive classification and stamping of the storage stack.
#include "storage/storage_stack.h"

#include <algorithm>
#include <cctype>

#include "drive/ata_identify.h"
#include "platform/assert.h"

namespace qv {
namespace {

// The sizes are compared first because this form of std::equal reads as much of `b` as `a` is
// long.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // Texts may hold raw device bytes; without the cast a byte above 0x7F could reach
               // tolower as a negative number, which is undefined.
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Lower-cases the ASCII letters of a wide text; enough for the fixed markers searched for.
std::u16string lower_ascii(std::u16string_view s) {
    std::u16string out(s);
    for (char16_t& c : out)
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
    return out;
}

} // namespace

bool drive_record::same_stored(const drive_record& o) const {
    // Everything but the scan-only fields parent_devinst and parent_description.
    drive_record a = *this, b = o;
    // Giving both copies the same values here lets the defaulted comparison cover the other
    // fields, including ones added to the record later.
    a.parent_devinst = b.parent_devinst = none32;
    a.parent_description.clear();
    b.parent_description.clear();
    return a == b;
}

// The pointer leads into the vector, so it is good only until `vcxs` is resized or replaced; the
// lookups below share that limit for their own lists.
const vcx* storage_stack::get_vcx(std::uint32_t index) const {
    if (index == none32)
        return nullptr;
    QV_ASSERT_AT(index < vcxs.size(), "vcx_index < vcxs.size()", "storage_stack::get_vcx");
    return &vcxs[index];
}

const volume_record* storage_stack::get_vcxs_vol(std::uint32_t index) const {
    const vcx* x = get_vcx(index);
    if (!x || x->vol == none32)
        return nullptr;
    QV_ASSERT_AT(x->vol < vols.size(), "vcx->vol < vols.size()", "storage_stack::get_vcxs_vol");
    return &vols[x->vol];
}

// `par` counts within the partitions of drive `dev`, so both indexes must be set, and `dev` is
// resolved before `par` is checked against that drive's list.
const partition_record* storage_stack::get_vcxs_par(std::uint32_t index) const {
    const vcx* x = get_vcx(index);
    if (!x || x->dev == none32 || x->par == none32)
        return nullptr;
    QV_ASSERT_AT(x->dev < devs.size(), "vcx->dev < devs.size()", "storage_stack::get_vcxs_par");
    const drive_record& dev = devs[x->dev];
    QV_ASSERT_AT(x->par < dev.partitions.size(), "vcx->par < dev.partitions.size()",
                 "storage_stack::get_vcxs_par");
    return &dev.partitions[x->par];
}

const drive_record* storage_stack::get_vcxs_dev(std::uint32_t index) const {
    const vcx* x = get_vcx(index);
    if (!x)
        return nullptr;
    QV_ASSERT_AT(x->dev < devs.size(), "vcx->dev < devs.size()", "storage_stack::get_vcxs_dev");
    return &devs[x->dev];
}

std::uint32_t storage_stack::mounted_letters() const {
    std::uint32_t mask = 0;
    for (const volume_record& v : vols)
        for (const std::u16string& m : v.mount_points) {
            // Only a drive root such as E:\ counts; a folder mount such as D:\Mount\ on
            // another volume names no letter of this volume.
            if (m.size() != 3 || m[1] != u':' || m[2] != u'\\')
                continue;
            char16_t c = m[0];
            if (c >= u'a' && c <= u'z')
                c = static_cast<char16_t>(c - u'a' + u'A');
            if (c >= u'A' && c <= u'Z')
                mask |= 1u << (c - u'A');
        }
    return mask;
}

void stamp(storage_stack& stack, const machine_facts& facts) {
    stack.scan_time = facts.local_time;
    stack.tz_bias = facts.tz_bias;
    // substr copies a shorter name whole, so only names past 15 units are cut.
    stack.computer_name = facts.computer_name.substr(0, 15);
    stack.os_version = facts.os_version;
    // The record holds at most 127 units; snapshots refuse longer texts.
    if (stack.os_version.service_pack.size() > 127)
        stack.os_version.service_pack.resize(127);
}

// Any one sign is enough. They run from what the system reports, through the drive's own identify
// data, to a match on its name.
bool is_ssd(const drive_record& d) {
    if (d.bus_type == 17)
        return true;
    // Both values start at -1 for not determined, so an unanswered query never counts as a sign of
    // solid state.
    if (d.trim_enabled == 1 && d.incurs_seek_penalty == 0)
        return true;
    // The identify block is all zeros until a source fills it, hence the test of the source bits
    // first.
    if (d.identify_sources != 0 && is_solid_state(d.identify))
        return true;
    // The vendor must match exactly, while the first two letters of the product match in either
    // case. The size test keeps a one-letter product from being compared.
    return d.vendor == "ADATA" && d.product.size() >= 2 &&
           equals_ignoring_case(std::string_view(d.product).substr(0, 2), "SP");
}

// The text searches catch drives whose bus type is not 17: on bus type 8, a product "NVMe Disk" is
// lower-cased and found by "nvme".
bool is_nvme(const drive_record& d) {
    if (d.bus_type == 17 || d.has_nvme_identify)
        return true;
    if (lower_ascii(d.interface_path).find(u"_nvme") != std::u16string::npos)
        return true;
    return lower_ascii(d.vendor).find("nvme") != std::string::npos ||
           lower_ascii(d.product).find("nvme") != std::string::npos;
}

// The device id is searched for its marker anywhere in the text, but the two names must match
// whole, apart from case.
bool is_ram_drive(const drive_record& d) {
    return lower_ascii(d.device_id).find(u"dataram_ramdisk") != std::u16string::npos ||
           equals_ignoring_case(d.friendly_name, "RAMDiskVE") ||
           equals_ignoring_case(d.product, "RAMDISK");
}

// The first match wins, so the order matters. A drive on bus type 17 passes both is_nvme and
// is_ssd and must meet is_nvme first to be kind 3. A drive that shows no sign at all ends as
// drive_kind_hdd.
int drive_kind(const drive_record& d) {
    // The name alone makes an array only when no identify data was obtained; a drive that has some
    // goes on to the tests below.
    if (d.identify_sources == 0 && equals_ignoring_case(d.product, "Logical volume"))
        return drive_kind_array;
    if (equals_ignoring_case(d.product, "Storage space"))
        return drive_kind_storage_space;
    if (is_ram_drive(d))
        return drive_kind_ram_disk;
    if (d.bus_type == 12 || d.friendly_name == "SD Card" || d.friendly_name == "SDHC Card")
        return drive_kind_memory_card;
    if (is_nvme(d))
        return drive_kind_nvme;
    if (is_ssd(d))
        return drive_kind_ssd;
    return drive_kind_hdd;
}

} // namespace qv
