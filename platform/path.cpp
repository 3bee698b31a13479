// The path parser. It reads the Windows path forms (relative, rooted, drive, UNC, each with the
// "\\?\" long prefix where that exists) and, because every "/" counts as "\", POSIX paths too:
// "/home/u/x" is a rooted path. The parsed parts are views into the caller's text.
#include "platform/path.h"

#include <algorithm>

#include "platform/assert.h"

namespace qv {

std::size_t wchar_range::size() const {
    QV_ASSERT_AT(ptr <= end, "ptr <= end", "wchar_range::size");
    return static_cast<std::size_t>(end - ptr);
}

bool wchar_range::empty() const {
    QV_ASSERT_AT(ptr <= end, "ptr <= end", "wchar_range::empty");
    return ptr == end;
}

void wchar_range::rebase(const char16_t* from, const char16_t* to) {
    QV_ASSERT_AT(!ptr == !end, "!ptr == !end", "wchar_range::rebase");
    if (!ptr)
        return;
    ptr = to + (ptr - from);
    end = to + (end - from);
}

namespace {

using view = std::u16string_view;

constexpr char16_t backslash = u'\\';

bool starts_with_nocase(view text, view prefix) {
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char16_t a = text[i], b = prefix[i];
        if (a >= u'a' && a <= u'z')
            a = static_cast<char16_t>(a - u'a' + u'A');
        if (b >= u'a' && b <= u'z')
            b = static_cast<char16_t>(b - u'a' + u'A');
        if (a != b)
            return false;
    }
    return true;
}

bool is_letter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

// On Windows, codes below 32 and < > : " / \ | ? * may not stand in a file or folder name; a
// POSIX name may hold any of them but NUL. (The separators never reach here: the segments are
// cut at them.)
bool valid_segment(view segment, path_flavour flavour) {
    if (flavour == path_flavour::posix)
        return segment.find(u'\0') == view::npos;
    for (char16_t c : segment) {
        if (c < 32)
            return false;
        switch (c) {
        case u'<': case u'>': case u':': case u'"': case u'/':
        case u'\\': case u'|': case u'?': case u'*':
            return false;
        default:
            break;
        }
    }
    return true;
}

wchar_range range_of(view v) { return {v.data(), v.data() + v.size()}; }

// Takes the text up to the next backslash (which is consumed) or to the end.
view parse_segment(view& path) {
    QV_ASSERT_AT(!path.empty(), "! path.empty()", "parse_segment");
    const std::size_t cut = path.find(backslash);
    if (cut == view::npos) {
        view segment = path;
        path = path.substr(path.size());
        return segment;
    }
    view segment = path.substr(0, cut);
    path = path.substr(cut + 1);
    return segment;
}

bool segment_rule(view rest, path_breakdown& out, path_flavour flavour) {
    out.trailing = !rest.empty() && rest.back() == backslash;
    while (!rest.empty()) {
        const view segment = parse_segment(rest);
        if (!valid_segment(segment, flavour))
            return false;
        if (!segment.empty())
            out.segments.push_back(range_of(segment));
    }
    return true;
}

bool drive_rule(view rest, path_breakdown& out, path_flavour flavour) {
    if (rest.size() < 3 || rest[1] != u':' || rest[2] != backslash || !is_letter(rest[0]))
        return false;
    out.drive = range_of(rest.substr(0, 1));
    return segment_rule(rest.substr(2), out, flavour);
}

bool server_rule(view rest, path_breakdown& out, path_flavour flavour) {
    if (rest.empty())
        return false;
    const view server = parse_segment(rest);
    // "?" alone would read back as the long-path prefix once a separator follows it.
    if (server.empty() || server == u"?" || !valid_segment(server, flavour))
        return false;
    out.server = range_of(server);
    if (rest.empty())
        return true;
    const view share = parse_segment(rest);
    if (share.empty() || !valid_segment(share, flavour))
        return false;
    out.share = range_of(share);
    if (rest.empty())
        return true;
    return segment_rule(rest, out, flavour);
}

// The parser proper, for a text with backslashes only.
bool parse_backslashed(view path, path_breakdown& out, path_flavour flavour) {
    // Holds "no slash in the text" (the reported text keeps its historical form).
    QV_ASSERT_AT(path.find(u'/') == view::npos, "path.find(L'/') == 0", "parse_path");
    out = path_breakdown{};
    // A colon second: a drive letter before it (on Windows whatever stands there, which the
    // drive rule then refuses unless it is a letter). "1:" is a plain name on POSIX.
    const bool drive_prefix = path.size() >= 2 && path[1] == u':' &&
                              (flavour == path_flavour::windows || is_letter(path[0]));

    bool ok;
    if (starts_with_nocase(path, u"\\\\?\\UNC\\")) {
        out.type = path_unc;
        out.long_form = true;
        ok = server_rule(path.substr(8), out, flavour);
    } else if (path.starts_with(u"\\\\?\\")) {
        out.type = path_drive;
        out.long_form = true;
        ok = drive_rule(path.substr(4), out, flavour);
    } else if (path.starts_with(u"\\\\")) {
        out.type = path_unc;
        ok = server_rule(path.substr(2), out, flavour);
    } else if (drive_prefix && path.size() >= 3 && path[2] == backslash) {
        out.type = path_drive;
        ok = drive_rule(path, out, flavour);
    } else if (drive_prefix) {
        ok = false; // relative to a drive's current folder: nothing the program can use
    } else if (path.starts_with(backslash)) {
        out.type = path_rooted;
        ok = segment_rule(path.substr(1), out, flavour);
    } else {
        out.type = path_relative;
        ok = segment_rule(path, out, flavour);
    }
    if (!ok)
        out = path_breakdown{};
    return ok;
}

} // namespace

