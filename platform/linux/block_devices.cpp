/*
 * Builds the list of whole disks in two passes over /sys/block. The first pass keeps the names
 * that match a known family and drops partitions and unbound loop devices; the survivors are then
 * sorted, and only the second pass numbers them and reads their attributes. One family table
 * drives both the choice of names and their order. Attribute values pass through narrow parsers
 * that turn anything out of range into an empty optional, so a bad value costs one field and not
 * the device.
 */
#include "platform/linux/block_devices.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace qv {

namespace {

// Checks for ASCII digits when `digits` is true, otherwise for a to z. An empty string fails, so a
// bare prefix such as "sd" or "md" is not taken for a device.
bool all_of_class(std::string_view s, bool digits) {
    if (s.empty())
        return false;
    for (char c : s) {
        const bool is_digit = c >= '0' && c <= '9';
        const bool is_lower = c >= 'a' && c <= 'z';
        if (digits ? !is_digit : !is_lower)
            return false;
    }
    return true;
}

// One row of the table shared by classify_block_name and family_prefix. Both stop at the first row
// whose prefix matches, so the order of rows matters.
struct family {
    std::string_view prefix;
    block_kind kind;
    bool letters; // the rest is a letter index (sda) rather than a number (md0)
};

// Longer prefixes first where one could start another.
constexpr family families[] = {
    {"sd", block_kind::scsi_disk, true},       {"xvd", block_kind::xen, true},
    {"vd", block_kind::virtio, true},          {"nvme", block_kind::nvme, false},
    {"mmcblk", block_kind::mmc, false},        {"md", block_kind::md, false},
    {"dm-", block_kind::device_mapper, false}, {"loop", block_kind::loop, false},
    {"zram", block_kind::zram, false},         {"ram", block_kind::ram, false},
};

// The family prefix a name starts with, or "" when it starts with none.
std::string_view family_prefix(std::string_view name) {
    for (const family& f : families)
        if (name.substr(0, f.prefix.size()) == f.prefix)
            return f.prefix;
    return {};
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// One run of digits or of other characters, taken from the front of `s`.
std::string_view take_run(std::string_view& s) {
    // `s` must not be empty, since its first character sets the class of the run; natural_less
    // checks this before each call. Starting at 1 also means each call consumes something, so the
    // caller's loop ends.
    std::size_t n = 1;
    const bool digits = is_digit(s[0]);
    while (n < s.size() && is_digit(s[n]) == digits)
        ++n;
    std::string_view run = s.substr(0, n);
    s.remove_prefix(n);
    return run;
}

// <0, 0, >0 for two runs of the same class: numbers by value, letters shorter first.
int compare_runs(std::string_view a, std::string_view b, bool digits) {
    if (digits) {
        // Leading zeros go, but one digit stays, so "000" becomes "0". After that a longer run is
        // the larger number, and no conversion that could overflow is needed: "0012" becomes "12"
        // and beats "9" on length.
        while (a.size() > 1 && a[0] == '0')
            a.remove_prefix(1);
        while (b.size() > 1 && b[0] == '0')
            b.remove_prefix(1);
    }
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    // With equal lengths, byte order is also numeric order for digits and alphabetical order for
    // letters.
    return a.compare(b);
}

// Values above 4294967295 become empty rather than wrapping to a small, plausible number.
std::optional<std::uint32_t> to_u32(std::optional<std::uint64_t> v) {
    if (!v || *v > std::numeric_limits<std::uint32_t>::max())
        return std::nullopt;
    return static_cast<std::uint32_t>(*v);
}

// Only 0 and 1 count as flags; a 2 gives empty, not true.
std::optional<bool> to_flag(std::optional<std::uint64_t> v) {
    if (!v || *v > 1)
        return std::nullopt;
    return *v == 1;
}

// The whole text must be digits, so a sign, a space or a second colon rejects it. Overflow is
// reported by from_chars through `ec`: "4294967296" gives empty.
std::optional<std::uint32_t> parse_u32(std::string_view s) {
    if (!all_of_class(s, true))
        return std::nullopt;
    std::uint32_t value = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || ptr != s.data() + s.size())
        return std::nullopt;
    return value;
}

// "8:0" -> 8, 0; either part missing or malformed leaves both empty.
void read_dev_numbers(const system_paths& paths, const std::string& block, block_device& d) {
    std::optional<std::string> text = paths.read_attribute(join_path(block, "dev"));
    if (!text)
        return;
    const std::size_t colon = text->find(':');
    if (colon == std::string::npos)
        return;
    std::optional<std::uint32_t> major = parse_u32(std::string_view(*text).substr(0, colon));
    std::optional<std::uint32_t> minor = parse_u32(std::string_view(*text).substr(colon + 1));
    // Both numbers are stored together or not at all, so a reader never finds a major without its
    // minor.
    if (major && minor) {
        d.major = major;
        d.minor = minor;
    }
}

std::vector<block_partition> read_partitions(const system_paths& paths, const std::string& block) {
    std::vector<block_partition> out;
    int error = 0;
    // The errno stays local: a directory that cannot be listed yields an empty list, the same
    // result as a disk without partitions.
    std::optional<std::vector<std::string>> entries = paths.list_directory(block, error);
    if (!entries)
        return out;
    for (const std::string& entry : *entries) {
        const std::string dir = join_path(block, entry);
        // A readable numeric `partition` attribute is what marks a child directory as a partition;
        // its name is not examined.
        std::optional<std::uint64_t> number = paths.read_number(join_path(dir, "partition"));
        if (!number)
            continue; // queue, holders, power, ...: not a partition
        block_partition p;
        p.name = entry;
        // A number too large for 32 bits empties this field, yet the partition stays in the list.
        p.number = to_u32(number);
        p.start = paths.read_number(join_path(dir, "start"));
        p.size = paths.read_number(join_path(dir, "size"));
        out.push_back(std::move(p));
    }
    // Sorting by natural order puts sda2 before sda10, which plain byte order would not.
    std::sort(out.begin(), out.end(), [](const block_partition& a, const block_partition& b) {
        return natural_less(a.name, b.name);
    });
    return out;
}

} // namespace

