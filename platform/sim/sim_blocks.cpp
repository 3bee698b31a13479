/*
 * Turns JSON descriptions into the raw blocks a drive would return: ATA IDENTIFY, SMART attribute
 * and threshold pages, NVMe identify and health data. A builder clears its output, checks the
 * keys, then copies a hex dump or writes named fields; raw overrides, where it has them, follow
 * the fields, and a checksum comes last because it covers the rest. The readers share one
 * convention: false means `error` holds a place and a message, and an optional getter that finds
 * no key returns true with the output untouched, so callers store the default first. After a false
 * return a builder's output may be half filled.
 */
#include "platform/sim/sim_blocks.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace qv {

using nlohmann::json;

// ---- JSON readers ---------------------------------------------------------------------------

std::string sim_pointer(std::string_view where, std::string_view key) {
    // Escapes the key as a JSON Pointer needs it. Going character by character keeps one
    // replacement from changing the output of the other: "/drives/0" and the key "a/b~c" give
    // "/drives/0/a~1b~0c".
    std::string out(where);
    out += '/';
    for (char c : key) {
        if (c == '~')
            out += "~0";
        else if (c == '/')
            out += "~1";
        else
            out += c;
    }
    return out;
}

std::string sim_pointer(std::string_view where, std::size_t index) {
    return std::string(where) + "/" + std::to_string(index);
}

// Returns false in every case, so that a reader can end with `return sim_fail(...)`. An empty
// `where` is the root of the document and is shown as "/". Any earlier text in `error` is
// replaced.
bool sim_fail(std::string& error, std::string_view where, std::string_view what) {
    error = std::string(where.empty() ? "/" : where) + ": " + std::string(what);
    return false;
}

// Builders run this before they read values, so that a misspelt key is an error. Without it the
// getters would take the key they look for as missing and the default would quietly apply. Every
// new key must therefore be added to its builder's list as well.
bool sim_check_object(const json& obj, std::string_view where,
                      std::initializer_list<std::string_view> allowed, std::string& error) {
    if (!obj.is_object())
        return sim_fail(error, where, "expected an object");
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        if (std::find(allowed.begin(), allowed.end(), it.key()) == allowed.end())
            return sim_fail(error, sim_pointer(where, it.key()), "unknown key");
    }
    return true;
}

namespace {

// The whole text must be the number: signs, spaces, trailing characters and values above 64 bits
// are refused. `out` can be changed even when the answer is false ("12x" leaves 12 in it), so
// callers pass a local.
bool parse_number_text(const std::string& text, std::uint64_t& out) {
    const char* first = text.data();
    const char* last = text.data() + text.size();
    int base = 10;
    // "0x" alone has only two characters, so it stays decimal, reads as 0 and fails because the
    // "x" is left over.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        first += 2;
        base = 16;
    }
    if (first == last)
        return false;
    auto [ptr, ec] = std::from_chars(first, last, out, base);
    return ec == std::errc() && ptr == last;
}

} // namespace

// Accepts JSON integers and numbers written as text, since JSON itself has no hexadecimal; 5, "5"
// and "0x5" all give 5, while 5.0 is a floating-point value and is refused. `max` is inclusive.
// `out` is written only on success.
bool sim_value_uint(const json& value, std::string_view where, std::uint64_t max,
                    std::uint64_t& out, std::string& error) {
    std::uint64_t v = 0;
    if (value.is_number_unsigned()) {
        v = value.get<std::uint64_t>();
    } else if (value.is_number_integer()) {
        // The JSON parser stores numbers of 0 or more as unsigned, so this branch gets negative
        // ones and values that code built from signed integers.
        if (value.get<std::int64_t>() < 0)
            return sim_fail(error, where, "expected a number of 0 or more");
        v = static_cast<std::uint64_t>(value.get<std::int64_t>());
    } else if (value.is_string()) {
        if (!parse_number_text(value.get<std::string>(), v))
            return sim_fail(error, where, "expected a number (decimal or 0x hexadecimal)");
    } else {
        return sim_fail(error, where, "expected a number");
    }
    if (v > max)
        return sim_fail(error, where, "number larger than " + std::to_string(max));
    out = v;
    return true;
}

bool sim_get_uint(const json& obj, std::string_view key, std::string_view where,
                  std::uint64_t max, std::uint64_t& out, std::string& error) {
    // Only a missing key keeps the default. A key that is present with null goes on to
    // sim_value_uint and is an error.
    auto it = obj.find(key);
    if (it == obj.end())
        return true;
    return sim_value_uint(*it, sim_pointer(where, key), max, out, error);
}

bool sim_get_u32(const json& obj, std::string_view key, std::string_view where,
                 std::uint32_t& out, std::string& error) {
    // Starting from the present value of `out` lets the caller's default survive the trip through
    // 64 bits when the key is missing; the limit passed below makes the narrowing lossless.
    std::uint64_t v = out;
    if (!sim_get_uint(obj, key, where, 0xFFFFFFFFu, v, error))
        return false;
    out = static_cast<std::uint32_t>(v);
    return true;
}

bool sim_get_bool(const json& obj, std::string_view key, std::string_view where, bool& out,
                  std::string& error) {
    auto it = obj.find(key);
    if (it == obj.end())
        return true;
    if (!it->is_boolean())
        return sim_fail(error, sim_pointer(where, key), "expected true or false");
    out = it->get<bool>();
    return true;
}

bool sim_get_string(const json& obj, std::string_view key, std::string_view where,
                    std::size_t max_len, std::string& out, std::string& error) {
    auto it = obj.find(key);
    if (it == obj.end())
        return true;
    if (!it->is_string())
        return sim_fail(error, sim_pointer(where, key), "expected a string");
    const auto& s = it->get_ref<const std::string&>();
    // The limit counts bytes of UTF-8, not characters. Callers pass the width of the field in the
    // block, so a text that is too long is reported here instead of being cut later.
    if (s.size() > max_len)
        return sim_fail(error, sim_pointer(where, key),
                        "longer than " + std::to_string(max_len) + " bytes");
    out = s;
    return true;
}

