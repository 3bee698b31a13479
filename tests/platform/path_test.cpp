// The path parser, its rebuilt form, the long-path form and the separator helpers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/path.h"
#include "platform/wstring_wtf.h"
#include "tests/test_support.h"

namespace qv {
namespace {

// Runs tables of path texts through parse_path and compares the fields of the resulting
// path_breakdown, then the text that get_full rebuilds from those fields. Further tests hold the
// parser to its refusals, to views that point into the caller's text, and to clearing an earlier
// result on failure. The view type wchar_range is tested by itself, above all the rebase that
// moves a view from one buffer to another. The last tests cover to_long_path, is_fully_qualified
// and with_backslash, which take plain texts. Where the Windows and Linux rules are compared,
// path_flavour is passed explicitly, so those results do not hang on the system that runs the
// tests.
struct parse_case {
    std::u16string text;
    int type;
    bool long_form;
    // Empty where the form lacks the part. The comparison goes through str(), so a row does not
    // tell a null view from an empty one.
    std::u16string drive, server, share;
    std::vector<std::u16string> segments;
    // True when a separator ends the text after a drive root or a segment: "C:\" and "a\b\" have
    // it, while a lone "\" and "\\srv\" do not.
    bool trailing;
    std::u16string full; // get_full, when ok
};

// Copies the views into strings of their own, so that whole segment lists can be compared and
// printed by EXPECT_EQ.
std::vector<std::u16string> strings(const std::vector<wchar_range>& ranges) {
    std::vector<std::u16string> out;
    for (const auto& r : ranges)
        out.push_back(r.str());
    return out;
}

// The end of a view is exclusive, so it may equal the end of the text. Null views belong to no
// text and must be skipped by the caller.
bool inside(const wchar_range& r, std::u16string_view text) {
    return r.ptr >= text.data() && r.end <= text.data() + text.size() && r.ptr <= r.end;
}

// No flavour is passed, so names in these rows keep to characters that both flavours accept. The
// rebuilt text is a normal form and can differ from the input: "a\\b" loses its doubled separator,
// "\\srv\" loses its last one, and "\\srv\share" gains one although trailing is false. A
// lower-case "unc" after the long prefix comes back as "UNC", and slashes come back as
// backslashes.
TEST(parse_path, table) {
    const std::vector<parse_case> cases = {
        // Drive paths.
        {u"C:\\Users\\a\\", path_drive, false, u"C", u"", u"", {u"Users", u"a"}, true,
         u"C:\\Users\\a\\"},
        {u"C:\\", path_drive, false, u"C", u"", u"", {}, true, u"C:\\"},
        {u"z:\\x", path_drive, false, u"z", u"", u"", {u"x"}, false, u"z:\\x"},
        {u"\\\\?\\D:\\a\\b", path_drive, true, u"D", u"", u"", {u"a", u"b"}, false,
         u"\\\\?\\D:\\a\\b"},
        // UNC paths.
        {u"\\\\?\\unc\\srv\\share\\x", path_unc, true, u"", u"srv", u"share", {u"x"}, false,
         u"\\\\?\\UNC\\srv\\share\\x"},
        {u"\\\\srv", path_unc, false, u"", u"srv", u"", {}, false, u"\\\\srv"},
        {u"\\\\srv\\", path_unc, false, u"", u"srv", u"", {}, false, u"\\\\srv"},
        {u"\\\\srv\\share", path_unc, false, u"", u"srv", u"share", {}, false,
         u"\\\\srv\\share\\"},
        {u"\\\\srv\\share\\d\\f.txt", path_unc, false, u"", u"srv", u"share",
         {u"d", u"f.txt"}, false, u"\\\\srv\\share\\d\\f.txt"},
        // Rooted and relative paths.
        {u"\\a\\b", path_rooted, false, u"", u"", u"", {u"a", u"b"}, false, u"\\a\\b"},
        {u"\\", path_rooted, false, u"", u"", u"", {}, false, u"\\"},
        {u"a\\\\b", path_relative, false, u"", u"", u"", {u"a", u"b"}, false, u"a\\b"},
        {u"a\\b\\", path_relative, false, u"", u"", u"", {u"a", u"b"}, true, u"a\\b\\"},
        {u"..\\.\\x", path_relative, false, u"", u"", u"", {u"..", u".", u"x"}, false,
         u"..\\.\\x"},
        {u"", path_relative, false, u"", u"", u"", {}, false, u""},
        {u"caf\u00E9 \u20AC\U0001F600", path_relative, false, u"", u"", u"",
         {u"caf\u00E9 \u20AC\U0001F600"}, false, u"caf\u00E9 \u20AC\U0001F600"},
        // Codes from 127 up are allowed.
        {u"a\x7F\u00A0", path_relative, false, u"", u"", u"", {u"a\x7F\u00A0"}, false,
         u"a\x7F\u00A0"},
        // Slashes count as backslashes.
        {u"C:/a", path_drive, false, u"C", u"", u"", {u"a"}, false, u"C:\\a"},
        {u"/home/u/.config/quarvelle/", path_rooted, false, u"", u"", u"",
         {u"home", u"u", u".config", u"quarvelle"}, true, u"\\home\\u\\.config\\quarvelle\\"},
        {u"/", path_rooted, false, u"", u"", u"", {}, false, u"\\"},
        {u"//srv/share/x", path_unc, false, u"", u"srv", u"share", {u"x"}, false,
         u"\\\\srv\\share\\x"},
        {u"a/b\\c", path_relative, false, u"", u"", u"", {u"a", u"b", u"c"}, false,
         u"a\\b\\c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(to_utf8(c.text));
        path_breakdown p;
        // Set beforehand so that a parse_path that returned true without writing the type would be
        // caught below.
        p.type = 99;
        // The fields mean nothing after a refusal, so this ends the whole test instead of
        // comparing them.
        ASSERT_TRUE(parse_path(c.text, p));
        EXPECT_EQ(p.type, c.type);
        EXPECT_EQ(p.long_form, c.long_form);
        EXPECT_EQ(p.drive.str(), c.drive);
        EXPECT_EQ(p.server.str(), c.server);
        EXPECT_EQ(p.share.str(), c.share);
        EXPECT_EQ(strings(p.segments), c.segments);
        EXPECT_EQ(p.trailing, c.trailing);
        EXPECT_EQ(p.get_full(), c.full);
    }
}

// Two lists, because a refusal can come from the shape of the path or from the characters in a
// name. The first must fail under either flavour; the second must fail under Windows rules and
// parse under Linux rules. Texts with a NUL carry an explicit length, since a plain literal would
// end at the NUL and become a different, often valid, path.
TEST(parse_path, rejects) {
    // Broken forms and a NUL, refused by the rules of both systems.
    const std::vector<std::u16string> by_both = {
        u"C:", u"C:file", u"\\\\?\\C:", u"\\\\?\\x", u"\\\\srv\\\\x", u"\\\\", u"\\\\?\\UNC\\",
        u"\\\\?\\1:\\a", u"//?", u"//?/share",
        std::u16string(u"a\0b", 3), std::u16string(u"/home/u\0x/y", 11),
        std::u16string(u"C:\\a\0", 5), std::u16string(u"\\\\s\0v\\share", 11),
    };
    // Refused by the Windows rules only: on Linux each is a name a folder may have.
    const std::vector<std::u16string> by_windows = {
        // A drive form without a letter.
        u"1:\\a", u"1:",
        // UNC forms with an invalid server or share.
        u"\\\\s*v\\share", u"\\\\srv\\sh|re",
        // Forbidden characters in a segment.
        u"a\\b?c", u"a\\b\tc", u"C:\\a<b", u"C:\\a>b", u"C:\\a\"b", u"C:\\a|b", u"C:\\a*b",
        u"C:\\a:b", u"a\x1F", u"C:/a?", u"/home/u/a:b*?\"<>|",
    };
    for (const auto& text : by_both) {
        for (const auto flavour : {path_flavour::windows, path_flavour::posix}) {
            SCOPED_TRACE(to_utf8(text));
            path_breakdown p;
            p.type = 99;
            EXPECT_FALSE(parse_path(text, p, flavour));
            // Returning false is not enough: a caller that looks at the breakdown afterwards must
            // find it marked invalid and without segments.
            EXPECT_EQ(p.type, path_invalid);
            EXPECT_TRUE(p.segments.empty());
        }
    }
    for (const auto& text : by_windows) {
        SCOPED_TRACE(to_utf8(text));
        path_breakdown p;
        p.type = 99;
        EXPECT_FALSE(parse_path(text, p, path_flavour::windows));
        EXPECT_EQ(p.type, path_invalid);
        // The same breakdown is used again, so this also shows that a refusal leaves it fit for
        // the next parse.
        EXPECT_TRUE(parse_path(text, p, path_flavour::posix));
        EXPECT_NE(p.type, path_invalid);
    }
}

// Both separators still split under Linux rules, and drive and UNC forms are still recognised.
// "1:/a" has no letter before the colon, so it becomes a relative path with the segments "1:" and
// "a", whereas "C:/a:b" is a drive path whose one segment keeps its colon.
TEST(parse_path, posix_names_hold_what_linux_allows) {
    const std::vector<parse_case> cases = {
        {u"/home/u/a:b*?\"<>|\x01", path_rooted, false, u"", u"", u"",
         {u"home", u"u", u"a:b*?\"<>|\x01"}, false, u"\\home\\u\\a:b*?\"<>|\x01"},
        // A colon second makes a drive form only after a letter.
        {u"1:/a", path_relative, false, u"", u"", u"", {u"1:", u"a"}, false, u"1:\\a"},
        {u"1:", path_relative, false, u"", u"", u"", {u"1:"}, false, u"1:"},
        {u"C:/a:b", path_drive, false, u"C", u"", u"", {u"a:b"}, false, u"C:\\a:b"},
        {u"//s?v/sh|re", path_unc, false, u"", u"s?v", u"sh|re", {}, false, u"\\\\s?v\\sh|re\\"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(to_utf8(c.text));
        path_breakdown p;
        ASSERT_TRUE(parse_path(c.text, p, path_flavour::posix));
        EXPECT_EQ(p.type, c.type);
        EXPECT_EQ(p.drive.str(), c.drive);
        EXPECT_EQ(p.server.str(), c.server);
        EXPECT_EQ(p.share.str(), c.share);
        EXPECT_EQ(strings(p.segments), c.segments);
        EXPECT_EQ(p.trailing, c.trailing);
        EXPECT_EQ(p.get_full(), c.full);
    }
}

// A view left pointing into the private copy would dangle as soon as parse_path returned. The copy
// lies outside the text, so the bounds checks catch such a view.
TEST(parse_path, views_point_into_the_given_text) {
    // With and without the slash rule (which parses a private copy).
    for (const std::u16string text : {u"C:/dir/file", u"C:\\dir\\file", u"//srv/share/x"}) {
        SCOPED_TRACE(to_utf8(text));
        path_breakdown p;
        ASSERT_TRUE(parse_path(text, p));
        for (const wchar_range* r : {&p.drive, &p.server, &p.share}) {
            // A drive path has no server or share and a UNC path has no drive; those views may be
            // null and are not tested.
            if (r->ptr) {
                EXPECT_TRUE(inside(*r, text));
            }
        }
        ASSERT_FALSE(p.segments.empty());
        for (const auto& s : p.segments)
            EXPECT_TRUE(inside(s, text));
    }
    const std::u16string text = u"C:/a";
    path_breakdown p;
    ASSERT_TRUE(parse_path(text, p));
    EXPECT_EQ(p.drive.ptr, text.data());
    ASSERT_EQ(p.segments.size(), 1u);
    // Offsets in "C:/a": the drive starts at 0, the segment at 3 after "C:/", and it ends at 4.
    // Exact positions catch a view that is inside the text but shifted.
    EXPECT_EQ(p.segments[0].ptr, text.data() + 3);
    EXPECT_EQ(p.segments[0].end, text.data() + 4);
}

// The first parse fills server, share and a segment. The second fails on the "?" in its last
// segment, when the text before it has the form of a good drive path. Neither the old fields nor a
// half-read new set may remain.
TEST(parse_path, failure_clears_an_earlier_result) {
    path_breakdown p;
    ASSERT_TRUE(parse_path(u"\\\\srv\\share\\x", p));
    EXPECT_FALSE(parse_path(u"C:/x/y?", p, path_flavour::windows));
    EXPECT_EQ(p.type, path_invalid);
    EXPECT_FALSE(p.long_form);
    // Compared with null and not merely with empty, because a leftover pointer could refer to a
    // text that no longer exists.
    EXPECT_EQ(p.server.ptr, nullptr);
    EXPECT_EQ(p.share.ptr, nullptr);
    EXPECT_TRUE(p.segments.empty());
    EXPECT_FALSE(p.trailing);
}

// failed_assertion gives the text of the condition that failed, so the expected strings must match
// the asserted expressions letter for letter. Rewording an assertion in wchar_range means changing
// them here too.
TEST(wchar_range, assertions) {
    const char16_t text[] = u"abcdef";
    wchar_range backwards{text + 3, text + 1};
    EXPECT_EQ(test::failed_assertion([&] { (void)backwards.size(); }), "ptr <= end");
    EXPECT_EQ(test::failed_assertion([&] { (void)backwards.empty(); }), "ptr <= end");
    // A view is either wholly null or has both ends. With one end null, rebase could not tell
    // whether to move it or leave it.
    wchar_range half{text, nullptr};
    EXPECT_EQ(test::failed_assertion([&] { half.rebase(text, text); }), "!ptr == !end");

    path_breakdown none;
    // A breakdown that was never parsed has no form to rebuild, so get_full must stop here instead
    // of returning some text.
    EXPECT_EQ(test::failed_assertion([&] { (void)none.get_full(); }), "false");
}

// The two texts have the same length and differ only in the separator, so an offset in one is
// valid in the other. The view covers units 3 to 6, "abc", and must cover the same units of the
// second text.
TEST(wchar_range, rebase_keeps_positions_and_null_views) {
    const char16_t a[] = u"C:\\abc";
    const char16_t b[] = u"C:/abc";
    wchar_range r{a + 3, a + 6};
    r.rebase(a, b);
    EXPECT_EQ(r.ptr, b + 3);
    EXPECT_EQ(r.end, b + 6);
    EXPECT_EQ(r.str(), u"abc");
    wchar_range empty;
    // Null must stay null. Moving it by the distance between the buffers would make a pointer that
    // looks set but refers to nothing.
    empty.rebase(a, b);
    EXPECT_EQ(empty.ptr, nullptr);
    EXPECT_EQ(empty.end, nullptr);
    EXPECT_TRUE(empty.empty());
}

// Only complete drive and UNC paths gain the prefix. Their slashes are turned into backslashes
// first, because Windows does not translate them after "\\?\". For a share, "\\?\UNC\" takes the
// place of the two leading backslashes. Relative, rooted and "C:file" texts depend on a current
// folder or drive and come back unchanged, slashes included, as do device paths and texts already
// long.
TEST(to_long_path, forms) {
    const std::vector<std::pair<std::u16string, std::u16string>> rows = {
        {u"C:/a/b", u"\\\\?\\C:\\a\\b"},
        {u"C:\\a/b", u"\\\\?\\C:\\a\\b"},
        {u"C:\\", u"\\\\?\\C:\\"},
        {u"\\\\.\\PhysicalDrive0", u"\\\\.\\PhysicalDrive0"},
        {u"\\\\?\\C:\\a/b", u"\\\\?\\C:\\a/b"}, // already long: untouched
        {u"\\\\srv\\share\\f", u"\\\\?\\UNC\\srv\\share\\f"},
        {u"\\\\srv/share/f", u"\\\\?\\UNC\\srv\\share\\f"},
        {u"a\\b", u"a\\b"},
        {u"\\a\\..\\b", u"\\a\\..\\b"},
        {u"C:", u"C:"},
        {u"C:file", u"C:file"},
        {u"/home/u/x", u"/home/u/x"},
        {u"./x/../y", u"./x/../y"},
        {u"", u""},
    };
    for (const auto& [in, want] : rows)
        EXPECT_EQ(to_long_path(in), want) << to_utf8(in);
}

// Under Windows rules a path needs a drive root or a server; under Linux rules it must begin with
// a slash. "\a\b" satisfies neither: it names no drive and does not begin with a slash. The text
// with a NUL has the explicit length 8, without which it would be the valid "/home/u".
TEST(is_fully_qualified, by_flavour) {
    struct row {
        std::u16string path;
        bool windows, posix;
    };
    const std::vector<row> rows = {
        {u"C:\\a", true, false},
        {u"C:/a", true, false},
        {u"\\\\?\\C:\\a", true, false},
        {u"\\\\srv\\share", true, false},
        {u"\\\\?\\UNC\\srv\\share\\x", true, false},
        {u"/home/u/.config/quarvelle/", false, true},
        {u"/", false, true},
        {u"\\a\\b", false, false},
        {u"a/b", false, false},
        {u"", false, false},
        {u"C:", false, false},
        {u"/home/u/a?b", false, true}, // a name Windows refuses
        {u"/home/u/a:b|c*", false, true},
        {std::u16string(u"/home/u\0", 8), false, false}, // does not parse
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(to_utf8(r.path));
        EXPECT_EQ(is_fully_qualified(r.path, path_flavour::windows), r.windows);
        EXPECT_EQ(is_fully_qualified(r.path, path_flavour::posix), r.posix);
    }
}

// A text ending in either separator is left as it is. The empty text stays empty too, since adding
// a separator would turn no path into the root. Under Linux rules the separator follows the path:
// drive and UNC forms and "a\b" get a backslash, while "/home/u", "a/b\c" and the bare "name" get
// a slash.
TEST(with_backslash, by_flavour) {
    struct row {
        std::u16string path, windows, posix;
    };
    const std::vector<row> rows = {
        {u"", u"", u""},
        {u"C:\\a\\", u"C:\\a\\", u"C:\\a\\"},
        {u"/home/u/", u"/home/u/", u"/home/u/"},
        {u"C:\\a", u"C:\\a\\", u"C:\\a\\"},
        {u"C:/a", u"C:/a\\", u"C:/a\\"},
        {u"\\\\srv\\share", u"\\\\srv\\share\\", u"\\\\srv\\share\\"},
        {u"a\\b", u"a\\b\\", u"a\\b\\"},
        {u"/home/u", u"/home/u\\", u"/home/u/"},
        {u"a/b\\c", u"a/b\\c\\", u"a/b\\c/"},
        {u"name", u"name\\", u"name/"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(to_utf8(r.path));
        EXPECT_EQ(with_backslash(r.path, path_flavour::windows), r.windows);
        EXPECT_EQ(with_backslash(r.path, path_flavour::posix), r.posix);
    }
}

} // namespace
} // namespace qv
