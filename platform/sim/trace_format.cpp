/*
 * Converts a tree of vds_service nodes and a machine_facts record to and from JSON, and reads
 * trace text that holds one JSON object per line. Writers spell out each member they know, while
 * the readers treat an absent member as "keep the default" and a malformed one as an error with a
 * path such as "/providers/0/id". The typed getters share one `where` and `error` convention, so
 * the first failure ends the whole read with its message intact. The tree and record readers fill
 * a local value and move it to the caller only on success. Line parsing stops at generic JSON
 * objects; turning those into structs is a separate step for the caller.
 */
#include "platform/sim/trace_format.h"

#include <cstdio>

#include "platform/file_read.h"
#include "platform/wstring_wtf.h"

namespace qv {

using nlohmann::json;

// Writes two lowercase digits per byte, high half first, so the bytes 0x0f 0xa0 become "0fa0".
// Empty input gives an empty string. trace_unhex reverses it.
std::string trace_hex(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    // The string gets its final length here because the loop assigns by index and does not append.
    out.resize(bytes.size() * 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 15];
    }
    return out;
}

namespace {

// Returns the digit's value from 0 to 15, or -1 for any other character, so callers must test the
// sign before shifting the result. Both letter cases are accepted, although the writers here emit
// lowercase only.
int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}


// Reads an unsigned member of `j` into `out` when present; false when present and not an
// unsigned number that fits.
template <typename T>
bool get_uint(const json& j, const char* key, T& out, const std::string& where,
              std::string& error) {
    // An absent key is success and leaves `out` as the caller set it, which is how a struct's
    // initial values survive a sparse document.
    auto it = j.find(key);
    if (it == j.end())
        return true;
    // The type test comes first, so a negative number, a fraction or a string is refused before
    // any conversion. T(~T(0)) is the largest value of an unsigned T; the outer cast is needed
    // because ~ promotes narrow types to int. For a 16-bit T the limit is 65535, so 65536 is an
    // error and is not cut down to 0. A json value built in memory from a signed int also fails,
    // as the library does not class it as unsigned.
    if (!it->is_number_unsigned() || it->get<std::uint64_t>() > static_cast<std::uint64_t>(T(~T(0)))) {
        error = where + "/" + key + ": expected an unsigned number";
        return false;
    }
    out = static_cast<T>(it->get<std::uint64_t>());
    return true;
}

// Accepts both spellings that trace_text produces. A null is an error here, unlike in
// get_opt_text, because the field has no way to hold "no text".
bool get_text(const json& j, const char* key, std::u16string& out, const std::string& where,
              std::string& error) {
    auto it = j.find(key);
    if (it == j.end())
        return true;
    if (!trace_text_from(*it, out)) {
        error = where + "/" + key + ": expected a text";
        return false;
    }
    return true;
}

// Keeps three cases apart: an absent key leaves `out` alone, null empties the optional, and a text
// sets it. An empty string is still a text, so it yields an engaged optional.
bool get_opt_text(const json& j, const char* key, std::optional<std::u16string>& out,
                  const std::string& where, std::string& error) {
    auto it = j.find(key);
    if (it == j.end())
        return true;
    if (it->is_null()) {
        out.reset();
        return true;
    }
    // Decoding goes into a temporary so that a malformed text does not disturb the optional's
    // earlier content.
    std::u16string t;
    if (!trace_text_from(*it, t)) {
        error = where + "/" + key + ": expected a text or null";
        return false;
    }
    out = std::move(t);
    return true;
}

bool get_guid(const json& j, const char* key, guid& out, const std::string& where,
              std::string& error) {
    auto it = j.find(key);
    if (it == j.end())
        return true;
    // trace_guid_from assigns its result last, so a refused value leaves `out` unchanged.
    if (!trace_guid_from(*it, out)) {
        error = where + "/" + key + ": expected a GUID in braces";
        return false;
    }
    return true;
}

// Writes "no value" as an explicit null, which get_opt_text turns back into an empty optional.
// That keeps it distinct from a text of length zero.
json opt_text(const std::optional<std::u16string>& t) {
    return t ? trace_text(*t) : json(nullptr);
}

