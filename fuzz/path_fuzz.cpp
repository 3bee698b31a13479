// The path parser on arbitrary UTF-16 text (the input bytes taken as code units). On success
// every view lies inside the given text and the rebuilt form parses again to the same type,
// prefix form, drive, server, share and segments. The long-path and separator helpers must
// accept anything.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/path.h"

namespace {

bool inside(const qv::wchar_range& r, const std::u16string& text) {
    if (!r.ptr && !r.end)
        return true;
    const char16_t* begin = text.data();
    return r.ptr && r.end && r.ptr >= begin && r.ptr <= r.end && r.end <= begin + text.size();
}

bool same_view(const qv::wchar_range& a, const qv::wchar_range& b) {
    return a.view() == b.view();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::u16string text(size / 2, u'\0');
    if (!text.empty())
        std::memcpy(text.data(), data, text.size() * 2);

    qv::path_breakdown parts;
    if (qv::parse_path(text, parts)) {
        if (parts.type < qv::path_relative || parts.type > qv::path_unc)
            std::abort();
        if (!inside(parts.drive, text) || !inside(parts.server, text) ||
            !inside(parts.share, text))
            std::abort();
        for (const auto& s : parts.segments)
            if (!inside(s, text) || s.empty())
                std::abort();

        const std::u16string full = parts.get_full();
        qv::path_breakdown again;
        if (!qv::parse_path(full, again) || again.type != parts.type ||
            again.long_form != parts.long_form || !same_view(again.drive, parts.drive) ||
            !same_view(again.server, parts.server) || !same_view(again.share, parts.share) ||
            again.segments.size() != parts.segments.size())
            std::abort();
        for (std::size_t i = 0; i < parts.segments.size(); ++i)
            if (!same_view(again.segments[i], parts.segments[i]))
                std::abort();
        if (again.get_full() != full)
            std::abort();
    } else if (parts.type != qv::path_invalid || !parts.segments.empty()) {
        std::abort();
    }

    (void)qv::to_long_path(text);
    for (auto flavour : {qv::path_flavour::windows, qv::path_flavour::posix}) {
        const std::u16string with = qv::with_backslash(text, flavour);
        if (with.size() < text.size() || with.size() > text.size() + 1 ||
            with.compare(0, text.size(), text) != 0)
            std::abort();
        (void)qv::is_fully_qualified(text, flavour);
    }
    return 0;
}
