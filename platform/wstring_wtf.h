// The two text kinds of the program: narrow texts hold UTF-8, wide texts UTF-16. The
// conversions are built so that every wide text, unpaired surrogates included, survives the
// round trip wide -> narrow -> wide unchanged (each code unit is encoded on its own).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qv {

// Encodes each 16-bit code unit on its own as one to three bytes. Never fails.
std::string to_utf8(std::u16string_view wide);

// Decodes one- to four-byte sequences (and the overlong and surrogate forms to_utf8 makes);
// any invalid input gives the empty text.
std::u16string from_utf8(std::string_view narrow);

// Standard UTF-8, for texts leaving the program (JSON, traces): a surrogate pair becomes one
// four-byte sequence. False, with `out` empty or partial, when a surrogate is unpaired.
bool to_interchange_utf8(std::u16string_view wide, std::string& out);
// Appends code point `c` (at most 0x10FFFF; a lone surrogate as its three bytes) in UTF-8.
void append_utf8(std::string& out, std::uint32_t c);

// Lower-level form: false on invalid input, with `out` emptied. `length` of -1 means up to the
// first NUL.
bool from_utf8(std::u16string& out, const char* narrow, std::ptrdiff_t length);

// Whether bytes[0..n) form a well-shaped sequence of n bytes (1 to 6). Only the bit patterns
// are checked. Any other n is an assertion failure.
bool check_utf8(const std::uint8_t* bytes, int n);

// Every code unit through the C library's wide lower-case mapping.
std::u16string to_lower(std::u16string_view text);

// Without leading and trailing white space (the C library's wide classification).
std::u16string trim(std::u16string_view text);

// "33221100-5544-7766-8899-AABBCCDDEEFF" from the GUID's 16 bytes in storage order; the first
// three fields are little-endian numbers. Upper case unless `lower_case`.
std::string guid_text(const std::uint8_t (&guid)[16], bool lower_case = false);
// The reverse: "33221100-5544-7766-8899-aabbccddeeff" (either case, exactly that form) into
// the 16 bytes in storage order; false, `out` unchanged, for anything else.
bool guid_from_text(std::string_view text, std::uint8_t (&out)[16]);

namespace detail {
// The portable conversion loops, which the functions above use where no vector unit helps (and
// for the ends of texts). Exposed so that tests can hold both code paths to the same results.
std::string to_utf8_portable(std::u16string_view wide);
bool from_utf8_portable(std::u16string& out, const char* narrow, std::ptrdiff_t length);
} // namespace detail

// u"..." literals in tests and code read better with these.
inline std::u16string u16(std::string_view utf8) { return from_utf8(utf8); }

} // namespace qv