bool sim_value_hex(const json& value, std::string_view where, std::size_t size, bool exact,
                   std::vector<std::uint8_t>& out, std::string& error) {
    // Digits are collected in pairs, high half first, and white space is skipped anywhere, even
    // between the two digits of a byte: "4 0 ff" gives 40 FF. `size` is the required length when
    // `exact` is set and the upper limit otherwise.
    if (!value.is_string())
        return sim_fail(error, where, "expected a string of hex digits");
    std::vector<std::uint8_t> bytes;
    int nibbles = 0;
    unsigned cur = 0;
    for (char c : value.get_ref<const std::string&>()) {
        // The cast matters: isspace has undefined behaviour for negative values, which a plain
        // char above 0x7F can have.
        if (std::isspace(static_cast<unsigned char>(c)))
            continue;
        unsigned d;
        if (c >= '0' && c <= '9')
            d = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            d = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            d = static_cast<unsigned>(c - 'A' + 10);
        else
            return sim_fail(error, where, std::string("not a hex digit: '") + c + "'");
        cur = cur << 4 | d;
        if (++nibbles == 2) {
            bytes.push_back(static_cast<std::uint8_t>(cur));
            nibbles = 0;
            cur = 0;
        }
    }
    if (nibbles != 0)
        return sim_fail(error, where, "odd number of hex digits");
    if (exact ? bytes.size() != size : bytes.size() > size)
        return sim_fail(error, where,
                        std::string(exact ? "expected " : "expected at most ") +
                            std::to_string(size) + " bytes, got " + std::to_string(bytes.size()));
    // Moved only after all checks, so a failed call leaves the caller's vector as it was.
    out = std::move(bytes);
    return true;
}

// ---- Byte helpers ---------------------------------------------------------------------------

void put_padded_string(std::span<std::uint8_t> block, std::size_t offset, std::size_t length,
                       std::string_view text) {
    // Fills the field with spaces after the text and writes no terminator. Text beyond `length` is
    // dropped, and the second condition stops at the end of the block. An empty text gives a field
    // of spaces.
    for (std::size_t i = 0; i < length && offset + i < block.size(); ++i)
        block[offset + i] =
            i < text.size() ? static_cast<std::uint8_t>(text[i]) : std::uint8_t{' '};
}

void put_ata_string(std::span<std::uint8_t> block, std::size_t offset, std::size_t length,
                    std::string_view text) {
    // ATA strings hold two characters per 16-bit word with the first one in the high byte, so
    // after padding the bytes of each pair change places. "ABC" in a field of 4 is first "ABC "
    // and then "BA C". Padding has to come first so that the last character is swapped with a
    // space.
    put_padded_string(block, offset, length, text);
    for (std::size_t i = 0; i + 1 < length && offset + i + 1 < block.size(); i += 2)
        std::swap(block[offset + i], block[offset + i + 1]);
}

void put_le(std::span<std::uint8_t> block, std::size_t offset, std::size_t size,
            std::uint64_t value) {
    // Lowest byte first: 0x1234 with size 2 is stored as 34 12. Bytes from the ninth on are 0,
    // because shifting a 64-bit value by 64 or more is undefined; the 16-byte NVMe capacities
    // depend on this.
    for (std::size_t i = 0; i < size && offset + i < block.size(); ++i) {
        block[offset + i] = static_cast<std::uint8_t>(i < 8 ? value >> (8 * i) : 0);
    }
}

// Chooses the last byte so that all 512 add up to `sum` modulo 256. If the first 511 add up to
// 0x1A5 and `sum` is 0, the byte becomes 0x5B, since 0xA5 + 0x5B = 0x100. Whatever changes the
// block afterwards makes the sum wrong.
void set_block_sum(sim_block512& block, std::uint8_t sum) {
    unsigned s = 0;
    for (std::size_t i = 0; i < 511; ++i)
        s += block[i];
    block[511] = static_cast<std::uint8_t>(sum - s);
}

bool sim_get_checksum(const json& obj, std::string_view key, std::string_view where,
                      sim_checksum& out, bool& given, std::string& error) {
    // `given` tells an explicit choice from a missing key. Builders need the difference for hex
    // dumps, whose own checksum byte stays unless the key is there. With no key `out` is left
    // alone.
    given = false;
    auto it = obj.find(key);
    if (it == obj.end())
        return true;
    const std::string at = sim_pointer(where, key);
    given = true;
    if (it->is_string()) {
        const auto& s = it->get_ref<const std::string&>();
        if (s == "good") {
            out = {};
            return true;
        }
        if (s == "bad") {
            // Any sum other than 0 would do for a wrong checksum; 1 is the one used for "bad".
            out = {sim_checksum::sum, 1};
            return true;
        }
        if (s == "none") {
            out = {sim_checksum::none, 0};
            return true;
        }
    }
    // A string other than the three words may still be a number, so "0x10" asks for a byte sum of
    // 16. The reader's own message is dropped because the one below also names the three words.
    std::uint64_t v = 0;
    std::string ignored;
    if (!sim_value_uint(*it, at, 255, v, ignored))
        return sim_fail(error, at, "expected \"good\", \"bad\", \"none\" or a byte sum 0..255");
    // A sum of 0 is the correct one, so the number 0 is stored exactly as "good" is.
    out = {v == 0 ? sim_checksum::good : sim_checksum::sum, static_cast<std::uint8_t>(v)};
    return true;
}

