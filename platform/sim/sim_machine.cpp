/*
 * Turns the JSON text of a simulated machine into a sim_machine, or refuses it with one message
 * that gives file, place and reason. The file is read as text, parsed into a JSON tree, and walked
 * by a reader through small cursors that pair a value with its JSON pointer. A failed check throws
 * from wherever it happens; the parse entry point catches it, empties the result and returns
 * false. The reader fills the machine in place and keeps an index of node IDs, so nodes must be
 * read before the disks, controllers, hubs and interfaces that refer to them.
 */
#include "platform/sim/sim_machine.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <set>

#include "platform/file_read.h"
#include "platform/wstring_wtf.h"

namespace qv {

namespace {

using nlohmann::json;

// Thrown by the checks below: `where` is the JSON pointer of the offending value, `what` the
// reason. It does not derive from std::exception, so a handler for that type does not catch it; it
// needs a handler of its own.
struct bad_file {
    std::string where, what;
};

// Escapes a key for use in a JSON pointer. The control key
// "IOCTL_STORAGE_QUERY_PROPERTY/StorageDeviceProperty" holds a slash and becomes
// "IOCTL_STORAGE_QUERY_PROPERTY~1StorageDeviceProperty", so it still reads as one step of the
// path. The tilde is escaped too, or a key that contains "~1" would look like an escaped slash.
std::string pointer_token(std::string_view key) {
    std::string out;
    for (char c : key) {
        if (c == '~') out += "~0";
        else if (c == '/') out += "~1";
        else out += c;
    }
    return out;
}

// Gives 0 to 15, or -1 for a character that is no hexadecimal digit; callers test for a negative
// result before they compute with it. 'b' and 'B' both give 11.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Where and why JSON text does not parse: "byte 17: not valid JSON", or "byte 9: number out
// of range" for a number no double holds (1e400). Only called once a parse has failed.
std::string json_syntax_error(const std::string& text) {
    // A handler that stores no values and serves to run the parser over the text once more. The
    // value callbacks return true so that parsing goes on until it reaches the bad byte;
    // parse_error notes the position and returns false to stop there.
    struct locator final : nlohmann::json_sax<json> {
        std::size_t byte = 0;
        bool overflow = false;
        bool null() override { return true; }
        bool boolean(bool) override { return true; }
        bool number_integer(number_integer_t) override { return true; }
        bool number_unsigned(number_unsigned_t) override { return true; }
        bool number_float(number_float_t, const string_t&) override { return true; }
        bool string(string_t&) override { return true; }
        bool binary(binary_t&) override { return true; }
        bool start_object(std::size_t) override { return true; }
        bool key(string_t&) override { return true; }
        bool end_object() override { return true; }
        bool start_array(std::size_t) override { return true; }
        bool end_array() override { return true; }
        bool parse_error(std::size_t position, const std::string&,
                         const nlohmann::detail::exception& e) override {
            byte = position;
            // 406 is the id the JSON library gives to a number that overflows while parsing; the
            // other ids are reported as plain syntax errors.
            overflow = e.id == 406;
            return false;
        }
    } where;
    json::sax_parse(text, &where);
    return "byte " + std::to_string(where.byte) +
           (where.overflow ? ": number out of range" : ": not valid JSON");
}

// The text of an exception without the JSON library's "[json.exception.type_error.302] ".
std::string exception_reason(const std::exception& e) {
    std::string what = e.what();
    // Cuts through the first "] ", so "[json.exception.type_error.302] type must be string"
    // becomes "type must be string". Text that lacks the prefix, such as that of a standard
    // library exception, is returned unchanged.
    if (what.rfind("[json.exception.", 0) == 0) {
        const auto end = what.find("] ");
        if (end != std::string::npos)
            what.erase(0, end + 2);
    }
    return what;
}

// A value of the file with its place, for messages.
class field {
public:
    // `place` is the JSON pointer of `value`; the root of the document has the empty pointer. The
    // value is referred to and not copied, which makes a field cheap to create and return.
    field(const json& value, std::string place) : j(value), ptr(std::move(place)) {}

    [[noreturn]] void fail(const std::string& what) const {
        // The root's pointer is empty, which would leave a gap in the message, so it is shown as
        // "/".
        throw bad_file{ptr.empty() ? std::string("/") : ptr, what};
    }

    const json& value() const { return j; }
    const std::string& place() const { return ptr; }

    // Checks that the value is an object and, unless `check` is false, that it has no key outside
    // `keys`. A misspelt optional key is thus refused instead of being ignored and leaving a
    // default in force. With `check` true and an empty list, an object with any key at all fails.
    // A new key must be added to the caller's list as well as read there.
    void object(std::initializer_list<const char*> keys = {}, bool check = true) const {
        if (!j.is_object()) fail("expected an object");
        if (!check) return;
        for (auto it = j.begin(); it != j.end(); ++it) {
            bool known = false;
            for (const char* k : keys) known = known || it.key() == k;
            // The failure is raised on a field for the unknown key itself, so the message points
            // at that key and not at the object around it.
            if (!known) field(it.value(), ptr + "/" + pointer_token(it.key())).fail("unknown key");
        }
    }

    // False for a value that is not an object, so at() and get() may be called on anything. A key
    // whose value is null counts as present.
    bool has(const char* key) const { return j.is_object() && j.contains(key); }

    // For required keys. The failure is placed at the enclosing object, since the missing key has
    // no place of its own; the returned field carries the pointer extended by the key.
    field at(const char* key) const {
        if (!has(key)) fail(std::string("missing \"") + key + "\"");
        return field(j.at(key), ptr + "/" + pointer_token(key));
    }
    // For optional keys: empty when the key is absent. No type is checked here; that happens when
    // the caller reads the returned field.
    std::optional<field> get(const char* key) const {
        if (!has(key)) return std::nullopt;
        return field(j.at(key), ptr + "/" + pointer_token(key));
    }

    // One field per array element, with the zero-based index as the last pointer step, so the
    // second disk is reported as "/disks/1". An empty array gives an empty list; anything but an
    // array fails.
    std::vector<field> elements() const {
        if (!j.is_array()) fail("expected an array");
        std::vector<field> out;
        for (std::size_t i = 0; i < j.size(); ++i)
            out.emplace_back(j[i], ptr + "/" + std::to_string(i));
        return out;
    }

    // A number: a JSON unsigned integer, or a text in decimal or "0x" hexadecimal.
    std::uint64_t number(std::uint64_t max) const {
        // Reads both forms into 64 bits and compares with `max` at the end, so 255, "255" and
        // "0xFF" are equal to a caller and the narrower readers can cast the result without losing
        // bits.
        std::uint64_t v = 0;
        // The unsigned test has to come first: the library's is_number_integer() is true for
        // unsigned values too. What reaches the second branch is therefore a signed integer, and a
        // fraction such as 1.5 falls through to the last one.
        if (j.is_number_unsigned()) {
            v = j.get<std::uint64_t>();
        } else if (j.is_number_integer()) {
            fail("expected a number of at least 0");
        } else if (j.is_string()) {
            const std::string s = j.get<std::string>();
            // The size must exceed 2, so a bare "0x" is not taken as hexadecimal; it is read as
            // decimal and fails at the 'x'. An empty text fails just below, before the loop.
            const bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
            std::size_t i = hex ? 2 : 0;
            if (i >= s.size()) fail("expected a number");
            for (; i < s.size(); ++i) {
                const int d = hex ? hex_digit(s[i]) : (std::isdigit(static_cast<unsigned char>(s[i])) ? s[i] - '0' : -1);
                const std::uint64_t base = hex ? 16 : 10;
                if (d < 0) fail("expected a number");
                // Tested before the multiplication, because unsigned arithmetic would wrap without
                // notice. In decimal, with v at 1844674407370955161, the digit 5 is still accepted
                // and gives exactly UINT64_MAX, while 6 lowers the quotient by one and is refused.
                if (v > (UINT64_MAX - static_cast<std::uint64_t>(d)) / base) fail("number out of range");
                v = v * base + static_cast<std::uint64_t>(d);
            }
        } else {
            fail("expected a number");
        }
        if (v > max) fail("number out of range (at most " + std::to_string(max) + ")");
        return v;
    }
    std::uint64_t u64() const { return number(UINT64_MAX); }
    // A 32-bit code with its top bit set has to be written unsigned: "0x80070005" or 2147942405 is
    // accepted, its negative form -2147024891 is not.
    std::uint32_t u32() const { return static_cast<std::uint32_t>(number(UINT32_MAX)); }
    std::uint16_t u16() const { return static_cast<std::uint16_t>(number(UINT16_MAX)); }
    std::uint8_t u8() const { return static_cast<std::uint8_t>(number(UINT8_MAX)); }

