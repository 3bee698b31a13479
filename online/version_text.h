// The program's version texts: four unsigned numbers, major, minor, build and revision, in a
// full form "1.4.2.7", a short form for people ("2.0", "2.1.3", "2.1.0.5"), and read back from
// the texts a service or a file gives.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qv {

struct version_quad {
    std::uint32_t major = 0, minor = 0, build = 0, revision = 0;
    bool operator==(const version_quad&) const = default;
    bool is_zero() const { return !major && !minor && !build && !revision; }
};

// "%lu.%lu.%lu.%lu".
std::string full_version_text(const version_quad& v);
// "%lu.%lu.%lu" when only the revision is 0, "%lu.%lu" when the build is 0 too, else full.
std::string short_version_text(const version_quad& v);

// The first of "%u.%u.%u.%u", "%u,%u,%u,%u", "%u.%u.%u", "%u,%u,%u" that yields all its numbers
// wins (the three-number forms leave the revision 0); leading white space is skipped and
// anything after the last number is ignored. A number too large for 32 bits does not fit.
// False, with `out` unchanged, when none fits.
bool read_version(std::string_view text, version_quad& out);

// Negative, 0 or positive as `a` is older than, the same as or newer than `b`, part by part,
// most significant first.
int compare_versions(const version_quad& a, const version_quad& b);

} // namespace qv