namespace {

// Words are little-endian in the block: word `n` takes bytes 2n and 2n + 1, so word 83 lies at
// bytes 166 and 167. `n` must not exceed 255, which is not checked here.
void set_word(sim_block512& b, unsigned n, std::uint16_t v) {
    b[2 * n] = static_cast<std::uint8_t>(v);
    b[2 * n + 1] = static_cast<std::uint8_t>(v >> 8);
}
std::uint16_t word(const sim_block512& b, unsigned n) {
    return static_cast<std::uint16_t>(b[2 * n] | b[2 * n + 1] << 8);
}
void or_word(sim_block512& b, unsigned n, std::uint16_t bits) {
    set_word(b, n, static_cast<std::uint16_t>(word(b, n) | bits));
}
void clear_bits(sim_block512& b, unsigned n, std::uint16_t bits) {
    set_word(b, n, static_cast<std::uint16_t>(word(b, n) & ~bits));
}

// "1.5" -> 1, "3.0" -> 2, "6.0" -> 3, "12.0" -> 4; 0 for anything else.
unsigned speed_code(const std::string& s) {
    if (s == "1.5")
        return 1;
    if (s == "3.0")
        return 2;
    if (s == "6.0")
        return 3;
    if (s == "12.0")
        return 4;
    return 0;
}

// Where each feature lives: supported bit (word, bit), enabled bit (word, bit; word 0 when
// the feature has no enable bit).
struct feature_bits {
    std::string_view name;
    unsigned sup_word, sup_bit, en_word, en_bit;
};
// build_identify_block uses the first entry by its index when a capacity is given, so "lba48" has
// to stay in front. The names are also the keys that the "features" spec accepts.
constexpr feature_bits identify_features[] = {
    {"lba48", 83, 10, 86, 10},      {"ncq", 76, 8, 0, 0},           {"smart", 82, 0, 85, 0},
    {"smart_logs", 84, 0, 87, 0},   {"smart_tests", 84, 1, 87, 1},  {"aam", 83, 9, 86, 9},
    {"ffc", 119, 5, 120, 5},        {"trim", 169, 0, 0, 0},
};

// `disabled` means supported but switched off: the support bit is set and the enable bit is clear.
// For a feature with no enable bit it gives the same block as `on`.
enum class feature_state { unsupported, disabled, on };

// Changes only the bits of this feature, so the validity marks and other features in the same
// words survive. "smart_tests" with `on` sets bit 1 of words 84 and 87 and, further down, bit 0 of
// word 82.
void apply_feature(sim_block512& b, const feature_bits& f, feature_state st) {
    const auto sup = static_cast<std::uint16_t>(1u << f.sup_bit);
    const auto en = static_cast<std::uint16_t>(1u << f.en_bit);
    if (st == feature_state::unsupported) {
        clear_bits(b, f.sup_word, sup);
        // Word 0 stands for "no enable bit"; without the test, bit 0 of the real word 0 would be
        // changed.
        if (f.en_word)
            clear_bits(b, f.en_word, en);
        return;
    }
    or_word(b, f.sup_word, sup);
    if (f.en_word) {
        if (st == feature_state::on)
            or_word(b, f.en_word, en);
        else
            clear_bits(b, f.en_word, en);
    }
    if (f.name == "smart_logs" || f.name == "smart_tests")
        or_word(b, 82, 1); // the SMART logs and tests rows exist only with SMART itself
}

// An array can only switch features on; an object can also disable them or take their support
// away. Features that are not named keep the bits set earlier. An object is walked in sorted key
// order, so "smart" is applied before "smart_logs": with "smart" unsupported and "smart_logs" on,
// the support bit of SMART ends up set.
bool read_features(const json& spec, std::string_view where, sim_block512& b,
                   std::string& error) {
    auto it = spec.find("features");
    if (it == spec.end())
        return true;
    const std::string at = sim_pointer(where, "features");
    auto lookup = [](std::string_view name) -> const feature_bits* {
        for (const auto& f : identify_features)
            if (f.name == name)
                return &f;
        return nullptr;
    };
    if (it->is_array()) {
        for (std::size_t i = 0; i < it->size(); ++i) {
            const auto& v = (*it)[i];
            // An entry that is not a string gives null here, like an unknown name, so both get the
            // same message.
            const feature_bits* f = v.is_string() ? lookup(v.get<std::string>()) : nullptr;
            if (!f)
                return sim_fail(error, sim_pointer(at, i), "expected a feature name");
            apply_feature(b, *f, feature_state::on);
        }
        return true;
    }
    if (!it->is_object())
        return sim_fail(error, at, "expected an array of names or an object");
    for (auto f_it = it->begin(); f_it != it->end(); ++f_it) {
        const feature_bits* f = lookup(f_it.key());
        const std::string fat = sim_pointer(at, f_it.key());
        if (!f)
            return sim_fail(error, fat, "unknown feature");
        feature_state st;
        if (f_it->is_boolean())
            st = f_it->get<bool>() ? feature_state::on : feature_state::disabled;
        else if (f_it->is_string() && f_it->get<std::string>() == "on")
            st = feature_state::on;
        else if (f_it->is_string() && f_it->get<std::string>() == "disabled")
            st = feature_state::disabled;
        else if (f_it->is_string() && f_it->get<std::string>() == "unsupported")
            st = feature_state::unsupported;
        else
            return sim_fail(error, fat, "expected true, false, \"on\", \"disabled\" or "
                                        "\"unsupported\"");
        apply_feature(b, *f, st);
    }
    return true;
}

// Sets whole words and so replaces bits that named fields put there. Keys may be decimal or
// hexadecimal text; "80" and "0x50" are the same word, and as keys come in sorted order, "80" is
// applied last and wins.
bool read_words(const json& spec, std::string_view where, sim_block512& b, std::string& error) {
    auto it = spec.find("words");
    if (it == spec.end())
        return true;
    const std::string at = sim_pointer(where, "words");
    if (!it->is_object())
        return sim_fail(error, at, "expected an object of word number -> value");
    for (auto w = it->begin(); w != it->end(); ++w) {
        std::uint64_t n = 0;
        std::string ignored;
        // The key is wrapped in a JSON string so that sim_value_uint can parse it. The limit is
        // 254 because word 255 holds the signature and the checksum, which apply_checksum looks
        // after.
        if (!sim_value_uint(json(w.key()), "", 254, n, ignored))
            return sim_fail(error, sim_pointer(at, w.key()), "expected a word number 0..254");
        std::uint64_t v = 0;
        if (!sim_value_uint(*w, sim_pointer(at, w.key()), 0xFFFF, v, error))
            return false;
        set_word(b, static_cast<unsigned>(n), static_cast<std::uint16_t>(v));
    }
    return true;
}

// The counterpart of read_words for blocks without a checksum: any byte can be replaced, up to the
// last one. `b` must not be empty, or the limit `b.size() - 1` would wrap around.
bool read_bytes_overrides(const json& spec, std::string_view where, std::span<std::uint8_t> b,
                          std::string& error) {
    auto it = spec.find("bytes");
    if (it == spec.end())
        return true;
    const std::string at = sim_pointer(where, "bytes");
    if (!it->is_object())
        return sim_fail(error, at, "expected an object of byte offset -> value");
    for (auto w = it->begin(); w != it->end(); ++w) {
        std::uint64_t n = 0;
        std::string ignored;
        if (!sim_value_uint(json(w.key()), "", b.size() - 1, n, ignored))
            return sim_fail(error, sim_pointer(at, w.key()),
                            "expected a byte offset below " + std::to_string(b.size()));
        std::uint64_t v = 0;
        if (!sim_value_uint(*w, sim_pointer(at, w.key()), 0xFF, v, error))
            return false;
        b[n] = static_cast<std::uint8_t>(v);
    }
    return true;
}

// The dump must fill `out` exactly; a shorter one is an error, not padded. `out` and `given`
// change only once the whole text has been read, so `given` being true means that the dump is in
// place.
bool read_hex_block(const json& spec, std::string_view key, std::string_view where,
                    std::span<std::uint8_t> out, bool& given, std::string& error) {
    given = false;
    auto it = spec.find(key);
    if (it == spec.end())
        return true;
    std::vector<std::uint8_t> bytes;
    if (!sim_value_hex(*it, sim_pointer(where, key), out.size(), true, bytes, error))
        return false;
    std::copy(bytes.begin(), bytes.end(), out.begin());
    given = true;
    return true;
}

// With `identify` set, byte 510 gets the signature 0xA5 that goes with an IDENTIFY checksum. It
// has to be written before set_block_sum, which counts it. SMART pages have no signature, so their
// byte 510 stays as it is.
void apply_checksum(sim_block512& b, const sim_checksum& c, bool identify) {
    switch (c.kind) {
    case sim_checksum::good:
        if (identify)
            b[510] = 0xA5;
        set_block_sum(b, 0);
        break;
    case sim_checksum::sum:
        if (identify)
            b[510] = 0xA5;
        set_block_sum(b, c.value);
        break;
    case sim_checksum::none:
        // Without a checksum both bytes are cleared, also where a hex dump had filled them.
        if (identify)
            b[510] = 0;
        b[511] = 0;
        break;
    }
}

// The position counts: index + 1 is the bit in word 80, so "ATA-1" is bit 1 and "ACS-4" is bit 11.
// New names go at the end, and the loop that searches this table has its length written out as 11.
constexpr std::string_view standard_names[] = {"ATA-1",     "ATA-2",       "ATA-3",
                                               "ATA/ATAPI-4", "ATA/ATAPI-5", "ATA/ATAPI-6",
                                               "ATA/ATAPI-7", "ATA8-ACS",    "ACS-2",
                                               "ACS-3",     "ACS-4"};

} // namespace

