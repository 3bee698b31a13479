/*
 * Answers the control requests of two simulated storage controllers, one speaking CSMI and one
 * speaking CISS, from a JSON machine description. Loading turns the description into ready reply
 * structures and byte pages held in the controller object, so handling a request is mostly a
 * matter of checking its header, picking a page and copying it behind the echoed header.
 * make_sim_controller hands out an object once its load has succeeded. Each controller also keeps
 * its own list of SCSI disks, reached through the pass-through codes, and tables of injected
 * failures that are consulted after the header and size checks.
 */
#include "platform/sim/sim_controller.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "platform/ioctl_ata.h"
#include "platform/ioctl_miniport.h"
#include "platform/sim/sim_blocks.h"
#include "platform/sim/sim_drive.h"
#include "platform/system_error.h"

namespace qv {

using nlohmann::json;

namespace {

// ---- Shared pieces --------------------------------------------------------------------------

// How one command of a controller fails: the control itself, or the answer's return code.
struct sim_failure {
    // Zero means no failure. A non-zero value becomes the result of the control call itself, and
    // the returned byte count stays 0.
    std::uint32_t error = 0;
    // Used by the CSMI controller: the control call succeeds, and this value goes into the
    // return_code field of the echoed header. It takes effect when `error` is zero, because the
    // error is tested first.
    std::uint32_t return_code = 0;
};

// Fills `out` from the optional "errors" object, keyed by command name. A plain number is short
// for an object holding just "error", so "stp": 5 and "stp": {"error": 5} load the same entry. The
// names in `commands` have to match the keys that the control method looks up later; a name that
// differed would load without complaint and then have no effect.
bool read_failures(const json& spec, std::string_view where,
                   std::initializer_list<std::string_view> commands,
                   std::map<std::string, sim_failure, std::less<>>& out, bool allow_return_code,
                   std::string& error) {
    auto it = spec.find("errors");
    if (it == spec.end())
        return true;
    const std::string at = sim_pointer(where, "errors");
    if (!sim_check_object(*it, at, commands, error))
        return false;
    for (auto c = it->begin(); c != it->end(); ++c) {
        const std::string cat = sim_pointer(at, c.key());
        sim_failure f;
        // When return codes are not allowed, an object goes to the number reader below and is
        // refused there.
        if (c->is_object() && allow_return_code) {
            if (!sim_check_object(*c, cat, {"error", "return_code"}, error) ||
                !sim_get_u32(*c, "error", cat, f.error, error) ||
                !sim_get_u32(*c, "return_code", cat, f.return_code, error))
                return false;
        } else {
            std::uint64_t v = 0;
            if (!sim_value_uint(*c, cat, 0xFFFFFFFF, v, error))
                return false;
            f.error = static_cast<std::uint32_t>(v);
        }
        out[c.key()] = f;
    }
    return true;
}

// Copies up to `max` bytes of hex text into the start of `dst` and leaves the rest of `dst` as it
// was. The copy has no bound of its own, so `dst` must have room for `max` bytes.
bool read_bytes_field(const json& spec, std::string_view key, std::string_view where,
                      std::size_t max, std::span<std::uint8_t> dst, std::string& error) {
    auto it = spec.find(key);
    if (it == spec.end())
        return true;
    std::vector<std::uint8_t> bytes;
    if (!sim_value_hex(*it, sim_pointer(where, key), max, false, bytes, error))
        return false;
    std::copy(bytes.begin(), bytes.end(), dst.begin());
    return true;
}

// Takes exactly 8 bytes, in the order in which the hex digits are written; a shorter address is
// refused rather than padded. An absent key leaves `dst` alone. It also serves for the 8-byte LUN
// of a RAID member.
bool read_sas_address(const json& spec, std::string_view key, std::string_view where,
                      std::uint8_t (&dst)[8], std::string& error) {
    auto it = spec.find(key);
    if (it == spec.end())
        return true;
    std::vector<std::uint8_t> bytes;
    if (!sim_value_hex(*it, sim_pointer(where, key), 8, true, bytes, error))
        return false;
    std::copy(bytes.begin(), bytes.end(), dst);
    return true;
}

// [major, minor, build, release] (or fewer) into consecutive 16-bit fields.
bool read_revisions(const json& spec, std::string_view key, std::string_view where,
                    std::size_t count, void* dst, std::string& error) {
    auto it = spec.find(key);
    if (it == spec.end())
        return true;
    const std::string at = sim_pointer(where, key);
    // `dst` points at the first of `count` adjacent 16-bit fields, so the limit on the array size
    // is what keeps the writes inside them. A shorter array leaves the later fields untouched: [4,
    // 2] with a count of 4 sets the first two fields and keeps the other two.
    if (!it->is_array() || it->size() > count)
        return sim_fail(error, at, "expected an array of up to " + std::to_string(count) +
                                       " numbers");
    for (std::size_t i = 0; i < it->size(); ++i) {
        std::uint64_t v = 0;
        if (!sim_value_uint((*it)[i], sim_pointer(at, i), 0xFFFF, v, error))
            return false;
        std::uint16_t w = static_cast<std::uint16_t>(v);
        // The fields may be unaligned in packed layouts: bytes, not 16-bit stores.
        std::memcpy(static_cast<std::uint8_t*>(dst) + 2 * i, &w, 2);
    }
    return true;
}

// Reads an unsigned number into a field of its own width. The current value of `dst` is the
// default, because an absent key leaves `v` as it was initialised; callers rely on this by setting
// defaults before the call.
template <class T>
bool read_num(const json& spec, std::string_view key, std::string_view where, T& dst,
              std::string& error) {
    std::uint64_t v = dst;
    // The limit is the largest value of T. For an 8-bit T, ~T{} is promoted to int and gives -1,
    // and the inner cast brings it back to 255 before it is widened, so 256 is refused instead of
    // being truncated.
    if (!sim_get_uint(spec, key, where, static_cast<std::uint64_t>(static_cast<T>(~T{})), v,
                      error))
        return false;
    dst = static_cast<T>(v);
    return true;
}

// Fills a fixed text field of `len` bytes, which `dst` must be able to hold; text longer than
// `len` is refused by the reader. The field is written even when the key is absent, so whatever it
// held before is lost.
bool read_text(const json& spec, std::string_view key, std::string_view where, std::size_t len,
               std::span<std::uint8_t> dst, bool pad_spaces, std::string& error) {
    std::string s;
    if (!sim_get_string(spec, key, where, len, s, error))
        return false;
    // Space padding applies when the key is given. A "model" of "" therefore produces 40 spaces,
    // while a missing "model" produces 40 zero bytes, which lets a machine file tell a blank field
    // from an unfilled one.
    if (pad_spaces && spec.contains(key)) {
        put_padded_string(dst, 0, len, s);
    } else {
        std::fill_n(dst.begin(), len, std::uint8_t{0});
        std::copy(s.begin(), s.end(), dst.begin());
    }
    return true;
}

void put16(std::span<std::uint8_t> b, std::size_t off, std::uint64_t v) { put_le(b, off, 2, v); }
void put32(std::span<std::uint8_t> b, std::size_t off, std::uint64_t v) { put_le(b, off, 4, v); }

// A member drive behind a controller: what STP commands reach.
struct member_drive {
    sim_ata_data ata;
    // Replaces the connection status of an STP answer when set; otherwise a drive that was found
    // answers 0.
    std::optional<std::uint8_t> connection_status;
    // Replaces the ATA status byte in the answer's status FIS when set; otherwise the status of
    // the executed command is used.
    std::optional<std::uint8_t> fis_status;
};

// Loads a drive object whose accepted keys are the four common ones plus `extra_keys`. The extra
// keys are merely tolerated here; the caller reads their values itself, as load_phys does for
// "sas_address" and "port" of a drive without a phy.
bool read_member(const json& spec, std::string_view where,
                 std::initializer_list<std::string_view> extra_keys, member_drive& out,
                 std::string& error) {
    // The check is written out because sim_check_object takes an initializer_list, which cannot be
    // extended with keys that arrive at run time.
    std::vector<std::string_view> allowed = {"identify", "smart", "connection_status",
                                             "fis_status"};
    allowed.insert(allowed.end(), extra_keys.begin(), extra_keys.end());
    if (!spec.is_object())
        return sim_fail(error, where, "expected an object");
    for (auto it = spec.begin(); it != spec.end(); ++it)
        if (std::find(allowed.begin(), allowed.end(), it.key()) == allowed.end())
            return sim_fail(error, sim_pointer(where, it.key()), "unknown key");
    if (!read_ata_data(spec, where, out.ata, error))
        return false;
    std::uint64_t v = 0;
    // The presence test keeps an explicit 0 apart from an absent key: 0 forces the value 0, while
    // an absent key leaves the optional empty and the normal answer in place.
    if (spec.contains("connection_status")) {
        if (!sim_get_uint(spec, "connection_status", where, 0xFF, v, error))
            return false;
        out.connection_status = static_cast<std::uint8_t>(v);
    }
    if (spec.contains("fis_status")) {
        if (!sim_get_uint(spec, "fis_status", where, 0xFF, v, error))
            return false;
        out.fis_status = static_cast<std::uint8_t>(v);
    }
    return true;
}

// The miniport header checks shared by both interfaces. `expected_size` 0 accepts any size.
enum class header_check { ok, malformed, foreign };
// Sorts a miniport request into one that is well formed, one that carries another signature, and
// one whose lengths do not agree. The CISS controller turns `foreign` into invalid_function and
// `malformed` into invalid_parameter, while the CSMI controller has looked at the signature prefix
// beforehand and treats both as invalid_parameter.
header_check check_header(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                          const char* signature) {
    if (in.size() < sizeof(srb_io_control))
        return header_check::malformed;
    srb_io_control h;
    // The header is copied out because the byte buffer need not be aligned for the structure.
    std::memcpy(&h, in.data(), sizeof h);
    char sig[8] = {};
    // The wanted signature is zero-padded to 8 bytes and the comparison covers all 8, so a request
    // with a shorter signature has to carry zero bytes after it.
    std::memcpy(sig, signature, std::min<std::size_t>(std::strlen(signature), 8));
    if (std::memcmp(h.signature, sig, 8) != 0)
        return header_check::foreign;
    // This comes after the signature test, so that a request meant for another driver is reported
    // as foreign even if its lengths are odd too. Requiring equal input and output sizes lets the
    // callers copy the request into `out` without a further size check.
    if (h.header_length != sizeof(srb_io_control) || out.size() != in.size() ||
        h.length != in.size() - sizeof(srb_io_control))
        return header_check::malformed;
    return header_check::ok;
}

// The SCSI devices on a controller's buses, addressed by path, target and LUN.
struct scsi_device {
    // The address fields stay 0 unless the machine file gives them.
    std::uint8_t path = 0, target = 0, lun = 0;
    std::unique_ptr<sim_drive> drive;
};

// Builds a sim_drive for each entry of "scsi_devices" and appends it to `out`. Two entries may
// carry the same address, in which case route_scsi reaches the earlier one. On failure the devices
// read so far stay in `out`.
bool read_scsi_devices(const json& spec, std::vector<scsi_device>& out, std::string& error) {
    auto it = spec.find("scsi_devices");
    if (it == spec.end())
        return true;
    if (!it->is_array())
        return sim_fail(error, "/scsi_devices", "expected an array of disk objects");
    for (std::size_t i = 0; i < it->size(); ++i) {
        const std::string at = sim_pointer("/scsi_devices", i);
        // A copy, because the addressing keys are removed and a default is added before the object
        // goes to the drive's own loader.
        json d = (*it)[i];
        if (!d.is_object())
            return sim_fail(error, at, "expected an object");
        scsi_device dev;
        if (!read_num(d, "path", at, dev.path, error) ||
            !read_num(d, "target_id", at, dev.target, error) ||
            !read_num(d, "lun", at, dev.lun, error))
            return false;
        // These keys belong to the bus, not to the drive, so they are taken out once their values
        // are stored.
        d.erase("path");
        d.erase("target_id");
        d.erase("lun");
        // "target" names the kind of drive and has nothing to do with "target_id", the address on
        // the bus.
        if (!d.contains("target"))
            d["target"] = "scsi";
        dev.drive = std::make_unique<sim_drive>();
        std::string inner;
        if (!dev.drive->load(d, inner)) {
            // The drive reports pointers relative to its own object.
            error = at + inner;
            return false;
        }
        out.push_back(std::move(dev));
    }
    return true;
}

// Finds the disk with the address in the request and lets it handle the whole request, including
// the returned size. An address without a disk answers invalid_function.
std::uint32_t route_scsi(std::vector<scsi_device>& devices, std::uint32_t code,
                         std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                         std::uint32_t& returned) {
    if (in.size() < sizeof(scsi_pass_through))
        return win_error::invalid_parameter;
    // The three address bytes sit at the same offsets in the direct form of the structure, so one
    // set of offsets serves both pass-through codes.
    const std::uint8_t path = in[offsetof(scsi_pass_through, path_id)];
    const std::uint8_t target = in[offsetof(scsi_pass_through, target_id)];
    const std::uint8_t lun = in[offsetof(scsi_pass_through, lun)];
    for (auto& d : devices)
        if (d.path == path && d.target == target && d.lun == lun)
            return d.drive->control(code, in, out, returned);
    return win_error::invalid_function;
}

// ---- CSMI -----------------------------------------------------------------------------------

class sim_csmi_controller final : public sim_target {
public:
    bool load(const json& spec, std::string& error);
    std::uint32_t control(std::uint32_t code, std::span<const std::uint8_t> in,
                          std::span<std::uint8_t> out, std::uint32_t& returned) override;

private:
    // A drive together with the address under which STP finds it. The phy, the port and the SAS
    // address all have to match the request.
    struct phy_drive {
        std::uint8_t phy_id = 0;
        std::uint8_t port_id = 0;
        std::uint8_t sas[8] = {};
        member_drive drive;
    };
    // Fills phys_, the table reported to callers, and drives_, the list that STP searches. The two
    // are kept apart so that a drive can be reachable without being listed.
    bool load_phys(const json& c, std::string& error);
    bool load_raid(const json& c, std::string& error);
    // `out` must already hold the copied request and have the size of csmi_stp_passthru_buffer;
    // control sees to both. The result is a control error, with 0 also covering failures that are
    // reported inside the answer.
    std::uint32_t stp(std::span<std::uint8_t> out);

