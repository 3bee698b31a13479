// The version reader on arbitrary texts:
// - a text it cannot read leaves the version unchanged;
// - a version it read, written in the full form and read again, is the same version, and its
//   short form reads back to the same version too;
// - the full form of a version compares equal to itself and the order is antisymmetric.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "online/version_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const qv::version_quad before{11, 22, 33, 44};
    qv::version_quad v = before;
    if (!qv::read_version(text, v)) {
        if (!(v == before))
            std::abort();
        return 0;
    }
    qv::version_quad full;
    if (!qv::read_version(qv::full_version_text(v), full) || !(full == v))
        std::abort();
    qv::version_quad brief;
    if (!qv::read_version(qv::short_version_text(v) + (v.build == 0 && v.revision == 0 ? ".0" : ""), brief) ||
        !(brief == v))
        std::abort();
    if (qv::compare_versions(v, v) != 0 ||
        qv::compare_versions(v, before) != -qv::compare_versions(before, v))
        std::abort();
    return 0;
}