// ---- IDENTIFY -------------------------------------------------------------------------------

bool build_identify_block(const json& spec, std::string_view where, sim_block512& b,
                          std::string& error) {
    // Works in one of two ways. With "hex" the dump is taken as it is and only "words" and
    // "checksum" may change it; otherwise every field is built from its own key, in an order that
    // lets later steps override earlier ones.
    b.fill(0);
    if (spec.contains("hex")) {
        if (!sim_check_object(spec, where, {"hex", "words", "checksum"}, error))
            return false;
        bool given = false;
        if (!read_hex_block(spec, "hex", where, b, given, error) ||
            !read_words(spec, where, b, error))
            return false;
        sim_checksum c;
        if (!sim_get_checksum(spec, "checksum", where, c, given, error))
            return false;
        // Without the key the last two bytes stay as in the dump, even if "words" changed others,
        // so a recorded block can be given exactly.
        if (given)
            apply_checksum(b, c, true);
        return true;
    }
    if (!sim_check_object(spec, where,
                          {"model", "serial", "firmware", "sectors", "capacity",
                           "logical_sector_size", "rotation_rate", "form_factor", "sata_speeds",
                           "link_speed", "standard", "udma", "features", "wwn", "words",
                           "checksum"},
                          error))
        return false;

    set_word(b, 0, 0x0040);
    set_word(b, 49, 0x0300);
    // Bit 14 set with bit 15 clear marks these words as valid. The feature bits are ORed in beside
    // it later, so these lines must stay ahead of everything that only adds bits.
    or_word(b, 83, 0x4000);
    or_word(b, 84, 0x4000);
    or_word(b, 87, 0x4000);

    std::string model, serial, firmware;
    if (!sim_get_string(spec, "model", where, 40, model, error) ||
        !sim_get_string(spec, "serial", where, 20, serial, error) ||
        !sim_get_string(spec, "firmware", where, 8, firmware, error))
        return false;
    // Byte offsets 54, 20 and 46 are words 27, 10 and 23. A string that was not given is empty
    // here and leaves its field filled with spaces.
    put_ata_string(b, 54, 40, model);
    put_ata_string(b, 20, 20, serial);
    put_ata_string(b, 46, 8, firmware);

    // Capacity and sector size.
    std::uint64_t sector_size = 512;
    // Read before the capacity, which is divided by it. The upper limit of 2^24 keeps half the
    // size within the two words used below.
    if (!sim_get_uint(spec, "logical_sector_size", where, 1u << 24, sector_size, error))
        return false;
    if (sector_size < 512 || sector_size % 512 != 0)
        return sim_fail(error, sim_pointer(where, "logical_sector_size"),
                        "expected a multiple of 512");
    // The size is stored in 16-bit words, hence the division by 2: 4096 bytes give 2048, so word
    // 117 is 0x0800 and word 118 is 0. For 512 bytes these words and word 106 stay 0.
    if (sector_size != 512) {
        set_word(b, 106, 0x5000);
        set_word(b, 117, static_cast<std::uint16_t>(sector_size / 2));
        set_word(b, 118, static_cast<std::uint16_t>(sector_size / 2 >> 16));
    }
    if (spec.contains("sectors") && spec.contains("capacity"))
        return sim_fail(error, sim_pointer(where, "capacity"),
                        "give either \"sectors\" or \"capacity\"");
    std::uint64_t sectors = 0;
    // Kept apart from the value, so that an explicit count of 0 is still written and still
    // switches 48-bit addressing on, while a missing one leaves the words at 0.
    bool have_capacity = spec.contains("sectors") || spec.contains("capacity");
    if (!sim_get_uint(spec, "sectors", where, (1ull << 48) - 1, sectors, error))
        return false;
    std::uint64_t capacity = 0;
    if (!sim_get_uint(spec, "capacity", where, ~0ull, capacity, error))
        return false;
    if (spec.contains("capacity")) {
        // Rounds down: 1000 bytes with 512-byte sectors are one sector. The count is checked again
        // because the limit on "sectors" was not applied to this value.
        sectors = capacity / sector_size;
        if (sectors >= (1ull << 48))
            return sim_fail(error, sim_pointer(where, "capacity"), "more than 2^48 sectors");
    }
    if (have_capacity) {
        // Words 60 and 61 hold a 28-bit count that stops at its maximum; words 100 to 103 have the
        // full one. A capacity of 1000204886016 bytes gives 1953525168 sectors, so words 60 and 61
        // read 0xFFFF and 0x0FFF.
        const std::uint64_t lba28 = std::min<std::uint64_t>(sectors, 0x0FFFFFFF);
        set_word(b, 60, static_cast<std::uint16_t>(lba28));
        set_word(b, 61, static_cast<std::uint16_t>(lba28 >> 16));
        for (unsigned i = 0; i < 4; ++i)
            set_word(b, 100 + i, static_cast<std::uint16_t>(sectors >> (16 * i)));
        // Done before read_features, so that a spec can still take 48-bit addressing away with
        // "lba48" set to "unsupported".
        apply_feature(b, identify_features[0], feature_state::on);
    }

    // Kind and form.
    if (auto it = spec.find("rotation_rate"); it != spec.end()) {
        std::uint64_t v = 0;
        // "ssd" is short for the value 1; anything else must be a number and is stored unchanged.
        if (it->is_string() && it->get<std::string>() == "ssd")
            v = 1;
        else if (!sim_value_uint(*it, sim_pointer(where, "rotation_rate"), 0xFFFF, v, error))
            return false;
        set_word(b, 217, static_cast<std::uint16_t>(v));
    }
    if (auto it = spec.find("form_factor"); it != spec.end()) {
        std::uint64_t v = 0;
        static constexpr std::string_view names[] = {"5.25", "3.5", "2.5", "1.8", "<1.8"};
        bool named = false;
        if (it->is_string()) {
            // A name gives its index + 1, so "2.5" is stored as 3. Names are tried first, and
            // whatever matches none must be a number up to 15, or such a number as text.
            for (unsigned i = 0; i < 5; ++i)
                if (it->get<std::string>() == names[i]) {
                    v = i + 1;
                    named = true;
                }
        }
        if (!named && !sim_value_uint(*it, sim_pointer(where, "form_factor"), 15, v, error))
            return false;
        set_word(b, 168, static_cast<std::uint16_t>(v));
    }

    // SATA link.
    if (auto it = spec.find("sata_speeds"); it != spec.end()) {
        const std::string at = sim_pointer(where, "sata_speeds");
        if (!it->is_array())
            return sim_fail(error, at, "expected an array of \"1.5\", \"3.0\", \"6.0\"");
        for (std::size_t i = 0; i < it->size(); ++i) {
            const auto& v = (*it)[i];
            unsigned code = v.is_string() ? speed_code(v.get<std::string>()) : 0;
            if (code == 0 || code > 3)
                return sim_fail(error, sim_pointer(at, i), "expected \"1.5\", \"3.0\" or \"6.0\"");
            // One bit per speed: "1.5", "3.0" and "6.0" are codes 1, 2 and 3, so all three
            // together give 0x000E. The bits are ORed in, so repeated entries do no harm and the
            // other bits of word 76 stay.
            or_word(b, 76, static_cast<std::uint16_t>(1u << code));
        }
    }
    if (auto it = spec.find("link_speed"); it != spec.end()) {
        // Unlike the list above, this takes "12.0" as code 4. A code of 0 means that no name
        // matched, and the value is then read as a number from 0 to 7.
        std::uint64_t code = it->is_string() ? speed_code(it->get<std::string>()) : 0;
        if (code == 0 && !sim_value_uint(*it, sim_pointer(where, "link_speed"), 7, code, error))
            return false;
        // The code sits in bits 1 to 3, which are cleared first: "6.0" is code 3 and gives 0x0006.
        set_word(b, 77, static_cast<std::uint16_t>((word(b, 77) & ~0x000E) | code << 1));
    }
    if (auto it = spec.find("standard"); it != spec.end()) {
        unsigned bit = 0;
        for (unsigned i = 0; i < 11; ++i)
            if (it->is_string() && it->get<std::string>() == standard_names[i])
                bit = i + 1;
        if (bit == 0)
            return sim_fail(error, sim_pointer(where, "standard"),
                            "expected a standard name (\"ACS-4\" ... \"ATA-1\")");
        std::uint16_t w = 0;
        // Sets the bit of the named standard and of the older ones down to bit 4. "ATA8-ACS" is
        // bit 8, so bits 4 to 8 give 0x01F0. Standards below bit 4 set just their own bit: "ATA-3"
        // gives 0x0008.
        for (unsigned i = bit > 4 ? 4 : bit; i <= bit; ++i)
            w = static_cast<std::uint16_t>(w | 1u << i);
        set_word(b, 80, w);
    }
    if (auto it = spec.find("udma"); it != spec.end()) {
        const std::string at = sim_pointer(where, "udma");
        std::uint64_t sup = 0, sel = 0;
        bool selected = true;
        if (it->is_object()) {
            if (!sim_check_object(*it, at, {"supported", "selected"}, error))
                return false;
            if (!it->contains("supported"))
                return sim_fail(error, sim_pointer(at, "supported"), "missing");
            if (!sim_get_uint(*it, "supported", at, 6, sup, error))
                return false;
            // Unless told otherwise the fastest supported mode is the selected one; null means
            // that no mode is selected, and a number may not exceed "supported".
            sel = sup;
            if (it->contains("selected") && (*it)["selected"].is_null())
                selected = false;
            else if (!sim_get_uint(*it, "selected", at, sup, sel, error))
                return false;
        } else if (!sim_value_uint(*it, at, 6, sup, error)) {
            return false;
        } else {
            sel = sup;
        }
        // The low byte has a bit for every mode up to the fastest, the high byte one for the
        // selected mode. With 5 for both, 0x003F and bit 13 give 0x203F.
        std::uint16_t w = static_cast<std::uint16_t>((1u << (sup + 1)) - 1);
        if (selected)
            w = static_cast<std::uint16_t>(w | 1u << (8 + sel));
        set_word(b, 88, w);
        // Bit 2 of word 53 declares word 88 valid; without it a reader may ignore the modes.
        or_word(b, 53, 0x0006);
    }
    if (!read_features(spec, where, b, error))
        return false;
    if (auto it = spec.find("wwn"); it != spec.end()) {
        std::vector<std::uint8_t> wwn;
        if (!sim_value_hex(*it, sim_pointer(where, "wwn"), 8, true, wwn, error))
            return false;
        // The name is written in reading order, with the first byte of a pair as the high half of
        // its word. A name starting 50 01 makes word 108 equal to 0x5001, which lies in the block
        // as 01 50.
        for (unsigned i = 0; i < 4; ++i)
            set_word(b, 108 + i, static_cast<std::uint16_t>(wwn[2 * i] << 8 | wwn[2 * i + 1]));
    }
    // Comes after all named fields so that it wins over them, and before the checksum so that the
    // sum covers the changed words.
    if (!read_words(spec, where, b, error))
        return false;

    // With no key `c` keeps its default, which is the "good" choice, so a built block gets a
    // signature and a correct sum.
    sim_checksum c;
    bool given = false;
    if (!sim_get_checksum(spec, "checksum", where, c, given, error))
        return false;
    apply_checksum(b, c, true);
    return true;
}