    // Makes each request time out, pass-through to the SCSI disks included, since control tests it
    // first.
    bool hang_ = false;
    csmi_driver_info driver_{};
    csmi_controller_config config_{};
    // Sent as it stands; number_of_phys may differ from the number of entries filled in, because
    // "phy_count" can override it.
    csmi_phy_info phys_{};
    std::vector<phy_drive> drives_; // reachable through STP
    csmi_raid_info raid_info_{};
    // The position in this list is the set index that a raid_config request asks for.
    std::vector<std::vector<std::uint8_t>> sets_; // csmi_raid_config bytes per set
    std::map<std::string, sim_failure, std::less<>> failures_;
    std::vector<scsi_device> scsi_;
};

// Reads the root keys "hang" and "scsi_devices", then the parts of "controller". Members are
// filled in as reading goes on, so after a failure the object is half loaded and is not meant to
// be used; make_sim_controller drops it.
bool sim_csmi_controller::load(const json& spec, std::string& error) {
    if (!sim_get_bool(spec, "hang", "", hang_, error) || !read_scsi_devices(spec, scsi_, error))
        return false;
    // A static object, so that the reference below stays valid when "controller" is absent. The
    // remaining code then runs on an empty object and leaves the reply structures zeroed, apart
    // from values set by default.
    static const json empty = json::object();
    const json& c = spec.contains("controller") ? spec["controller"] : empty;
    const char* where = "/controller";
    if (!sim_check_object(c, where,
                          {"driver", "config", "phy_count", "phys", "phyless_drives", "raid",
                           "errors"},
                          error))
        return false;
    if (auto it = c.find("driver"); it != c.end()) {
        const std::string at = sim_pointer(where, "driver");
        if (!sim_check_object(*it, at, {"name", "description", "version", "csmi_version"},
                              error) ||
            !read_text(*it, "name", at, 80, driver_.name, false, error) ||
            !read_text(*it, "description", at, 80, driver_.description, false, error) ||
            !read_revisions(*it, "version", at, 4, &driver_.major_revision, error) ||
            !read_revisions(*it, "csmi_version", at, 2, &driver_.csmi_major_revision, error))
            return false;
    }
    if (auto it = c.find("config"); it != c.end()) {
        const std::string at = sim_pointer(where, "config");
        auto& k = config_;
        if (!sim_check_object(*it, at,
                              {"base_io_address", "base_memory_high", "base_memory_low",
                               "board_id", "slot_number", "controller_class", "bus_type",
                               "bus_address", "serial", "firmware", "bios",
                               "firmware_redundant", "bios_redundant", "flags"},
                              error))
            return false;
        // These values are read into locals first and assigned to the structure once the whole
        // group has been read.
        std::uint32_t io = 0, hi = 0, lo = 0, board = 0, flags = 0;
        std::uint16_t slot = 0;
        if (!read_num(*it, "base_io_address", at, io, error) ||
            !read_num(*it, "base_memory_high", at, hi, error) ||
            !read_num(*it, "base_memory_low", at, lo, error) ||
            !read_num(*it, "board_id", at, board, error) ||
            !read_num(*it, "slot_number", at, slot, error) ||
            !read_num(*it, "controller_class", at, k.controller_class, error) ||
            !read_num(*it, "bus_type", at, k.io_bus_type, error) ||
            !read_num(*it, "flags", at, flags, error) ||
            !read_text(*it, "serial", at, 80, k.serial_number, false, error) ||
            !read_revisions(*it, "firmware", at, 4, &k.major_revision, error) ||
            !read_revisions(*it, "bios", at, 4, &k.bios_major_revision, error) ||
            !read_revisions(*it, "firmware_redundant", at, 4, &k.rrom_major_revision, error) ||
            !read_revisions(*it, "bios_redundant", at, 4, &k.rrom_bios_major_revision, error))
            return false;
        k.base_io_address = io;
        k.base_memory_address_high = hi;
        k.base_memory_address_low = lo;
        k.board_id = board;
        k.slot_number = slot;
        k.controller_flags = flags;
        if (auto b = it->find("bus_address"); b != it->end()) {
            // The array holds bus, device and function in that order. Entries left out at the end
            // stay 0, so [3] means bus 3, device 0, function 0.
            std::uint16_t bdf[3] = {};
            if (!read_revisions(*it, "bus_address", at, 3, bdf, error))
                return false;
            k.bus_number = static_cast<std::uint8_t>(bdf[0]);
            k.device_number = static_cast<std::uint8_t>(bdf[1]);
            k.function_number = static_cast<std::uint8_t>(bdf[2]);
        }
    }
    if (!load_phys(c, error) || !load_raid(c, error))
        return false;
    // The names are those of the command table in control, which uses them as lookup keys.
    return read_failures(c, where,
                         {"driver_info", "controller_config", "phy_info", "raid_info",
                          "raid_config", "stp"},
                         failures_, true, error);
}

// Fills the phy table and the list of STP drives. The position in "phys" decides the slot in the
// table, while "phy_id" can give that slot a different identifier. Drives come from the "drive"
// key of a phy or from "phyless_drives".
bool sim_csmi_controller::load_phys(const json& c, std::string& error) {
    const std::string where = "/controller";
    std::size_t count = 0;
    if (auto it = c.find("phys"); it != c.end()) {
        const std::string at = sim_pointer(where, "phys");
        // The limit keeps the index within phys_.phy, which the loop below writes without a
        // further check.
        if (!it->is_array() || it->size() > csmi_max_phys)
            return sim_fail(error, at, "expected an array of up to 32 phys");
        count = it->size();
        for (std::size_t i = 0; i < it->size(); ++i) {
            const json& p = (*it)[i];
            const std::string pat = sim_pointer(at, i);
            if (!sim_check_object(p, pat,
                                  {"port", "phy_id", "type", "sas_address",
                                   "initiator_protocols", "target_protocols", "link_rate",
                                   "min_rate", "max_rate", "changes", "auto_discover",
                                   "attached", "drive"},
                                  error))
                return false;
            csmi_phy_entity& e = phys_.phy[i];
            // Defaults have to be in place before the reads below, because read_num keeps the
            // current value when a key is absent. The identifier defaults to the position in the
            // array.
            e.identify.device_type = csmi_end_device;
            e.identify.phy_identifier = static_cast<std::uint8_t>(i);
            e.negotiated_link_rate = 0x0A;
            e.minimum_link_rate = 0x08;
            e.maximum_link_rate = 0x0A;
            if (!read_num(p, "port", pat, e.port_identifier, error) ||
                !read_num(p, "phy_id", pat, e.identify.phy_identifier, error) ||
                !read_num(p, "type", pat, e.identify.device_type, error) ||
                !read_sas_address(p, "sas_address", pat, e.identify.sas_address, error) ||
                !read_num(p, "initiator_protocols", pat, e.identify.initiator_port_protocol,
                          error) ||
                !read_num(p, "target_protocols", pat, e.identify.target_port_protocol, error) ||
                !read_num(p, "link_rate", pat, e.negotiated_link_rate, error) ||
                !read_num(p, "min_rate", pat, e.minimum_link_rate, error) ||
                !read_num(p, "max_rate", pat, e.maximum_link_rate, error) ||
                !read_num(p, "changes", pat, e.phy_change_count, error) ||
                !read_num(p, "auto_discover", pat, e.auto_discover, error))
                return false;
            if (auto a = p.find("attached"); a != p.end()) {
                const std::string aat = sim_pointer(pat, "attached");
                if (!sim_check_object(*a, aat,
                                      {"type", "sas_address", "phy_id", "initiator_protocols",
                                       "target_protocols"},
                                      error))
                    return false;
                e.attached.device_type = csmi_end_device;
                if (!read_num(*a, "type", aat, e.attached.device_type, error) ||
                    !read_sas_address(*a, "sas_address", aat, e.attached.sas_address, error) ||
                    !read_num(*a, "phy_id", aat, e.attached.phy_identifier, error) ||
                    !read_num(*a, "initiator_protocols", aat, e.attached.initiator_port_protocol,
                              error) ||
                    !read_num(*a, "target_protocols", aat, e.attached.target_port_protocol,
                              error))
                    return false;
            } else {
                // This runs after "link_rate" has been read and overrides it, so a phy without an
                // attached end reports 0 whatever the machine file says.
                e.negotiated_link_rate = 0; // nothing attached: no link
            }
            // The drive takes its SAS address from the attached end, hence the demand for one. The
            // phy and port come from the entry after its overrides: with "phy_id" 5 in slot 0, STP
            // requests have to name phy 5, not 0.
            if (auto d = p.find("drive"); d != p.end()) {
                if (!p.contains("attached"))
                    return sim_fail(error, sim_pointer(pat, "drive"),
                                    "a drive needs an \"attached\" end");
                phy_drive pd;
                pd.phy_id = e.identify.phy_identifier;
                pd.port_id = e.port_identifier;
                std::memcpy(pd.sas, e.attached.sas_address, 8);
                if (!read_member(*d, sim_pointer(pat, "drive"), {}, pd.drive, error))
                    return false;
                drives_.push_back(std::move(pd));
            }
        }
    }
    // The count defaults to the number of entries and can then be replaced by "phy_count", which
    // is not compared with them. Listing two phys and giving a count of 4 reports two further phys
    // that are all zero.
    phys_.number_of_phys = static_cast<std::uint8_t>(count);
    if (!read_num(c, "phy_count", where, phys_.number_of_phys, error))
        return false;

    if (auto it = c.find("phyless_drives"); it != c.end()) {
        const std::string at = sim_pointer(where, "phyless_drives");
        if (!it->is_array())
            return sim_fail(error, at, "expected an array of drives");
        for (std::size_t i = 0; i < it->size(); ++i) {
            const std::string dat = sim_pointer(at, i);
            phy_drive pd;
            // Such a drive has no entry in phys_. It answers STP requests that name phy 0xFF
            // together with its port and SAS address, both of which are 0 unless given.
            pd.phy_id = 0xFF;
            if (!read_member((*it)[i], dat, {"sas_address", "port"}, pd.drive, error) ||
                !read_sas_address((*it)[i], "sas_address", dat, pd.sas, error) ||
                !read_num((*it)[i], "port", dat, pd.port_id, error))
                return false;
            drives_.push_back(std::move(pd));
        }
    }
    return true;
}

// Prepares the RAID summary and one complete configuration structure per set. Without a "raid" key
// the summary stays zero and there are no sets, so a raid_config request is answered with an
// invalid-parameter return code for whatever index it names.
bool sim_csmi_controller::load_raid(const json& c, std::string& error) {
    auto it = c.find("raid");
    if (it == c.end())
        return true;
    const std::string at = "/controller/raid";
    if (!sim_check_object(*it, at, {"max_drives_per_set", "sets"}, error))
        return false;
    // The default of 16 applies when "raid" is present but gives no limit. The limit is only
    // reported; it is not compared with the number of members in a set.
    raid_info_.max_drives_per_set = 16;
    std::uint32_t max_drives = raid_info_.max_drives_per_set;
    if (!read_num(*it, "max_drives_per_set", at, max_drives, error))
        return false;
    raid_info_.max_drives_per_set = max_drives;
    auto sets = it->find("sets");
    if (sets == it->end())
        return true;
    const std::string sat = sim_pointer(at, "sets");
    if (!sets->is_array())
        return sim_fail(error, sat, "expected an array of RAID sets");
    for (std::size_t k = 0; k < sets->size(); ++k) {
        const json& s = (*sets)[k];
        const std::string kat = sim_pointer(sat, k);
        if (!sim_check_object(s, kat,
                              {"capacity_mib", "stripe_kib", "type", "status", "information",
                               "drive_count", "drives"},
                              error))
            return false;
        // The set is stored as raw bytes of the full structure size, ready to be copied into an
        // answer.
        std::vector<std::uint8_t> bytes(sizeof(csmi_raid_config), 0);
        csmi_raid_config head{};
        std::uint32_t cap = 0, stripe = 0;
        if (!read_num(s, "capacity_mib", kat, cap, error) ||
            !read_num(s, "stripe_kib", kat, stripe, error) ||
            !read_num(s, "type", kat, head.raid_type, error) ||
            !read_num(s, "status", kat, head.status, error) ||
            !read_num(s, "information", kat, head.information, error))
            return false;
        // The index in the structure is the position in the array, which is also how control finds
        // the set.
        head.raid_set_index = static_cast<std::uint32_t>(k);
        head.capacity = cap;
        head.stripe_size = stripe;
        std::size_t n = 0;
        if (auto d = s.find("drives"); d != s.end()) {
            const std::string dat = sim_pointer(kat, "drives");
            // The limit protects head.drives and also lets the count fit into the 8-bit
            // drive_count.
            if (!d->is_array() || d->size() > csmi_raid_config_max_drives)
                return sim_fail(error, dat, "expected an array of up to 255 members");
            n = d->size();
            for (std::size_t m = 0; m < n; ++m) {
                const json& e = (*d)[m];
                const std::string mat = sim_pointer(dat, m);
                if (!sim_check_object(e, mat,
                                      {"model", "firmware", "serial", "sas_address", "lun",
                                       "status", "usage", "reserved"},
                                      error))
                    return false;
                csmi_raid_drive& r = head.drives[m];
                // Fields left out become zero bytes, while given text is padded with spaces.
                if (!read_text(e, "model", mat, 40, r.model, true, error) ||
                    !read_text(e, "firmware", mat, 8, r.firmware, true, error) ||
                    !read_text(e, "serial", mat, 40, r.serial_number, true, error) ||
                    !read_sas_address(e, "sas_address", mat, r.sas_address, error) ||
                    !read_sas_address(e, "lun", mat, r.sas_lun, error) ||
                    !read_num(e, "status", mat, r.drive_status, error) ||
                    !read_num(e, "usage", mat, r.drive_usage, error) ||
                    !read_bytes_field(e, "reserved", mat, 30, r.reserved, error))
                    return false;
                // read_num leaves the zero of the cleared structure when "usage" is absent, so the
                // default is set afterwards. An explicit 0 is kept.
                if (!e.contains("usage"))
                    r.drive_usage = 1; // a member
            }
        }
        head.drive_count = static_cast<std::uint8_t>(n);
        // Can make the reported count differ from the members listed; the member entries
        // themselves are not changed.
        if (!read_num(s, "drive_count", kat, head.drive_count, error))
            return false;
        std::memcpy(bytes.data(), &head, sizeof head);
        sets_.push_back(std::move(bytes));
    }
    raid_info_.num_raid_sets = static_cast<std::uint32_t>(sets_.size());
    return true;
}

// Runs one ATA command on a drive addressed through SAS: finds the drive, unpacks the command FIS,
// executes it and packs the outcome into the status part of the buffer. An ATA error is not a
// control failure; it shows in the status FIS while the method returns 0.
std::uint32_t sim_csmi_controller::stp(std::span<std::uint8_t> out) {
    csmi_stp_passthru_buffer b;
    std::memcpy(&b, out.data(), sizeof b);
    const csmi_stp_passthru& p = b.parameters;
    // The status part is cleared because the buffer still holds the caller's bytes; fields not set
    // below must read as 0.
    std::memset(&b.status, 0, sizeof b.status);
    const phy_drive* target = nullptr;
    // The search comes before the checks of the FIS, so a wrong address is answered with a
    // connection status even when the FIS is unusable as well.
    for (const auto& d : drives_)
        if (d.phy_id == p.phy_identifier && d.port_id == p.port_identifier &&
            std::memcmp(d.sas, p.destination_sas_address, 8) == 0) {
            target = &d;
            break;
        }
    if (!target) {
        b.status.connection_status = 1; // open rejected: bad destination
        std::memcpy(out.data(), &b, sizeof b);
        return 0;
    }
    const std::uint8_t* fis = p.command_fis;
    // 0x27 is the SATA type of a host-to-device register FIS. The length limit is the size of the
    // data area in the buffer.
    if (fis[0] != 0x27 || p.data_length > csmi_stp_data_size)
        return win_error::invalid_parameter;
    sim_ata_command cmd;
    cmd.command = fis[2];
    cmd.features = static_cast<std::uint16_t>(fis[3] | fis[11] << 8);
    // The 48-bit LBA is split around the device byte: bytes 4 to 6 hold the low half and 8 to 10
    // the high half. LBA 0x010203040506 arrives as 06 05 04 in bytes 4 to 6 and 03 02 01 in bytes
    // 8 to 10. The casts widen the upper bytes before the shift; shifted by 24 as an int, a byte
    // of 0x80 or more would turn negative and spread ones over the upper half.
    cmd.lba = static_cast<std::uint64_t>(fis[4]) | fis[5] << 8 | fis[6] << 16 |
              static_cast<std::uint64_t>(fis[8]) << 24 | static_cast<std::uint64_t>(fis[9]) << 32 |
              static_cast<std::uint64_t>(fis[10]) << 40;
    cmd.device = fis[7];
    cmd.count = static_cast<std::uint16_t>(fis[12] | fis[13] << 8);
    sim_block512 block{};
    const sim_ata_result r = execute_ata(target->drive.ata, cmd, block);
    // This can be tested only after execution, since it is the result that tells whether the
    // command returns data. Commands without data accept a length of 0.
    if (r.data && p.data_length < 512)
        return win_error::invalid_parameter;
    std::uint8_t* s = b.status.status_fis;
    s[0] = 0x34; // device-to-host register FIS
    // The override changes the status byte alone; the error, the LBA and the data still come from
    // the executed command.
    s[2] = target->drive.fis_status.value_or(r.status);
    s[3] = r.error;
    // The low 24 bits of the result go back in the three LBA registers. A result of 0xC24F00, the
    // value of sim_smart_status_good, gives 0x00, 0x4F and 0xC2 in bytes 4, 5 and 6.
    s[4] = static_cast<std::uint8_t>(r.lba);
    s[5] = static_cast<std::uint8_t>(r.lba >> 8);
    s[6] = static_cast<std::uint8_t>(r.lba >> 16);
    s[7] = cmd.device;
    s[12] = r.count;
    // A forced connection status does not hold back the data: the block and its byte count are
    // still filled in below.
    b.status.connection_status = target->drive.connection_status.value_or(0);
    if (r.data) {
        std::copy(block.begin(), block.end(), b.data);
        b.status.data_bytes = 512;
    }
    std::memcpy(out.data(), &b, sizeof b);
    return 0;
}

// Checks a request in stages, and the stage decides how it fails. Codes and signatures that are
// not CSMI give invalid_function, wrong lengths give invalid_parameter, and a properly framed
// request that the driver does not support succeeds with a return code in its header.
std::uint32_t sim_csmi_controller::control(std::uint32_t code, std::span<const std::uint8_t> in,
                                           std::span<std::uint8_t> out,
                                           std::uint32_t& returned) {
    // Cleared first so that the error paths report no bytes.
    returned = 0;
    if (hang_)
        return win_error::sem_timeout;
    if (code == ioctl_scsi_pass_through || code == ioctl_scsi_pass_through_direct)
        return route_scsi(scsi_, code, in, out, returned);
    if (code != ioctl_scsi_miniport)
        return win_error::invalid_function;
    // Needed before the control code and the signature are read from the header; check_header
    // repeats the test only later.
    if (in.size() < sizeof(srb_io_control))
        return win_error::invalid_parameter;
    std::uint32_t csmi_code = 0;
    std::memcpy(&csmi_code, in.data() + offsetof(srb_io_control, control_code), 4);
    const char* signature = csmi_signature_for(csmi_code);
    // Requests of other interfaces (NVMe, CISS) are not this driver's.
    char sig[8] = {};
    std::memcpy(sig, in.data() + offsetof(srb_io_control, signature), 8);
    // Four characters are enough to tell whether the request is for a CSMI driver at all. The full
    // signature depends on the command code and is compared below, where a mismatch counts as a
    // wrong parameter instead of a foreign request.
    if (std::memcmp(sig, "CSMI", 4) != 0)
        return win_error::invalid_function;
    if (!signature || check_header(in, out, signature) != header_check::ok)
        return win_error::invalid_parameter;

    struct command {
        std::uint32_t code;
        const char* name;
        std::size_t size;
    };
    // Ties a control code to its key in failures_ and to the exact size of its buffer, header
    // included. A new command needs an entry here, its name in the list passed to read_failures,
    // and a case in the switch below.
    static constexpr command commands[] = {
        {csmi_code::get_driver_info, "driver_info", sizeof(csmi_driver_info_buffer)},
        {csmi_code::get_cntlr_config, "controller_config", sizeof(csmi_controller_config_buffer)},
        {csmi_code::get_phy_info, "phy_info", sizeof(csmi_phy_info_buffer)},
        {csmi_code::get_raid_info, "raid_info", sizeof(csmi_raid_info_buffer)},
        {csmi_code::get_raid_config, "raid_config", sizeof(csmi_raid_config_buffer)},
        {csmi_code::stp_passthru, "stp", sizeof(csmi_stp_passthru_buffer)},
    };
    const command* cmd = nullptr;
    for (const auto& c : commands)
        if (c.code == csmi_code)
            cmd = &c;
    // The caller may pass one buffer for both directions, or two that overlap, which memmove
    // allows. From here on the request is read from `out`, so both ways of calling behave the
    // same.
    if (in.data() != out.data())
        std::memmove(out.data(), in.data(), in.size());
    // Ends a request that the driver answers with a refusal: the control call returns 0 and
    // reports the full buffer size, and the caller has to look at the return code. The rest of the
    // buffer keeps the bytes of the request.
    auto set_return_code = [&](std::uint32_t rc) {
        std::memcpy(out.data() + offsetof(srb_io_control, return_code), &rc, 4);
        returned = static_cast<std::uint32_t>(out.size());
        return 0u;
    };
    if (!cmd)
        return set_return_code(2); // CSMI_SAS_STATUS_BAD_CNTL_CODE
    // An exact match is required. It is what gives the copies below, and the structure that stp
    // copies, enough room.
    if (in.size() != cmd->size)
        return win_error::invalid_parameter;
    if (auto f = failures_.find(cmd->name); f != failures_.end()) {
        // If both values are given, such as error 5 with return code 3, the call fails with 5 and
        // the return code is not written.
        if (f->second.error)
            return f->second.error;
        if (f->second.return_code)
            return set_return_code(f->second.return_code);
    }
    std::span<std::uint8_t> body = out.subspan(sizeof(srb_io_control));
    switch (csmi_code) {
    case csmi_code::get_driver_info:
        std::memcpy(body.data(), &driver_, sizeof driver_);
        break;
    case csmi_code::get_cntlr_config:
        std::memcpy(body.data(), &config_, sizeof config_);
        break;
    case csmi_code::get_phy_info:
        std::memcpy(body.data(), &phys_, sizeof phys_);
        break;
    case csmi_code::get_raid_info:
        std::memcpy(body.data(), &raid_info_, sizeof raid_info_);
        break;
    case csmi_code::get_raid_config: {
        std::uint32_t index = 0;
        // The wanted set is in the first four bytes of the body, and the answer overwrites them,
        // so the index has to be read before the copy. With two sets, indexes 0 and 1 are answered
        // and 2 gets the return code.
        std::memcpy(&index, body.data(), 4);
        if (index >= sets_.size())
            return set_return_code(3); // CSMI_SAS_STATUS_INVALID_PARAMETER
        std::copy(sets_[index].begin(), sets_[index].end(), body.begin());
        break;
    }
    case csmi_code::stp_passthru:
        // Non-zero here is a control error. A destination that was not found comes back as 0, with
        // the reason in the connection status.
        if (std::uint32_t e = stp(out); e != 0)
            return e;
        break;
    default:
        break;
    }
    returned = static_cast<std::uint32_t>(out.size());
    return 0;
}

// ---- CISS -----------------------------------------------------------------------------------

constexpr std::size_t ciss_answer(std::uint32_t size) { return size - ciss_data_offset; }

// Answers CISS requests that carry a BMIC read command. The load methods build a byte page for
// each kind of question about the controller and its drives; control uses the command and the
// drive index to choose a page and does not change it. Failures are kept per drive as well as for
// the controller.
class sim_ciss_controller final : public sim_target {
public:
    bool load(const json& spec, std::string& error);
    std::uint32_t control(std::uint32_t code, std::span<const std::uint8_t> in,
                          std::span<std::uint8_t> out, std::uint32_t& returned) override;

private:
    struct logical {
        // Data parts of the three logical drive answers, without the request header. Their sizes
        // must agree with the size that control requires for the same command, because the whole
        // vector is copied.
        std::vector<std::uint8_t> status, identify, config;
        std::map<std::string, sim_failure, std::less<>> failures;
    };
    struct physical {
        // Data parts of the two physical drive answers, under the same size rule as those of a
        // logical drive.
        std::vector<std::uint8_t> status, statistics;
        std::map<std::string, sim_failure, std::less<>> failures;
    };
    bool load_logical(const json& spec, std::string_view where, logical& l, std::string& error);
    bool load_physical(const json& spec, std::string_view where, physical& p,
                       std::string& error);