// Runs `each` over the array member `key` (absent = empty); false on a non-array or when an
// element fails.
template <typename Fn>
bool get_array(const json& j, const char* key, const std::string& where, std::string& error,
               Fn each) {
    auto it = j.find(key);
    if (it == j.end())
        return true;
    // A null is not an array, so it is refused here; only leaving the key out means "empty".
    if (!it->is_array()) {
        error = where + "/" + key + ": expected an array";
        return false;
    }
    for (std::size_t i = 0; i < it->size(); ++i) {
        // Each element gets its own path, such as "/providers/0/packs/2", and `each` passes it
        // down as the `where` of nested reads.
        const std::string at = where + "/" + key + "/" + std::to_string(i);
        // Without this test a stray number or string would go unnoticed: find() on a value that is
        // not an object returns end(), so the getters would take each member for absent and accept
        // an element made of defaults.
        if (!(*it)[i].is_object()) {
            error = at + ": expected an object";
            return false;
        }
        // The callback must have set `error` itself before it returns false. Elements handled
        // earlier are not undone, so the caller has to discard what it collected.
        if (!each((*it)[i], at))
            return false;
    }
    return true;
}

} // namespace

// Turns pairs of hex digits into bytes, the reverse of trace_hex. On failure `out` is empty, never
// partly filled; an empty input succeeds with no bytes, so the length test alone does not reject
// it.
bool trace_unhex(std::string_view hex, std::vector<std::uint8_t>& out) {
    out.clear();
    if (hex.size() % 2)
        return false;
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int hi = hex_value(hex[i]), lo = hex_value(hex[i + 1]);
        // Both halves are checked before they are combined, since -1 from hex_value would
        // otherwise be shifted into a byte.
        if (hi < 0 || lo < 0) {
            out.clear();
            return false;
        }
        // The shift binds tighter than the or, so "a0" gives 10 << 4 | 0 = 160.
        out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
    }
    return true;
}

// Prefers a plain JSON string. If to_interchange_utf8 returns false, the raw 16-bit units are
// written as an object with the single member "u16", four hex digits per unit, so no unit is lost.
// On that path the units 0x0041 0xd800 become {"u16": "0041d800"}.
json trace_text(std::u16string_view text) {
    std::string utf8;
    if (to_interchange_utf8(text, utf8))
        return json(std::move(utf8));
    std::string hex;
    // Holds four digits and the terminator. A 16-bit unit never needs more than four, and the zero
    // padding lets the reader split the string at fixed steps.
    char unit[5];
    for (char16_t c : text) {
        std::snprintf(unit, sizeof unit, "%04x", static_cast<unsigned>(c));
        hex += unit;
    }
    return json{{"u16", hex}};
}

// Reads either form made by trace_text and refuses any other JSON value, null included. The
// optional case is dealt with by get_opt_text before it calls this.
bool trace_text_from(const json& j, std::u16string& out) {
    if (j.is_string()) {
        const auto& s = j.get_ref<const std::string&>();
        // An empty string is a valid text and is settled here without calling from_utf8.
        if (s.empty()) {
            out.clear();
            return true;
        }
        return from_utf8(out, s.data(), static_cast<std::ptrdiff_t>(s.size()));
    }
    // Exactly one member is allowed, so an object with "u16" and something else is refused.
    // contains() has to come before j["u16"], because indexing a const json with an absent key is
    // undefined behaviour.
    if (j.is_object() && j.size() == 1 && j.contains("u16") && j["u16"].is_string()) {
        const auto& hex = j["u16"].get_ref<const std::string&>();
        // Each unit takes four digits, so another length means a unit was cut short. The test also
        // keeps hex[i + k] inside the string in the loops below.
        if (hex.size() % 4)
            return false;
        std::u16string t;
        for (std::size_t i = 0; i < hex.size(); i += 4) {
            unsigned v = 0;
            for (std::size_t k = 0; k < 4; ++k) {
                const int d = hex_value(hex[i + k]);
                if (d < 0)
                    return false;
                // Shifts the digits in from the left: "0041" takes v through 0, 0, 4 and then 4 *
                // 16 + 1 = 65, which is the letter A.
                v = v << 4 | static_cast<unsigned>(d);
            }
            t += static_cast<char16_t>(v);
        }
        // Assigned only once all units are decoded, so a bad digit in this form leaves `out` as it
        // was.
        out = std::move(t);
        return true;
    }
    return false;
}

