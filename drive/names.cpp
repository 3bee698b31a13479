/*
 * Turns numeric codes, byte counts and serial numbers into UTF-16 display texts. Most code names
 * come from constant tables searched by one lookup template, where the caller chooses the text for
 * an unlisted code. Numbers are mostly printed as ASCII and then widened, and the large-counter
 * functions build on the byte and grouping formatters. device_type_text combines the RAID, USB and
 * drive-kind names into one label. No state is kept between calls.
 */
#include "drive/names.h"

#include <cinttypes>
#include <cstdio>

#include "platform/assert.h"

namespace qv {

namespace {

// Narrow printf output of plain ASCII as a wide text.
std::u16string ascii_to_wide(const char* text) {
    std::u16string out;
    // Going through unsigned char keeps a byte of 0x80 or more from being sign-extended to 0xFFxx.
    for (; *text; ++text)
        out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*text)));
    return out;
}

// Codes are stored beside their names because most tables have gaps or do not start at 0. The
// names point at string literals, so nothing needs freeing.
struct code_name {
    std::uint32_t code;
    const char16_t* name;
};

// The first match wins. `other` must not be null, since a string is built from it.
template <std::size_t N>
std::u16string lookup(const code_name (&table)[N], std::uint32_t code, const char16_t* other) {
    for (const code_name& entry : table)
        if (entry.code == code)
            return entry.name;
    return other;
}

constexpr code_name raid_levels[] = {
    {16, u"0"}, {17, u"1"},   {18, u"2"},   {19, u"3"},   {20, u"4"},   {21, u"5"},
    {22, u"6"}, {128, u"10"}, {129, u"15"}, {130, u"50"}, {131, u"1E"},
};

constexpr code_name raid_volume_states[] = {
    {1, u"OK"},
    {2, u"Failed"},
    {3, u"Degraded"},
    {4, u"Offline"},
    {5, u"Queued for rebuild"},
    {6, u"Rebuilding"},
    {7, u"Queued for transformation"},
    {8, u"Transforming"},
};

constexpr code_name raid_drive_states[] = {
    {1, u"OK"},           {2, u"Failed"},     {3, u"Degraded"}, {4, u"Offline"},
    {5, u"Will rebuild"}, {6, u"Rebuilding"}, {7, u"Not OK"},
};

constexpr code_name drive_kinds[] = {
    {1, u"HDD"}, {2, u"SSD"},  {3, u"NMVe"}, {4, u"SD card"},
    {5, u"RAM"}, {6, u"RAID"}, {7, u"MSS"},  {8, u"NET"},
};

// The keys are the values usb_version_of_speed returns, so the two must change together.
constexpr code_name usb_versions[] = {
    {2, u"USB 1.1"},
    {4, u"USB 2.0"},
    {8, u"USB 3.0"},
    {16, u"USB 3.1"},
};

constexpr code_name usb_speeds[] = {
    {1, u"1.5 Mbps"}, {2, u"12 Mbps"}, {4, u"480 Mbps"}, {8, u"5 Gbps"}, {16, u"10 Gbps"},
};

constexpr code_name usb_performance[] = {
    {4, u"30-42 MB/s reading, 25-30 MB/s writing"},
    {8, u"90-110 MB/s reading, 70-90 MB/s writing"},
};

constexpr code_name vds_types[] = {
    {10, u"Simple"},
    {11, u"Spanned"},
    {12, u"Striped / RAID 0"},
    {13, u"Mirrored / RAID 1"},
    {14, u"With parity / RAID 5"},
};

// Code 0 is a known state shown as "–", while an unlisted code such as 2 comes out as "?".
constexpr code_name vds_states[] = {
    {0, u"–"}, {1, u"Online"}, {3, u"No media"}, {4, u"Offline"}, {5, u"Failed"},
};

