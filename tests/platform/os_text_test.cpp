// Bytes from the system in wide form and back: every byte string survives, and the text for
// a reader is well-formed UTF-8.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/os_text.h"
#include "platform/wstring_wtf.h"

namespace qv {
namespace {

std::u16string units(std::initializer_list<char16_t> list) { return std::u16string(list); }

TEST(os_text, bytes_to_wide_and_display) {
    const struct {
        const char* what;
        std::string bytes;
        std::u16string wide;
        std::string display;
    } cases[] = {
        {"ASCII", "/data/a.quarvelle", u"/data/a.quarvelle", "/data/a.quarvelle"},
        {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
         units({0xE9, 0x20AC, 0xD83D, 0xDE00}), "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"Latin-1 name", "caf\xE9.quarvelle", u"caf\xDCE9.quarvelle", "caf\\xE9.quarvelle"},
        {"lone bytes", "\xFF\x80", units({0xDCFF, 0xDC80}), "\\xFF\\x80"},
        {"cut short", "a\xE2\x82", units({u'a', 0xDCE2, 0xDC82}), "a\\xE2\\x82"},
        {"overlong NUL", "\xC0\x80", units({0xDCC0, 0xDC80}), "\\xC0\\x80"},
        {"overlong three bytes", "\xE0\x80\xAF", units({0xDCE0, 0xDC80, 0xDCAF}),
         "\\xE0\\x80\\xAF"},
        {"encoded surrogates", "\xED\xA0\xBD\xED\xB8\x80",
         units({0xDCED, 0xDCA0, 0xDCBD, 0xDCED, 0xDCB8, 0xDC80}),
         "\\xED\\xA0\\xBD\\xED\\xB8\\x80"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", units({0xDCF4, 0xDC90, 0xDC80, 0xDC80}),
         "\\xF4\\x90\\x80\\x80"},
        {"largest code point", "\xF4\x8F\xBF\xBF", units({0xDBFF, 0xDFFF}), "\xF4\x8F\xBF\xBF"},
        {"bad lead then good text", "\xC1\xC3\xA9", units({0xDCC1, 0xE9}), "\\xC1\xC3\xA9"},
        // A pair whose low half lies where escaped bytes do is still a pair.
        {"U+10080", "\xF0\x90\x82\x80", units({0xD800, 0xDC80}), "\xF0\x90\x82\x80"},
        {"lone bytes before a pair", "\xF5\xF0\xF0\xA4\xA3\xA1",
         units({0xDCF5, 0xDCF0, 0xD852, 0xDCE1}), "\\xF5\\xF0\xF0\xA4\xA3\xA1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::u16string wide = from_os_bytes(c.bytes);
        EXPECT_EQ(wide, c.wide);
        EXPECT_EQ(to_os_bytes(wide), c.bytes);
        EXPECT_EQ(to_display_utf8(wide), c.display);
        EXPECT_TRUE(is_well_formed_utf8(c.display));
        EXPECT_EQ(is_well_formed_utf8(c.bytes), c.display == c.bytes);
    }
}

TEST(os_text, every_string_of_up_to_two_bytes_survives) {
    for (unsigned a = 0; a < 256; ++a) {
        for (unsigned b = 0; b < 257; ++b) {
            std::string bytes(1, static_cast<char>(a));
            if (b < 256)
                bytes += static_cast<char>(b);
            const std::u16string wide = from_os_bytes(bytes);
            ASSERT_EQ(to_os_bytes(wide), bytes) << a << " " << b;
            ASSERT_TRUE(is_well_formed_utf8(to_display_utf8(wide))) << a << " " << b;
        }
    }
}

TEST(os_text, wide_texts_the_system_did_not_make) {
    // Unpaired surrogates other than escaped bytes keep the three-byte form to_utf8 gives them,
    // and show as \u escapes.
    const std::u16string lone = units({u'a', 0xD800, u'b', 0xDFFF, 0xDC7F});
    EXPECT_EQ(to_os_bytes(lone), to_utf8(lone));
    EXPECT_EQ(to_display_utf8(lone), "a\\uD800b\\uDFFF\\uDC7F");
    // A pair is one four-byte sequence for the system, where to_utf8 writes two halves.
    EXPECT_EQ(to_os_bytes(u"\U0001F600.quarvelle"), "\xF0\x9F\x98\x80.quarvelle");
    EXPECT_EQ(to_os_bytes(u""), "");
    EXPECT_EQ(from_os_bytes(""), u"");
}

} // namespace
} // namespace qv
