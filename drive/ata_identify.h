// Decoding of the 512-byte ATA IDENTIFY DEVICE block: the acceptance checks, the texts and the
// capacity, the solid-state test, and the presentation decoders of the details pages. Bytes
// in, values out: nothing here talks to a device.
//
// The block is 256 little-endian 16-bit words; word n lies at byte offset 2n. Every function
// accepts any 512 bytes. Presentation texts are UTF-8; a missing or out-of-range value gives
// "–" (U+2013).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qv {

class api_error_cb;
using block512 = std::array<std::uint8_t, 512>;

// The placeholder for a missing value: "–" (U+2013) in UTF-8.
inline constexpr const char* missing_value_text = "\xE2\x80\x93";

// The separator between the pieces of a one-line summary: two spaces, "·" (U+00B7), two
// spaces, in UTF-8.
inline constexpr const char* summary_separator = "  \xC2\xB7  ";

// Word n of the block (n below 256; larger n give 0).
std::uint16_t identify_word(const block512& block, unsigned n);

// ---- Acceptance checks ----------------------------------------------------------------------

// At least one byte is non-zero; otherwise reports "NotAllZeroes" with code 1.
bool NotAllZeroes(const block512& block, api_error_cb* errors);
// The 8-bit sum of all 512 bytes is zero; otherwise reports "VerifyChecksum" with the sum
// (1..255) as the code. Also used on SMART pages.
bool VerifyChecksum(const block512& block, api_error_cb* errors);
// Model, serial and firmware (in that order) hold only NUL and 0x20..0x7F; otherwise reports
// "CheckAtaStrings" with the current system error as the code and the first offending byte,
// taken as a signed 8-bit value, in the detail "%lu". Later fields are not examined.
bool CheckAtaStrings(const block512& block, api_error_cb* errors);

// ---- Identity, capacity, kind ---------------------------------------------------------------

// The text at byte `offset` of `length` bytes, byte-swapped per word and trimmed:
// (54, 40) model, (20, 20) serial, (46, 8) firmware. Leading spaces and trailing spaces and
// NULs are dropped; leading NULs and interior bytes stay. A range reaching past the block is
// cut at its end.
std::string get_ata_string(const block512& block, std::size_t offset, std::size_t length);

// Byte capacity from the 28-bit and 48-bit sector counts and the logical sector size. False
// when LBA is not supported, both counts are zero, or the product does not fit in 64 bits.
bool get_ata_capacity(const block512& block, std::uint64_t& bytes);

// A non-rotating drive: rotation rate word 1, or TRIM supported.
bool is_solid_state(const block512& block);

// ---- Presentation decoders ------------------------------------------------------------------

// "1.5 Gbps", "3.0 Gbps", "6.0 Gbps", "12.0 Gbps" for codes 1..4; "–" otherwise. The codes are
// shared with the controllers' phy rates.
std::string link_rate_name(std::uint32_t code);

// The current SATA link rate code, bits 3:1 of word 77 (0..7).
std::uint32_t identify_link_rate_code(const block512& block);

// The link rate as shown, given the rate code from another source (a controller phy; 0 when
// there is none). When the IDENTIFY code is 1..4 it is shown; if the other code is non-zero
// and different, `mismatch` is set and `other` holds its name followed by " (?!)" (shown
// under "CSMI-reported rate"). When the IDENTIFY code is not 1..4 the other code's name is
// shown.
struct link_rate_text {
    std::string rate;
    bool mismatch = false;
    std::string other;
};
link_rate_text decode_link_rate(const block512& block, std::uint32_t other_code);

// The rates of word 76, fastest first, joined by the summary separator; "–" when none.
std::string supported_rates_text(const block512& block);

// Word 217 as "%u RPM" when above 1024 and not 0xFFFF; "–" otherwise.
std::string rotation_rate_text(const block512& block);

// Word 168 bits 3:0: "5.25\"", "3.5\"", "2.5\"", "1.8\"", "Smaller than 1.8\"", else "–".
std::string form_factor_text(const block512& block);

// The newest standard of word 80 (bits 11 down to 1): "ACS-4" ... "ATA-1", else "–".
std::string ata_standard_text(const block512& block);

// Ultra DMA, decoded only when word 53 bit 2 is set and word 88 bits 6:0 are not all zero.
// `status` is "Mode %u" with the selected mode, "Off" when none is selected, "–" when not
// decoded; `tag` is "UltraDMA-%u" with the highest supported mode, empty when not decoded.
struct ultra_dma_text {
    bool supported = false;
    unsigned highest_mode = 0;
    bool selected = false;
    unsigned selected_mode = 0;
    std::string status;
    std::string tag;
};
ultra_dma_text decode_ultra_dma(const block512& block);

// A feature's state: not supported ("–"), supported but off ("Disabled"), on ("On").
enum class feature_status { not_supported, disabled, on };
const char* feature_status_text(feature_status status);

// One row of the feature table. `status_text` is the shown status ("On", "Disabled", "–", or
// for Ultra DMA its mode text); `tag` the short name in the summary, empty when the feature
// is not supported or has none.
struct ata_feature {
    const char* name;
    const char* description;
    feature_status status;
    std::string status_text;
    std::string tag;
};

// The nine features in their fixed order: LBA-48, UltraDMA, NCQ, SMART, SMART logs,
// SMART tests, AAM, FFC, TRIM.
std::vector<ata_feature> decode_features(const block512& block);

// The tags of the supported features joined by the summary separator; "–" when none.
std::string feature_summary(const block512& block);

// The world wide name of words 108..111: 16 upper-case hexadecimal digits, word 108 first,
// each word most significant byte first.
std::string world_wide_name_text(const block512& block);

} // namespace qv
