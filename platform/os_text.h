// Texts the system hands over as bytes (arguments, file names, environment values) in the
// program's wide form, and back. A Linux name is any run of bytes but NUL, so the conversion
// must keep every byte: well-formed UTF-8 decodes as usual, and each byte that is not part of
// a well-formed sequence becomes the unpaired low surrogate U+DC00 + byte (U+DC80..U+DCFF),
// which no well-formed text holds. to_os_bytes undoes it, so to_os_bytes(from_os_bytes(b)) == b
// for every b.
#pragma once

#include <string>
#include <string_view>

namespace qv {

// Never fails. Overlong forms, encoded surrogates and anything above U+10FFFF are not
// well-formed here: their bytes are kept one by one.
std::u16string from_os_bytes(std::string_view bytes);

// The bytes for a system call: U+DC80..U+DCFF alone become their byte again, a surrogate pair
// one four-byte sequence, any other unit what to_utf8 makes of it.
std::string to_os_bytes(std::u16string_view wide);

// Whether `bytes` are well-formed UTF-8 throughout, by the rules from_os_bytes decodes with.
bool is_well_formed_utf8(std::string_view bytes);

// The text for a reader (the scan log, a terminal): always well-formed UTF-8. A byte that was
// not UTF-8 is written "\xNN" (two upper-case hex digits), any other unpaired surrogate
// "\uNNNN"; everything else as it is.
std::string to_display_utf8(std::u16string_view wide);

} // namespace qv