// Prints lowercase groups of 8, 4, 4, 4 and 12 digits in braces, the layout trace_guid_from checks
// for. The first two bytes of data4 form the fourth group and the other six form the last.
std::string trace_guid(const guid& g) {
    // The text is 38 characters long: 32 digits, 4 dashes and 2 braces. With the terminator it
    // needs 39 bytes.
    char buf[40];
    std::snprintf(buf, sizeof buf, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}",
                  static_cast<unsigned>(g.data1), static_cast<unsigned>(g.data2),
                  static_cast<unsigned>(g.data3), g.data4[0], g.data4[1], g.data4[2], g.data4[3],
                  g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
    return buf;
}

// Accepts only the braced 38-character layout, with digits in either case, and writes `out` only
// on success.
bool trace_guid_from(const json& j, guid& out) {
    if (!j.is_string())
        return false;
    const auto& s = j.get_ref<const std::string&>();
    // The length is tested first so that the fixed positions after it can be indexed. With the
    // brace at 0, the groups put the dashes at 9, 14, 19 and 24.
    if (s.size() != 38 || s[0] != '{' || s[37] != '}' || s[9] != '-' || s[14] != '-' ||
        s[19] != '-' || s[24] != '-')
        return false;
    std::string digits;
    // Drops every dash between the braces, not only the four checked ones. A fifth dash therefore
    // leaves 31 digits, and the count test below refuses it.
    for (std::size_t i = 1; i < 37; ++i)
        if (s[i] != '-')
            digits += s[i];
    std::vector<std::uint8_t> b;
    if (digits.size() != 32 || !trace_unhex(digits, b))
        return false;
    guid g;
    // The printed groups run from the most significant byte down, so the number is built by shifts
    // and does not depend on the host's byte order. Bytes 01 02 03 04 give 0x01020304. The casts
    // keep the top byte's shift in unsigned arithmetic.
    g.data1 = static_cast<std::uint32_t>(b[0]) << 24 | static_cast<std::uint32_t>(b[1]) << 16 |
              static_cast<std::uint32_t>(b[2]) << 8 | b[3];
    g.data2 = static_cast<std::uint16_t>(b[4] << 8 | b[5]);
    g.data3 = static_cast<std::uint16_t>(b[6] << 8 | b[7]);
    // data4 is a plain byte array, so its eight bytes are taken in printed order without any
    // swapping.
    for (int i = 0; i < 8; ++i)
        g.data4[i] = b[8 + i];
    out = g;
    return true;
}