    // Unlike number(), this takes negative values and JSON integers only; a number written as text
    // is refused.
    std::int32_t i32() const {
        if (!j.is_number_integer()) fail("expected a whole number");
        const std::int64_t v = j.get<std::int64_t>();
        if (v < INT32_MIN || v > INT32_MAX) fail("number out of range");
        return static_cast<std::int32_t>(v);
    }

    bool boolean() const {
        if (!j.is_boolean()) fail("expected true or false");
        return j.get<bool>();
    }

    // The string as the file has it, in UTF-8. text() converts it to UTF-16, so the length limits
    // checked on its result count UTF-16 units and not bytes.
    std::string text8() const {
        if (!j.is_string()) fail("expected a string");
        return j.get<std::string>();
    }
    std::u16string text() const { return from_utf8(text8()); }

    // Bytes as hexadecimal text; white space between digit pairs is allowed.
    std::vector<std::uint8_t> hex() const {
        // `high` holds the first digit of a pair until the second arrives, and is -1 between
        // pairs. "1A 2b" gives the bytes 0x1A and 0x2B. An empty text gives no bytes and is no
        // error.
        const std::string s = text8();
        std::vector<std::uint8_t> out;
        int high = -1;
        for (char c : s) {
            if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
                // White space inside a pair would make the grouping ambiguous, so "1 A2" is
                // refused here even though its digits could be regrouped.
                if (high >= 0) fail("odd number of hexadecimal digits");
                continue;
            }
            const int d = hex_digit(c);
            if (d < 0) fail("expected hexadecimal bytes");
            if (high < 0) {
                high = d;
            } else {
                out.push_back(static_cast<std::uint8_t>(high * 16 + d));
                high = -1;
            }
        }
        // A digit still waiting at the end of the text has no partner.
        if (high >= 0) fail("odd number of hexadecimal digits");
        return out;
    }

    // "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}", braces optional.
    guid id() const {
        std::string s = text8();
        // Only a matching pair of braces is removed; with just one brace the length is 37, and the
        // next test refuses it.
        if (s.size() == 38 && s.front() == '{' && s.back() == '}') s = s.substr(1, 36);
        if (s.size() != 36 || s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-')
            fail("expected a GUID {xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}");
        std::uint8_t b[16] = {};
        // Counts hexadecimal digits, not characters. Each byte takes two, so n / 2 is the byte
        // being filled: the first digit is stored and then shifted up by 16 when the second is
        // added. The 36 characters less 4 hyphens leave 32 digits, which fill b exactly.
        std::size_t n = 0;
        for (std::size_t i = 0; i < s.size(); ++i) {
            if (i == 8 || i == 13 || i == 18 || i == 23) continue; // the hyphens
            const int d = hex_digit(s[i]);
            if (d < 0) fail("expected a GUID {xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}");
            b[n / 2] = static_cast<std::uint8_t>(b[n / 2] * 16 + d);
            ++n;
        }
        guid g;
        // The first three groups are numbers with the most significant digit first, so they are
        // put together from their bytes and not copied from memory. The text "12345678-9abc-..."
        // gives data1 0x12345678 and data2 0x9ABC on a machine of any byte order. The last eight
        // bytes are kept in text order.
        g.data1 = (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) |
                  (std::uint32_t{b[2]} << 8) | b[3];
        g.data2 = static_cast<std::uint16_t>((b[4] << 8) | b[5]);
        g.data3 = static_cast<std::uint16_t>((b[6] << 8) | b[7]);
        std::copy(b + 8, b + 16, g.data4);
        return g;
    }

private:
    // A reference into the JSON tree: the tree must outlive the field, and the field must not be
    // used after the value it refers to is changed or destroyed.
    const json& j;
    std::string ptr;
};

// An absent key leaves `out` as it was, so the default set by the structure or by the caller stays
// in force. A key that is present is read in full, and null is then refused by the readers used
// below.
template <class T, class Fn> void opt(const field& f, const char* key, T& out, Fn read) {
    if (auto v = f.get(key)) out = read(*v);
}
void opt_u8(const field& f, const char* key, std::uint8_t& out) {
    opt(f, key, out, [](const field& v) { return v.u8(); });
}
void opt_u16(const field& f, const char* key, std::uint16_t& out) {
    opt(f, key, out, [](const field& v) { return v.u16(); });
}
void opt_u32(const field& f, const char* key, std::uint32_t& out) {
    opt(f, key, out, [](const field& v) { return v.u32(); });
}
void opt_u64(const field& f, const char* key, std::uint64_t& out) {
    opt(f, key, out, [](const field& v) { return v.u64(); });
}
void opt_bool(const field& f, const char* key, bool& out) {
    opt(f, key, out, [](const field& v) { return v.boolean(); });
}
void opt_guid(const field& f, const char* key, guid& out) {
    opt(f, key, out, [](const field& v) { return v.id(); });
}
// Differs from the other optional readers in that null is accepted and clears the value. That lets
// a file say "none" explicitly, where leaving the key out keeps what was there before.
void opt_text(const field& f, const char* key, std::optional<std::u16string>& out) {
    if (auto v = f.get(key)) {
        if (v->value().is_null()) out.reset();
        else out = v->text();
    }
}

// The one case folding used for instance IDs, volume names and DOS device names. Map keys and
// lookups must go through the same function, or an entry would be stored under a key that no
// lookup produces.
std::u16string lower(std::u16string_view s) { return to_lower(s); }

struct control_name {
    const char* name;
    std::uint32_t code;
};

// Names accepted as keys of a "controls" object. No code here is 0, which lets sim_control_code()
// return 0 for an unknown name. A control that is not listed can still be given by its number.
constexpr control_name control_names[] = {
    {"IOCTL_STORAGE_QUERY_PROPERTY", 0x002D1400},
    {"IOCTL_STORAGE_GET_DEVICE_NUMBER", 0x002D1080},
    {"IOCTL_STORAGE_GET_HOTPLUG_INFO", 0x002D0C14},
    {"IOCTL_STORAGE_PREDICT_FAILURE", 0x002D1100},
    {"IOCTL_DISK_GET_DRIVE_GEOMETRY_EX", 0x000700A0},
    {"IOCTL_DISK_GET_DRIVE_LAYOUT_EX", 0x00070050},
    {"IOCTL_DISK_GET_LENGTH_INFO", 0x0007405C},
    {"SMART_GET_VERSION", 0x00074080},
    {"SMART_SEND_DRIVE_COMMAND", 0x0007C084},
    {"SMART_RCV_DRIVE_DATA", 0x0007C088},
    {"IOCTL_ATA_PASS_THROUGH", 0x0004D02C},
    {"IOCTL_SCSI_PASS_THROUGH", 0x0004D004},
    {"IOCTL_SCSI_PASS_THROUGH_DIRECT", 0x0004D014},
    {"IOCTL_SCSI_MINIPORT", 0x0004D008},
    {"IOCTL_SCSI_GET_INQUIRY_DATA", 0x0004100C},
    {"IOCTL_SCSI_GET_ADDRESS", 0x00041018},
    {"IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS", 0x00560000},
    {"FSCTL_GET_NTFS_VOLUME_DATA", 0x00090064},
    {"IOCTL_MOUNTDEV_QUERY_UNIQUE_ID", 0x004D0000},
    {"IOCTL_MOUNTDEV_QUERY_DEVICE_NAME", 0x004D0008},
    {"IOCTL_MOUNTDEV_QUERY_SUGGESTED_LINK_NAME", 0x004D000C},
    {"IOCTL_MOUNTDEV_QUERY_STABLE_GUID", 0x004D0018},
    {"IOCTL_USB_GET_NODE_INFORMATION", 0x00220408},
    {"IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX", 0x00220448},
    {"IOCTL_USB_GET_HUB_CAPABILITIES_EX", 0x00220450},
    {"IOCTL_USB_GET_HUB_INFORMATION_EX", 0x00220454},
    {"IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX_V2", 0x0022045C},
};

struct property_name {
    const char* name;
    std::uint32_t id;
};

// StorageDeviceProperty has the identifier 0, so 0 cannot stand for "no property"; a rule keeps
// the identifier in an optional and tests whether it is set.
constexpr property_name property_names[] = {
    {"StorageDeviceProperty", 0},          {"StorageAdapterProperty", 1},
    {"StorageDeviceIdProperty", 2},        {"StorageMiniportProperty", 5},
    {"StorageDeviceSeekPenaltyProperty", 7}, {"StorageDeviceTrimProperty", 8},
};

// "controls": { "NAME[/PROPERTY]": { "error": N | "hex": ".." | "truncate": N | "returned": N } }
std::vector<sim_control_rule> read_controls(const std::optional<field>& f) {
    // Builds one rule per key. The key is split into control and property, both are resolved to
    // numbers, and then the rule's own settings are read. The JSON library keeps object keys
    // sorted, so the rules come out in key order and not in the order of the file. An absent
    // "controls" gives an empty list.
    std::vector<sim_control_rule> out;
    if (!f) return out;
    f->object({}, false);
    for (auto it = f->value().begin(); it != f->value().end(); ++it) {
        // The place is built from the whole key before it is split, so a message names the key as
        // the file writes it.
        const field rule(it.value(), f->place() + "/" + pointer_token(it.key()));
        std::string key = it.key();
        sim_control_rule r;
        const auto slash = key.find('/');
        // Splits at the first slash; `key` keeps the part before it, which is what the control
        // lookup below needs. Without a slash the rule has no property.
        if (slash != std::string::npos) {
            const std::string prop = key.substr(slash + 1);
            key.resize(slash);
            for (const auto& p : property_names)
                if (prop == p.name) r.property = p.id;
            if (!r.property) {
                const field as_number(json(prop), rule.place());
                try {
                    r.property = as_number.u32();
                } catch (const bad_file&) {
                    rule.fail("unknown storage property \"" + prop + "\"");
                }
            }
        }
        r.code = sim_control_code(key);
        if (r.code == 0) {
            // A name outside the table is tried as a number, so "0x002D1080" selects the same
            // control as IOCTL_STORAGE_GET_DEVICE_NUMBER. The number reader's own message would
            // mislead for a misspelt name, hence the catch that replaces it with one about
            // controls.
            try {
                r.code = field(json(key), rule.place()).u32();
            } catch (const bad_file&) {
                rule.fail("unknown control \"" + key + "\"");
            }
        }
        // 0x002D1400 is IOCTL_STORAGE_QUERY_PROPERTY in the table above. The test uses the
        // resolved code, so it also accepts a property when the control was given as a number.
        if (r.property && r.code != 0x002D1400)
            rule.fail("a property applies only to IOCTL_STORAGE_QUERY_PROPERTY");
        rule.object({"error", "hex", "truncate", "returned"});
        opt_u32(rule, "error", r.error);
        // "hex", "truncate" and "returned" are stored only when present, so a rule can tell an
        // empty or zero setting from none at all.
        if (auto h = rule.get("hex")) r.answer = h->hex();
        if (auto t = rule.get("truncate")) r.truncate = t->u32();
        if (auto t = rule.get("returned")) r.returned = t->u32();
        out.push_back(std::move(r));
    }
    return out;
}

class machine_reader {
public:
    explicit machine_reader(sim_machine& m) : m(m) {}