constexpr code_name vds_healths[] = {
    {0, u"–"},
    {1, u"OK"},
    {2, u"Rebuilding"},
    {3, u"Stale"},
    {4, u"Failing"},
    {5, u"At least one mirror is Failing"},
    {6, u"At least one mirror has Failed"},
    {7, u"The last working mirror is Failing"},
    {8, u"Failed"},
    {10, u"Failure predicted"},
    {11, u"Degraded"},
};

// Holds only the healths whose full wording is long; vds_health_name takes the others from the
// table above.
constexpr code_name vds_short_healths[] = {
    {5, u"A mirror is failing"},
    {6, u"A mirror has failed"},
    {7, u"Last mirror is failing"},
};

constexpr code_name vds_transitions[] = {
    {0, u"–"},         {1, u"Stable"},        {2, u"Extending"},
    {3, u"Shrinking"}, {4, u"Reconfiguring"}, {5, u"Restriping"},
};

constexpr code_name mbr_types[] = {
    {0x00, u"Unused"},
    {0x01, u"12-bit FAT"},
    {0x02, u"Xenix.1"},
    {0x03, u"Xenix.2"},
    {0x04, u"16-bit FAT"},
    {0x05, u"Extended"},
    {0x06, u"Huge MSDOS v4"},
    {0x07, u"NTFS or exFAT"},
    {0x0A, u"OS/2"},
    {0x0B, u"32-bit FAT"},
    {0x0C, u"32-bit FAT, int13"},
    {0x0E, u"Win95, int13"},
    {0x0F, u"Win95, int13, ext"},
    {0x27, u"Windows RE (Recovery Environment)"},
    {0x41, u"PowerPC"},
    {0x42, u"LDM"},
    {0x63, u"Unix"},
};

// Indexed by the power of the base, 0..6, which is where the loop in scaled_bytes stops.
const char* const unit_names[] = {"bytes", "KB", "MB", "GB", "TB", "PB", "EB"};

// Quotient text of the binary and decimal styles: the largest unit (0..6) whose size
// `base`^i the count reaches.
std::u16string scaled_bytes(std::uint64_t bytes, std::uint64_t base, bool force_decimals) {
    int index = 0;
    // Dividing the count, instead of multiplying the divisor ahead of the test, avoids overflow
    // near the top of the range.
    std::uint64_t divisor = 1;
    // base^6 fits in 64 bits for both bases (2^60, 10^18).
    while (index < 6 && bytes / base >= divisor) {
        divisor *= base;
        ++index;
    }
    // An exact multiple drops its decimals unless they are forced: 2048 in base 1024 is "2 KB", or
    // "2.00 KB" when forced, and 1536 is "1.50 KB".
    int decimals = (bytes % divisor == 0 && !force_decimals) ? 0 : 2;
    char text[64];
    // Rounding happens after the unit is chosen, so 1048575 in base 1024 reads "1024.00 KB" and
    // not "1.00 MB".
    std::snprintf(text, sizeof text, "%.*f %s", decimals,
                  static_cast<double>(bytes) / static_cast<double>(divisor), unit_names[index]);
    return ascii_to_wide(text);
}

// The high half is printed first, so the 32 digits read as one 128-bit number.
std::u16string raw_counter_text(std::uint64_t low, std::uint64_t high) {
    char text[64];
    std::snprintf(text, sizeof text, "%016" PRIx64 "%016" PRIx64 " (raw)", high, low);
    return ascii_to_wide(text);
}

} // namespace

std::u16string format_bytes(int style, std::uint64_t bytes, bool force_decimals) {
    if (style != bytes_style_plain && style != bytes_style_binary && style != bytes_style_decimal)
        QV_ASSERT_AT(false, "false", "format_bytes");
    // The singular is handled ahead of the styles, so 1 gives the same text in each of them, even
    // with forced decimals.
    if (bytes == 1)
        return u"1 byte";
    switch (style) {
    case bytes_style_plain:
        return grouped_count(bytes) + u" bytes";
    case bytes_style_binary:
        return scaled_bytes(bytes, 1024, force_decimals);
    // Decimal style, and also any unknown style if execution continues past the assertion.
    // `force_decimals` has no effect here.
    default:
        return scaled_bytes(bytes, 1000, false);
    }
}