// Builds the tree from the inside out: each level fills its child arrays first and then moves them
// into the object that holds them. Members are written whatever their value, and children are
// written whatever the result codes beside them say. Key names must match those in vds_from_json,
// where a misspelt key would simply be read as absent.
json vds_to_json(const vds_service& s) {
    // Starting from json::array() matters when there are no elements. A default json would stay
    // null, and get_array refuses null on the way back in.
    json providers = json::array();
    for (const auto& p : s.providers) {
        json packs = json::array();
        for (const auto& k : p.packs) {
            json disks = json::array();
            // The nested braces become an object, not an array, because each inner list is a pair
            // that starts with a string. The library applies this rule to the other nodes below as
            // well.
            for (const auto& d : k.disks)
                disks.push_back({{"query_interface", d.query_interface},
                                 {"get_properties", d.get_properties},
                                 {"id", trace_guid(d.id)},
                                 {"status", d.status},
                                 {"reserve_mode", d.reserve_mode},
                                 {"health", d.health},
                                 {"device_type", d.device_type},
                                 {"media_type", d.media_type},
                                 {"size", d.size},
                                 {"bytes_per_sector", d.bytes_per_sector},
                                 {"sectors_per_track", d.sectors_per_track},
                                 {"tracks_per_cylinder", d.tracks_per_cylinder},
                                 {"flags", d.flags},
                                 {"bus_type", d.bus_type},
                                 {"partition_style", d.partition_style},
                                 {"disk_address", opt_text(d.disk_address)},
                                 {"name", opt_text(d.name)},
                                 {"friendly_name", opt_text(d.friendly_name)},
                                 {"adaptor_name", opt_text(d.adaptor_name)},
                                 {"device_path", opt_text(d.device_path)}});
            json volumes = json::array();
            for (const auto& v : k.volumes) {
                json plexes = json::array();
                for (const auto& x : v.plexes) {
                    json extents = json::array();
                    // Extents carry no children, so this is the deepest level. The three ids are
                    // stored in each extent as they are and are not derived from the enclosing
                    // plex or volume.
                    for (const auto& e : x.extents)
                        extents.push_back({{"disk_id", trace_guid(e.disk_id)},
                                           {"volume_id", trace_guid(e.volume_id)},
                                           {"plex_id", trace_guid(e.plex_id)},
                                           {"type", e.type},
                                           {"offset", e.offset},
                                           {"size", e.size},
                                           {"member_index", e.member_index}});
                    plexes.push_back({{"query_interface", x.query_interface},
                                      {"get_properties", x.get_properties},
                                      {"id", trace_guid(x.id)},
                                      {"type", x.type},
                                      {"status", x.status},
                                      {"health", x.health},
                                      {"transition_state", x.transition_state},
                                      {"size", x.size},
                                      {"stripe_size", x.stripe_size},
                                      {"number_of_members", x.number_of_members},
                                      {"query_extents", x.query_extents},
                                      {"extents", std::move(extents)}});
                }
                // `plexes` is moved from here and is declared afresh for the next volume, so
                // nothing carries over between siblings.
                volumes.push_back({{"query_interface", v.query_interface},
                                   {"get_properties", v.get_properties},
                                   {"id", trace_guid(v.id)},
                                   {"type", v.type},
                                   {"status", v.status},
                                   {"health", v.health},
                                   {"transition_state", v.transition_state},
                                   {"size", v.size},
                                   {"flags", v.flags},
                                   {"recommended_fs", v.recommended_fs},
                                   {"name", opt_text(v.name)},
                                   {"query_plexes", v.query_plexes},
                                   {"plexes", std::move(plexes)},
                                   {"plexes_end", v.plexes_end}});
            }
            packs.push_back({{"query_interface", k.query_interface},
                             {"get_properties", k.get_properties},
                             {"id", trace_guid(k.id)},
                             {"name", opt_text(k.name)},
                             {"status", k.status},
                             {"flags", k.flags},
                             {"query_disks", k.query_disks},
                             {"disks", std::move(disks)},
                             {"disks_end", k.disks_end},
                             {"query_volumes", k.query_volumes},
                             {"volumes", std::move(volumes)},
                             {"volumes_end", k.volumes_end}});
        }
        providers.push_back({{"query_interface", p.query_interface},
                             {"get_properties", p.get_properties},
                             {"id", trace_guid(p.id)},
                             {"version_id", trace_guid(p.version_id)},
                             {"name", opt_text(p.name)},
                             {"version", opt_text(p.version)},
                             {"type", p.type},
                             {"flags", p.flags},
                             {"stripe_size_flags", p.stripe_size_flags},
                             {"rebuild_priority", p.rebuild_priority},
                             {"query_sw_provider", p.query_sw_provider},
                             {"query_packs", p.query_packs},
                             {"packs", std::move(packs)},
                             {"packs_end", p.packs_end}});
    }
    return {{"create_loader", s.create_loader},
            {"load_service", s.load_service},
            {"query_providers", s.query_providers},
            {"providers", std::move(providers)},
            {"providers_end", s.providers_end}};
}