    // The order is part of the logic. Nodes come first because the later sections look them up by
    // instance ID. Interfaces come after disks and controllers because their default lists are
    // made from those two. The order of keys in the file does not matter. "comment" is accepted so
    // that a file may carry notes, and is not read.
    void read(const field& root) {
        root.object({"machine", "nodes", "interfaces", "disks", "controllers", "hubs", "volumes",
                     "volumes_error", "opens", "dos_devices", "vds", "comment"});
        if (auto f = root.get("machine")) read_facts(*f);
        if (auto f = root.get("nodes")) read_nodes(*f);
        if (auto f = root.get("disks")) {
            for (const auto& d : f->elements()) m.disks.push_back(read_disk(d));
        }
        if (auto f = root.get("controllers")) {
            for (const auto& c : f->elements()) m.controllers.push_back(read_controller(c));
        }
        if (auto f = root.get("hubs")) {
            for (const auto& h : f->elements()) m.hubs.push_back(read_hub(h));
        }
        if (auto f = root.get("volumes")) {
            for (const auto& v : f->elements()) m.volumes.push_back(read_volume(v));
        }
        opt_u32(root, "volumes_error", m.find_volumes_error);
        read_interfaces(root.get("interfaces"));
        if (auto f = root.get("opens")) read_opens(*f);
        if (auto f = root.get("dos_devices")) read_dos_devices(*f);
        if (auto f = root.get("vds")) read_vds(*f);
    }

private:
    sim_machine& m;
    // Filled by read_nodes() and read by node_ref(). The positions point into m.nodes, so nodes
    // must not be reordered or removed while the reader runs.
    std::map<std::u16string, std::size_t> node_index; // lower-case instance ID -> index
    // Device numbers seen so far; read_disk() uses it to refuse a second disk with the same
    // number.
    std::set<std::uint32_t> disk_numbers;

    // Resolves an instance ID to its position in m.nodes, without regard to case. It works only
    // once read_nodes() has indexed the nodes; in a file without "nodes" any reference fails, at
    // the place of the reference.
    std::size_t node_ref(const field& f) {
        const auto it = node_index.find(lower(f.text()));
        if (it == node_index.end()) f.fail("no node with this instance ID");
        return it->second;
    }

    // Overwrites the facts that parse_sim_machine() has set beforehand. A file may give just part
    // of an object: "local_time" with only "hour": 8 moves the default moment from 12:00 to 08:00
    // of the same day.
    void read_facts(const field& f) {
        f.object({"computer_name", "version_index", "node_properties", "os_version",
                  "local_time", "tz_bias"});
        machine_facts& facts = m.facts;
        if (auto v = f.get("computer_name")) facts.computer_name = v->text();
        if (auto v = f.get("version_index")) {
            m.version_index = v->u32();
            if (m.version_index < 1 || m.version_index > 14) v->fail("expected 1 to 14");
        }
        opt_bool(f, "node_properties", m.node_properties);
        if (auto v = f.get("os_version")) {
            v->object({"major", "minor", "build", "platform_id", "service_pack",
                       "service_pack_major", "service_pack_minor", "suite_mask",
                       "product_type"});
            auto& o = facts.os_version;
            opt_u32(*v, "major", o.major);
            opt_u32(*v, "minor", o.minor);
            opt_u32(*v, "build", o.build);
            opt_u32(*v, "platform_id", o.platform_id);
            if (auto s = v->get("service_pack")) {
                o.service_pack = s->text();
                // Counted in UTF-16 units; with a terminating null, 127 fill the 128-character
                // service pack field of the Windows version structure.
                if (o.service_pack.size() > 127) s->fail("longer than 127 characters");
            }
            opt_u16(*v, "service_pack_major", o.service_pack_major);
            opt_u16(*v, "service_pack_minor", o.service_pack_minor);
            opt_u16(*v, "suite_mask", o.suite_mask);
            opt_u8(*v, "product_type", o.product_type);
        }
        if (auto v = f.get("local_time")) {
            v->object({"year", "month", "day_of_week", "day", "hour", "minute", "second",
                       "milliseconds"});
            auto& t = facts.local_time;
            opt_u16(*v, "year", t.year);
            opt_u16(*v, "month", t.month);
            opt_u16(*v, "day_of_week", t.day_of_week);
            opt_u16(*v, "day", t.day);
            opt_u16(*v, "hour", t.hour);
            opt_u16(*v, "minute", t.minute);
            opt_u16(*v, "second", t.second);
            opt_u16(*v, "milliseconds", t.milliseconds);
            // Checked after the parts are read, so the limits apply to the mix of given and
            // default values. day_of_week is taken as given and not worked out from the date; a
            // file that changes the date should set it too.
            if (t.month > 12 || t.day > 31 || t.hour > 23 || t.minute > 59 || t.second > 59 ||
                t.milliseconds > 999 || t.day_of_week > 6)
                v->fail("not a valid time");
        }
        if (auto v = f.get("tz_bias")) facts.tz_bias = v->i32();
    }