std::u16string grouped_count(std::uint64_t value) {
    // Room for the 20 digits of the largest 64-bit value and the terminator.
    char digits[24];
    int length = std::snprintf(digits, sizeof digits, "%" PRIu64, value);
    std::u16string out;
    out.reserve(static_cast<std::size_t>(length + length / 3));
    for (int i = 0; i < length; ++i) {
        // A comma goes where the number of digits left is a multiple of three: 1234567 gets one
        // before the 2 and one before the 5. The test on `i` prevents a leading comma for lengths
        // such as 6.
        if (i > 0 && (length - i) % 3 == 0)
            out.push_back(u',');
        out.push_back(static_cast<char16_t>(digits[i]));
    }
    return out;
}

// Shows a 128-bit counter scaled by `unit_size`. When the scaled value does not fit in 64 bits,
// the unscaled counter is shown in hexadecimal instead of a wrapped number.
std::u16string large_counter_text(std::uint64_t low, std::uint64_t high, std::uint64_t unit_size,
                                  bool with_size) {
    if (high != 0)
        return raw_counter_text(low, high);
    std::uint64_t product = 0;
    if (__builtin_mul_overflow(low, unit_size, &product))
        return raw_counter_text(low, high);
    if (!with_size)
        return grouped_count(product);
    // A low half of 3 with a unit of 512000 gives "1.46 MB    (1,536,000 bytes)".
    return format_bytes(bytes_style_binary, product, true) + u"    (" + grouped_count(product) +
           (product == 1 ? u" byte)" : u" bytes)");
}

// Reads exactly 16 bytes, so the caller must supply that many; the low half comes first.
std::u16string large_counter_text_le(const std::uint8_t* bytes, std::uint64_t unit_size,
                                     bool with_size) {
    std::uint64_t low = 0, high = 0;
    // Starting from the most significant byte of each half makes the result independent of the
    // host's byte order: 0x34, 0x12 and then zeros give 0x1234.
    for (int i = 7; i >= 0; --i) {
        low = (low << 8) | bytes[i];
        high = (high << 8) | bytes[8 + i];
    }
    return large_counter_text(low, high, unit_size, with_size);
}

// device_type_text compares against this "?" to detect an unknown level, so the fallback must stay
// the same in both.
std::u16string raid_level_name(std::uint32_t level) {
    return lookup(raid_levels, level, u"?");
}

std::u16string raid_volume_status_name(std::uint32_t status) {
    return lookup(raid_volume_states, status, u"?");
}

std::u16string raid_drive_status_name(std::uint32_t status) {
    return lookup(raid_drive_states, status, u"?");
}

std::u16string drive_kind_name(int kind) {
    // Tested before the conversion to unsigned. Negative and unlisted kinds both give an empty
    // text.
    if (kind < 0)
        return u"";
    return lookup(drive_kinds, static_cast<std::uint32_t>(kind), u"");
}

std::u16string usb_version_name(std::uint32_t version) {
    return lookup(usb_versions, version, u"–");
}

// Speeds 1 and 2 both belong to version 2; the higher speeds carry the same number as their
// version. The 0 for an unknown speed is in no version table, so usb_version_name shows it as "–".
std::uint32_t usb_version_of_speed(std::uint32_t speed) {
    switch (speed) {
    case 1:
    case 2:
        return 2;
    case 4:
    case 8:
    case 16:
        return speed;
    default:
        return 0;
    }
}

std::u16string usb_speed_name(std::uint32_t speed) {
    return lookup(usb_speeds, speed, u"–");
}

// Takes a version, not a speed; only versions 4 and 8 have figures.
std::u16string usb_performance_text(std::uint32_t version) {
    return lookup(usb_performance, version, u"–");
}

