// Round-trip properties of the text conversions on arbitrary bytes:
// - from_utf8 of the bytes either fails with an empty result, or encoding its result and
//   decoding that again gives the same wide text;
// - the bytes read as UTF-16 code units (unpaired surrogates and all) survive
//   to_utf8 then from_utf8 exactly.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/wstring_wtf.h"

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

    std::u16string units(size / 2, u'\0');
    if (!units.empty())
        std::memcpy(units.data(), data, units.size() * 2);
    const std::string encoded = qv::to_utf8(units);
    if (encoded.size() > units.size() * 3)
        std::abort();
    std::u16string back;
    if (!qv::from_utf8(back, encoded.data(), static_cast<std::ptrdiff_t>(encoded.size())) ||
        back != units)
        std::abort();
    return 0;
}