    void read_nodes(const field& f) {
        // Works in three passes over the same list: store and index every node, then resolve the
        // parents, then look for cycles. Since m.nodes starts empty and gets one entry per
        // element, position i in `list` and in m.nodes is the same node; the later passes depend
        // on that.
        const auto list = f.elements();
        for (const auto& n : list) {
            n.object({"id", "parent", "friendly_name", "description", "removal_policy",
                      "manufacturer", "driver", "location", "class", "address",
                      "device_id_error", "parent_error"});
            sim_node node;
            const field idf = n.at("id");
            node.instance_id = idf.text();
            if (node.instance_id.empty()) idf.fail("empty instance ID");
            // m.nodes.size() is the position the node will get, as it is appended at the end of
            // this pass. emplace() does not replace an existing entry, and its false result
            // reveals two IDs that differ at most in case.
            if (!node_index.emplace(lower(node.instance_id), m.nodes.size()).second)
                idf.fail("duplicate instance ID");
            const std::pair<const char*, device_property> texts[] = {
                {"friendly_name", device_property::friendly_name},
                {"description", device_property::description},
                {"manufacturer", device_property::manufacturer},
                {"driver", device_property::driver},
                {"location", device_property::location_info},
                {"class", device_property::class_name},
            };
            // A property the file leaves out gets no entry in the map, which keeps it distinct
            // from one that is given as an empty text.
            for (const auto& [key, prop] : texts)
                if (auto v = n.get(key)) node.text[prop] = v->text();
            if (auto v = n.get("removal_policy"))
                node.numbers[device_property::removal_policy] = v->u32();
            if (auto v = n.get("address")) node.numbers[device_property::address] = v->u32();
            opt_u32(n, "device_id_error", node.device_id_error);
            opt_u32(n, "parent_error", node.parent_error);
            m.nodes.push_back(std::move(node));
        }
        // Parents may name nodes listed later; a node may not be its own ancestor.
        for (std::size_t i = 0; i < list.size(); ++i) {
            // A separate pass, because an ID can be resolved only when the whole list is indexed.
            // A node without "parent" keeps an empty parent and is a root.
            if (auto p = list[i].get("parent")) m.nodes[i].parent = node_ref(*p);
        }
        for (std::size_t i = 0; i < list.size(); ++i) {
            std::optional<std::size_t> at = m.nodes[i].parent;
            // Walks up from node i until a root is reached. With A under B and B under A, the walk
            // from A goes to B, then back to A, and fails. A node that merely hangs below such a
            // loop never meets itself again; the step count ends that walk, as a chain without a
            // cycle cannot be longer than the number of nodes.
            for (std::size_t steps = 0; at; ++steps) {
                if (*at == i || steps > m.nodes.size()) list[i].at("parent").fail("parent cycle");
                at = m.nodes[*at].parent;
            }
        }
    }

    sim_interface read_interface(const field& f) {
        f.object({"path", "node", "detail_error", "dos_device"});
        sim_interface i;
        // Read first, because it decides whether a path is needed: an interface whose detail query
        // fails may omit it, one that answers must have it.
        opt_u32(f, "detail_error", i.detail_error);
        if (i.detail_error == 0) i.path = f.at("path").text();
        else if (auto p = f.get("path")) i.path = p->text();
        if (auto n = f.get("node")) i.node = node_ref(*n); // absent: node 0, whose queries fail
        opt_text(f, "dos_device", i.dos_device);
        return i;
    }

    void read_interface_class(const std::optional<field>& f, sim_interface_class& out) {
        if (!f) return;
        // Accepts two forms: a plain array of interfaces, or an object that can carry an error
        // code beside its "members". A value that is neither fails in elements() as "expected an
        // array".
        if (f->value().is_object()) {
            f->object({"error", "members"});
            opt_u32(*f, "error", out.error);
            if (auto mem = f->get("members"))
                for (const auto& e : mem->elements()) out.members.push_back(read_interface(e));
            return;
        }
        for (const auto& e : f->elements()) out.members.push_back(read_interface(e));
    }

    void read_interfaces(const std::optional<field>& f) {
        if (f) {
            f->object({"disk", "volume", "storage_port"});
            read_interface_class(f->get("disk"), m.disk_interfaces);
            read_interface_class(f->get("volume"), m.volume_interfaces);
            read_interface_class(f->get("storage_port"), m.storage_port_interfaces);
        }
        // Without a "disk" list the disks with an interface path and a node form it.
        if (!f || !f->has("disk")) {
            // Both parts are needed: an entry consists of a path and the node behind it, so a disk
            // that lacks either is left out.
            for (const auto& d : m.disks)
                if (d.interface_path && d.node)
                    m.disk_interfaces.members.push_back({*d.interface_path, d.node, 0, {}});
        }
        // Without a "storage_port" list the controllers with a node form it.
        if (!f || !f->has("storage_port")) {
            // paths[0] exists because read_controller() refuses a controller without a path.
            // Further paths of the same controller add no entries of their own.
            for (const auto& c : m.controllers)
                if (c.node) m.storage_port_interfaces.members.push_back({c.paths[0], c.node, 0, {}});
        }
    }

    // Reads a list of buses, each with its units; the order of both is kept. A bus without "units"
    // is valid and stays empty. The bytes in "hex" are taken as they are, with no check of length
    // or content.
    static std::vector<sim_inquiry_bus> read_inquiry(const field& f) {
        std::vector<sim_inquiry_bus> out;
        for (const auto& b : f.elements()) {
            b.object({"initiator", "units"});
            sim_inquiry_bus bus;
            opt_u8(b, "initiator", bus.initiator);
            if (auto u = b.get("units")) {
                for (const auto& e : u->elements()) {
                    e.object({"path", "target", "lun", "claimed", "hex"});
                    sim_inquiry_unit unit;
                    opt_u8(e, "path", unit.path);
                    opt_u8(e, "target", unit.target);
                    opt_u8(e, "lun", unit.lun);
                    opt_bool(e, "claimed", unit.claimed);
                    if (auto h = e.get("hex")) unit.data = h->hex();
                    bus.units.push_back(std::move(unit));
                }
            }
            out.push_back(std::move(bus));
        }
        return out;
    }

    // Parts that are left out keep the structure's defaults, so an empty object is a valid
    // address.
    static sim_scsi_address read_address(const field& f) {
        f.object({"port", "path", "target", "lun"});
        sim_scsi_address a;
        opt_u8(f, "port", a.port);
        opt_u8(f, "path", a.path);
        opt_u8(f, "target", a.target);
        opt_u8(f, "lun", a.lun);
        return a;
    }

    // Hands the whole object to the device code, which reads the keys it knows, and turns an error
    // text into a bad_file. That code knows only places inside its own object, so they are
    // appended to this object's pointer here.
    std::shared_ptr<sim_target> make_target(const field& f) {
        std::string error;
        std::unique_ptr<sim_target> t = make_sim_target(f.value(), error);
        if (!error.empty()) {
            // The drive code names the place inside the object: "/identify/model: what".
            if (!error.empty() && error[0] == '/') {
                // For the object at "/disks/0", the error "/identify/model: too long" becomes
                // place "/disks/0/identify/model" and reason "too long". The split is at the first
                // ": "; a text that is a place without a reason is reported as "malformed".
                const auto colon = error.find(": ");
                if (colon != std::string::npos)
                    throw bad_file{f.place() + error.substr(0, colon), error.substr(colon + 2)};
                throw bad_file{f.place() + error, "malformed"};
            }
            f.fail(error);
        }
        // Ownership passes from the unique_ptr to the shared_ptr that the disk or controller
        // stores.
        return std::shared_ptr<sim_target>(std::move(t));
    }