std::u16string vds_volume_type_name(std::uint32_t type) {
    return lookup(vds_types, type, u"?");
}

std::u16string vds_volume_status_name(std::uint32_t status) {
    return lookup(vds_states, status, u"?");
}

std::u16string vds_health_name(std::uint32_t health, bool short_form) {
    if (short_form) {
        // An empty result means there is no short wording, and the full table decides: health 5
        // gives "A mirror is failing", health 1 falls through to "OK".
        std::u16string name = lookup(vds_short_healths, health, u"");
        if (!name.empty())
            return name;
    }
    return lookup(vds_healths, health, u"?");
}

std::u16string vds_transition_state_name(std::uint32_t state) {
    return lookup(vds_transitions, state, u"?");
}

std::u16string mbr_type_name(std::uint8_t type) {
    // Searched here and not through lookup, because the text for an unlisted type is made from the
    // code itself.
    for (const code_name& entry : mbr_types)
        if (entry.code == type)
            return entry.name;
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X\n", static_cast<unsigned>(type));
    return ascii_to_wide(text);
}

std::u16string device_type_text(const device_entry& si, int dev_kind) {
    // An array with a known level takes precedence over the bus. With an unknown level the code
    // goes on to the USB test and then to the kind name.
    if (si.array) {
        std::u16string level = raid_level_name(si.array->level);
        if (level != u"?")
            return u"RAID " + level;
    }
    if (si.dev && si.dev->bus_type == 7) {
        std::u16string text = u"USB";
        // Speed 2 maps to version 2 and gives "USB 1.1"; an unknown speed leaves plain "USB".
        switch (usb_version_of_speed(si.dev->usb.current_speed)) {
        case 2:
            text += u" 1.1";
            break;
        case 4:
            text += u" 2.0";
            break;
        case 8:
            text += u" 3.0";
            break;
        case 16:
            text += u" 3.1";
            break;
        default:
            break;
        }
        return text;
    }
    // `dev_kind` matters only for an entry that has a device and no array; an entry with neither
    // is named as a hard disk.
    int kind = si.array ? drive_kind_array : si.dev ? dev_kind : drive_kind_hdd;
    return drive_kind_name(kind);
}

std::u16string clean_driver_name(std::u16string_view name) {
    std::u16string out(name);
    // Only the first occurrence is changed. Skipping the five letters of "Intel" and erasing three
    // characters removes "(R)" and keeps the space, so "Intel(R) X" becomes "Intel X".
    std::size_t at = out.find(u"Intel(R) ");
    if (at != std::u16string::npos)
        out.erase(at + 5, 3);
    constexpr std::u16string_view media = u" (Media driver)";
    // The size test comes first because the unsigned subtraction would wrap for a shorter name.
    // The suffix is removed only at the very end.
    if (out.size() >= media.size() &&
        std::u16string_view(out).substr(out.size() - media.size()) == media)
        out.erase(out.size() - media.size());
    return out;
}

// The upper half comes first, padded with zeros: 0x1234ABCD gives "1234-ABCD".
std::u16string volume_serial_text(std::uint32_t serial) {
    char text[16];
    std::snprintf(text, sizeof text, "%04X-%04X", static_cast<unsigned>(serial >> 16),
                  static_cast<unsigned>(serial & 0xFFFF));
    return ascii_to_wide(text);
}

// The low 32 bits lead, in the same form as the 32-bit serial, and the high 32 bits follow:
// 0x1122334455667788 gives "5566-7788-11223344".
std::u16string volume_serial_text64(std::uint64_t serial) {
    char text[32];
    std::snprintf(text, sizeof text, "%04X-%04X-%08X",
                  static_cast<unsigned>((serial >> 16) & 0xFFFF),
                  static_cast<unsigned>(serial & 0xFFFF), static_cast<unsigned>(serial >> 32));
    return ascii_to_wide(text);
}

} // namespace qv