std::optional<block_kind> classify_block_name(std::string_view name) {
    for (const family& f : families) {
        if (name.substr(0, f.prefix.size()) != f.prefix)
            continue;
        // The first matching family decides the result: if the rest of the name does not fit,
        // later rows are not tried. "sda1" leaves "a1", which is not all letters, so it is
        // rejected.
        std::string_view rest = name.substr(f.prefix.size());
        if (f.letters)
            return all_of_class(rest, false) ? std::optional(f.kind) : std::nullopt;
        if (f.kind == block_kind::nvme) {
            // nvme<controller>n<namespace>; nvme0c0n1 (one path of a shared namespace) and
            // nvme0n1p1 (a partition) are not whole devices of their own.
            const std::size_t n = rest.find('n');
            // A name without a namespace part, such as "nvme0", is rejected here. For "nvme0c0n1"
            // the text before the first n is "0c0", and for "nvme0n1p1" the text after it is
            // "1p1"; both fail the digit check below.
            if (n == std::string_view::npos)
                return std::nullopt;
            return all_of_class(rest.substr(0, n), true) && all_of_class(rest.substr(n + 1), true)
                       ? std::optional(f.kind)
                       : std::nullopt;
        }
        return all_of_class(rest, true) ? std::optional(f.kind) : std::nullopt;
    }
    return std::nullopt;
}

// Compares the family prefixes first, then walks the remainders run by run until one differs. It
// has to stay a strict ordering because std::sort relies on it for both disks and partitions.
bool natural_less(std::string_view a, std::string_view b) {
    const std::string_view fa = family_prefix(a);
    const std::string_view fb = family_prefix(b);
    if (fa != fb)
        return fa < fb;
    std::string_view ra = a.substr(fa.size());
    std::string_view rb = b.substr(fb.size());
    while (!ra.empty() && !rb.empty()) {
        const bool da = is_digit(ra[0]);
        const bool db = is_digit(rb[0]);
        if (da != db)
            return da; // a number sorts before letters at the same place
        // take_run shortens `ra` and `rb` as it reads them, which advances the loop. For "sdz" and
        // "sdaa" the runs are "z" and "aa", and the shorter one sorts first.
        const int c = compare_runs(take_run(ra), take_run(rb), da);
        if (c != 0)
            return c < 0;
    }
    // When one name is the beginning of the other, the shorter comes first: nvme0n1 before
    // nvme0n1p1.
    if (ra.empty() != rb.empty())
        return ra.empty();
    return a < b; // equal by value ("sd01" and "sd1"): bytes decide, so the order is total
}