// ---- SMART pages ----------------------------------------------------------------------------

bool build_smart_data(const json& spec, std::string_view where, sim_smart_data& out,
                      std::string& error) {
    // Builds both pages from one attribute list, or takes either from a dump. "attributes" may go
    // together with "thresholds_hex": the dump then wins for the thresholds. "revision" reaches
    // only pages that are built here.
    out = {};
    if (!sim_check_object(spec, where,
                          {"revision", "attributes", "attributes_hex", "thresholds_hex",
                           "attributes_checksum", "thresholds_checksum", "status"},
                          error))
        return false;
    if (spec.contains("attributes") && spec.contains("attributes_hex"))
        return sim_fail(error, sim_pointer(where, "attributes_hex"),
                        "give either \"attributes\" or \"attributes_hex\"");
    std::uint64_t revision = 0x10;
    if (!sim_get_uint(spec, "revision", where, 0xFFFF, revision, error))
        return false;

    bool attr_hex = false, thr_hex = false;
    if (!read_hex_block(spec, "attributes_hex", where, out.attributes, attr_hex, error) ||
        !read_hex_block(spec, "thresholds_hex", where, out.thresholds, thr_hex, error))
        return false;
    sim_block512 attrs{}, thrs{};
    put_le(attrs, 0, 2, revision);
    put_le(thrs, 0, 2, revision);
    if (auto it = spec.find("attributes"); it != spec.end()) {
        const std::string at = sim_pointer(where, "attributes");
        if (!it->is_array())
            return sim_fail(error, at, "expected an array of attribute objects");
        // The table has 30 places of 12 bytes after the two revision bytes, so it ends before byte
        // 362.
        if (it->size() > 30)
            return sim_fail(error, at, "more than 30 attributes");
        for (std::size_t k = 0; k < it->size(); ++k) {
            const auto& a = (*it)[k];
            const std::string aat = sim_pointer(at, k);
            if (!sim_check_object(a, aat, {"id", "flags", "current", "worst", "raw", "threshold"},
                                  error))
                return false;
            if (!a.contains("id"))
                return sim_fail(error, sim_pointer(aat, "id"), "missing");
            std::uint64_t id = 0, flags = 0, current = 100, raw = 0, threshold = 0;
            if (!sim_get_uint(a, "id", aat, 255, id, error) ||
                !sim_get_uint(a, "flags", aat, 0xFFFF, flags, error) ||
                !sim_get_uint(a, "current", aat, 255, current, error))
                return false;
            // Set after "current" has been read, so that a missing "worst" equals the actual
            // current value, not the default of 100.
            std::uint64_t worst = current;
            if (!sim_get_uint(a, "worst", aat, 255, worst, error))
                return false;
            // Entry `k` has the same offset in both pages, for example 26 for k = 2, so an
            // attribute and its threshold share a place.
            std::uint8_t* e = attrs.data() + 2 + 12 * k;
            if (auto r = a.find("raw"); r != a.end() && r->is_array()) {
                if (r->size() != 6)
                    return sim_fail(error, sim_pointer(aat, "raw"), "expected 6 bytes");
                for (std::size_t i = 0; i < 6; ++i) {
                    std::uint64_t v = 0;
                    if (!sim_value_uint((*r)[i], sim_pointer(sim_pointer(aat, "raw"), i), 255, v,
                                        error))
                        return false;
                    // The first array element is the lowest byte: [1, 2, 0, 0, 0, 0] is the same
                    // as the number 0x0201.
                    raw |= v << (8 * i);
                }
            } else if (!sim_get_uint(a, "raw", aat, (1ull << 48) - 1, raw, error)) {
                return false;
            }
            e[0] = static_cast<std::uint8_t>(id);
            e[1] = static_cast<std::uint8_t>(flags);
            e[2] = static_cast<std::uint8_t>(flags >> 8);
            e[3] = static_cast<std::uint8_t>(current);
            e[4] = static_cast<std::uint8_t>(worst);
            for (int i = 0; i < 6; ++i)
                e[5 + i] = static_cast<std::uint8_t>(raw >> (8 * i));
            // null leaves the place in the threshold page empty, without even the id. A missing
            // key is different: it writes the id with a threshold of 0.
            const bool no_threshold = a.contains("threshold") && a["threshold"].is_null();
            if (!no_threshold) {
                if (!sim_get_uint(a, "threshold", aat, 255, threshold, error))
                    return false;
                std::uint8_t* t = thrs.data() + 2 + 12 * k;
                t[0] = static_cast<std::uint8_t>(id);
                t[1] = static_cast<std::uint8_t>(threshold);
            }
        }
    }
    // The page built from the list is used only where no dump was given, so a dump is never mixed
    // with built entries.
    if (!attr_hex)
        out.attributes = attrs;
    if (!thr_hex)
        out.thresholds = thrs;

    sim_checksum c;
    bool given = false;
    if (!sim_get_checksum(spec, "attributes_checksum", where, c, given, error))
        return false;
    // A built page always needs its sum; a dump keeps its own last byte unless the spec asks for a
    // change.
    if (given || !attr_hex)
        apply_checksum(out.attributes, c, false);
    // Back to the default; otherwise the choice made for the attributes would also apply to a
    // threshold page that has no key of its own.
    c = {};
    if (!sim_get_checksum(spec, "thresholds_checksum", where, c, given, error))
        return false;
    if (given || !thr_hex)
        apply_checksum(out.thresholds, c, false);

    if (auto it = spec.find("status"); it != spec.end()) {
        const std::string at = sim_pointer(where, "status");
        // The names stand for fixed register values, and a number sets the registers directly.
        // Without the key the default of sim_smart_data stays.
        std::uint64_t v = 0;
        if (it->is_string() && it->get<std::string>() == "good")
            v = sim_smart_status_good;
        else if (it->is_string() && it->get<std::string>() == "failing")
            v = sim_smart_status_failing;
        else if (std::string ignored; !sim_value_uint(*it, at, 0xFFFFFF, v, ignored))
            return sim_fail(error, at,
                            "expected \"good\", \"failing\" or a 24-bit register value");
        out.status_registers = static_cast<std::uint32_t>(v);
    }
    return true;
}

