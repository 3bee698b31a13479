/*
 * Decodes a raw 512-byte block into checks, texts and numbers, with no state kept between calls.
 * The word-based decoders read through identify_word, directly or by way of the bit, dword and
 * qword helpers, while the string, checksum and world wide name code works on the bytes
 * themselves. The three checks return a verdict and describe a failure to an optional error sink;
 * the capacity decoder signals failure by its return value. The summaries build on the other
 * decoders: decode_features uses decode_ultra_dma, and feature_summary joins the tags that result.
 */
#include "drive/ata_identify.h"

#include <cstdio>
#include <string_view>

#include "platform/api_error_cb.h"
#include "platform/system_error.h"

namespace qv {

namespace {

// Byte offsets and lengths of the three ATA string fields.
constexpr std::size_t serial_offset = 20, serial_length = 20;
constexpr std::size_t firmware_offset = 46, firmware_length = 8;
// All three offsets are even (words 10, 23 and 27), so the pairwise swap in get_ata_string stays
// aligned with the words.
constexpr std::size_t model_offset = 54, model_length = 40;

// `n` counts from the least significant bit, 0..15. A word index past the block reads as clear,
// because identify_word gives 0 there.
bool bit(const block512& block, unsigned word, unsigned n) {
    return (identify_word(block, word) >> n) & 1u;
}

// Low word first: 0x5678 followed by 0x1234 gives 0x12345678. The cast comes before the shift
// because a 16-bit value promotes to signed int, where a set top bit would be shifted into the
// sign.
std::uint32_t dword(const block512& block, unsigned word) {
    return identify_word(block, word) | (std::uint32_t(identify_word(block, word + 1)) << 16);
}

// Four words, least significant first. The upper half must be widened before the shift, since
// shifting a 32-bit value by 32 is undefined.
std::uint64_t qword(const block512& block, unsigned word) {
    return dword(block, word) | (std::uint64_t(dword(block, word + 2)) << 32);
}

// Pieces each ending in the summary separator, with the last separator cut; "–" when empty.
std::string cut_last_separator(std::string joined) {
    // The length is in bytes, not characters: the separator takes six, because "·" is two bytes in
    // UTF-8.
    const std::string_view sep = summary_separator;
    if (joined.empty())
        return missing_value_text;
    if (joined.size() >= sep.size() &&
        std::string_view(joined).substr(joined.size() - sep.size()) == sep)
        joined.resize(joined.size() - sep.size());
    return joined;
}

// Index of the highest set bit among bits [low, high] of `value`, or -1.
int highest_bit(unsigned value, int low, int high) {
    // Searching downward makes the first hit the answer: 0x3F over bits 0..6 gives 5.
    for (int b = high; b >= low; --b)
        if ((value >> b) & 1u)
            return b;
    // Callers must rule out -1 before using the result as an index or converting it to unsigned.
    return -1;
}

} // namespace

std::uint16_t identify_word(const block512& block, unsigned n) {
    // Keeps the two byte reads inside the array; n = 256 would already touch byte 512.
    if (n >= 256)
        return 0;
    return std::uint16_t(block[2 * n] | (block[2 * n + 1] << 8));
}

// ORs the bytes together, so the result is zero only if each byte is. `errors` may be null, in
// which case the verdict is returned without a report.
bool NotAllZeroes(const block512& block, api_error_cb* errors) {
    std::uint8_t any = 0;
    for (std::uint8_t b : block)
        any |= b;
    if (any != 0)
        return true;
    if (errors)
        errors->report("NotAllZeroes", 1, nullptr);
    return false;
}

// The sum wraps modulo 256: bytes adding up to 0x1F0 pass once a 0x10 brings them to 0x200. A
// block of zeroes passes too, which is why NotAllZeroes is a check of its own.
bool VerifyChecksum(const block512& block, api_error_cb* errors) {
    std::uint8_t sum = 0;
    for (std::uint8_t b : block)
        sum = std::uint8_t(sum + b);
    if (sum == 0)
        return true;
    if (errors)
        errors->report("VerifyChecksum", sum, nullptr);
    return false;
}

bool CheckAtaStrings(const block512& block, api_error_cb* errors) {
    static constexpr std::size_t fields[3][2] = {
        {model_offset, model_length},
        {serial_offset, serial_length},
        {firmware_offset, firmware_length},
    };
    for (const auto& field : fields) {
        // The check sees the swapped and trimmed text, so the first offending byte is the first in
        // reading order, not in block order.
        const std::string text = get_ata_string(block, field[0], field[1]);
        for (char c : text) {
            // Plain char may be signed; without this conversion 0x80 and above would compare as
            // negative numbers.
            const auto byte = static_cast<std::uint8_t>(c);
            if (byte == 0 || (byte >= 0x20 && byte <= 0x7F))
                continue;
            if (errors) {
                // The byte as a signed 8-bit value seen through a 32-bit unsigned conversion:
                // 0x80..0xFF read as 4294967168..4294967295.
                const auto shown = static_cast<std::uint32_t>(
                    static_cast<std::int32_t>(static_cast<std::int8_t>(byte)));
                errors->report("CheckAtaStrings", get_last_error(), "%lu",
                               static_cast<unsigned long>(shown));
            }
            return false;
        }
    }
    return true;
}

std::string get_ata_string(const block512& block, std::size_t offset, std::size_t length) {
    // This test must come first: it guarantees that the subtraction below cannot wrap around.
    if (offset >= block.size())
        return {};
    if (length > block.size() - offset)
        length = block.size() - offset;
    std::string text(reinterpret_cast<const char*>(block.data() + offset), length);
    // Each word holds its first character in the high byte. The swap has to precede the trimming,
    // as padding moves with it: bytes "BA C" become "ABC " and then "ABC". With an odd length the
    // last byte stays in place.
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        std::swap(text[i], text[i + 1]);
    std::size_t begin = 0;
    while (begin < text.size() && text[begin] == ' ')
        ++begin;
    std::size_t end = text.size();
    // The `end > begin` bound makes a field of nothing but spaces come out empty.
    while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\0'))
        --end;
    return text.substr(begin, end - begin);
}

// `bytes` is written only on success, so the caller's value survives a false return.
bool get_ata_capacity(const block512& block, std::uint64_t& bytes) {
    if (!bit(block, 49, 9))
        return false;
    std::uint64_t count28 = dword(block, 60);
    // A 28-bit count at its ceiling no longer tells the size, so it is dropped and the 48-bit
    // count must supply it.
    if (count28 >= 0x0FFFFFFFu)
        count28 = 0;
    const std::uint64_t count48 = bit(block, 86, 10) ? qword(block, 100) : 0;
    if (count28 == 0 && count48 == 0)
        return false;
    std::uint64_t sectors = count28 > count48 ? count28 : count48;

    std::uint64_t sector_size = 512;
    const std::uint16_t w106 = identify_word(block, 106);
    // Word 106 counts only when bits 15:14 are 01; bit 12 then says that words 117 and 118 hold
    // the sector size. That size is in 16-bit words, hence the doubling, done in 64 bits: 2048
    // words give 4096 bytes.
    if ((w106 & 0xC000) == 0x4000 && (w106 & 0x1000))
        sector_size = 2 * std::uint64_t(dword(block, 117));
    // With larger sectors the 48-bit count wins even if the 28-bit one is greater.
    if (sector_size > 512 && count48 != 0)
        sectors = count48;

    // A corrupt block can name more bytes than 64 bits hold; no capacity rather than a wrapped
    // one.
    std::uint64_t product = 0;
    if (__builtin_mul_overflow(sectors, sector_size, &product))
        return false;
    // For example, 3907029168 sectors of 512 bytes give 2000398934016.
    bytes = product;
    return true;
}

bool is_solid_state(const block512& block) {
    if (identify_word(block, 217) == 1)
        return true;
    return bit(block, 169, 0);
}

std::string link_rate_name(std::uint32_t code) {
    switch (code) {
    case 1:
        return "1.5 Gbps";
    case 2:
        return "3.0 Gbps";
    case 3:
        return "6.0 Gbps";
    case 4:
        return "12.0 Gbps";
    default:
        return missing_value_text;
    }
}

// A word 77 of 0x0006 gives code 3, which link_rate_name shows as "6.0 Gbps".
std::uint32_t identify_link_rate_code(const block512& block) {
    return (identify_word(block, 77) >> 1) & 0x7u;
}

link_rate_text decode_link_rate(const block512& block, std::uint32_t other_code) {
    link_rate_text out;
    const std::uint32_t code = identify_link_rate_code(block);
    // Code 2 here with 3 from the other source gives "3.0 Gbps" plus the mismatch text "6.0 Gbps
    // (?!)". An other code of 0 means no second opinion and raises no mismatch.
    if (code >= 1 && code <= 4) {
        out.rate = link_rate_name(code);
        if (other_code != 0 && other_code != code) {
            out.mismatch = true;
            out.other = link_rate_name(other_code) + " (?!)";
        }
    } else {
        out.rate = link_rate_name(other_code);
    }
    return out;
}

std::string supported_rates_text(const block512& block) {
    const std::string sep = summary_separator;
    std::string joined;
    if (bit(block, 76, 3))
        joined += "6.0 Gbps" + sep;
    if (bit(block, 76, 2))
        joined += "3.0 Gbps" + sep;
    if (bit(block, 76, 1))
        joined += "1.5 Gbps" + sep;
    return cut_last_separator(std::move(joined));
}

std::string rotation_rate_text(const block512& block) {
    const std::uint16_t rate = identify_word(block, 217);
    // Values up to 0x0400 are not speeds; 1 is the non-rotating mark that is_solid_state tests.
    if (rate == 0 || rate == 1 || rate == 0xFFFF || rate <= 0x0400)
        return missing_value_text;
    return std::to_string(rate) + " RPM";
}

std::string form_factor_text(const block512& block) {
    switch (identify_word(block, 168) & 0xF) {
    case 1:
        return "5.25\"";
    case 2:
        return "3.5\"";
    case 3:
        return "2.5\"";
    case 4:
        return "1.8\"";
    case 5:
        return "Smaller than 1.8\"";
    default:
        return missing_value_text;
    }
}

std::string ata_standard_text(const block512& block) {
    // Indexed by bit number. Slot 0 is a null filler that is not reached, because the search below
    // stops at bit 1.
    static constexpr const char* names[12] = {
        nullptr,       "ATA-1",       "ATA-2",    "ATA-3", "ATA/ATAPI-4", "ATA/ATAPI-5",
        "ATA/ATAPI-6", "ATA/ATAPI-7", "ATA8-ACS", "ACS-2", "ACS-3",       "ACS-4",
    };
    // Bits above 11 are ignored: 0x03F0 has bit 9 as its highest and gives "ACS-2".
    const int b = highest_bit(identify_word(block, 80), 1, 11);
    return b < 0 ? std::string(missing_value_text) : std::string(names[b]);
}

ultra_dma_text decode_ultra_dma(const block512& block) {
    ultra_dma_text out;
    const std::uint16_t w88 = identify_word(block, 88);
    // Past this test at least one of bits 6:0 is set, so the highest-mode search below cannot
    // return -1.
    if (!bit(block, 53, 2) || (w88 & 0x7F) == 0) {
        out.status = missing_value_text;
        return out;
    }
    out.supported = true;
    out.highest_mode = unsigned(highest_bit(w88, 0, 6));
    out.tag = "UltraDMA-" + std::to_string(out.highest_mode);
    // The selected mode sits eight bits above its supported counterpart: 0x203F supports up to
    // mode 5, and bit 13 selects mode 5.
    const int selected = highest_bit(w88, 8, 14);
    if (selected >= 0) {
        out.selected = true;
        out.selected_mode = unsigned(selected - 8);
        out.status = "Mode " + std::to_string(out.selected_mode);
    } else {
        out.status = "Off";
    }
    return out;
}

const char* feature_status_text(feature_status status) {
    switch (status) {
    case feature_status::on:
        return "On";
    case feature_status::disabled:
        return "Disabled";
    case feature_status::not_supported:
        break;
    }
    return missing_value_text;
}

std::vector<ata_feature> decode_features(const block512& block) {
    std::vector<ata_feature> out;
    out.reserve(9);
    auto add = [&](const char* name, const char* description, bool supported, bool on,
                   const char* tag) {
        // Missing support outranks the enabled bit, so a stray enabled bit cannot show an
        // unsupported feature as on.
        const feature_status status = !supported ? feature_status::not_supported
                                      : on       ? feature_status::on
                                                 : feature_status::disabled;
        out.push_back(
            {name, description, status, feature_status_text(status), supported && tag ? tag : ""});
    };

    add("LBA-48", "48-bit logical block addressing", bit(block, 83, 10), bit(block, 86, 10),
        "LBA-48");

    const ultra_dma_text udma = decode_ultra_dma(block);
    // Added without the helper because its status text is a mode or "Off" rather than the standard
    // wording.
    out.push_back({"UltraDMA", "Ultra DMA (direct memory access)",
                   !udma.supported ? feature_status::not_supported
                   : udma.selected ? feature_status::on
                                   : feature_status::disabled,
                   udma.status, udma.tag});

    // No enabled bit is read for NCQ, nor for TRIM below, so both are either on or not supported.
    add("NCQ", "Native command queueing", bit(block, 76, 8), true, "NCQ");
    const bool smart = bit(block, 82, 0);
    add("SMART", "Self-monitoring, analysis and reporting technology", smart, bit(block, 85, 0),
        "SMART");
    // Logs and self-tests count as supported only if SMART itself is. Their null tags keep them
    // out of the summary.
    add("SMART logs", "Support for the on-device diagnostic logging", smart && bit(block, 84, 0),
        bit(block, 87, 0), nullptr);
    add("SMART tests", "Support for the drive self-testing", smart && bit(block, 84, 1),
        bit(block, 87, 1), nullptr);
    add("AAM", "Automatic acoustic management", bit(block, 83, 9), bit(block, 86, 9), "AAM");
    add("FFC", "Free fall control", bit(block, 119, 5), bit(block, 120, 5), "FFC");
    add("TRIM", "Free block management for solid-state drives", bit(block, 169, 0), true, "TRIM");
    return out;
}

// A tag depends on support, not on the enabled state, so a disabled feature is still listed.
std::string feature_summary(const block512& block) {
    std::string joined;
    for (const ata_feature& f : decode_features(block))
        if (!f.tag.empty())
            joined += f.tag + summary_separator;
    return cut_last_separator(std::move(joined));
}

std::string world_wide_name_text(const block512& block) {
    std::string text;
    char hex[8];
    for (unsigned w = 108; w <= 111; ++w) {
        // The high byte of each word is printed first: bytes 0x00, 0x50 give "5000". An all-zero
        // name gives sixteen zeros, not the placeholder.
        std::snprintf(hex, sizeof hex, "%02X%02X", block[2 * w + 1], block[2 * w]);
        text += hex;
    }
    return text;
}

} // namespace qv
