/*
 * Simulates one ATA, SCSI, USB or NVMe drive that is described in JSON and answers Windows-style
 * device control requests from memory. Loading fixes the device kind first, then builds the
 * identity and health blocks, and only then the per-transport overrides, because those start from
 * the blocks already loaded. At run time a control code is mapped to a transport entry whose
 * settings may hang, refuse or fail the request before a handler sees it. The ATA routes translate
 * their own request format into one register-style command and share a single ATA core, so they
 * agree unless an override makes them differ. Handlers check sizes and offsets before touching the
 * answer buffer, and mostly report device errors inside the answer while the control itself
 * succeeds.
 */
#include "platform/sim/sim_drive.h"

#include <algorithm>
#include <cstring>

#include "platform/ioctl_ata.h"
#include "platform/ioctl_miniport.h"
#include "platform/sim/sim_controller.h"
#include "platform/system_error.h"

namespace qv {

using nlohmann::json;

namespace {

// Stores the value little-endian one byte at a time, so the offset needs no alignment. There is no
// bounds check here: callers must have verified that off + 4 lies inside the buffer.
void wr32(std::span<std::uint8_t> b, std::size_t off, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[off + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The SMART key that ATA expects in the LBA registers: 0x4F in the middle byte and 0xC2 in the
// high byte.
constexpr std::uint32_t smart_lba = 0xC24F00;

} // namespace

// ---- The ATA device core --------------------------------------------------------------------

bool read_ata_data(const json& obj, std::string_view where, sim_ata_data& out,
                   std::string& error) {
    // A block that is absent from the object leaves the matching part of out as it was.
    // read_transport_blocks relies on this: it passes a copy of the drive's data and replaces only
    // what the transport names.
    if (auto it = obj.find("identify"); it != obj.end()) {
        if (!build_identify_block(*it, sim_pointer(where, "identify"), out.identify, error))
            return false;
        out.has_identify = true;
    }
    if (auto it = obj.find("smart"); it != obj.end()) {
        if (!build_smart_data(*it, sim_pointer(where, "smart"), out.smart, error))
            return false;
        out.has_smart = true;
    }
    return true;
}

// Runs one command against the stored blocks. The caller's buffer is written only when the result
// has data set, so callers must test that flag before they use the buffer. Unsupported commands,
// and commands whose block was not configured, end as aborted rather than as a failure of the
// control.
sim_ata_result execute_ata(const sim_ata_data& dev, const sim_ata_command& cmd,
                           std::span<std::uint8_t, 512> data) {
    sim_ata_result r;
    // Status 0x51 has the error bit (0x01) set beside the ready bit (0x40), and error 0x04 is the
    // ATA abort bit.
    auto abort = [&r] {
        r.status = 0x51;
        r.error = 0x04;
        return r;
    };
    if (cmd.command == 0xEC) {
        if (!dev.has_identify)
            return abort();
        std::copy(dev.identify.begin(), dev.identify.end(), data.begin());
        r.data = true;
        return r;
    }
    // The mask keeps only the middle and high LBA bytes, so the low byte does not matter: 0xC24F01
    // is accepted just like 0xC24F00, while 0x004F00 is aborted.
    if (cmd.command != 0xB0 || (cmd.lba & 0xFFFF00) != smart_lba || !dev.has_smart)
        return abort();
    switch (cmd.features & 0xFF) {
    case 0xD0:
        std::copy(dev.smart.attributes.begin(), dev.smart.attributes.end(), data.begin());
        r.data = true;
        r.lba = smart_lba;
        return r;
    case 0xD1:
        std::copy(dev.smart.thresholds.begin(), dev.smart.thresholds.end(), data.begin());
        r.data = true;
        r.lba = smart_lba;
        return r;
    // RETURN STATUS moves no sector; its verdict travels in the LBA registers. By the ATA
    // convention an unchanged 0xC24F00 means healthy and 0x2CF400 means a threshold was exceeded.
    case 0xDA:
        r.lba = dev.smart.status_registers & 0xFFFFFF;
        return r;
    default:
        return abort();
    }
}

// Unpacks the 12-byte (0xA1) or 16-byte (0x85) ATA PASS-THROUGH command block. It returns false
// for any other opcode or a block that is too short, in which case cmd is cleared and data_in is
// left untouched.
bool decode_sat_cdb(std::span<const std::uint8_t> cdb, sim_ata_command& cmd, bool& data_in) {
    cmd = {};
    unsigned protocol = 0;
    bool t_dir = false;
    if (cdb.size() >= 12 && cdb[0] == 0xA1) {
        // The protocol sits in bits 1 to 4 of byte 1: a value of 0x08 gives 4, PIO data-in, for
        // which data_in becomes true whatever the direction bit says.
        protocol = (cdb[1] >> 1) & 0x0F;
        t_dir = (cdb[2] & 0x08) != 0;
        cmd.features = cdb[3];
        cmd.count = cdb[4];
        // This form carries a 28-bit address, so bits 24 to 27 come from the low nibble of the
        // device byte.
        cmd.lba = static_cast<std::uint64_t>(cdb[5]) | cdb[6] << 8 | cdb[7] << 16 |
                  static_cast<std::uint64_t>(cdb[8] & 0x0F) << 24;
        cmd.device = cdb[8];
        cmd.command = cdb[9];
    } else if (cdb.size() >= 16 && cdb[0] == 0x85) {
        protocol = (cdb[1] >> 1) & 0x0F;
        const bool extend = (cdb[1] & 1) != 0;
        t_dir = (cdb[2] & 0x08) != 0;
        // In the 16-byte form each register is a pair, with the high-order byte just before the
        // low-order one. The high-order bytes count only when the extend bit is set; otherwise
        // they are ignored and the address is 28 bits wide, completed from the device byte.
        cmd.features = static_cast<std::uint16_t>((extend ? cdb[3] << 8 : 0) | cdb[4]);
        cmd.count = static_cast<std::uint16_t>((extend ? cdb[5] << 8 : 0) | cdb[6]);
        cmd.lba = static_cast<std::uint64_t>(cdb[8]) | cdb[10] << 8 | cdb[12] << 16;
        if (extend)
            cmd.lba |= static_cast<std::uint64_t>(cdb[7]) << 24 |
                       static_cast<std::uint64_t>(cdb[9]) << 32 |
                       static_cast<std::uint64_t>(cdb[11]) << 40;
        else
            cmd.lba |= static_cast<std::uint64_t>(cdb[13] & 0x0F) << 24;
        cmd.device = cdb[13];
        cmd.command = cdb[14];
    } else {
        return false;
    }
    // PIO data-in, or a DMA protocol reading from the device.
    data_in = protocol == 4 || ((protocol == 6 || protocol == 10) && t_dir);
    return true;
}

// ---- Loading --------------------------------------------------------------------------------

namespace {

// The position of a name here is used directly as the index into transports_, which control()
// indexes by transport_id. The order must therefore match that enumeration, and a new transport
// has to be added to both at the same place.
constexpr std::string_view transport_names[] = {
    "smart_rcv",         "smart_version",           "ata_pass_through", "scsi_pass_through",
    "scsi_pass_through_direct", "predict_failure", "nvme"};

// Reads the behaviour settings of one transport. The returned, status and nvme_status values are
// assigned only when their key is present, because the handlers treat an unset one as "use the
// computed value", and zero is a legitimate override.
bool read_transport(const json& spec, std::string_view where, sim_transport& t,
                    std::string& error) {
    // The list also names identify, smart and identify_patch, which are not read here but by
    // read_transport_blocks from the same object.
    if (!sim_check_object(spec, where,
                          {"answer", "error", "hang", "returned", "driver_error", "ide_error",
                           "status", "srb_return_code", "nvme_status", "identify", "smart",
                           "identify_patch"},
                          error))
        return false;
    if (!sim_get_bool(spec, "answer", where, t.answers, error) ||
        !sim_get_u32(spec, "error", where, t.error, error) ||
        !sim_get_bool(spec, "hang", where, t.hang, error) ||
        !sim_get_u32(spec, "srb_return_code", where, t.srb_return_code, error))
        return false;
    std::uint64_t v = 0;
    if (spec.contains("returned")) {
        if (!sim_get_uint(spec, "returned", where, 0xFFFFFFFF, v, error))
            return false;
        t.returned = static_cast<std::uint32_t>(v);
    }
    // The argument v = 0 resets the shared variable and passes it on, so the number read for an
    // earlier key cannot carry over when this key is absent.
    if (!sim_get_uint(spec, "driver_error", where, 0xFF, v = 0, error))
        return false;
    t.driver_error = static_cast<std::uint8_t>(v);
    if (!sim_get_uint(spec, "ide_error", where, 0xFF, v = 0, error))
        return false;
    t.ide_error = static_cast<std::uint8_t>(v);
    if (spec.contains("status")) {
        if (!sim_get_uint(spec, "status", where, 0xFF, v, error))
            return false;
        t.status = static_cast<std::uint8_t>(v);
    }
    if (spec.contains("nvme_status")) {
        if (!sim_get_uint(spec, "nvme_status", where, 0xFFFFFFFF, v, error))
            return false;
        t.nvme_status = static_cast<std::uint32_t>(v);
    }
    return true;
}

// The drive's own blocks, replaced or patched for one transport.
bool read_transport_blocks(const json& spec, std::string_view where, const sim_ata_data& base,
                           sim_transport& t, std::string& error) {
    if (!spec.contains("identify") && !spec.contains("smart") && !spec.contains("identify_patch"))
        return true;
    // Work is done on a copy, so an override changes what this transport answers and leaves the
    // drive's own blocks alone. It is stored in t.ata only after everything has parsed.
    sim_ata_data d = base;
    if (!read_ata_data(spec, where, d, error))
        return false;
    if (auto it = spec.find("identify_patch"); it != spec.end()) {
        const std::string at = sim_pointer(where, "identify_patch");
        if (!it->is_object())
            return sim_fail(error, at, "expected an object of byte offset -> value");
        // Patch keys are byte offsets written as JSON strings, so each key is wrapped as a JSON
        // value to go through the ordinary number reader. That reader's message is dropped in
        // favour of one that points at the offending key.
        for (auto p = it->begin(); p != it->end(); ++p) {
            std::uint64_t off = 0, val = 0;
            std::string ignored;
            if (!sim_value_uint(json(p.key()), "", 511, off, ignored))
                return sim_fail(error, sim_pointer(at, p.key()), "expected a byte offset 0..511");
            if (!sim_value_uint(*p, sim_pointer(at, p.key()), 0xFF, val, error))
                return false;
            d.identify[off] = static_cast<std::uint8_t>(val);
        }
        // A patched block keeps a valid checksum unless the patch itself sets the integrity
        // word.
        if (!it->contains("510") && !it->contains("511"))
            set_block_sum(d.identify, 0);
        // A patch alone is enough for execute_ata to answer IDENTIFY from this data, even when the
        // drive has no identify block.
        d.has_identify = true;
    }
    t.ata = d;
    return true;
}

// Produces the INQUIRY answer in one of two ways: raw bytes given as hex, or a standard answer
// assembled from named fields. The hex form is taken whenever its key is present, and the field
// keys are then not read.
bool read_inquiry(const json& spec, std::string_view where, std::vector<std::uint8_t>& out,
                  std::string& error) {
    if (spec.contains("hex")) {
        if (!sim_check_object(spec, where, {"hex"}, error))
            return false;
        return sim_value_hex(spec["hex"], sim_pointer(where, "hex"), 96, false, out, error);
    }
    if (!sim_check_object(spec, where,
                          {"vendor", "product", "revision", "device_type", "removable"}, error))
        return false;
    std::string vendor, product, revision;
    std::uint64_t type = 0;
    bool removable = false;
    if (!sim_get_string(spec, "vendor", where, 8, vendor, error) ||
        !sim_get_string(spec, "product", where, 16, product, error) ||
        !sim_get_string(spec, "revision", where, 4, revision, error) ||
        !sim_get_uint(spec, "device_type", where, 0x1F, type, error) ||
        !sim_get_bool(spec, "removable", where, removable, error))
        return false;
    // A standard answer is 36 bytes: 8 header bytes, then vendor (8), product (16) and revision
    // (4). Byte 4 counts the bytes that follow it, hence 36 - 5 = 31, and has to change if the
    // length does.
    out.assign(36, 0);
    out[0] = static_cast<std::uint8_t>(type);
    out[1] = removable ? 0x80 : 0;
    out[2] = 0x05; // SPC-3
    out[3] = 0x02;
    out[4] = 31;
    put_padded_string(out, 8, 8, vendor);
    put_padded_string(out, 16, 16, product);
    put_padded_string(out, 32, 4, revision);
    return true;
}

} // namespace

// Fills the drive from its JSON description and stops at the first error, leaving the object
// partly filled, so a drive whose load failed must be discarded. The order of the sections
// matters, since later ones derive defaults from, or copy, what earlier ones stored.
bool sim_drive::load(const json& spec, std::string& error) {
    if (!spec.is_object())
        return sim_fail(error, "", "expected an object");
    // The type is checked first because the value() call below throws when the key holds something
    // other than a string.
    if (spec.contains("target") && !spec["target"].is_string())
        return sim_fail(error, "/target", "expected a string");
    const std::string kind = spec.value("target", std::string());
    if (kind == "ata")
        kind_ = sim_drive_kind::ata;
    else if (kind == "scsi")
        kind_ = sim_drive_kind::scsi;
    else if (kind == "usb")
        kind_ = sim_drive_kind::usb;
    else if (kind == "nvme")
        kind_ = sim_drive_kind::nvme;
    else
        return sim_fail(error, "/target", "expected \"ata\", \"scsi\", \"usb\" or \"nvme\"");

    // Which transports a kind of device answers by default.
    const bool ata_kind = kind_ == sim_drive_kind::ata;
    // These defaults have to be set before the "transports" section is read, which may then
    // override them. The two SCSI pass-through entries are not touched here and keep the initial
    // setting of sim_transport.
    transports_[t_smart_rcv].answers = ata_kind;
    transports_[t_smart_version].answers = ata_kind;
    transports_[t_ata_pass_through].answers = ata_kind;
    transports_[t_predict_failure].answers = kind_ != sim_drive_kind::usb;
    transports_[t_nvme].answers = kind_ == sim_drive_kind::nvme;

    // The ATA blocks are needed further down, both for the default INQUIRY product name and as the
    // base of the transport overrides.
    if (!sim_get_bool(spec, "hang", "", hang_, error) || !read_ata_data(spec, "", ata_, error))
        return false;
    if (auto it = spec.find("nvme"); it != spec.end()) {
        if (!sim_check_object(*it, "/nvme", {"identify", "health"}, error))
            return false;
        if (it->contains("identify")) {
            if (!build_nvme_identify((*it)["identify"], "/nvme/identify", nvme_identify_, error))
                return false;
            has_nvme_identify_ = true;
        }
        if (it->contains("health")) {
            if (!build_nvme_health((*it)["health"], "/nvme/health", nvme_health_, error))
                return false;
            has_nvme_health_ = true;
        }
    }
    if (auto it = spec.find("inquiry"); it != spec.end()) {
        if (!read_inquiry(*it, "/inquiry", inquiry_, error))
            return false;
    } else {
        // SAT-style identification for ATA devices; the NVMe model or nothing otherwise.
        json dflt = {{"vendor", kind_ == sim_drive_kind::nvme ? "NVMe" : "ATA"}};
        std::string model;
        if (ata_.has_identify) {
            // The model number occupies identify bytes 54 to 93 as 16-bit words with the first
            // character in the high byte, so each pair is swapped back: a model starting "ST" is
            // stored as 'T' at 54 and 'S' at 55.
            for (std::size_t i = 0; i < 40; i += 2) {
                model += static_cast<char>(ata_.identify[54 + i + 1]);
                model += static_cast<char>(ata_.identify[54 + i]);
            }
        } else if (has_nvme_identify_) {
            // In the NVMe Identify Controller data the model number is 40 characters at byte 24,
            // in plain reading order.
            model.assign(reinterpret_cast<const char*>(nvme_identify_.data() + 24), 40);
        }
        // The INQUIRY product field holds 16 characters, so the model is cut before it reaches
        // read_inquiry, which is given 16 as the limit for that field. Bytes outside printable
        // ASCII then become spaces.
        model = model.substr(0, 16);
        for (char& c : model)
            if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E)
                c = ' ';
        dflt["product"] = model;
        std::string ignored;
        // The message can be ignored because the values are built to fit: the vendor has at most 4
        // characters and the product at most 16.
        read_inquiry(dflt, "", inquiry_, ignored);
    }
    // The limit of 251 bytes keeps the whole MODE SENSE(6) answer, with its 4-byte header, at 255
    // bytes, the largest allocation length that command can express. It also keeps the one-byte
    // length field at 254 or below.
    if (auto it = spec.find("mode_pages"); it != spec.end()) {
        if (!sim_value_hex(*it, "/mode_pages", 251, false, mode_pages_, error))
            return false;
    }
    if (auto it = spec.find("predict_failure"); it != spec.end()) {
        if (!sim_check_object(*it, "/predict_failure", {"predicted", "vendor_specific"}, error) ||
            !sim_get_bool(*it, "predicted", "/predict_failure", predicted_, error))
            return false;
        // The two keywords are tried first; any other value is handed to the hex reader and
        // becomes the literal content of the vendor area.
        if (auto v = it->find("vendor_specific"); v != it->end()) {
            if (v->is_string() && v->get<std::string>() == "attributes") {
                vendor_kind_ = vendor_data::attributes;
            } else if (v->is_string() && v->get<std::string>() == "zero") {
                vendor_kind_ = vendor_data::zero;
            } else {
                std::vector<std::uint8_t> bytes;
                if (!sim_value_hex(*v, "/predict_failure/vendor_specific", 512, true, bytes,
                                   error))
                    return false;
                std::copy(bytes.begin(), bytes.end(), vendor_specific_.begin());
                vendor_kind_ = vendor_data::given;
            }
        }
    } else if (kind_ == sim_drive_kind::nvme && has_nvme_health_) {
        // Without an explicit "predict_failure" section, an NVMe drive predicts failure when byte
        // 0 of its health log, the critical warning bits, is nonzero. Once the section exists the
        // log is not consulted, even if it omits "predicted".
        predicted_ = nvme_health_[0] != 0;
    }
    if (auto it = spec.find("smart_version"); it != spec.end()) {
        const char* where = "/smart_version";
        if (!sim_check_object(*it, where, {"version", "revision", "device_map", "capabilities"},
                              error))
            return false;
        // Each number is the key's byte position in the version answer. Position 2 is skipped
        // because it is a reserved byte there.
        const std::pair<const char*, std::size_t> bytes[] = {
            {"version", 0}, {"revision", 1}, {"device_map", 3}};
        for (const auto& [key, idx] : bytes) {
            // Starting from the stored byte lets a key that is left out keep its default.
            std::uint64_t v = smart_version_[idx];
            if (!sim_get_uint(*it, key, where, 0xFF, v, error))
                return false;
            smart_version_[idx] = static_cast<std::uint8_t>(v);
        }
        if (!sim_get_u32(*it, "capabilities", where, smart_capabilities_, error))
            return false;
    }
    // This section comes last because each override copies the drive's finished ATA blocks and
    // replaces the per-kind defaults set above.
    if (auto it = spec.find("transports"); it != spec.end()) {
        if (!it->is_object())
            return sim_fail(error, "/transports", "expected an object");
        for (auto t = it->begin(); t != it->end(); ++t) {
            const auto* name = std::find(std::begin(transport_names), std::end(transport_names),
                                         t.key());
            const std::string at = sim_pointer("/transports", t.key());
            if (name == std::end(transport_names))
                return sim_fail(error, at, "unknown transport");
            sim_transport& tr = transports_[name - std::begin(transport_names)];
            if (!read_transport(*t, at, tr, error) ||
                !read_transport_blocks(*t, at, ata_, tr, error))
                return false;
        }
    }
    return true;
}

// ---- SCSI -----------------------------------------------------------------------------------

namespace {

// Builds fixed-format sense data: 0x70 marks a current error, the key goes in byte 2 and the two
// additional codes in bytes 12 and 13. Byte 7 counts what follows it, 18 - 8 = 10. A shorter
// destination receives only the leading bytes.
void fixed_sense(std::span<std::uint8_t> sense, std::uint8_t key, std::uint8_t asc,
                 std::uint8_t ascq) {
    std::uint8_t s[18] = {0x70, 0, key, 0, 0, 0, 0, 10, 0, 0, 0, 0, asc, ascq, 0, 0, 0, 0};
    std::copy_n(s, std::min<std::size_t>(sizeof s, sense.size()), sense.begin());
}

constexpr std::uint8_t scsi_good = 0x00;
constexpr std::uint8_t scsi_check_condition = 0x02;

} // namespace

// Executes one command block and returns the SCSI status. data_len is nonzero only with good
// status, and sense is written only on failure, so a caller should look at one or the other
// according to the status.
std::uint8_t sim_drive::execute_scsi(std::span<const std::uint8_t> cdb, const sim_transport& t,
                                     std::span<std::uint8_t> data, std::uint32_t& data_len,
                                     std::span<std::uint8_t> sense) {
    data_len = 0;
    // A configured nonzero status fails the command before it is decoded, with sense for an
    // invalid operation code. A configured status of 0 changes nothing here.
    if (t.status && *t.status != scsi_good) {
        fixed_sense(sense, 0x05, 0x20, 0x00);
        return *t.status;
    }
    if (cdb.empty()) {
        fixed_sense(sense, 0x05, 0x20, 0x00);
        return scsi_check_condition;
    }
    switch (cdb[0]) {
    case 0x12: { // INQUIRY
        if (cdb.size() < 6 || (cdb[1] & 1) != 0) {
            fixed_sense(sense, 0x05, 0x24, 0x00); // invalid field in CDB (no VPD pages)
            return scsi_check_condition;
        }
        const std::size_t alloc = static_cast<std::size_t>(cdb[3] << 8 | cdb[4]);
        // The shortest of the requested length, the stored answer and the buffer wins, and
        // truncation is not an error: asking for 96 bytes of a 36-byte answer with a 255-byte
        // buffer yields 36.
        const std::size_t n = std::min({alloc, inquiry_.size(), data.size()});
        std::copy_n(inquiry_.begin(), n, data.begin());
        data_len = static_cast<std::uint32_t>(n);
        return scsi_good;
    }
    case 0x1A: { // MODE SENSE(6)
        if (cdb.size() < 6) {
            fixed_sense(sense, 0x05, 0x24, 0x00);
            return scsi_check_condition;
        }
        // The first byte gives the length of what follows it, so 20 bytes of pages give 23 in a
        // 24-byte answer. The zero in byte 3 says there are no block descriptors. The page code in
        // the request is not examined; the configured pages are returned as a whole.
        std::vector<std::uint8_t> answer = {
            static_cast<std::uint8_t>(3 + mode_pages_.size()), 0, 0, 0};
        answer.insert(answer.end(), mode_pages_.begin(), mode_pages_.end());
        const std::size_t n = std::min<std::size_t>({cdb[4], answer.size(), data.size()});
        std::copy_n(answer.begin(), n, data.begin());
        data_len = static_cast<std::uint32_t>(n);
        return scsi_good;
    }
    case 0xA1:
    case 0x85: {
        sim_ata_command cmd;
        bool data_in = false;
        // Only SAT devices (SATA drives and bridges) know ATA PASS-THROUGH.
        if (kind_ == sim_drive_kind::scsi || kind_ == sim_drive_kind::nvme ||
            !decode_sat_cdb(cdb, cmd, data_in)) {
            fixed_sense(sense, 0x05, 0x20, 0x00); // invalid command operation code
            return scsi_check_condition;
        }
        sim_block512 block{};
        const sim_ata_result r = execute_ata(ata_for(t), cmd, block);
        // An aborted ATA command becomes a check condition with sense key 0x0B, because the SCSI
        // caller does not see the ATA status register here.
        if (r.aborted()) {
            fixed_sense(sense, 0x0B, 0x00, 0x00); // aborted command
            return scsi_check_condition;
        }
        // Both conditions are needed: the command must have produced a sector and the command
        // block must have asked for a transfer from the device. Otherwise the status is good with
        // no data.
        if (data_in && r.data) {
            const std::size_t n = std::min<std::size_t>(512, data.size());
            std::copy_n(block.begin(), n, data.begin());
            data_len = static_cast<std::uint32_t>(n);
        }
        return scsi_good;
    }
    default:
        fixed_sense(sense, 0x05, 0x20, 0x00);
        return scsi_check_condition;
    }
}

// ---- NVMe miniport --------------------------------------------------------------------------

std::uint32_t sim_drive::nvme_miniport(const sim_transport& t, std::span<const std::uint8_t> in,
                                       std::span<std::uint8_t> out, std::uint32_t& returned) {
    // The request is answered in the layout it came in, so the input and output must have the same
    // size, and every length in the header has to agree with that size. Any mismatch is refused
    // before the answer buffer is written.
    const std::size_t size = in.size();
    if (size < nvme_passthrough_data_offset || out.size() != size)
        return win_error::invalid_parameter;
    nvme_passthrough_header h;
    std::memcpy(&h, in.data(), sizeof h);
    if (h.srb.header_length != sizeof(srb_io_control) ||
        std::memcmp(h.srb.signature, nvme_mini_signature, 8) != 0 ||
        h.srb.control_code != nvme_passthrough_control_code ||
        h.srb.length != size - sizeof(srb_io_control) || h.return_buffer_length != size ||
        h.data_buffer_length != size - nvme_passthrough_data_offset ||
        h.direction != nvme_direction_from_device || h.queue_id != 0)
        return win_error::invalid_parameter;

    // The request is echoed first, so header fields that are not changed below return as sent.
    // Input and output may be one buffer, in which case there is nothing to copy, and memmove
    // copes with partial overlap.
    if (in.data() != out.data())
        std::memmove(out.data(), in.data(), size);
    std::span<std::uint8_t> data = out.subspan(nvme_passthrough_data_offset);
    returned = t.returned.value_or(static_cast<std::uint32_t>(size));
    // This imitates a driver that rejects the request: the control succeeds, the code appears in
    // the header, and neither the completion entry nor the data area is filled in.
    if (t.srb_return_code != 0) {
        wr32(out, offsetof(srb_io_control, return_code), t.srb_return_code);
        return 0;
    }
    constexpr std::size_t dw3 = offsetof(nvme_passthrough_header, completion) + 12;
    // Writes dword 3 of the completion entry, with the phase tag in bit 16 and the status code
    // from bit 17 up. Code 0x02 gives 0x00010000 | 0x00040000 = 0x00050000. A configured
    // nvme_status replaces the whole dword, whatever the outcome of the command.
    auto complete = [&](std::uint32_t status_code) {
        wr32(out, dw3, t.nvme_status.value_or(0x00010000u | status_code << 17));
        return 0u;
    };
    const std::uint32_t opcode = h.command[0] & 0xFF;
    if (opcode == nvme_opcode_identify) {
        if ((h.command[10] & 0xFF) != nvme_identify_cns_controller || !has_nvme_identify_ ||
            data.size() < 4096)
            return complete(0x02); // invalid field in command
        std::copy(nvme_identify_.begin(), nvme_identify_.end(), data.begin());
        return complete(0);
    }
    if (opcode == nvme_opcode_get_log_page) {
        const std::uint32_t log_id = h.command[10] & 0xFF;
        // The dword count in bits 16 to 27 is zero-based, hence the + 1: a command dword 10 of
        // 0x007F0002 asks for log 0x02 and (0x7F + 1) * 4 = 512 bytes.
        const std::size_t bytes = (((h.command[10] >> 16) & 0x0FFF) + 1) * 4;
        if (log_id != 0x02 || !has_nvme_health_ || bytes > data.size())
            return complete(0x02);
        // The log is 512 bytes long, so a larger request must not read past it, while a smaller
        // one gets the leading part.
        std::copy_n(nvme_health_.begin(), std::min<std::size_t>(bytes, 512), data.begin());
        return complete(0);
    }
    return complete(0x01); // invalid command opcode
}

// ---- ATA controls ---------------------------------------------------------------------------

namespace {

// Converts task-file registers into a command. A null prev means 28-bit addressing, with address
// bits 24 to 27 in the device register; otherwise prev supplies the high-order bytes and the
// device nibble plays no part in the address. Registers 00, 4F, C2 at positions 2 to 4 give
// 0xC24F00.
sim_ata_command command_from_task_file(const std::uint8_t* tf, const std::uint8_t* prev) {
    sim_ata_command c;
    c.features = tf[0];
    c.count = tf[1];
    c.lba = static_cast<std::uint64_t>(tf[2]) | tf[3] << 8 | tf[4] << 16;
    c.device = tf[5];
    c.command = tf[6];
    if (prev) {
        c.features = static_cast<std::uint16_t>(c.features | prev[0] << 8);
        c.count = static_cast<std::uint16_t>(c.count | prev[1] << 8);
        c.lba |= static_cast<std::uint64_t>(prev[2]) << 24 |
                 static_cast<std::uint64_t>(prev[3]) << 32 |
                 static_cast<std::uint64_t>(prev[4]) << 40;
    } else {
        c.lba |= static_cast<std::uint64_t>(c.device & 0x0F) << 24;
    }
    return c;
}

// The device's registers in task-file order: error, count, LBA low, mid, high, device,
// status, 0.
void result_task_file(const sim_ata_result& r, const sim_ata_command& c, std::uint8_t* tf) {
    tf[0] = r.error;
    tf[1] = r.count;
    // Only the low 24 address bits go back, so a SMART result of 0xC24F00 reads as 4F in tf[3] and
    // C2 in tf[4].
    tf[2] = static_cast<std::uint8_t>(r.lba);
    tf[3] = static_cast<std::uint8_t>(r.lba >> 8);
    tf[4] = static_cast<std::uint8_t>(r.lba >> 16);
    tf[5] = c.device;
    tf[6] = r.status;
    tf[7] = 0;
}

} // namespace

// Serves both SMART controls; code tells whether the caller expects a sector or only registers. A
// malformed request fails the control, whereas a command the device aborts still returns 0 and is
// reported in the driver status bytes.
std::uint32_t sim_drive::smart_rcv(std::uint32_t code, const sim_transport& t,
                                   std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                                   std::uint32_t& returned) {
    // The one-byte data area of SENDCMDINPARAMS may be left off.
    if (in.size() < sizeof(send_cmd_in_params) - 1 || out.size() < send_cmd_out_header_size)
        return win_error::invalid_parameter;
    send_cmd_in_params req{};
    // The structure is zeroed beforehand and the copy is bounded by the smaller size, because the
    // request may legally be one byte shorter than the structure.
    std::memcpy(&req, in.data(), std::min(in.size(), sizeof req));
    const bool data_cmd = code == smart_rcv_drive_data;
    if (data_cmd ? req.buffer_size != 512 || out.size() < sizeof(send_cmd_out_params)
                 : req.buffer_size != 0)
        return win_error::invalid_parameter;

    // Passing the address of the first register relies on regs being consecutive bytes in
    // task-file order.
    const sim_ata_command cmd = command_from_task_file(&req.regs.features, nullptr);
    sim_block512 block{};
    const sim_ata_result r = execute_ata(ata_for(t), cmd, block);
    // Aborted commands are let through on purpose, since they return no data under either control
    // and have to reach the error reporting below.
    if (r.data != data_cmd && !r.aborted())
        return win_error::invalid_parameter; // the wrong control for this command

    std::fill(out.begin(), out.begin() + send_cmd_out_header_size, std::uint8_t{0});
    // A configured driver error takes precedence. Only when it is 0 does an abort by the device
    // show up, as driver error 1 with the device's error register, 0x04.
    std::uint8_t driver_error = t.driver_error, ide_error = t.ide_error;
    if (driver_error == 0 && r.aborted()) {
        driver_error = 1; // the device reported an error
        ide_error = r.error;
    }
    out[offsetof(send_cmd_out_params, status)] = driver_error;
    out[offsetof(send_cmd_out_params, status) + 1] = ide_error;
    std::uint32_t size = 0;
    // After any driver error the answer is the header alone with size 0. The registers of a
    // command without data are added only if the buffer has room for them; if not, the header
    // still goes back as a success.
    if (driver_error == 0 && data_cmd) {
        std::copy(block.begin(), block.end(), out.begin() + send_cmd_out_header_size);
        size = 512;
    } else if (driver_error == 0 && out.size() >= send_cmd_out_header_size + sizeof(ide_regs)) {
        result_task_file(r, cmd, out.data() + send_cmd_out_header_size);
        out[send_cmd_out_header_size] = static_cast<std::uint8_t>(cmd.features); // as sent
        size = sizeof(ide_regs);
    }
    wr32(out, 0, size);
    returned = t.returned.value_or(send_cmd_out_header_size + size);
    return 0;
}

// Ignores the input and answers from the configured version bytes and capabilities. The structure
// is cleared first so that its remaining fields read as zero.
std::uint32_t sim_drive::smart_version(const sim_transport& t, std::span<const std::uint8_t>,
                                       std::span<std::uint8_t> out, std::uint32_t& returned) {
    if (out.size() < sizeof(get_version_in_params))
        return win_error::invalid_parameter;
    std::fill(out.begin(), out.begin() + sizeof(get_version_in_params), std::uint8_t{0});
    std::copy(std::begin(smart_version_), std::end(smart_version_), out.begin());
    wr32(out, offsetof(get_version_in_params, capabilities), smart_capabilities_);
    returned = t.returned.value_or(sizeof(get_version_in_params));
    return 0;
}

// Handles commands that read a sector or move no data; writes are refused. An abort by the device
// is not a failure of the control: it returns 0 and the caller finds the error in the returned
// task file.
std::uint32_t sim_drive::ata_pass_through(const sim_transport& t,
                                          std::span<const std::uint8_t> in,
                                          std::span<std::uint8_t> out, std::uint32_t& returned) {
    if (in.size() < sizeof(ata_pass_through_ex) || out.size() < sizeof(ata_pass_through_ex))
        return win_error::invalid_parameter;
    ata_pass_through_ex h;
    std::memcpy(&h, in.data(), sizeof h);
    const bool data_in = (h.ata_flags & ata_flags::data_in) != 0;
    if (h.length != sizeof(ata_pass_through_ex) || (h.ata_flags & ata_flags::data_out) != 0)
        return win_error::invalid_parameter;
    // The length is compared with the buffer first so that the subtraction cannot wrap around.
    // With a 560-byte buffer and a 512-byte transfer, the offset may be at most 48.
    if (data_in && (h.data_buffer_offset < sizeof h || h.data_transfer_length > out.size() ||
                    h.data_buffer_offset > out.size() - h.data_transfer_length))
        return win_error::invalid_parameter;

    // The previous task file is meaningful only for 48-bit commands, so without that flag its
    // contents are ignored.
    const bool ext = (h.ata_flags & ata_flags::command_48bit) != 0;
    const sim_ata_command cmd =
        command_from_task_file(h.current_task_file, ext ? h.previous_task_file : nullptr);
    sim_block512 block{};
    const sim_ata_result r = execute_ata(ata_for(t), cmd, block);
    if (r.data && (!data_in || h.data_transfer_length < 512))
        return win_error::invalid_parameter; // no room for the sector the command returns

    ata_pass_through_ex a = h;
    result_task_file(r, cmd, a.current_task_file);
    // The override replaces only the reported status register. The error register and any data
    // stay as the command produced them.
    if (t.status)
        a.current_task_file[6] = *t.status;
    std::uint32_t moved = 0;
    if (r.data) {
        std::copy(block.begin(), block.end(), out.begin() + h.data_buffer_offset);
        moved = 512;
    }
    // The length becomes what was really moved, 512 or 0, so an aborted read does not claim a
    // sector.
    a.data_transfer_length = moved;
    std::memcpy(out.data(), &a, sizeof a);
    returned = t.returned.value_or(moved ? h.data_buffer_offset + moved
                                         : static_cast<std::uint32_t>(sizeof a));
    return 0;
}

// Validates the header, runs the command through execute_scsi and writes the header back. A check
// condition still returns 0: the SCSI status in the header carries the outcome.
std::uint32_t sim_drive::scsi_passthrough(bool direct, const sim_transport& t,
                                           std::span<const std::uint8_t> in,
                                           std::span<std::uint8_t> out,
                                           std::uint32_t& returned) {
    // Both headers share one layout; only the meaning of the data field differs.
    static_assert(sizeof(scsi_pass_through) == sizeof(scsi_pass_through_direct));
    if (in.size() < sizeof(scsi_pass_through) || out.size() < sizeof(scsi_pass_through))
        return win_error::invalid_parameter;
    scsi_pass_through h;
    std::memcpy(&h, in.data(), sizeof h);
    const std::size_t size = out.size();
    if (h.length != sizeof h || h.cdb_length == 0 || h.cdb_length > 16 ||
        h.data_in > scsi_data_direction::unspecified)
        return win_error::invalid_parameter;
    // A sense offset matters only when a sense length is given. As with the data area, the length
    // is checked before it is subtracted from the buffer size.
    if (h.sense_info_length != 0 &&
        (h.sense_info_offset < sizeof h || h.sense_info_length > size ||
         h.sense_info_offset > size - h.sense_info_length))
        return win_error::invalid_parameter;
    // The data area (buffered: an offset; direct: a position in the answer buffer) must lie
    // inside the answer buffer, past the header.
    if (h.data_transfer_length != 0 &&
        (h.data_buffer_offset < sizeof h || h.data_transfer_length > size ||
         h.data_buffer_offset > size - h.data_transfer_length))
        return win_error::invalid_parameter;
    if (h.data_in != scsi_data_direction::in && h.data_transfer_length != 0)
        return win_error::invalid_parameter; // nothing the simulated devices accept writes

    // With no transfer the offset was not validated, so 0 is used instead; forming a span from an
    // offset beyond the buffer would be undefined behaviour.
    std::span<std::uint8_t> data =
        out.subspan(h.data_transfer_length ? h.data_buffer_offset : 0, h.data_transfer_length);
    // Sense is collected in a local buffer of full size and cut to the caller's length afterwards.
    std::uint8_t sense[18] = {};
    std::uint32_t data_len = 0;
    const std::span<const std::uint8_t> cdb(h.cdb, h.cdb_length);
    // A data-in ATA command needs room for its sector.
    if ((h.cdb[0] == 0xA1 || h.cdb[0] == 0x85) && h.data_in == scsi_data_direction::in &&
        h.data_transfer_length < 512)
        return win_error::invalid_parameter;
    const std::uint8_t status = execute_scsi(cdb, t, data, data_len, sense);

    scsi_pass_through a = h;
    a.scsi_status = status;
    a.data_transfer_length = data_len;
    std::uint32_t end = sizeof a;
    if (status != 0 && h.sense_info_length != 0) {
        // The caller's sense length is an upper limit: a request for 32 bytes gets the 18
        // available and sees 18 in the header.
        const std::uint8_t n = std::min<std::uint8_t>(h.sense_info_length, sizeof sense);
        std::copy_n(sense, n, out.begin() + h.sense_info_offset);
        a.sense_info_length = n;
        end = h.sense_info_offset + n;
    } else {
        a.sense_info_length = 0;
    }
    // Data comes only with good status, so this never overrides an end set by the sense branch.
    // The direct form does not count its data in the returned size.
    if (!direct && data_len != 0)
        end = h.data_buffer_offset + data_len;
    std::memcpy(out.data(), &a, sizeof a);
    returned = t.returned.value_or(end);
    return 0;
}

// Ignores the input. The answer is cleared first, so the vendor area stays zero when it is
// configured as zero, or when attributes are wanted but there is no SMART data.
std::uint32_t sim_drive::predict_failure(const sim_transport& t, std::span<const std::uint8_t>,
                                         std::span<std::uint8_t> out, std::uint32_t& returned) {
    if (out.size() < sizeof(storage_predict_failure))
        return win_error::invalid_parameter;
    std::fill(out.begin(), out.begin() + sizeof(storage_predict_failure), std::uint8_t{0});
    wr32(out, 0, predicted_ ? 1 : 0);
    // Going through ata_for(t) rather than the drive's data directly is what lets this transport
    // have attributes of its own.
    const sim_ata_data& d = ata_for(t);
    std::span<std::uint8_t> vendor = out.subspan(offsetof(storage_predict_failure, vendor_specific));
    if (vendor_kind_ == vendor_data::given)
        std::copy(vendor_specific_.begin(), vendor_specific_.end(), vendor.begin());
    else if (vendor_kind_ == vendor_data::attributes && d.has_smart)
        std::copy(d.smart.attributes.begin(), d.smart.attributes.end(), vendor.begin());
    returned = t.returned.value_or(sizeof(storage_predict_failure));
    return 0;
}

// ---- Dispatch -------------------------------------------------------------------------------

std::uint32_t sim_drive::control(std::uint32_t code, std::span<const std::uint8_t> in,
                                 std::span<std::uint8_t> out, std::uint32_t& returned) {
    // Set before any early return, so a request that fails here reports no bytes.
    returned = 0;
    if (hang_)
        return win_error::sem_timeout;
    transport_id id;
    switch (code) {
    // Both SMART codes share one transport entry and so one set of overrides; the code is passed
    // on to smart_rcv, which tells them apart.
    case smart_rcv_drive_data:
    case smart_send_drive_command:
        id = t_smart_rcv;
        break;
    case smart_get_version:
        id = t_smart_version;
        break;
    case ioctl_ata_pass_through:
        id = t_ata_pass_through;
        break;
    case ioctl_scsi_pass_through:
        id = t_scsi_pass_through;
        break;
    case ioctl_scsi_pass_through_direct:
        id = t_scsi_pass_through_direct;
        break;
    case ioctl_storage_predict_failure:
        id = t_predict_failure;
        break;
    case ioctl_scsi_miniport:
        id = t_nvme;
        break;
    default:
        return win_error::invalid_function;
    }
    // The order of these checks decides which setting wins: a hang comes before a refusal, and a
    // refusal before a configured error. A transport with both "hang" and "answer": false
    // therefore times out.
    const sim_transport& t = transports_[id];
    if (t.hang)
        return win_error::sem_timeout;
    if (!t.answers)
        return win_error::invalid_function;
    if (t.error != 0)
        return t.error;
    switch (id) {
    case t_smart_rcv:
        return smart_rcv(code, t, in, out, returned);
    case t_smart_version:
        return smart_version(t, in, out, returned);
    case t_ata_pass_through:
        return ata_pass_through(t, in, out, returned);
    case t_scsi_pass_through:
        return scsi_passthrough(false, t, in, out, returned);
    case t_scsi_pass_through_direct:
        return scsi_passthrough(true, t, in, out, returned);
    case t_predict_failure:
        return predict_failure(t, in, out, returned);
    case t_nvme:
        return nvme_miniport(t, in, out, returned);
    // The mapping above never produces this value; the case keeps the switch complete over the
    // enumeration.
    case t_count:
        break;
    }
    return win_error::invalid_function;
}

// ---- Construction ---------------------------------------------------------------------------

std::unique_ptr<sim_target> make_sim_target(const json& spec, std::string& error) {
    // A null result has two meanings, told apart by error: empty when the object has no "target"
    // key, filled in when the description is malformed. Clearing it first keeps an old message
    // from confusing the two.
    error.clear();
    if (!spec.is_object()) {
        sim_fail(error, "", "expected an object");
        return nullptr;
    }
    auto it = spec.find("target");
    if (it == spec.end())
        return nullptr;
    if (!it->is_string()) {
        sim_fail(error, "/target", "expected a string");
        return nullptr;
    }
    const std::string& kind = it->get_ref<const std::string&>();
    // Controllers are built elsewhere. Any other string goes on to sim_drive::load, which rejects
    // the kinds it does not know.
    if (kind == "csmi" || kind == "ciss")
        return make_sim_controller(spec, error);
    auto drive = std::make_unique<sim_drive>();
    if (!drive->load(spec, error))
        return nullptr;
    return drive;
}

} // namespace qv