bool enumerate_block_devices(const system_paths& paths, std::vector<block_device>& out,
                             int& error) {
    // Cleared before the listing, so a failed call leaves an empty list and not the results of an
    // earlier scan.
    out.clear();
    std::optional<std::vector<std::string>> names = paths.list_directory("/sys/block", error);
    if (!names)
        return false;

    std::vector<block_device> taken;
    for (const std::string& name : *names) {
        std::optional<block_kind> kind = classify_block_name(name);
        if (!kind)
            continue;
        const std::string block = join_path("/sys/block", name);
        // Only the presence of the attribute counts here, not its content.
        if (paths.read_attribute(join_path(block, "partition")))
            continue; // a partition listed among the disks is still a partition
        block_device d;
        d.name = name;
        d.kind = *kind;
        // The backing file is read in this pass, ahead of the other attributes, because it decides
        // whether the device is taken and therefore how the later ones are numbered.
        if (d.kind == block_kind::loop) {
            // An unbound loop device has no backing file and no medium: not a disk.
            d.backing_file = paths.read_attribute(join_path(block, "loop/backing_file"));
            if (!d.backing_file || d.backing_file->empty())
                continue;
        }
        taken.push_back(std::move(d));
    }
    // Physical disks are numbered first, as a person counts them; software devices after.
    const auto is_software = [](block_kind k) {
        return k == block_kind::md || k == block_kind::device_mapper || k == block_kind::loop ||
               k == block_kind::ram || k == block_kind::zram;
    };
    // When just one of the two is a software device, the other goes first; otherwise names decide.
    // For example md0, sdb, nvme0n1 and sda end up as nvme0n1, sda, sdb, md0, numbered 0 to 3.
    std::sort(taken.begin(), taken.end(), [&](const block_device& a, const block_device& b) {
        if (is_software(a.kind) != is_software(b.kind)) return is_software(b.kind);
        return natural_less(a.name, b.name);
    });

    for (std::size_t i = 0; i < taken.size(); ++i) {
        block_device& d = taken[i];
        const std::string block = join_path("/sys/block", d.name);
        // The index is final only because filtering and sorting are finished; dropping or moving
        // an entry after this point would make numbers disagree with positions.
        d.device_number = static_cast<std::uint32_t>(i);
        d.dev_node = join_path("/dev", d.name);
        int link_error = 0;
        std::optional<std::string> device = paths.resolve(join_path(block, "device"), link_error);
        // Falls back to the resolved block directory, and if that fails too, to the unresolved
        // path, so `sysfs_device` is set in each case.
        if (!device)
            device = paths.resolve(block, link_error);
        d.sysfs_device = device ? *device : block;
        read_dev_numbers(paths, block, d);
        d.size_sectors = paths.read_number(join_path(block, "size"));
        d.rotational = to_flag(paths.read_number(join_path(block, "queue/rotational")));
        d.logical_block_size =
            to_u32(paths.read_number(join_path(block, "queue/logical_block_size")));
        d.removable = to_flag(paths.read_number(join_path(block, "removable")));
        d.read_only = to_flag(paths.read_number(join_path(block, "ro")));
        d.partitions = read_partitions(paths, block);
        // A missing or unreadable attribute counts as not suspended, since this field is a plain
        // bool with no empty state.
        if (d.kind == block_kind::device_mapper)
            d.suspended = paths.read_number(join_path(block, "dm/suspended")).value_or(0) == 1;
    }
    out = std::move(taken);
    return true;
}

} // namespace qv