    bool hang_ = false;
    // Must not be longer than ciss_answer(ciss_identify_controller_size), since control checks the
    // request against that size and then copies the whole vector.
    std::vector<std::uint8_t> identify_ = std::vector<std::uint8_t>(512, 0);
    // Maps instead of arrays, because the machine file may leave gaps between indexes. A missing
    // logical drive and a missing physical drive are answered differently in control.
    std::map<unsigned, logical> logical_;
    std::map<unsigned, physical> physical_;
    std::map<std::string, sim_failure, std::less<>> failures_;
    std::vector<scsi_device> scsi_;
};

// Turns a list of drive indexes into a bit map with the lowest bit of byte 0 for drive 0. Index 10
// sets bit 2 of byte 1, which is 0x04. Naming an index twice changes nothing.
bool read_index_map(const json& spec, std::string_view key, std::string_view where,
                    std::span<std::uint8_t> map, std::string& error) {
    auto it = spec.find(key);
    if (it == spec.end())
        return true;
    const std::string at = sim_pointer(where, key);
    if (!it->is_array())
        return sim_fail(error, at, "expected an array of drive indexes");
    for (std::size_t i = 0; i < it->size(); ++i) {
        std::uint64_t v = 0;
        // The highest index follows from the size of the map: 16 bytes allow 0 to 127, which keeps
        // the write below in bounds.
        if (!sim_value_uint((*it)[i], sim_pointer(at, i), map.size() * 8 - 1, v, error))
            return false;
        map[v / 8] = static_cast<std::uint8_t>(map[v / 8] | 1u << (v % 8));
    }
    return true;
}

// Builds the three pages of a logical drive. Text, hex fields and bit maps are read straight into
// the pages, while numbers go through locals and are stored as little-endian values at the end.
// "index" is accepted here, but load has read it already.
bool sim_ciss_controller::load_logical(const json& s, std::string_view at, logical& l,
                                       std::string& error) {
    namespace st = ciss_logical_drive_status;
    namespace id = ciss_identify_logical_drive;
    namespace cf = ciss_logical_drive_config;
    if (!sim_check_object(s, at,
                          {"index", "unit_status", "block_size", "blocks", "fault_tolerance",
                           "volume_id", "label", "page83", "stripe_blocks", "members", "spares",
                           "failed", "errors"},
                          error))
        return false;
    // The pages need their full size before the reads below, which take subspans at fixed offsets.
    l.status.assign(ciss_answer(ciss_logical_drive_status_size), 0);
    l.identify.assign(ciss_answer(ciss_identify_logical_drive_size), 0);
    l.config.assign(ciss_answer(ciss_logical_drive_config_size), 0);
    std::uint8_t unit = 0, ft = 0;
    std::uint16_t block_size = 512, stripe = 0;
    std::uint64_t blocks = 0;
    std::uint32_t volume_id = 0;
    if (!read_num(s, "unit_status", at, unit, error) ||
        !read_num(s, "block_size", at, block_size, error) ||
        !read_num(s, "blocks", at, blocks, error) ||
        !read_num(s, "fault_tolerance", at, ft, error) ||
        !read_num(s, "volume_id", at, volume_id, error) ||
        !read_num(s, "stripe_blocks", at, stripe, error) ||
        !read_text(s, "label", at, 64, std::span(l.identify).subspan(id::volume_label), false,
                   error) ||
        !read_bytes_field(s, "page83", at, 16, std::span(l.identify).subspan(id::page83_id),
                          error) ||
        !read_index_map(s, "members", at, std::span(l.config).subspan(cf::member_map, 16),
                        error) ||
        !read_index_map(s, "spares", at, std::span(l.config).subspan(cf::spare_map, 16), error) ||
        !read_index_map(s, "failed", at, std::span(l.status).subspan(st::failed_drive_map, 16),
                        error) ||
        !read_failures(s, at, {"status", "identify", "config"}, l.failures, false, error))
        return false;
    l.status[st::unit_status] = unit;
    put16(l.identify, id::block_size, block_size);
    // The 32-bit count is capped, not truncated: 0x100000000 blocks give 0xFFFFFFFF here and the
    // exact number in the 64-bit field.
    put32(l.identify, id::block_count32, std::min<std::uint64_t>(blocks, 0xFFFFFFFF));
    put_le(l.identify, id::block_count64, 8, blocks);
    l.identify[id::fault_tolerance] = ft;
    put32(l.identify, id::volume_id, volume_id);
    put16(l.config, cf::stripe_blocks, stripe);
    return true;
}

// Builds the status and statistics pages of a physical drive in the same manner as load_logical.
// The statistics have to stay the last part, because the "zero" form returns early.
bool sim_ciss_controller::load_physical(const json& s, std::string_view at, physical& p,
                                        std::string& error) {
    namespace ps = ciss_physical_drive_status;
    if (!sim_check_object(s, at,
                          {"index", "bus", "target_id", "block_size", "blocks", "model", "serial",
                           "firmware", "flags", "port", "box", "bay", "rpm", "wwid",
                           "temperature", "power_on_hours", "statistics", "errors"},
                          error))
        return false;
    p.status.assign(ciss_answer(ciss_physical_drive_status_size), 0);
    p.statistics.assign(ciss_answer(ciss_physical_drive_statistics_size), 0);
    std::span<std::uint8_t> b = p.status;
    std::uint8_t bus = 0, target = 0, box = 0, bay = 0;
    std::uint16_t block_size = 512, hours = 0;
    std::uint64_t blocks = 0;
    std::uint32_t rpm = 0;
    if (!read_num(s, "bus", at, bus, error) || !read_num(s, "target_id", at, target, error) ||
        !read_num(s, "block_size", at, block_size, error) ||
        !read_num(s, "blocks", at, blocks, error) || !read_num(s, "box", at, box, error) ||
        !read_num(s, "bay", at, bay, error) || !read_num(s, "rpm", at, rpm, error) ||
        !read_num(s, "power_on_hours", at, hours, error) ||
        !read_text(s, "model", at, 40, b.subspan(ps::model), true, error) ||
        !read_text(s, "serial", at, 40, b.subspan(ps::serial), true, error) ||
        !read_text(s, "firmware", at, 8, b.subspan(ps::firmware), true, error) ||
        !read_text(s, "port", at, 2, b.subspan(ps::phy_port), false, error) ||
        !read_bytes_field(s, "wwid", at, 20, b.subspan(ps::wwid), error) ||
        !read_failures(s, at, {"status", "statistics"}, p.failures, false, error))
        return false;
    b[ps::scsi_bus] = bus;
    b[ps::scsi_target] = target;
    put16(b, ps::block_size, block_size);
    put32(b, ps::block_count32, std::min<std::uint64_t>(blocks, 0xFFFFFFFF));
    put_le(b, ps::block_count64, 8, blocks);
    b[ps::box] = box;
    b[ps::bay] = bay;
    put32(b, ps::rpm, rpm);
    put16(b, ps::power_on_hours, hours);
    if (auto f = s.find("flags"); f != s.end()) {
        const std::string fat = sim_pointer(at, "flags");
        // All four bytes are required. They go to separate offsets in the status page, and byte
        // 105 between them is not covered by "flags".
        if (!f->is_array() || f->size() != 4)
            return sim_fail(error, fat, "expected 4 bytes (drive flags 103, 104, 106, 107)");
        static constexpr std::size_t offs[] = {103, 104, 106, 107};
        for (std::size_t i = 0; i < 4; ++i) {
            std::uint64_t v = 0;
            if (!sim_value_uint((*f)[i], sim_pointer(fat, i), 0xFF, v, error))
                return false;
            b[offs[i]] = static_cast<std::uint8_t>(v);
        }
    }
    if (auto t = s.find("temperature"); t != s.end()) {
        const std::string tat = sim_pointer(at, "temperature");
        if (!t->is_array() || t->size() != 3)
            return sim_fail(error, tat, "expected [now, threshold, max]");
        static constexpr std::size_t offs[] = {ps::temperature_now, ps::temperature_threshold,
                                               ps::temperature_max};
        for (std::size_t i = 0; i < 3; ++i) {
            std::uint64_t v = 0;
            if (!sim_value_uint((*t)[i], sim_pointer(tat, i), 0xFF, v, error))
                return false;
            b[offs[i]] = static_cast<std::uint8_t>(v);
        }
    }
    if (auto st = s.find("statistics"); st != s.end()) {
        const std::string sat = sim_pointer(at, "statistics");
        // Leaves the page as it was assigned, all zero. An empty object of counters has the same
        // result; leaving the key out does not.
        if (st->is_string() && st->get<std::string>() == "zero")
            return true;
        struct counter {
            std::string_view key;
            std::size_t offset, size;
        };
        // Offsets count from the start of the statistics data, not from the start of the request
        // buffer. The sizes differ between counters and also set the largest value accepted.
        static constexpr counter counters[] = {
            {"power_on_minutes", 68, 4},       {"power_on_count", 128, 4},
            {"predictive_failure_errors", 208, 4}, {"drive_rebuild_count", 154, 2},
            {"reallocated_sectors", 146, 4},   {"spin_up_failures", 204, 2},
            {"hardware_errors", 200, 2},       {"media_failures", 198, 2},
            {"self_test_failures", 164, 2},    {"not_ready_failures", 166, 4},
            {"aborted_command_failures", 202, 2}, {"bus_faults", 178, 4},
            {"read_errors_hard", 80, 4},       {"read_errors_recovered", 84, 4},
            {"read_errors_ecc_corrected", 88, 8}, {"write_errors_hard", 104, 4},
            {"write_errors_recovered", 108, 4}, {"seek_errors", 120, 8},
        };
        if (!st->is_object())
            return sim_fail(error, sat, "expected an object of counters or \"zero\"");
        for (auto c = st->begin(); c != st->end(); ++c) {
            const counter* found = nullptr;
            for (const auto& k : counters)
                if (k.key == c.key())
                    found = &k;
            // Refusing unknown names keeps a misspelt counter from silently staying 0.
            if (!found)
                return sim_fail(error, sim_pointer(sat, c.key()), "unknown counter");
            // A 2-byte counter accepts up to 65535 and a 4-byte counter up to 4294967295. Eight
            // bytes need their own case, because shifting a 64-bit value by 64 is undefined.
            const std::uint64_t max = found->size == 8 ? ~0ull : (1ull << (8 * found->size)) - 1;
            std::uint64_t v = 0;
            if (!sim_value_uint(*c, sim_pointer(sat, c.key()), max, v, error))
                return false;
            put_le(p.statistics, found->offset, found->size, v);
        }
    } else {
        p.statistics[0] = 1; // a drive that keeps statistics answers something non-zero
    }
    return true;
}

// Loads the controller page first and then the drives, which add to that page: the number of
// configured logical drives and the bits of the present physical drives are worked out from the
// drive lists.
bool sim_ciss_controller::load(const json& spec, std::string& error) {
    namespace ic = ciss_identify_controller;
    if (!sim_get_bool(spec, "hang", "", hang_, error) || !read_scsi_devices(spec, scsi_, error))
        return false;
    static const json empty = json::object();
    const json& c = spec.contains("controller") ? spec["controller"] : empty;
    const std::string where = "/controller";
    if (!sim_check_object(c, where, {"identify", "logical_drives", "physical_drives", "errors"},
                          error) ||
        !read_failures(c, where, {"identify_controller"}, failures_, false, error))
        return false;
    std::span<std::uint8_t> b = identify_;
    std::uint16_t max_logical = 32, max_physical = 128;
    // Empty means that the count is taken from the logical drives; a given value, 0 included, wins
    // over it.
    std::optional<std::uint8_t> configured;
    if (auto it = c.find("identify"); it != c.end()) {
        const std::string at = sim_pointer(where, "identify");
        if (!sim_check_object(*it, at,
                              {"vendor", "product", "firmware_version", "firmware_version2",
                               "firmware_timestamp", "board_id", "scsi_chips", "max_logical",
                               "max_physical", "configured"},
                              error))
            return false;
        std::uint32_t board = 0;
        std::uint8_t chips = 0, conf = 0;
        if (!read_text(*it, "vendor", at, 8, b.subspan(ic::vendor), true, error) ||
            !read_text(*it, "product", at, 16, b.subspan(ic::product), true, error) ||
            !read_text(*it, "firmware_version", at, 4, b.subspan(ic::firmware_version), true,
                       error) ||
            !read_text(*it, "firmware_version2", at, 4, b.subspan(ic::firmware_version2), true,
                       error) ||
            !read_text(*it, "firmware_timestamp", at, 24, b.subspan(ic::firmware_timestamp),
                       true, error) ||
            !read_num(*it, "board_id", at, board, error) ||
            !read_num(*it, "scsi_chips", at, chips, error) ||
            !read_num(*it, "max_logical", at, max_logical, error) ||
            !read_num(*it, "max_physical", at, max_physical, error) ||
            !read_num(*it, "configured", at, conf, error))
            return false;
        put32(b, ic::board_id, board);
        b[ic::scsi_chip_count] = chips;
        if (it->contains("configured"))
            configured = conf;
    }
    // Stored outside the "identify" block so that the defaults of 32 and 128 reach the page even
    // when the machine file does not describe the controller.
    put16(b, ic::max_logical_drives, max_logical);
    put16(b, ic::max_physical_drives, max_physical);

    unsigned configured_count = 0;
    if (auto it = c.find("logical_drives"); it != c.end()) {
        const std::string at = sim_pointer(where, "logical_drives");
        if (!it->is_array())
            return sim_fail(error, at, "expected an array of logical drives");
        for (std::size_t i = 0; i < it->size(); ++i) {
            const std::string lat = sim_pointer(at, i);
            // The position in the list is the default index. It is not moved on by explicit
            // indexes: if the first entry says 1 and the second gives none, both are 1 and the
            // second is refused.
            std::uint16_t index = static_cast<std::uint16_t>(i);
            if (!read_num((*it)[i], "index", lat, index, error))
                return false;
            if (logical_.count(index))
                return sim_fail(error, sim_pointer(lat, "index"), "index given twice");
            logical l;
            if (!load_logical((*it)[i], lat, l, error))
                return false;
            // Unit status 2 stands for a drive that is not configured, the same value that control
            // answers for an unknown index, so such an entry is kept but not counted.
            if (l.status[ciss_logical_drive_status::unit_status] != 2)
                ++configured_count;
            logical_[index] = std::move(l);
        }
    }
    b[ic::configured_logical_drives] =
        configured.value_or(static_cast<std::uint8_t>(configured_count));
    if (auto it = c.find("physical_drives"); it != c.end()) {
        const std::string at = sim_pointer(where, "physical_drives");
        if (!it->is_array())
            return sim_fail(error, at, "expected an array of physical drives");
        for (std::size_t i = 0; i < it->size(); ++i) {
            const std::string pat = sim_pointer(at, i);
            std::uint8_t index = static_cast<std::uint8_t>(i);
            // Past 255 the cast above would wrap to an index that belongs to an earlier entry; the
            // limit reports the real reason instead of a duplicate.
            if (i > 255)
                return sim_fail(error, pat, "more than 256 physical drives");
            if (!read_num((*it)[i], "index", pat, index, error))
                return false;
            if (physical_.count(index))
                return sim_fail(error, sim_pointer(pat, "index"), "index given twice");
            physical p;
            if (!load_physical((*it)[i], pat, p, error))
                return false;
            physical_[index] = std::move(p);
            // Marks the drive in the controller page, so that a caller which scans the map finds
            // the same drives that physical_ can answer for. Index 10 sets 0x04 in the second byte
            // of the map.
            b[ic::drive_present_map + index / 8] =
                static_cast<std::uint8_t>(b[ic::drive_present_map + index / 8] | 1u << (index % 8));
        }
    }
    return true;
}

// Checks the frame, finds the page for the BMIC command, checks the size that this command
// demands, applies an injected failure and copies the page. Since the lookup precedes the size
// check, a request for a missing drive gets io_device even if its size is wrong too.
std::uint32_t sim_ciss_controller::control(std::uint32_t code, std::span<const std::uint8_t> in,
                                           std::span<std::uint8_t> out,
                                           std::uint32_t& returned) {
    returned = 0;
    if (hang_)
        return win_error::sem_timeout;
    if (code == ioctl_scsi_pass_through || code == ioctl_scsi_pass_through_direct)
        return route_scsi(scsi_, code, in, out, returned);
    if (code != ioctl_scsi_miniport)
        return win_error::invalid_function;
    switch (check_header(in, out, ciss_signature)) {
    case header_check::foreign:
        return win_error::invalid_function;
    case header_check::malformed:
        return win_error::invalid_parameter;
    case header_check::ok:
        break;
    }
    // The header and the CDB are read next, so the buffer must reach at least to the start of the
    // data.
    if (in.size() < ciss_data_offset)
        return win_error::invalid_parameter;
    ciss_request_header h;
    std::memcpy(&h, in.data(), sizeof h);
    const std::uint8_t* cdb = h.cdb;
    // The CDB states the answer length with its high byte first. It has to equal the room behind
    // the header: for 512 bytes the high byte is 2 and the low byte 0.
    const std::size_t answer_len =
        static_cast<std::size_t>(cdb[bmic_cdb::length_high] << 8 | cdb[bmic_cdb::length_low]);
    if (h.srb.control_code != ciss_control_code || h.cdb_length != bmic_cdb::length ||
        cdb[bmic_cdb::opcode] != bmic_read || answer_len != in.size() - ciss_data_offset)
        return win_error::invalid_parameter;

    // The low byte of the index is in a different place for logical and physical drives, while the
    // high byte is shared. Logical drive 300 is sent as 0x2C with a high byte of 0x01. Physical
    // drives are stored under 0 to 255, so a non-zero high byte finds none of them.
    const unsigned logical_index = cdb[bmic_cdb::logical_index] | cdb[bmic_cdb::index_high] << 8;
    const unsigned physical_index =
        cdb[bmic_cdb::physical_index] | cdb[bmic_cdb::index_high] << 8;
    const std::vector<std::uint8_t>* answer = nullptr;
    const std::map<std::string, sim_failure, std::less<>>* failures = nullptr;
    const char* failure_key = nullptr;
    std::uint32_t size = 0;
    // One shared page for logical drive slots without an entry; it is built on first use and not
    // changed afterwards.
    static const std::vector<std::uint8_t> not_configured = [] {
        std::vector<std::uint8_t> v(ciss_answer(ciss_logical_drive_status_size), 0);
        v[ciss_logical_drive_status::unit_status] = 2;
        return v;
    }();
    switch (cdb[bmic_cdb::command]) {
    case bmic_command::identify_controller:
        size = ciss_identify_controller_size;
        answer = &identify_;
        failures = &failures_;
        failure_key = "identify_controller";
        break;
    case bmic_command::query_logical_drive_status:
    case bmic_command::identify_logical_drive:
    case bmic_command::query_logical_drive_config: {
        const std::uint8_t c = cdb[bmic_cdb::command];
        size = c == bmic_command::query_logical_drive_status ? ciss_logical_drive_status_size
               : c == bmic_command::identify_logical_drive   ? ciss_identify_logical_drive_size
                                                             : ciss_logical_drive_config_size;
        auto it = logical_.find(logical_index);
        if (it == logical_.end()) {
            // Unconfigured slots answer their status; there is nothing to identify.
            if (c != bmic_command::query_logical_drive_status)
                return win_error::io_device;
            answer = &not_configured;
            // `failures` stays null on this path, so injected failures do not touch unconfigured
            // slots.
            break;
        }
        failures = &it->second.failures;
        failure_key = c == bmic_command::query_logical_drive_status ? "status"
                      : c == bmic_command::identify_logical_drive   ? "identify"
                                                                    : "config";
        answer = c == bmic_command::query_logical_drive_status ? &it->second.status
                 : c == bmic_command::identify_logical_drive   ? &it->second.identify
                                                               : &it->second.config;
        break;
    }
    case bmic_command::query_physical_drive_status:
    case bmic_command::query_physical_drive_statistics: {
        const bool stats = cdb[bmic_cdb::command] == bmic_command::query_physical_drive_statistics;
        size = stats ? ciss_physical_drive_statistics_size : ciss_physical_drive_status_size;
        auto it = physical_.find(physical_index);
        if (it == physical_.end())
            return win_error::io_device; // no drive at that index
        failures = &it->second.failures;
        failure_key = stats ? "statistics" : "status";
        answer = stats ? &it->second.statistics : &it->second.status;
        break;
    }
    default:
        return win_error::invalid_function;
    }
    // Compares the total size, header included, with the fixed size for the command. Together with
    // the page sizes set during loading, this keeps the final copy inside `out`.
    if (in.size() != size)
        return win_error::invalid_parameter;
    // Injected failures come after the size check, so a wrongly sized request is still refused as
    // such and does not show the configured error.
    if (failures && failure_key)
        if (auto f = failures->find(failure_key); f != failures->end() && f->second.error)
            return f->second.error;
    // The header alone is echoed, because the data behind it is replaced by the page. Nothing is
    // written to `out` before this point, so a refused request leaves it as it was.
    if (in.data() != out.data())
        std::memmove(out.data(), in.data(), ciss_data_offset);
    std::copy(answer->begin(), answer->end(), out.begin() + ciss_data_offset);
    returned = static_cast<std::uint32_t>(out.size());
    return 0;
}

} // namespace

// Chooses the controller by the "target" text and loads it. The result is null on failure, with
// `error` holding the JSON pointer and the reason. The partly loaded object is destroyed in that
// case.
std::unique_ptr<sim_target> make_sim_controller(const json& spec, std::string& error) {
    error.clear();
    // A value that is not an object, or a "target" that is missing or not text, gives an empty
    // kind and ends in the same message as an unknown name.
    const bool named = spec.is_object() && spec.contains("target") && spec["target"].is_string();
    const std::string kind = named ? spec["target"].get<std::string>() : "";
    if (kind == "csmi") {
        auto c = std::make_unique<sim_csmi_controller>();
        if (!c->load(spec, error))
            return nullptr;
        return c;
    }
    if (kind == "ciss") {
        auto c = std::make_unique<sim_ciss_controller>();
        if (!c->load(spec, error))
            return nullptr;
        return c;
    }
    sim_fail(error, "/target", "expected \"csmi\" or \"ciss\"");
    return nullptr;
}

} // namespace qv