// ---- NVMe -----------------------------------------------------------------------------------

bool build_nvme_identify(const json& spec, std::string_view where, sim_block4096& b,
                         std::string& error) {
    // There is no checksum in this block, so "bytes" is the last step in both forms. The named
    // fields are written even when their keys are missing: numbers as 0, texts as spaces.
    b.fill(0);
    if (spec.contains("hex")) {
        if (!sim_check_object(spec, where, {"hex", "bytes"}, error))
            return false;
        bool given = false;
        return read_hex_block(spec, "hex", where, b, given, error) &&
               read_bytes_overrides(spec, where, b, error);
    }
    if (!sim_check_object(spec, where,
                          {"vid", "ssvid", "serial", "model", "firmware", "ieee", "controller_id",
                           "version", "oacs", "namespaces", "total_capacity",
                           "unallocated_capacity", "bytes"},
                          error))
        return false;
    struct num_field {
        std::string_view key;
        std::size_t offset, size;
        std::uint64_t max;
    };
    // Each row says where a number goes, how many bytes it takes and what it may be at most. The
    // two capacities are 16 bytes wide but can be given only up to 64 bits; put_le fills the upper
    // half with 0.
    static constexpr num_field nums[] = {
        {"vid", 0, 2, 0xFFFF},
        {"ssvid", 2, 2, 0xFFFF},
        {"ieee", 73, 3, 0xFFFFFF},
        {"controller_id", 78, 2, 0xFFFF},
        {"version", 80, 4, 0xFFFFFFFF},
        {"oacs", 256, 2, 0xFFFF},
        {"namespaces", 516, 4, 0xFFFFFFFF},
        {"total_capacity", 280, 16, ~0ull},
        {"unallocated_capacity", 296, 16, ~0ull},
    };
    for (const auto& f : nums) {
        std::uint64_t v = 0;
        if (!sim_get_uint(spec, f.key, where, f.max, v, error))
            return false;
        put_le(b, f.offset, f.size, v);
    }
    std::string serial, model, firmware;
    if (!sim_get_string(spec, "serial", where, 20, serial, error) ||
        !sim_get_string(spec, "model", where, 40, model, error) ||
        !sim_get_string(spec, "firmware", where, 8, firmware, error))
        return false;
    // NVMe texts are stored in reading order, so the ATA swap must not be used here. The three
    // fields follow each other without a gap: 4 to 23, 24 to 63 and 64 to 71.
    put_padded_string(b, 4, 20, serial);
    put_padded_string(b, 24, 40, model);
    put_padded_string(b, 64, 8, firmware);
    return read_bytes_overrides(spec, where, b, error);
}

