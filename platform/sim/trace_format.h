// The trace of system calls that the recording wrapper (recording_system.h) writes and that the
// simulated machine replays. A trace is JSON lines: UTF-8, one JSON object per line, LF line
// ends, in the order the calls were made.
//
// Line 1 is the header:
//   {"trace":"quarvelle-system-trace","version":1}
// Every further line is one call: "call" names the system_interface member, then its
// arguments, then its answer. A member that returns a code or a flag has it under "result".
// Keys per call (trace_key::... below spells each of them):
//
//   enum_device_interfaces  "class" (device_class number)
//                           -> "result" (bool), "error", "entries": [{"path","node","detail_error"}]
//   get_device_id           "node"              -> "result" (CR code), "id"
//   get_parent              "node"              -> "result" (CR code), "parent"
//   get_text_property       "node","property"   -> "result" (bool), "value"
//   get_number_property     "node","property"   -> "result" (CR code), "value"
//   has_node_properties                         -> "result" (bool)
//   system_version_index                        -> "result"
//   open                    "path","access","share","disposition" -> "result", "handle"
//   close                   "handle"
//   device_control          "handle","control","in" (hex),"out_size"
//                           -> "result", "returned", "out" (hex: the first bytes of the
//                              answer buffer, whatever the result: at least min(returned,
//                              out_size) of them, and up to the last byte the call changed,
//                              so data a device wrote past `returned` is kept too)
//   query_dos_device        "name"              -> "result", "target"
//   find_volumes                                -> "result", "names": [text]
//   get_volume_information  "root"              -> "result", "info":
//                              {"label","serial","max_component_length","fs_flags","fs_name"}
//   get_disk_free_space     "root"              -> "result", "space":
//                              {"free_for_user","total_for_user","total_free"}
//   get_volume_path_names   "name"              -> "result", "paths": [text]
//   query_vds                                   -> "service": the tree (vds_to_json below)
//   machine                                     -> "facts": machine_facts_to_json below
//
// Encodings:
// - numbers are JSON numbers (unsigned, exact up to 64 bits; tz_bias signed);
// - bytes are lower-case hex digits, two per byte, no separators ("" for none);
// - texts (std::u16string) are JSON strings in UTF-8; a text that is not well-formed UTF-16
//   (an unpaired surrogate) is written as {"u16":"<hex>"}, its code units as four hex digits
//   each, most significant first;
// - a missing optional text of the software-array tree is null;
// - GUIDs are the 38-character brace form "{01234567-89ab-cdef-0123-456789abcdef}";
// - handles are the wrapped back end's values; a replay hands out the same values.
//
// Replay: the replaying system answers each call with the next recorded line of the same
// "call" whose arguments are equal (device_control compares handle, control and in; out_size
// may differ and the answer is cut to the caller's buffer). Calls that find no line answer
// ERROR_INVALID_FUNCTION (1) or false and are reported by the replayer.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/machine_facts.h"
#include "platform/vds.h"