    // Reads what the storage stack reports about a disk, then lets make_target() build the device
    // behind it from the same object. Most parts are stored only if the file has them, so that
    // "not given" stays distinct from "given with default values".
    sim_disk read_disk(const field& f) {
        f.object({}, false); // the drive simulation owns further keys
        sim_disk d;
        d.number = f.at("number").u32();
        if (!disk_numbers.insert(d.number).second) f.at("number").fail("duplicate device number");
        // Disk 3 gets "\Device\Harddisk3\DR3" unless the file names another device below. The
        // default must be set before the "dos_device" key is read, as it would otherwise overwrite
        // the file's value.
        d.dos_device = u"\\Device\\Harddisk" + from_utf8(std::to_string(d.number)) + u"\\DR" +
                       from_utf8(std::to_string(d.number));
        opt_u32(f, "device_type", d.device_type);
        opt_u32(f, "partition_number", d.partition_number);
        opt_text(f, "interface", d.interface_path);
        if (auto n = f.get("node")) d.node = node_ref(*n);
        if (auto v = f.get("dos_device")) d.dos_device = v->text();
        if (auto v = f.get("descriptor")) {
            v->object({"device_type", "device_type_modifier", "removable", "command_queueing",
                       "vendor", "product", "revision", "serial", "bus_type", "raw_properties"});
            sim_descriptor s;
            opt_u8(*v, "device_type", s.device_type);
            opt_u8(*v, "device_type_modifier", s.device_type_modifier);
            opt_bool(*v, "removable", s.removable);
            opt_bool(*v, "command_queueing", s.command_queueing);
            // Pairs of key and destination, so one loop reads all four. The texts stay in UTF-8
            // and are optional: an absent one is unset, and an empty one is an empty string.
            const std::pair<const char*, std::optional<std::string>*> texts[] = {
                {"vendor", &s.vendor}, {"product", &s.product}, {"revision", &s.revision},
                {"serial", &s.serial}};
            for (const auto& [key, dst] : texts)
                if (auto t = v->get(key)) *dst = t->text8();
            opt_u32(*v, "bus_type", s.bus_type);
            if (auto r = v->get("raw_properties")) s.raw_properties = r->hex();
            d.descriptor = std::move(s);
        }
        if (auto v = f.get("identifiers")) {
            // Collected in a local list and assigned as a whole, so "identifiers": [] yields a
            // present but empty list, unlike a missing key.
            std::vector<sim_identifier> ids;
            for (const auto& e : v->elements()) {
                e.object({"code_set", "type", "association", "hex"});
                sim_identifier id;
                opt_u32(e, "code_set", id.code_set);
                opt_u32(e, "type", id.type);
                opt_u32(e, "association", id.association);
                id.bytes = e.at("hex").hex();
                // 0xFFFF - 16 is 65519, so the length of an identifier plus 16 still fits in 16
                // bits.
                if (id.bytes.size() > 0xFFFF - 16) e.at("hex").fail("identifier too long");
                ids.push_back(std::move(id));
            }
            d.identifiers = std::move(ids);
        }
        if (auto v = f.get("adapter")) {
            v->object({"max_transfer", "max_physical_pages", "alignment_mask", "uses_pio",
                       "scans_down", "command_queueing", "accelerated_transfer", "bus_type",
                       "bus_major", "bus_minor", "srb_type", "address_type"});
            sim_adapter a;
            opt_u32(*v, "max_transfer", a.max_transfer);
            opt_u32(*v, "max_physical_pages", a.max_physical_pages);
            opt_u32(*v, "alignment_mask", a.alignment_mask);
            opt_bool(*v, "uses_pio", a.uses_pio);
            opt_bool(*v, "scans_down", a.scans_down);
            opt_bool(*v, "command_queueing", a.command_queueing);
            opt_bool(*v, "accelerated_transfer", a.accelerated_transfer);
            opt_u8(*v, "bus_type", a.bus_type);
            opt_u16(*v, "bus_major", a.bus_major);
            opt_u16(*v, "bus_minor", a.bus_minor);
            opt_u8(*v, "srb_type", a.srb_type);
            opt_u8(*v, "address_type", a.address_type);
            d.adapter = a;
        }
        if (auto v = f.get("trim")) d.trim = v->boolean();
        if (auto v = f.get("seek_penalty")) d.seek_penalty = v->boolean();
        if (auto v = f.get("geometry")) {
            v->object({"cylinders", "media_type", "tracks_per_cylinder", "sectors_per_track",
                       "bytes_per_sector", "disk_size", "data"});
            sim_geometry g;
            opt_u64(*v, "cylinders", g.cylinders);
            opt_u32(*v, "media_type", g.media_type);
            opt_u32(*v, "tracks_per_cylinder", g.tracks_per_cylinder);
            opt_u32(*v, "sectors_per_track", g.sectors_per_track);
            opt_u32(*v, "bytes_per_sector", g.bytes_per_sector);
            // A given size is taken as it is, even if it differs from the product of the geometry.
            // Otherwise the size is computed: 255 tracks of 63 sectors of 512 bytes are 8225280
            // bytes per cylinder, and 1000 cylinders make 8225280000.
            if (auto s = v->get("disk_size")) {
                g.disk_size = s->u64();
            } else {
                const std::uint64_t per_cyl = std::uint64_t{g.tracks_per_cylinder} *
                                              g.sectors_per_track * g.bytes_per_sector;
                // The zero test comes first because it guards the division. Dividing the maximum
                // by per_cyl shows whether the multiplication below would exceed 64 bits without
                // performing it. With per_cyl at 0 the size is simply 0.
                if (per_cyl != 0 && g.cylinders > UINT64_MAX / per_cyl)
                    v->fail("disk size out of range");
                g.disk_size = g.cylinders * per_cyl;
            }
            if (auto x = v->get("data")) g.data = x->hex();
            d.geometry = std::move(g);
        }
        if (auto v = f.get("length")) d.length = v->u64();
        if (auto v = f.get("layout")) d.layout = read_layout(*v);
        if (auto v = f.get("scsi_address")) d.scsi_address = read_address(*v);
        if (auto v = f.get("inquiry_data")) d.inquiry_data = read_inquiry(*v);
        if (auto v = f.get("hotplug")) {
            v->object({"media_removable", "media_hotplug", "device_hotplug",
                       "write_cache_override"});
            sim_hotplug h;
            opt_bool(*v, "media_removable", h.media_removable);
            opt_bool(*v, "media_hotplug", h.media_hotplug);
            opt_bool(*v, "device_hotplug", h.device_hotplug);
            opt_bool(*v, "write_cache_override", h.write_cache_override);
            d.hotplug = h;
        }
        if (auto v = f.get("miniport")) {
            v->object({"port_driver", "lun_reset", "target_reset", "io_timeout"});
            sim_miniport p;
            opt_u32(*v, "port_driver", p.port_driver);
            opt_bool(*v, "lun_reset", p.lun_reset);
            opt_bool(*v, "target_reset", p.target_reset);
            opt_u16(*v, "io_timeout", p.io_timeout);
            d.miniport = p;
        }
        d.controls = read_controls(f.get("controls"));
        // Gets the whole disk object and not a sub-object, since the device's keys stand beside
        // those read above. This is why unknown keys are not refused at the top of this method.
        d.target = make_target(f);
        return d;
    }