// Rebuilds the tree from the form vds_to_json writes. On failure `out` is untouched and `error`
// names the offending place, for example "/providers/0/packs/2/status: expected an unsigned
// number"; on success `error` is empty. Members it does not know are ignored.
bool vds_from_json(const json& j, vds_service& out, std::string& error) {
    error.clear();
    if (!j.is_object()) {
        error = ": expected an object";
        return false;
    }
    vds_service s;
    // The root's path has no characters, so the paths of its members start directly with a slash.
    const std::string w;
    std::string& e = error;
    // The && chain stops at the first failure, which keeps a later getter from replacing the
    // message already in `error`.
    bool ok = get_uint(j, "create_loader", s.create_loader, w, e) &&
              get_uint(j, "load_service", s.load_service, w, e) &&
              get_uint(j, "query_providers", s.query_providers, w, e) &&
              get_uint(j, "providers_end", s.providers_end, w, e) &&
              get_array(j, "providers", w, e, [&](const json& pj, const std::string& pw) {
                  // A fresh node per element means that absent members fall back to the node
                  // type's own initial values, not to those of the previous provider.
                  vds_provider_node p;
                  bool k = get_uint(pj, "query_interface", p.query_interface, pw, e) &&
                           get_uint(pj, "get_properties", p.get_properties, pw, e) &&
                           get_guid(pj, "id", p.id, pw, e) &&
                           get_guid(pj, "version_id", p.version_id, pw, e) &&
                           get_opt_text(pj, "name", p.name, pw, e) &&
                           get_opt_text(pj, "version", p.version, pw, e) &&
                           get_uint(pj, "type", p.type, pw, e) &&
                           get_uint(pj, "flags", p.flags, pw, e) &&
                           get_uint(pj, "stripe_size_flags", p.stripe_size_flags, pw, e) &&
                           get_uint(pj, "rebuild_priority", p.rebuild_priority, pw, e) &&
                           get_uint(pj, "query_sw_provider", p.query_sw_provider, pw, e) &&
                           get_uint(pj, "query_packs", p.query_packs, pw, e) &&
                           get_uint(pj, "packs_end", p.packs_end, pw, e) &&
                           get_array(pj, "packs", pw, e, [&](const json& kj, const std::string& kw) {
                               vds_pack_node pk;
                               // The pack's plain members are read before its lists. The `r &&` in
                               // front of each list then skips the walk when one of them has
                               // already failed.
                               bool r =
                                   get_uint(kj, "query_interface", pk.query_interface, kw, e) &&
                                   get_uint(kj, "get_properties", pk.get_properties, kw, e) &&
                                   get_guid(kj, "id", pk.id, kw, e) &&
                                   get_opt_text(kj, "name", pk.name, kw, e) &&
                                   get_uint(kj, "status", pk.status, kw, e) &&
                                   get_uint(kj, "flags", pk.flags, kw, e) &&
                                   get_uint(kj, "query_disks", pk.query_disks, kw, e) &&
                                   get_uint(kj, "disks_end", pk.disks_end, kw, e) &&
                                   get_uint(kj, "query_volumes", pk.query_volumes, kw, e) &&
                                   get_uint(kj, "volumes_end", pk.volumes_end, kw, e);
                               r = r && get_array(kj, "disks", kw, e, [&](const json& dj,
                                                                          const std::string& dw) {
                                   vds_disk_node d;
                                   bool q =
                                       get_uint(dj, "query_interface", d.query_interface, dw, e) &&
                                       get_uint(dj, "get_properties", d.get_properties, dw, e) &&
                                       get_guid(dj, "id", d.id, dw, e) &&
                                       get_uint(dj, "status", d.status, dw, e) &&
                                       get_uint(dj, "reserve_mode", d.reserve_mode, dw, e) &&
                                       get_uint(dj, "health", d.health, dw, e) &&
                                       get_uint(dj, "device_type", d.device_type, dw, e) &&
                                       get_uint(dj, "media_type", d.media_type, dw, e) &&
                                       get_uint(dj, "size", d.size, dw, e) &&
                                       get_uint(dj, "bytes_per_sector", d.bytes_per_sector, dw, e) &&
                                       get_uint(dj, "sectors_per_track", d.sectors_per_track, dw,
                                                e) &&
                                       get_uint(dj, "tracks_per_cylinder", d.tracks_per_cylinder,
                                                dw, e) &&
                                       get_uint(dj, "flags", d.flags, dw, e) &&
                                       get_uint(dj, "bus_type", d.bus_type, dw, e) &&
                                       get_uint(dj, "partition_style", d.partition_style, dw, e) &&
                                       get_opt_text(dj, "disk_address", d.disk_address, dw, e) &&
                                       get_opt_text(dj, "name", d.name, dw, e) &&
                                       get_opt_text(dj, "friendly_name", d.friendly_name, dw, e) &&
                                       get_opt_text(dj, "adaptor_name", d.adaptor_name, dw, e) &&
                                       get_opt_text(dj, "device_path", d.device_path, dw, e);
                                   // Only a fully read disk is added, and array order becomes
                                   // vector order. The move leaves `d` spent, so nothing may read
                                   // it afterwards.
                                   if (q)
                                       pk.disks.push_back(std::move(d));
                                   // Returning false makes get_array stop, which sets `r` to false
                                   // and carries the failure up through the pack and provider
                                   // callbacks to the root.
                                   return q;
                               });
                               r = r && get_array(kj, "volumes", kw, e, [&](const json& vj,
                                                                            const std::string& vw) {
                                   vds_volume_node v;
                                   bool q =
                                       get_uint(vj, "query_interface", v.query_interface, vw, e) &&
                                       get_uint(vj, "get_properties", v.get_properties, vw, e) &&
                                       get_guid(vj, "id", v.id, vw, e) &&
                                       get_uint(vj, "type", v.type, vw, e) &&
                                       get_uint(vj, "status", v.status, vw, e) &&
                                       get_uint(vj, "health", v.health, vw, e) &&
                                       get_uint(vj, "transition_state", v.transition_state, vw, e) &&
                                       get_uint(vj, "size", v.size, vw, e) &&
                                       get_uint(vj, "flags", v.flags, vw, e) &&
                                       get_uint(vj, "recommended_fs", v.recommended_fs, vw, e) &&
                                       get_opt_text(vj, "name", v.name, vw, e) &&
                                       get_uint(vj, "query_plexes", v.query_plexes, vw, e) &&
                                       get_uint(vj, "plexes_end", v.plexes_end, vw, e);
                                   // The plexes must be collected before `v` is moved into the
                                   // pack below, since the callback appends to this local volume.
                                   q = q && get_array(vj, "plexes", vw, e, [&](const json& xj,
                                                                               const std::string& xw) {
                                       vds_plex_info x;
                                       bool t =
                                           get_uint(xj, "query_interface", x.query_interface, xw, e) &&
                                           get_uint(xj, "get_properties", x.get_properties, xw, e) &&
                                           get_guid(xj, "id", x.id, xw, e) &&
                                           get_uint(xj, "type", x.type, xw, e) &&
                                           get_uint(xj, "status", x.status, xw, e) &&
                                           get_uint(xj, "health", x.health, xw, e) &&
                                           get_uint(xj, "transition_state", x.transition_state, xw,
                                                    e) &&
                                           get_uint(xj, "size", x.size, xw, e) &&
                                           get_uint(xj, "stripe_size", x.stripe_size, xw, e) &&
                                           get_uint(xj, "number_of_members", x.number_of_members,
                                                    xw, e) &&
                                           get_uint(xj, "query_extents", x.query_extents, xw, e);
                                       // Same pattern one level deeper: extents are appended to
                                       // the local plex `x`, which is moved into the volume only
                                       // after they have all been read. A failure here is reported
                                       // with the full chain, as in
                                       // ".../volumes/0/plexes/1/extents/3/size".
                                       t = t && get_array(xj, "extents", xw, e, [&](const json& ej,
                                                                                    const std::string& ew) {
                                           vds_extent_info ex;
                                           bool u = get_guid(ej, "disk_id", ex.disk_id, ew, e) &&
                                                    get_guid(ej, "volume_id", ex.volume_id, ew, e) &&
                                                    get_guid(ej, "plex_id", ex.plex_id, ew, e) &&
                                                    get_uint(ej, "type", ex.type, ew, e) &&
                                                    get_uint(ej, "offset", ex.offset, ew, e) &&
                                                    get_uint(ej, "size", ex.size, ew, e) &&
                                                    get_uint(ej, "member_index", ex.member_index,
                                                             ew, e);
                                           if (u)
                                               x.extents.push_back(ex);
                                           return u;
                                       });
                                       if (t)
                                           v.plexes.push_back(std::move(x));
                                       return t;
                                   });
                                   if (q)
                                       pk.volumes.push_back(std::move(v));
                                   return q;
                               });
                               if (r)
                                   p.packs.push_back(std::move(pk));
                               return r;
                           });
                  if (k)
                      s.providers.push_back(std::move(p));
                  return k;
              });
    // The partly built `s` is dropped here, including any providers that were read before the
    // failure.
    if (!ok)
        return false;
    out = std::move(s);
    return true;
}

