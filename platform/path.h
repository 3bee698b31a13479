// The path model. Paths are wide (UTF-16) texts. The parser understands the Windows forms the
// program stores and compares (settings, redirect files, snapshots made on Windows must read
// the same everywhere) and, through its slash rule, POSIX paths: an absolute POSIX path
// "/home/u/x" parses as a rooted path and is what counts as fully qualified on Linux.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// A view of a run of wide characters inside a text owned elsewhere.
struct wchar_range {
    const char16_t* ptr = nullptr;
    const char16_t* end = nullptr;

    std::size_t size() const;  // asserts "ptr <= end"
    bool empty() const;        // asserts "ptr <= end"
    std::u16string_view view() const { return {ptr, size()}; }
    std::u16string str() const { return std::u16string(view()); }
    // Moves the view from text `from` onto text `to` (same length), keeping positions.
    // Asserts "!ptr == !end".
    void rebase(const char16_t* from, const char16_t* to);
};

enum path_type : int {
    path_invalid = 0,
    path_relative = 1, // a\b
    path_rooted = 2,   // \a\b (and, through the slash rule, /a/b)
    path_drive = 3,    // X:\a
    path_unc = 4,      // \\server\share\a
};

struct path_breakdown {
    int type = path_invalid;
    bool long_form = false; // written with "\\?\" or "\\?\UNC\"
    wchar_range drive;
    wchar_range server;
    wchar_range share;
    std::vector<wchar_range> segments;
    bool trailing = false;

    // The path rebuilt from its parts with backslashes; asserts "false" on type 0.
    std::u16string get_full() const;
};

// Which platform's rules to apply: what a name may hold, and what counts as fully qualified.
enum class path_flavour { windows, posix };
#if defined(_WIN32)
inline constexpr path_flavour native_flavour = path_flavour::windows;
#else
inline constexpr path_flavour native_flavour = path_flavour::posix;
#endif

// Parses `text` (which must outlive `out`: the views point into it). False, with type 0, when
// any rule fails. The forms are read alike on both flavours ("C:/x" is a drive path on POSIX
// too, and "C:x" has no meaning there either), except that on POSIX a colon after anything but
// a letter is part of a name ("1:/x"). A name may hold anything but NUL on POSIX; on Windows
// no code below 32 and none of < > : " | ? *.
bool parse_path(std::u16string_view text, path_breakdown& out,
                path_flavour flavour = native_flavour);

// The form handed to the file-system calls: "\\?\" prefixes for drive and UNC paths, slashes
// turned into backslashes there; device, long, relative, rooted and POSIX paths unchanged.
std::u16string to_long_path(std::u16string_view path);

// Windows: a drive or UNC path, with or without the long prefix. POSIX: a path that begins
// with "/". The path must also parse.
bool is_fully_qualified(std::u16string_view path, path_flavour flavour = native_flavour);

// An empty path, or one ending in "\" or "/", unchanged; otherwise the path followed by its
// separator: "\" for the Windows forms (drive, UNC, or backslashes without slashes), "/" for
// POSIX ones on a POSIX system.
std::u16string with_backslash(std::u16string_view path, path_flavour flavour = native_flavour);

} // namespace qv