    static sim_layout read_layout(const field& f) {
        f.object({"style", "signature", "disk_id", "starting_usable_offset", "usable_length",
                  "max_partition_count", "partitions"});
        sim_layout l;
        // The style is required and read first: it decides which keys a partition may have and how
        // its "type" is read.
        const std::string style = f.at("style").text8();
        if (style == "mbr") l.style = sim_partition_style::mbr;
        else if (style == "gpt") l.style = sim_partition_style::gpt;
        else if (style == "raw") l.style = sim_partition_style::raw;
        else f.at("style").fail("expected \"mbr\", \"gpt\" or \"raw\"");
        opt_u32(f, "signature", l.signature);
        opt_guid(f, "disk_id", l.disk_id);
        opt_u64(f, "starting_usable_offset", l.starting_usable_offset);
        opt_u64(f, "usable_length", l.usable_length);
        opt_u32(f, "max_partition_count", l.max_partition_count);
        if (auto ps = f.get("partitions")) {
            for (const auto& e : ps->elements()) {
                sim_partition p;
                // In a GPT layout "type" is a GUID; in the other two it is a byte. The key lists
                // differ as well, so a GPT key such as "attributes" in an MBR partition is refused
                // as unknown. A "raw" layout shares the MBR branch.
                if (l.style == sim_partition_style::gpt) {
                    e.object({"number", "offset", "length", "type", "id", "attributes", "name"});
                    opt_guid(e, "type", p.gpt_type);
                    opt_guid(e, "id", p.gpt_id);
                    opt_u64(e, "attributes", p.gpt_attributes);
                    if (auto n = e.get("name")) {
                        p.gpt_name = n->text();
                        // The name field of a GPT partition entry holds 36 UTF-16 units, and the
                        // length here is counted in the same units.
                        if (p.gpt_name.size() > 36) n->fail("longer than 36 characters");
                    }
                } else {
                    e.object({"number", "offset", "length", "type", "boot", "recognized",
                              "hidden_sectors"});
                    opt_u8(e, "type", p.mbr_type);
                    opt_bool(e, "boot", p.boot);
                    opt_bool(e, "recognized", p.recognized);
                    opt_u32(e, "hidden_sectors", p.hidden_sectors);
                }
                // Common to both styles, which is why these keys appear in both lists above.
                opt_u32(e, "number", p.number);
                opt_u64(e, "offset", p.offset);
                opt_u64(e, "length", p.length);
                l.partitions.push_back(std::move(p));
            }
        }
        return l;
    }

    // Like a disk, a controller leaves unknown keys to the device code, because make_target()
    // reads the same object.
    sim_controller read_controller(const field& f) {
        f.object({}, false);
        sim_controller c;
        // "path" and "paths" may be used together. "path" goes in first and so becomes paths[0],
        // the one used for the default storage port list. An empty "paths" without a "path" counts
        // as missing.
        if (auto p = f.get("path")) c.paths.push_back(p->text());
        if (auto ps = f.get("paths"))
            for (const auto& p : ps->elements()) c.paths.push_back(p.text());
        if (c.paths.empty()) f.fail("missing \"path\"");
        if (auto n = f.get("node")) c.node = node_ref(*n);
        if (auto v = f.get("scsi_address")) c.scsi_address = read_address(*v);
        if (auto v = f.get("inquiry_data")) c.inquiry_data = read_inquiry(*v);
        c.controls = read_controls(f.get("controls"));
        c.target = make_target(f);
        return c;
    }

    // A hub has to name its node, since its interface path is derived from that node's instance
    // ID; the file cannot give the path itself.
    sim_usb_hub read_hub(const field& f) {
        f.object({"node", "node_type", "descriptor", "bus_powered", "hub_type", "highest_port",
                  "capabilities", "ports", "controls"});
        sim_usb_hub h;
        h.node = node_ref(f.at("node"));
        // node_ref() has just returned this position or thrown, so the index into m.nodes is
        // valid.
        h.path = sim_hub_interface_path(m.nodes[h.node].instance_id);
        opt_u32(f, "node_type", h.node_type);
        if (auto d = f.get("descriptor")) {
            d->object({"length", "type", "ports", "characteristics", "power_on_to_good",
                       "control_current"});
            opt_u8(*d, "length", h.descriptor.length);
            opt_u8(*d, "type", h.descriptor.type);
            opt_u8(*d, "ports", h.descriptor.ports);
            opt_u16(*d, "characteristics", h.descriptor.characteristics);
            opt_u8(*d, "power_on_to_good", h.descriptor.power_on_to_good);
            opt_u8(*d, "control_current", h.descriptor.control_current);
        }
        opt_bool(f, "bus_powered", h.bus_powered);
        opt_u32(f, "hub_type", h.hub_type);
        opt_u16(f, "highest_port", h.highest_port);
        opt_u32(f, "capabilities", h.capabilities);
        if (auto ps = f.get("ports")) {
            for (const auto& e : ps->elements()) {
                e.object({"port", "bcd_usb", "vendor", "product", "bcd_device", "device_class",
                          "device_subclass", "device_protocol", "max_packet0",
                          "manufacturer_index", "product_index", "serial_index",
                          "configurations", "configuration", "speed", "is_hub", "address",
                          "open_pipes", "status", "protocols", "flags"});
                sim_usb_port p;
                // The port number is the one required key of a port; the others keep their
                // defaults. Ports are stored in file order, and their position in the list says
                // nothing about their number.
                p.port = e.at("port").u32();
                opt_u16(e, "bcd_usb", p.bcd_usb);
                opt_u16(e, "vendor", p.vendor);
                opt_u16(e, "product", p.product);
                opt_u16(e, "bcd_device", p.bcd_device);
                opt_u8(e, "device_class", p.device_class);
                opt_u8(e, "device_subclass", p.device_subclass);
                opt_u8(e, "device_protocol", p.device_protocol);
                opt_u8(e, "max_packet0", p.max_packet0);
                opt_u8(e, "manufacturer_index", p.manufacturer_index);
                opt_u8(e, "product_index", p.product_index);
                opt_u8(e, "serial_index", p.serial_index);
                opt_u8(e, "configurations", p.configurations);
                opt_u8(e, "configuration", p.configuration);
                opt_u8(e, "speed", p.speed);
                opt_bool(e, "is_hub", p.is_hub);
                opt_u16(e, "address", p.address);
                opt_u32(e, "open_pipes", p.open_pipes);
                opt_u32(e, "status", p.status);
                opt_u32(e, "protocols", p.protocols);
                opt_u32(e, "flags", p.flags);
                h.ports.push_back(p);
            }
        }
        h.controls = read_controls(f.get("controls"));
        return h;
    }