// Groups the version and the time into nested objects, while the name and the bias stay at the
// top. The texts go through trace_text, so either may come out as a string or as a "u16" object.
json machine_facts_to_json(const machine_facts& f) {
    const auto& v = f.os_version;
    const auto& t = f.local_time;
    return {{"computer_name", trace_text(f.computer_name)},
            {"os_version",
             {{"major", v.major},
              {"minor", v.minor},
              {"build", v.build},
              {"platform_id", v.platform_id},
              {"service_pack", trace_text(v.service_pack)},
              {"service_pack_major", v.service_pack_major},
              {"service_pack_minor", v.service_pack_minor},
              {"suite_mask", v.suite_mask},
              {"product_type", v.product_type},
              {"reserved", v.reserved}}},
            {"local_time",
             {{"year", t.year},
              {"month", t.month},
              {"day_of_week", t.day_of_week},
              {"day", t.day},
              {"hour", t.hour},
              {"minute", t.minute},
              {"second", t.second},
              {"milliseconds", t.milliseconds}}},
            {"tz_bias", f.tz_bias}};
}

// Reads what machine_facts_to_json writes, with the same contract as vds_from_json: absent members
// keep their defaults, `out` changes only on success, and `error` is cleared at the start.
bool machine_facts_from_json(const json& j, machine_facts& out, std::string& error) {
    error.clear();
    if (!j.is_object()) {
        error = ": expected an object";
        return false;
    }
    machine_facts f;
    std::string& e = error;
    if (!get_text(j, "computer_name", f.computer_name, "", e))
        return false;
    // Leaving out the whole group is allowed and keeps its defaults. If the key is there, it must
    // hold an object, so null is an error.
    if (auto it = j.find("os_version"); it != j.end()) {
        const std::string w = "/os_version";
        if (!it->is_object()) {
            e = w + ": expected an object";
            return false;
        }
        auto& v = f.os_version;
        // The getters write straight into the local `f` through `v`. A failure halfway leaves a
        // mixed version record, which is harmless because `f` is then discarded.
        if (!(get_uint(*it, "major", v.major, w, e) && get_uint(*it, "minor", v.minor, w, e) &&
              get_uint(*it, "build", v.build, w, e) &&
              get_uint(*it, "platform_id", v.platform_id, w, e) &&
              get_text(*it, "service_pack", v.service_pack, w, e) &&
              get_uint(*it, "service_pack_major", v.service_pack_major, w, e) &&
              get_uint(*it, "service_pack_minor", v.service_pack_minor, w, e) &&
              get_uint(*it, "suite_mask", v.suite_mask, w, e) &&
              get_uint(*it, "product_type", v.product_type, w, e) &&
              get_uint(*it, "reserved", v.reserved, w, e)))
            return false;
    }
    // Fields are checked only for type and width, not for calendar sense: a month of 13 passes.
    if (auto it = j.find("local_time"); it != j.end()) {
        const std::string w = "/local_time";
        if (!it->is_object()) {
            e = w + ": expected an object";
            return false;
        }
        auto& t = f.local_time;
        if (!(get_uint(*it, "year", t.year, w, e) && get_uint(*it, "month", t.month, w, e) &&
              get_uint(*it, "day_of_week", t.day_of_week, w, e) &&
              get_uint(*it, "day", t.day, w, e) && get_uint(*it, "hour", t.hour, w, e) &&
              get_uint(*it, "minute", t.minute, w, e) && get_uint(*it, "second", t.second, w, e) &&
              get_uint(*it, "milliseconds", t.milliseconds, w, e)))
            return false;
    }
    if (auto it = j.find("tz_bias"); it != j.end()) {
        // get_uint cannot be used here because the bias may be negative: -60 has to pass.
        // is_number_integer accepts signed and unsigned whole numbers alike and refuses 1.5.
        if (!it->is_number_integer() || it->get<std::int64_t>() < INT32_MIN ||
            it->get<std::int64_t>() > INT32_MAX) {
            e = "/tz_bias: expected a whole number";
            return false;
        }
        f.tz_bias = static_cast<std::int32_t>(it->get<std::int64_t>());
    }
    out = std::move(f);
    return true;
}