bool parse_path(std::u16string_view text, path_breakdown& out, path_flavour flavour) {
    if (text.find(u'/') == view::npos)
        return parse_backslashed(text, out, flavour);

    // Parse a copy with backslashes, then point every view back into the caller's text; the
    // positions are the same and no view covers a separator, so the views read alike.
    std::u16string copy(text);
    std::replace(copy.begin(), copy.end(), u'/', backslash);
    if (!parse_backslashed(copy, out, flavour))
        return false;
    const char16_t* from = copy.data();
    const char16_t* to = text.data();
    out.drive.rebase(from, to);
    out.server.rebase(from, to);
    out.share.rebase(from, to);
    for (wchar_range& segment : out.segments)
        segment.rebase(from, to);
    return true;
}

std::u16string path_breakdown::get_full() const {
    std::u16string joined;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (i)
            joined += backslash;
        joined += segments[i].view();
    }
    if (trailing && !segments.empty())
        joined += backslash;

    std::u16string full;
    switch (type) {
    case path_relative:
        return joined;
    case path_rooted:
        full = u"\\";
        full += joined;
        return full;
    case path_drive:
        if (long_form)
            full = u"\\\\?\\";
        full += drive.view();
        full += u":\\";
        full += joined;
        return full;
    case path_unc:
        full = long_form ? u"\\\\?\\UNC\\" : u"\\\\";
        full += server.view();
        if (!share.empty()) {
            full += backslash;
            full += share.view();
            full += backslash;
            full += joined;
        }
        return full;
    default:
        QV_ASSERT_AT(false, "false", "path_breakdown::get_full");
        return {};
    }
}

std::u16string to_long_path(std::u16string_view path) {
    if (path.starts_with(u"\\\\.\\") || path.starts_with(u"\\\\?\\"))
        return std::u16string(path);
    std::u16string result;
    if (path.starts_with(u"\\\\")) {
        // \\srv\share\f -> \\?\UNC\srv\share\f
        result = u"\\\\?\\UNC";
        result += path.substr(1);
    } else if (path.size() >= 3 && is_letter(path[0]) && path[1] == u':' &&
               (path[2] == backslash || path[2] == u'/')) {
        result = u"\\\\?\\";
        result += path;
    } else {
        return std::u16string(path);
    }
    std::replace(result.begin(), result.end(), u'/', backslash);
    return result;
}

bool is_fully_qualified(std::u16string_view path, path_flavour flavour) {
    path_breakdown parts;
    if (!parse_path(path, parts, flavour))
        return false;
    if (flavour == path_flavour::windows)
        return parts.type == path_drive || parts.type == path_unc;
    return path.starts_with(u'/');
}

std::u16string with_backslash(std::u16string_view path, path_flavour flavour) {
    if (path.empty() || path.back() == backslash || path.back() == u'/')
        return std::u16string(path);
    bool windows_form = flavour == path_flavour::windows;
    if (!windows_form) {
        path_breakdown parts;
        windows_form = (parse_path(path, parts, flavour) &&
                        (parts.type == path_drive || parts.type == path_unc)) ||
                       (path.find(backslash) != view::npos && path.find(u'/') == view::npos);
    }
    std::u16string result(path);
    result += windows_form ? backslash : u'/';
    return result;
}

} // namespace qv