    // Reads one volume. The order of steps matters for the error codes: the shorthand flags set
    // them first, and the explicit keys may then change them.
    sim_volume read_volume(const field& f) {
        f.object({"name", "dos_device", "locked", "unformatted", "info_error", "label",
                  "file_system", "serial", "fs_flags", "max_component_length", "free",
                  "free_error", "mount_paths", "mount_error", "length", "extents", "ntfs",
                  "device_name", "unique_id", "stable_guid", "suggested_link",
                  "suggested_link_only_if_none", "controls"});
        sim_volume v;
        const field name = f.at("name");
        v.name = name.text();
        // The test for an empty name has to stand first, as back() must not be called on an empty
        // string.
        if (v.name.empty() || v.name.back() != u'\\') name.fail("must end with a backslash");
        // Compares with the volumes already stored, without regard to case. The current one is
        // appended after this method returns, so it is not compared with itself.
        for (const auto& other : m.volumes)
            if (lower(other.name) == lower(v.name)) name.fail("duplicate volume name");
        opt_text(f, "dos_device", v.dos_device);
        // "locked" (BitLocker, 0x80310000) and "unformatted" (ERROR_UNRECOGNIZED_VOLUME, 1005)
        // make the information and free-space queries fail unless the file says otherwise.
        bool locked = false, unformatted = false;
        opt_bool(f, "locked", locked);
        opt_bool(f, "unformatted", unformatted);
        // `unformatted` can be true only if the file has that key, so at() finds it and the
        // message points there.
        if (locked && unformatted) f.at("unformatted").fail("a volume cannot be both locked and unformatted");
        // Both queries get the same code, and "info_error" or "free_error" can then replace one of
        // them. A file with "locked": true and "info_error": 0 has volume information that answers
        // while the free-space query still fails.
        if (locked) v.info_error = v.free_error = 0x80310000;
        if (unformatted) v.info_error = v.free_error = 1005;
        opt_u32(f, "info_error", v.info_error);
        if (auto t = f.get("label")) v.info.label = t->text();
        if (auto t = f.get("file_system")) v.info.fs_name = t->text();
        opt_u32(f, "serial", v.info.serial);
        opt_u32(f, "fs_flags", v.info.fs_flags);
        // Set before the key is read, so a file that names no limit gets 255.
        v.info.max_component_length = 255;
        opt_u32(f, "max_component_length", v.info.max_component_length);
        if (auto fr = f.get("free")) {
            fr->object({"free_for_user", "total_for_user", "total_free"});
            opt_u64(*fr, "free_for_user", v.free.free_for_user);
            opt_u64(*fr, "total_for_user", v.free.total_for_user);
            opt_u64(*fr, "total_free", v.free.total_free);
        }
        opt_u32(f, "free_error", v.free_error);
        if (auto mp = f.get("mount_paths"))
            for (const auto& p : mp->elements()) v.mount_paths.push_back(p.text());
        opt_u32(f, "mount_error", v.mount_error);
        if (auto l = f.get("length")) v.length = l->u64();
        if (auto ex = f.get("extents")) {
            // Assigned as a whole at the end, so an empty "extents" array remains different from
            // an absent key. The disk number is required in each extent but is not compared with
            // the disks of the file.
            std::vector<sim_extent> list;
            for (const auto& e : ex->elements()) {
                e.object({"disk", "offset", "length"});
                sim_extent x;
                x.disk = e.at("disk").u32();
                opt_u64(e, "offset", x.offset);
                opt_u64(e, "length", x.length);
                list.push_back(x);
            }
            v.extents = std::move(list);
        }
        if (auto n = f.get("ntfs")) {
            n->object({"serial", "sectors", "total_clusters", "free_clusters", "total_reserved",
                       "bytes_per_sector", "bytes_per_cluster", "bytes_per_record",
                       "clusters_per_record", "mft_valid_length", "mft_start", "mft2_start",
                       "mft_zone_start", "mft_zone_end", "major", "minor"});
            sim_ntfs x;
            opt_u64(*n, "serial", x.serial);
            opt_u64(*n, "sectors", x.sectors);
            opt_u64(*n, "total_clusters", x.total_clusters);
            opt_u64(*n, "free_clusters", x.free_clusters);
            opt_u64(*n, "total_reserved", x.total_reserved);
            opt_u32(*n, "bytes_per_sector", x.bytes_per_sector);
            opt_u32(*n, "bytes_per_cluster", x.bytes_per_cluster);
            opt_u32(*n, "bytes_per_record", x.bytes_per_record);
            opt_u32(*n, "clusters_per_record", x.clusters_per_record);
            opt_u64(*n, "mft_valid_length", x.mft_valid_length);
            opt_u64(*n, "mft_start", x.mft_start);
            opt_u64(*n, "mft2_start", x.mft2_start);
            opt_u64(*n, "mft_zone_start", x.mft_zone_start);
            opt_u64(*n, "mft_zone_end", x.mft_zone_end);
            // The version parts are optional by themselves so that the check below can tell
            // whether just one was given. A version is either complete or absent.
            if (auto mj = n->get("major")) x.major = mj->u16();
            if (auto mn = n->get("minor")) x.minor = mn->u16();
            if (x.major.has_value() != x.minor.has_value())
                n->fail("\"major\" and \"minor\" go together");
            v.ntfs = x;
        }
        // The limit of 0x7FFF is 32767 UTF-16 units or 65534 bytes, so the length in bytes fits in
        // 16 bits. One unit more would be 65536 bytes and would not.
        auto limited_text = [](const field& t) {
            std::u16string s = t.text();
            if (s.size() > 0x7FFF) t.fail("too long");
            return s;
        };
        if (auto t = f.get("device_name")) v.device_name = limited_text(*t);
        if (auto t = f.get("unique_id")) {
            v.unique_id = t->hex();
            // Here the value is already bytes, so the 16-bit limit applies directly: 65535 are
            // accepted.
            if (v.unique_id->size() > 0xFFFF) t->fail("too long");
        }
        if (auto t = f.get("stable_guid")) v.stable_guid = t->id();
        if (auto t = f.get("suggested_link")) v.suggested_link = limited_text(*t);
        opt_bool(f, "suggested_link_only_if_none", v.suggested_link_only_if_none);
        v.controls = read_controls(f.get("controls"));
        return v;
    }

    // Each rule makes the opening of a path end in an error code. "access" is stored only when
    // given, which keeps a rule without it apart from one for access 0.
    void read_opens(const field& f) {
        for (const auto& e : f.elements()) {
            e.object({"path", "access", "error"});
            sim_open_rule r;
            r.path = e.at("path").text();
            if (auto a = e.get("access")) r.access = a->u32();
            r.error = e.at("error").u32();
            // Zero means success in Windows error codes, so it cannot express a failing open.
            if (r.error == 0) e.at("error").fail("expected a non-zero error code");
            m.opens.push_back(std::move(r));
        }
    }

    void read_dos_devices(const field& f) {
        f.object({}, false);
        for (auto it = f.value().begin(); it != f.value().end(); ++it) {
            const field e(it.value(), f.place() + "/" + pointer_token(it.key()));
            // Stored in lower case, so lookups have to fold their name the same way. Keys that
            // differ only in case fall on one entry, and the one iterated last stays.
            const std::u16string key = lower(from_utf8(it.key()));
            // The type of the value selects the meaning: a text is the target of the name, and an
            // object with "error" makes the name fail with that code. They go into separate maps.
            if (e.value().is_object()) {
                e.object({"error"});
                m.dos_device_errors[key] = e.at("error").u32();
            } else {
                m.dos_devices[key] = e.text();
            }
        }
    }

    // --- the software-array tree; keys are the field names of platform/vds.h ------------
    static void vds_text(const field& f, const char* key, std::optional<std::u16string>& out) {
        opt_text(f, key, out);
    }

    // The innermost level of the tree: providers hold packs, packs hold disks and volumes, volumes
    // hold plexes, and plexes hold extents. The readers are defined from the inside out and pass
    // places down, so an error deep inside is reported with its full path. Identifiers are read as
    // given, with no check that they match other entries.
    static vds_extent_info read_vds_extent(const field& f) {
        f.object({"disk_id", "volume_id", "plex_id", "type", "offset", "size", "member_index"});
        vds_extent_info e;
        opt_guid(f, "disk_id", e.disk_id);
        opt_guid(f, "volume_id", e.volume_id);
        opt_guid(f, "plex_id", e.plex_id);
        opt_u32(f, "type", e.type);
        opt_u64(f, "offset", e.offset);
        opt_u64(f, "size", e.size);
        opt_u32(f, "member_index", e.member_index);
        return e;
    }

    static vds_plex_info read_vds_plex(const field& f) {
        f.object({"query_interface", "get_properties", "id", "type", "status", "health",
                  "transition_state", "size", "stripe_size", "number_of_members",
                  "query_extents", "extents"});
        // The values for the calls, such as "query_interface", are read independently of the data:
        // a plex may carry a code for a call together with full properties and extents. Nothing
        // here makes one exclude the other.
        vds_plex_info p;
        opt_u32(f, "query_interface", p.query_interface);
        opt_u32(f, "get_properties", p.get_properties);
        opt_guid(f, "id", p.id);
        opt_u32(f, "type", p.type);
        opt_u32(f, "status", p.status);
        opt_u32(f, "health", p.health);
        opt_u32(f, "transition_state", p.transition_state);
        opt_u64(f, "size", p.size);
        opt_u32(f, "stripe_size", p.stripe_size);
        opt_u32(f, "number_of_members", p.number_of_members);
        opt_u32(f, "query_extents", p.query_extents);
        if (auto l = f.get("extents"))
            for (const auto& e : l->elements()) p.extents.push_back(read_vds_extent(e));
        return p;
    }

    static vds_volume_node read_vds_volume(const field& f) {
        f.object({"query_interface", "get_properties", "id", "type", "status", "health",
                  "transition_state", "size", "flags", "recommended_fs", "name", "query_plexes",
                  "plexes", "plexes_end"});
        vds_volume_node v;
        opt_u32(f, "query_interface", v.query_interface);
        opt_u32(f, "get_properties", v.get_properties);
        opt_guid(f, "id", v.id);
        opt_u32(f, "type", v.type);
        opt_u32(f, "status", v.status);
        opt_u32(f, "health", v.health);
        opt_u32(f, "transition_state", v.transition_state);
        opt_u64(f, "size", v.size);
        opt_u32(f, "flags", v.flags);
        opt_u32(f, "recommended_fs", v.recommended_fs);
        vds_text(f, "name", v.name);
        opt_u32(f, "query_plexes", v.query_plexes);
        if (auto l = f.get("plexes"))
            for (const auto& e : l->elements()) v.plexes.push_back(read_vds_plex(e));
        opt_u32(f, "plexes_end", v.plexes_end);
        return v;
    }