namespace {

// A 128-bit little-endian counter from a number or decimal text.
bool read_counter128(const json& spec, std::string_view key, std::string_view where,
                     std::span<std::uint8_t> b, std::size_t offset, std::string& error) {
    // Text is allowed because a JSON number above 64 bits is parsed as floating point and would
    // lose digits; such a number is refused. The text must be plain decimal, so "0x10" is an error
    // here. A missing key leaves the bytes alone, and the caller must have cleared them.
    auto it = spec.find(key);
    if (it == spec.end())
        return true;
    const std::string at = sim_pointer(where, key);
    unsigned __int128 v = 0;
    if (it->is_number_unsigned() ||
        (it->is_number_integer() && it->get<std::int64_t>() >= 0)) {
        v = it->get<std::uint64_t>();
    } else if (it->is_string() && !it->get_ref<const std::string&>().empty()) {
        for (char c : it->get_ref<const std::string&>()) {
            if (c < '0' || c > '9')
                return sim_fail(error, at, "expected decimal digits");
            const unsigned __int128 next = v * 10 + static_cast<unsigned>(c - '0');
            // Detects overflow after the fact: if the multiplication wrapped around, dividing by
            // 10 cannot give the old value back.
            if (next / 10 != v)
                return sim_fail(error, at, "larger than 128 bits");
            v = next;
        }
    } else {
        return sim_fail(error, at, "expected a number or decimal text");
    }
    for (int i = 0; i < 16; ++i)
        b[offset + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
    return true;
}

} // namespace

bool build_nvme_health(const json& spec, std::string_view where, sim_block512& b,
                       std::string& error) {
    b.fill(0);
    if (spec.contains("hex")) {
        if (!sim_check_object(spec, where, {"hex", "bytes"}, error))
            return false;
        bool given = false;
        return read_hex_block(spec, "hex", where, b, given, error) &&
               read_bytes_overrides(spec, where, b, error);
    }
    // Each counter takes 16 bytes, so the offsets go up in steps of 16 and the last one ends at
    // 192, where the two temperature times begin.
    static constexpr std::pair<std::string_view, std::size_t> counters[] = {
        {"data_units_read", 32},      {"data_units_written", 48}, {"host_read_commands", 64},
        {"host_write_commands", 80},  {"controller_busy_time", 96}, {"power_cycles", 112},
        {"power_on_hours", 128},      {"unsafe_shutdowns", 144},  {"media_errors", 160},
        {"error_log_entries", 176},
    };
    if (!sim_check_object(spec, where,
                          {"critical_warning", "temperature", "temperature_celsius",
                           "available_spare", "spare_threshold", "percentage_used",
                           "data_units_read", "data_units_written", "host_read_commands",
                           "host_write_commands", "controller_busy_time", "power_cycles",
                           "power_on_hours", "unsafe_shutdowns", "media_errors",
                           "error_log_entries", "warning_temperature_time",
                           "critical_temperature_time", "temperature_sensors", "bytes"},
                          error))
        return false;
    if (spec.contains("temperature") && spec.contains("temperature_celsius"))
        return sim_fail(error, sim_pointer(where, "temperature_celsius"),
                        "give either \"temperature\" or \"temperature_celsius\"");
    std::uint64_t v = 0;
    if (!sim_get_uint(spec, "critical_warning", where, 0xFF, v, error))
        return false;
    b[0] = static_cast<std::uint8_t>(v);
    // `v` is used again for every field, and sim_get_uint leaves it alone when the key is missing.
    // Without the reset a field would take over the value of the one before.
    v = 0;
    if (!sim_get_uint(spec, "temperature", where, 0xFFFF, v, error))
        return false;
    if (spec.contains("temperature_celsius")) {
        // The limit leaves room for the 273 added below, so the result still fits 16 bits. 35
        // degrees become 308 kelvin, stored as 34 01. Temperatures below 0 can be given only in
        // kelvin.
        if (!sim_get_uint(spec, "temperature_celsius", where, 0xFFFF - 273, v, error))
            return false;
        v += 273;
    }
    put_le(b, 1, 2, v);
    static constexpr std::pair<std::string_view, std::size_t> bytes1[] = {
        {"available_spare", 3}, {"spare_threshold", 4}, {"percentage_used", 5}};
    for (const auto& [key, off] : bytes1) {
        v = 0;
        if (!sim_get_uint(spec, key, where, 0xFF, v, error))
            return false;
        b[off] = static_cast<std::uint8_t>(v);
    }
    for (const auto& [key, off] : counters)
        if (!read_counter128(spec, key, where, b, off, error))
            return false;
    std::uint32_t t = 0;
    if (!sim_get_u32(spec, "warning_temperature_time", where, t, error))
        return false;
    put_le(b, 192, 4, t);
    t = 0;
    if (!sim_get_u32(spec, "critical_temperature_time", where, t, error))
        return false;
    put_le(b, 196, 4, t);
    if (auto it = spec.find("temperature_sensors"); it != spec.end()) {
        const std::string at = sim_pointer(where, "temperature_sensors");
        // Eight values of two bytes fill offsets 200 to 215; sensors that are not listed stay 0.
        if (!it->is_array() || it->size() > 8)
            return sim_fail(error, at, "expected an array of up to 8 kelvin values");
        for (std::size_t i = 0; i < it->size(); ++i) {
            v = 0;
            if (!sim_value_uint((*it)[i], sim_pointer(at, i), 0xFFFF, v, error))
                return false;
            put_le(b, 200 + 2 * i, 2, v);
        }
    }
    // Last, so that a single byte can be set against any field above, for instance to make a value
    // that the named keys refuse.
    return read_bytes_overrides(spec, where, b, error);
}

} // namespace qv