// Splits `text` into lines and parses each as a JSON object. The first line that is not blank must
// be a header matching `magic` and `version`; it is checked but not added to `lines`. Each later
// one must have a string member named `required`. On failure `lines` is empty and `error` starts
// with `name`. On success `error` is left as it was, so callers should go by the return value.
bool parse_trace_lines(std::string_view text, const std::string& name, std::string_view magic,
                       int version, const char* what, const char* required,
                       std::vector<nlohmann::json>& lines, std::string& error) {
    lines.clear();
    try {
        std::size_t number = 0;
        bool header = false;
        for (std::size_t at = 0; at < text.size();) {
            std::size_t end = text.find('\n', at);
            // The last line may lack a newline. Setting `end` to the text size then puts `at` past
            // the end, which ends the loop.
            if (end == std::string_view::npos)
                end = text.size();
            std::string_view line = text.substr(at, end - at);
            at = end + 1;
            ++number;
            // Strips one carriage return so that text with CRLF endings reads the same, and a line
            // holding nothing else counts as blank.
            if (!line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            if (line.empty())
                continue;
            // With exceptions turned off, malformed JSON comes back as a discarded value, which is
            // tested below. The handler at the end catches only std::bad_alloc, so a parse error
            // thrown here would escape.
            nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
            const std::string where = name + ": line " + std::to_string(number) + ": ";
            if (j.is_discarded() || !j.is_object()) {
                error = where + "not a JSON object";
                lines.clear();
                return false;
            }
            // Nothing has been added to `lines` before the header is accepted, so the failures in
            // this block can return without clearing it.
            if (!header) {
                const auto t = j.find(trace_key::trace);
                if (t == j.end() || *t != magic) {
                    error = where + "not a " + what + " (no header)";
                    return false;
                }
                const auto v = j.find(trace_key::version);
                // json compares numbers by value across its number types, so a parsed unsigned 3
                // equals an int 3. A version written as the string "3" does not match.
                if (v == j.end() || *v != version) {
                    error = where + "unsupported trace version";
                    return false;
                }
                header = true;
                continue;
            }
            // Only the presence and type of this member are checked. Its content and the other
            // members are left to the caller.
            const auto r = j.find(required);
            if (r == j.end() || !r->is_string()) {
                error = where + "missing \"" + required + "\"";
                lines.clear();
                return false;
            }
            lines.push_back(std::move(j));
        }
        // Reached with no header when the text is empty or has only blank lines.
        if (!header) {
            error = name + ": empty, not a " + what;
            return false;
        }
    } catch (const std::bad_alloc&) {
        // Clearing first releases the parsed objects, which leaves memory for building the message
        // on the next line.
        lines.clear();
        error = name + ": not enough memory for the " + what;
        return false;
    }
    return true;
}

// Loads the file and hands its text to parse_trace_lines, with the path serving as the name in
// messages. trace_size_limit is passed to the read itself, and `lines` is emptied beforehand so
// that a failed read does not leave a previous result behind.
bool read_trace_lines(const std::string& path, std::string_view magic, int version,
                      const char* what, const char* required, std::vector<nlohmann::json>& lines,
                      std::string& error) {
    lines.clear();
    std::string text;
    const file_read_result r = read_regular_file(path, trace_size_limit, text);
    if (!r.ok()) {
        error = path + ": " + r.reason();
        return false;
    }
    return parse_trace_lines(text, path, magic, version, what, required, lines, error);
}

} // namespace qv