    static vds_disk_node read_vds_disk(const field& f) {
        f.object({"query_interface", "get_properties", "id", "status", "reserve_mode", "health",
                  "device_type", "media_type", "size", "bytes_per_sector", "sectors_per_track",
                  "tracks_per_cylinder", "flags", "bus_type", "partition_style", "disk_address",
                  "name", "friendly_name", "adaptor_name", "device_path"});
        // All keys are optional, so an empty object is a disk with default values. A text may also
        // be null, which leaves it unset.
        vds_disk_node d;
        opt_u32(f, "query_interface", d.query_interface);
        opt_u32(f, "get_properties", d.get_properties);
        opt_guid(f, "id", d.id);
        opt_u32(f, "status", d.status);
        opt_u32(f, "reserve_mode", d.reserve_mode);
        opt_u32(f, "health", d.health);
        opt_u32(f, "device_type", d.device_type);
        opt_u32(f, "media_type", d.media_type);
        opt_u64(f, "size", d.size);
        opt_u32(f, "bytes_per_sector", d.bytes_per_sector);
        opt_u32(f, "sectors_per_track", d.sectors_per_track);
        opt_u32(f, "tracks_per_cylinder", d.tracks_per_cylinder);
        opt_u32(f, "flags", d.flags);
        opt_u32(f, "bus_type", d.bus_type);
        opt_u32(f, "partition_style", d.partition_style);
        vds_text(f, "disk_address", d.disk_address);
        vds_text(f, "name", d.name);
        vds_text(f, "friendly_name", d.friendly_name);
        vds_text(f, "adaptor_name", d.adaptor_name);
        vds_text(f, "device_path", d.device_path);
        return d;
    }

    static vds_pack_node read_vds_pack(const field& f) {
        f.object({"query_interface", "get_properties", "id", "name", "status", "flags",
                  "query_disks", "disks", "disks_end", "query_volumes", "volumes",
                  "volumes_end"});
        // Disks and volumes are separate lists with their own query and end codes, so the file can
        // make one listing fail and leave the other intact.
        vds_pack_node p;
        opt_u32(f, "query_interface", p.query_interface);
        opt_u32(f, "get_properties", p.get_properties);
        opt_guid(f, "id", p.id);
        vds_text(f, "name", p.name);
        opt_u32(f, "status", p.status);
        opt_u32(f, "flags", p.flags);
        opt_u32(f, "query_disks", p.query_disks);
        if (auto l = f.get("disks"))
            for (const auto& e : l->elements()) p.disks.push_back(read_vds_disk(e));
        opt_u32(f, "disks_end", p.disks_end);
        opt_u32(f, "query_volumes", p.query_volumes);
        if (auto l = f.get("volumes"))
            for (const auto& e : l->elements()) p.volumes.push_back(read_vds_volume(e));
        opt_u32(f, "volumes_end", p.volumes_end);
        return p;
    }

    static vds_provider_node read_vds_provider(const field& f) {
        f.object({"query_interface", "get_properties", "id", "version_id", "name", "version",
                  "type", "flags", "stripe_size_flags", "rebuild_priority", "query_sw_provider",
                  "query_packs", "packs", "packs_end"});
        vds_provider_node p;
        opt_u32(f, "query_interface", p.query_interface);
        opt_u32(f, "get_properties", p.get_properties);
        opt_guid(f, "id", p.id);
        opt_guid(f, "version_id", p.version_id);
        vds_text(f, "name", p.name);
        vds_text(f, "version", p.version);
        opt_u32(f, "type", p.type);
        opt_u32(f, "flags", p.flags);
        opt_u32(f, "stripe_size_flags", p.stripe_size_flags);
        opt_u16(f, "rebuild_priority", p.rebuild_priority);
        opt_u32(f, "query_sw_provider", p.query_sw_provider);
        opt_u32(f, "query_packs", p.query_packs);
        if (auto l = f.get("packs"))
            for (const auto& e : l->elements()) p.packs.push_back(read_vds_pack(e));
        opt_u32(f, "packs_end", p.packs_end);
        return p;
    }

    // Writes straight into m.vds, unlike the readers above, which return their node by value. What
    // the file leaves out keeps the defaults of that structure.
    void read_vds(const field& f) {
        f.object({"create_loader", "load_service", "query_providers", "providers",
                  "providers_end"});
        opt_u32(f, "create_loader", m.vds.create_loader);
        opt_u32(f, "load_service", m.vds.load_service);
        opt_u32(f, "query_providers", m.vds.query_providers);
        if (auto l = f.get("providers"))
            for (const auto& e : l->elements()) m.vds.providers.push_back(read_vds_provider(e));
        opt_u32(f, "providers_end", m.vds.providers_end);
    }
};

} // namespace

// Matches the whole name, with case. 0 means that the name is unknown; callers may then try to
// read it as a number, as read_controls() does.
std::uint32_t sim_control_code(const std::string& name) {
    for (const auto& c : control_names)
        if (name == c.name) return c.code;
    return 0;
}

// Builds the path in the way Windows forms interface paths: the prefix \\?\, the instance ID with
// backslashes turned into '#', then the interface class GUID of USB hubs. "USB\ROOT_HUB30\4&1"
// begins as "\\?\USB#ROOT_HUB30#4&1#{". The case of the ID is kept.
std::u16string sim_hub_interface_path(std::u16string_view instance_id) {
    std::u16string out = u"\\\\?\\";
    for (char16_t c : instance_id) out += c == u'\\' ? u'#' : c;
    out += u"#{f18a0e88-c30c-11d0-8815-00a0c906bed8}";
    return out;
}

// `file` serves as the prefix of messages and is stored in the result; nothing is opened here.
// Whatever `out` held before is dropped at once, also when the text turns out to be bad. `error`
// is set only on failure.
bool parse_sim_machine(const std::string& text, const std::string& file, sim_machine& out,
                       std::string& error) {
    out = sim_machine{};
    out.file = file;
    // Facts of a file that names none: a fixed moment, so that scans of it repeat exactly.
    out.facts.computer_name = u"SIMULATED";
    out.facts.os_version.major = 6;
    out.facts.os_version.minor = 1;
    out.facts.os_version.service_pack = u"Simulated machine";
    out.facts.local_time = system_time{2026, 1, 4, 1, 12, 0, 0, 0}; // Thursday 2026-01-01 12:00
    json root;
    try {
        root = json::parse(text);
    } catch (const json::exception&) {
        // The text is parsed a second time to find the failing byte. That cost arises only for a
        // file that is refused anyway.
        error = file + ": " + json_syntax_error(text);
        return false;
    } catch (const std::bad_alloc&) {
        error = file + ": /: not enough memory";
        return false;
    }
    try {
        // The empty place marks the root, to which the other pointers are appended. `root` is a
        // local of this function and so outlives the reader that refers to it.
        machine_reader(out).read(field(root, ""));
    } catch (const bad_file& e) {
        error = file + ": " + e.where + ": " + e.what;
        // The reader fills `out` as it goes, so a failure can leave some sections read and others
        // not. Resetting it keeps a caller from working with half a machine. The handlers below do
        // the same.
        out = sim_machine{};
        return false;
    } catch (const std::bad_alloc&) {
        error = file + ": /: not enough memory";
        out = sim_machine{};
        return false;
    } catch (const std::exception& e) {
        // A check the reader lacks; the file is still refused with a reason, not the program.
        error = file + ": /: " + exception_reason(e);
        out = sim_machine{};
        return false;
    }
    return true;
}

// Reads the file within sim_machine_size_limit and passes the text on. If the reading fails, `out`
// is left as it was, whereas a failed parse replaces it. The path becomes the file name in the
// messages of both steps.
bool load_sim_machine_file(const std::string& path, sim_machine& out, std::string& error) {
    std::string text;
    const file_read_result r = read_regular_file(path, sim_machine_size_limit, text);
    if (!r.ok()) {
        error = path + ": " + r.reason();
        return false;
    }
    return parse_sim_machine(text, path, out, error);
}

} // namespace qv