namespace qv {

inline constexpr std::string_view trace_magic = "quarvelle-system-trace";
inline constexpr int trace_version = 1;

namespace trace_call {
inline constexpr std::string_view enum_device_interfaces = "enum_device_interfaces";
inline constexpr std::string_view get_device_id = "get_device_id";
inline constexpr std::string_view get_parent = "get_parent";
inline constexpr std::string_view get_text_property = "get_text_property";
inline constexpr std::string_view get_number_property = "get_number_property";
inline constexpr std::string_view has_node_properties = "has_node_properties";
inline constexpr std::string_view system_version_index = "system_version_index";
inline constexpr std::string_view open = "open";
inline constexpr std::string_view close = "close";
inline constexpr std::string_view device_control = "device_control";
inline constexpr std::string_view query_dos_device = "query_dos_device";
inline constexpr std::string_view find_volumes = "find_volumes";
inline constexpr std::string_view get_volume_information = "get_volume_information";
inline constexpr std::string_view get_disk_free_space = "get_disk_free_space";
inline constexpr std::string_view get_volume_path_names = "get_volume_path_names";
inline constexpr std::string_view query_vds = "query_vds";
inline constexpr std::string_view machine = "machine";
} // namespace trace_call

namespace trace_key {
inline constexpr const char* trace = "trace";
inline constexpr const char* version = "version";
inline constexpr const char* call = "call";
inline constexpr const char* result = "result";
inline constexpr const char* error = "error";
inline constexpr const char* cls = "class";
inline constexpr const char* entries = "entries";
inline constexpr const char* path = "path";
inline constexpr const char* node = "node";
inline constexpr const char* detail_error = "detail_error";
inline constexpr const char* id = "id";
inline constexpr const char* parent = "parent";
inline constexpr const char* property = "property";
inline constexpr const char* value = "value";
inline constexpr const char* access = "access";
inline constexpr const char* share = "share";
inline constexpr const char* disposition = "disposition";
inline constexpr const char* handle = "handle";
inline constexpr const char* control = "control";
inline constexpr const char* in = "in";
inline constexpr const char* out_size = "out_size";
inline constexpr const char* returned = "returned";
inline constexpr const char* out = "out";
inline constexpr const char* name = "name";
inline constexpr const char* target = "target";
inline constexpr const char* names = "names";
inline constexpr const char* root = "root";
inline constexpr const char* info = "info";
inline constexpr const char* space = "space";
inline constexpr const char* paths = "paths";
inline constexpr const char* service = "service";
inline constexpr const char* facts = "facts";
} // namespace trace_key

// Bytes <-> lower-case hex. trace_unhex accepts either case; false on an odd length or a
// character that is not a hex digit.
std::string trace_hex(std::span<const std::uint8_t> bytes);
bool trace_unhex(std::string_view hex, std::vector<std::uint8_t>& out);

// Texts as described above. trace_text_from is false when `j` is neither form.
nlohmann::json trace_text(std::u16string_view text);
bool trace_text_from(const nlohmann::json& j, std::u16string& out);

// GUIDs in brace form; false on anything else.
std::string trace_guid(const guid& g);
bool trace_guid_from(const nlohmann::json& j, guid& out);

// The software-array tree: every member of the records of platform/vds.h under its own name
// ("create_loader", "providers", "providers_end", "query_interface", "disk_address", ...).
nlohmann::json vds_to_json(const vds_service& service);
// False, with `error` naming the JSON pointer of the first bad member, on a malformed tree;
// members that are absent keep their defaults.
bool vds_from_json(const nlohmann::json& j, vds_service& out, std::string& error);

// Reads JSON-lines trace text: line 1 {"trace": magic, "version": version}, then one object
// a line (blank lines and CR line ends allowed), each with the string member `required`.
// False with `error` ("NAME: line N: reason"; `what` names the kind of trace in it, "system
// trace") when the text is anything else; throws nothing.
bool parse_trace_lines(std::string_view text, const std::string& name, std::string_view magic,
                       int version, const char* what, const char* required,
                       std::vector<nlohmann::json>& lines, std::string& error);
// The same for a file, read with read_regular_file (at most trace_size_limit bytes); a file
// that cannot be read gives "PATH: REASON" ("not a regular file", "larger than 64 MiB").
bool read_trace_lines(const std::string& path, std::string_view magic, int version,
                      const char* what, const char* required, std::vector<nlohmann::json>& lines,
                      std::string& error);
// Some 300 times a recorded VM scan; the parsed lines take several times this in memory.
inline constexpr std::uint64_t trace_size_limit = 64u * 1024 * 1024;

// Machine facts: {"computer_name","os_version":{"major","minor","build","platform_id",
// "service_pack","service_pack_major","service_pack_minor","suite_mask","product_type",
// "reserved"},"local_time":{"year","month","day_of_week","day","hour","minute","second",
// "milliseconds"},"tz_bias"}.
nlohmann::json machine_facts_to_json(const machine_facts& facts);
bool machine_facts_from_json(const nlohmann::json& j, machine_facts& out, std::string& error);

} // namespace qv
