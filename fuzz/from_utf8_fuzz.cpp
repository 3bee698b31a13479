// Round-trip properties of the text conversions on arbitrary bytes:
// - from_utf8 of the bytes either fails with an empty result, or encoding its result and
//   decoding that again gives the same wide text;
// - the bytes read as UTF-16 code units (unpaired surrogates and all) survive
//   to_utf8 then from_utf8 exactly;
// - the vector code paths give the same results as the portable loops, also on long, nearly
//   valid texts: the units re-encoded in standard UTF-8 (pairs as four-byte sequences) with one
//   byte replaced, which random bytes alone seldom reach;
// - the bytes survive from_os_bytes then to_os_bytes exactly; the display text of their wide
//   form is well-formed UTF-8, and is the bytes themselves exactly when they are.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/os_text.h"
#include "platform/wstring_wtf.h"

namespace {

std::string standard_utf8(const std::u16string& wide) {
    std::string out;
    for (std::size_t i = 0; i < wide.size(); ++i) {
        std::uint32_t c = wide[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
            wide[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (wide[i + 1] - 0xDC00u);
            ++i;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

void same_as_portable(const std::string& narrow) {
    std::u16string fast, portable;
    const auto n = static_cast<std::ptrdiff_t>(narrow.size());
    const bool ok = qv::from_utf8(fast, narrow.data(), n);
    if (qv::detail::from_utf8_portable(portable, narrow.data(), n) != ok || portable != fast)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const char* narrow = reinterpret_cast<const char*>(data);

    std::u16string wide = u"sentinel";
    const bool ok = qv::from_utf8(wide, narrow, static_cast<std::ptrdiff_t>(size));
    if (!ok) {
        if (!wide.empty())
            std::abort();
    } else {
        if (wide.size() > size)
            std::abort();
        if (qv::from_utf8(qv::to_utf8(wide)) != wide)
            std::abort();
    }
    if (qv::from_utf8(std::string_view(narrow, size)) != (ok ? wide : std::u16string()))
        std::abort();
    std::u16string portable;
    if (qv::detail::from_utf8_portable(portable, narrow, static_cast<std::ptrdiff_t>(size)) != ok ||
        portable != wide)
        std::abort();

    const std::string_view bytes(narrow, size);
    const std::u16string os_wide = qv::from_os_bytes(bytes);
    if (qv::to_os_bytes(os_wide) != bytes)
        std::abort();
    if (!qv::is_well_formed_utf8(qv::to_display_utf8(os_wide)) ||
        qv::is_well_formed_utf8(bytes) != (qv::to_display_utf8(os_wide) == bytes))
        std::abort();

    std::u16string units(size / 2, u'\0');
    if (!units.empty())
        std::memcpy(units.data(), data, units.size() * 2);
    const std::string encoded = qv::to_utf8(units);
    if (encoded.size() > units.size() * 3 || encoded != qv::detail::to_utf8_portable(units))
        std::abort();
    std::u16string back;
    if (!qv::from_utf8(back, encoded.data(), static_cast<std::ptrdiff_t>(encoded.size())) ||
        back != units)
        std::abort();

    std::string nearly = standard_utf8(units);
    same_as_portable(nearly);
    if (size >= 4 && !nearly.empty()) {
        nearly[(data[0] | data[1] << 8) % nearly.size()] = static_cast<char>(data[2]);
        same_as_portable(nearly);
    }
    return 0;
}
