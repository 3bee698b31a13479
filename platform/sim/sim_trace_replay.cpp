/*
 * Answers system calls from recorded JSON lines instead of a machine model. The constructor sorts
 * the lines by call kind, and each query then builds a JSON object of its arguments, has take()
 * find and use up a matching line, and decodes the answer members of that line into the caller's
 * outputs. Outputs are reset before the lookup, so a failed lookup leaves defaults behind. Public
 * methods hold one non-recursive lock for their whole run, while take() and miss() rely on the
 * caller holding it. Both loaders at the end parse the text first and build the system only from
 * lines that passed.
 */
#include "platform/sim/sim_trace_replay.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/sim/trace_format.h"
#include "platform/system_error.h"

namespace qv {

namespace {

using nlohmann::json;

// Refuses negative, fractional and too large numbers instead of truncating them: 4294967296 read
// into a 32-bit field returns false. On failure `out` is left alone, so callers can preset a
// default and ignore the result.
template <class T> bool read_uint(const json& line, const char* key, T& out) {
    if (!line.contains(key) || !line[key].is_number_unsigned()) return false;
    const std::uint64_t v = line[key].get<std::uint64_t>();
    if (v > std::numeric_limits<T>::max()) return false;
    out = static_cast<T>(v);
    return true;
}

// Takes only JSON true or false; a 0 or 1 is refused. `out` keeps its value on failure.
bool read_bool(const json& line, const char* key, bool& out) {
    if (!line.contains(key) || !line[key].is_boolean()) return false;
    out = line[key].get<bool>();
    return true;
}

bool read_text(const json& line, const char* key, std::u16string& out) {
    return line.contains(key) && trace_text_from(line[key], out);
}

// An absent key or a non-array leaves `out` empty. An element that cannot be decoded ends the
// loop, with the texts before it still in `out`.
bool read_texts(const json& line, const char* key, std::vector<std::u16string>& out) {
    out.clear();
    if (!line.contains(key) || !line[key].is_array()) return false;
    for (const auto& t : line[key]) {
        std::u16string s;
        if (!trace_text_from(t, s)) return false;
        out.push_back(std::move(s));
    }
    return true;
}

} // namespace

// The base class gets an empty machine, so machine_file() describes nothing that was recorded.
// Every line must hold its call name as a string, since the name is read here without a check.
trace_replay_system::trace_replay_system(std::vector<json> lines) : sim_system(sim_machine{}) {
    for (auto& line : lines) {
        // The name is copied out before the line is moved. Lines of one kind keep their recorded
        // order, and `used` grows in step with `lines` so that one index serves both.
        auto& k = calls[line[trace_key::call].get<std::string>()];
        k.lines.push_back(std::move(line));
        k.used.push_back(false);
    }
}

// Builds the entry on a copy of the arguments, so `args` must be a JSON object. A null `why` means
// that no line matched; otherwise the reason follows the JSON in parentheses.
void trace_replay_system::miss(const char* call, const json& args, const char* why) {
    json j = args;
    j[trace_key::call] = call;
    missed.push_back(j.dump() + (why ? std::string(" (") + why + ")" : std::string()));
}

// The returned pointer stays valid after the lock is released, because the line lists do not
// change after construction. A line is used up even if the caller then finds its answer malformed.
// The call name is a bare C string, so the constants passed through data() must be
// null-terminated.
const json* trace_replay_system::take(const char* call, const json& args, bool reuse_last) {
    const auto it = calls.find(call);
    if (it != calls.end()) {
        kind_lines& k = it->second;
        for (std::size_t i = k.first_unused; i < k.lines.size(); ++i) {
            if (k.used[i]) continue;
            // Only members named in `args` are compared; others, such as the result, are ignored.
            // Arguments of node 5 and property 2 match a line with both plus a result, but not a
            // line lacking the property. Empty arguments match the first unused line.
            bool equal = true;
            for (auto a = args.begin(); a != args.end() && equal; ++a)
                equal = k.lines[i].contains(a.key()) && k.lines[i][a.key()] == a.value();
            if (!equal) continue;
            // `first_unused` only skips the used lines at the front. With three lines, taking
            // index 1 first leaves it at 0; taking index 0 next moves it to 2. Lines used further
            // back are skipped by the check at the top of the loop.
            k.used[i] = true;
            k.last_taken = i;
            while (k.first_unused < k.lines.size() && k.used[k.first_unused]) ++k.first_unused;
            return &k.lines[i];
        }
        // Reuse needs an earlier successful take of this kind; SIZE_MAX marks that there was none.
        // A reused answer is not counted as a miss.
        if (reuse_last && k.last_taken != SIZE_MAX) return &k.lines[k.last_taken];
    }
    miss(call, args, nullptr);
    return nullptr;
}

// Returns a copy made under the lock, so the caller can read it while other threads go on
// replaying.
std::vector<std::string> trace_replay_system::misses() const {
    std::lock_guard<std::mutex> g(replay_lock);
    return missed;
}

// Counts across all kinds, including those never asked for. Answering a line a second time does
// not change the count.
std::size_t trace_replay_system::unused() const {
    std::lock_guard<std::mutex> g(replay_lock);
    std::size_t n = 0;
    for (const auto& [name, k] : calls) n += static_cast<std::size_t>(std::count(k.used.begin(), k.used.end(), false));
    return n;
}

bool trace_replay_system::enum_device_interfaces(device_class cls,
                                                 std::vector<device_interface_entry>& out,
                                                 std::uint32_t& error) {
    std::lock_guard<std::mutex> g(replay_lock);
    out.clear();
    error = win_error::invalid_function;
    const json args = {{trace_key::cls, static_cast<std::uint32_t>(cls)}};
    const json* line = take(trace_call::enum_device_interfaces.data(), args);
    if (!line) return false;
    bool result = false;
    // The code is read into a local first, so a malformed answer leaves `error` at
    // invalid_function.
    std::uint32_t code = 0;
    if (!read_bool(*line, trace_key::result, result) || !read_uint(*line, trace_key::error, code)) {
        miss("enum_device_interfaces", args, "malformed answer");
        return false;
    }
    error = code;
    // A line without an entries array is accepted and gives an empty list with the recorded
    // result.
    if (line->contains(trace_key::entries) && (*line)[trace_key::entries].is_array()) {
        for (const auto& e : (*line)[trace_key::entries]) {
            device_interface_entry entry;
            if (!e.is_object() || !read_text(e, trace_key::path, entry.path) ||
                !read_uint(e, trace_key::node, entry.node) ||
                !read_uint(e, trace_key::detail_error, entry.detail_error)) {
                // One bad entry discards the whole list, so the caller never sees a partial
                // enumeration.
                miss("enum_device_interfaces", args, "malformed entry");
                out.clear();
                return false;
            }
            out.push_back(std::move(entry));
        }
    }
    return result;
}

std::uint32_t trace_replay_system::get_device_id(devinst node, std::u16string& id) {
    std::lock_guard<std::mutex> g(replay_lock);
    id.clear();
    const json args = {{trace_key::node, node}};
    const json* line = take(trace_call::get_device_id.data(), args);
    std::uint32_t result = cr_code::no_such_devnode;
    if (!line) return result;
    if (!read_uint(*line, trace_key::result, result)) {
        miss("get_device_id", args, "malformed answer");
        return cr_code::no_such_devnode;
    }
    // The id is optional: a recorded failure may come without one, and then `id` stays empty.
    if (line->contains(trace_key::id)) read_text(*line, trace_key::id, id);
    return result;
}

std::uint32_t trace_replay_system::get_parent(devinst node, devinst& parent) {
    std::lock_guard<std::mutex> g(replay_lock);
    parent = 0;
    const json args = {{trace_key::node, node}};
    const json* line = take(trace_call::get_parent.data(), args);
    std::uint32_t result = cr_code::no_such_devnode;
    if (!line) return result;
    if (!read_uint(*line, trace_key::result, result)) {
        miss("get_parent", args, "malformed answer");
        return cr_code::no_such_devnode;
    }
    // The read may fail without harm: `parent` then stays 0 beside the recorded result.
    read_uint(*line, trace_key::parent, parent);
    return result;
}

bool trace_replay_system::get_text_property(devinst node, device_property property,
                                            std::u16string& value) {
    std::lock_guard<std::mutex> g(replay_lock);
    value.clear();
    const json args = {{trace_key::node, node},
                       {trace_key::property, static_cast<std::uint32_t>(property)}};
    const json* line = take(trace_call::get_text_property.data(), args);
    bool result = false;
    if (!line || !read_bool(*line, trace_key::result, result)) return false;
    // A value is required only when the recorded result is true; a recorded false needs none.
    if (result && !read_text(*line, trace_key::value, value)) {
        miss("get_text_property", args, "malformed answer");
        return false;
    }
    return result;
}

std::uint32_t trace_replay_system::get_number_property(devinst node, device_property property,
                                                       std::uint32_t& value) {
    std::lock_guard<std::mutex> g(replay_lock);
    value = 0;
    const json args = {{trace_key::node, node},
                       {trace_key::property, static_cast<std::uint32_t>(property)}};
    const json* line = take(trace_call::get_number_property.data(), args);
    std::uint32_t result = cr_code::no_such_value;
    if (!line || !read_uint(*line, trace_key::result, result)) return cr_code::no_such_value;
    read_uint(*line, trace_key::value, value);
    return result;
}

bool trace_replay_system::has_node_properties() {
    std::lock_guard<std::mutex> g(replay_lock);
    // The last argument lets a replay ask more often than the recording did. With one recorded
    // line, the second and later calls repeat its answer.
    const json* line = take(trace_call::has_node_properties.data(), json::object(), true);
    bool result = false;
    if (line) read_bool(*line, trace_key::result, result);
    return result;
}

std::uint32_t trace_replay_system::system_version_index() {
    std::lock_guard<std::mutex> g(replay_lock);
    const json* line = take(trace_call::system_version_index.data(), json::object(), true);
    // The answer when no line is found or its result cannot be read.
    std::uint32_t result = 14;
    if (line) read_uint(*line, trace_key::result, result);
    return result;
}

std::uint32_t trace_replay_system::open(std::u16string_view path, std::uint32_t access,
                                        std::uint32_t share, std::uint32_t disposition,
                                        sys_handle& out) {
    std::lock_guard<std::mutex> g(replay_lock);
    out = invalid_sys_handle;
    // All four arguments take part in the match, so opening the same path with another access or
    // share value needs its own recorded line.
    const json args = {{trace_key::path, trace_text(path)},
                       {trace_key::access, access},
                       {trace_key::share, share},
                       {trace_key::disposition, disposition}};
    const json* line = take(trace_call::open.data(), args);
    std::uint32_t result = win_error::invalid_function;
    if (!line) return result;
    if (!read_uint(*line, trace_key::result, result)) {
        miss("open", args, "malformed answer");
        return win_error::invalid_function;
    }
    if (result == 0) {
        // The handle is required only on success. It is passed on exactly as recorded, because
        // device_control() and close() look up their lines by that number.
        const auto h = line->find(trace_key::handle);
        if (h == line->end() || !h->is_number_integer()) {
            miss("open", args, "malformed handle");
            return win_error::invalid_function;
        }
        out = h->get<sys_handle>();
    }
    return result;
}

void trace_replay_system::close(sys_handle h) {
    std::lock_guard<std::mutex> g(replay_lock);
    // Nothing is released here. The take marks the close as used, and a close that was not
    // recorded shows up as a miss.
    take(trace_call::close.data(), {{trace_key::handle, h}});
}

std::uint32_t trace_replay_system::device_control(sys_handle h, std::uint32_t code,
                                                  const void* in, std::uint32_t in_size,
                                                  void* out, std::uint32_t out_size,
                                                  std::uint32_t& returned) {
    std::lock_guard<std::mutex> g(replay_lock);
    returned = 0;
    // Checked before take(), so a call with a null buffer and a nonzero size uses up no line and
    // records no miss.
    if ((in_size != 0 && in == nullptr) || (out_size != 0 && out == nullptr))
        return win_error::noaccess;
    // The request bytes are part of the match, but the output size is not, so a replay may offer a
    // buffer of another size.
    const json args = {
        {trace_key::handle, h},
        {trace_key::control, code},
        {trace_key::in, trace_hex({static_cast<const std::uint8_t*>(in), in_size})}};
    const json* line = take(trace_call::device_control.data(), args);
    if (!line) return win_error::invalid_function;
    std::uint32_t result = 0, recorded_returned = 0;
    std::vector<std::uint8_t> bytes;
    if (!read_uint(*line, trace_key::result, result) ||
        !read_uint(*line, trace_key::returned, recorded_returned) ||
        !line->contains(trace_key::out) || !(*line)[trace_key::out].is_string() ||
        !trace_unhex((*line)[trace_key::out].get<std::string>(), bytes)) {
        miss("device_control", args, "malformed answer");
        return win_error::invalid_function;
    }
    // Cuts the recorded answer to the caller's buffer. With 16 recorded bytes and an `out_size` of
    // 8, 8 bytes are copied and `returned` is at most 8, while the result stays as recorded. Bytes
    // past the copy are untouched.
    const std::size_t n = std::min<std::size_t>(bytes.size(), out_size);
    if (n != 0) std::memcpy(out, bytes.data(), n);
    returned = std::min(recorded_returned, out_size);
    return result;
}

std::uint32_t trace_replay_system::query_dos_device(std::u16string_view name,
                                                    std::u16string& target) {
    std::lock_guard<std::mutex> g(replay_lock);
    target.clear();
    const json args = {{trace_key::name, trace_text(name)}};
    const json* line = take(trace_call::query_dos_device.data(), args);
    std::uint32_t result = win_error::invalid_function;
    if (!line || !read_uint(*line, trace_key::result, result)) return win_error::invalid_function;
    if (result == 0) read_text(*line, trace_key::target, target);
    return result;
}

std::uint32_t trace_replay_system::find_volumes(std::vector<std::u16string>& names) {
    std::lock_guard<std::mutex> g(replay_lock);
    names.clear();
    // Takes no arguments but does not reuse its last line: each call needs a recorded line of its
    // own.
    const json* line = take(trace_call::find_volumes.data(), json::object());
    std::uint32_t result = win_error::invalid_function;
    if (!line || !read_uint(*line, trace_key::result, result)) return win_error::invalid_function;
    if (line->contains(trace_key::names)) read_texts(*line, trace_key::names, names);
    return result;
}

std::uint32_t trace_replay_system::get_volume_information(std::u16string_view root,
                                                          volume_information& out) {
    std::lock_guard<std::mutex> g(replay_lock);
    out = volume_information{};
    const json args = {{trace_key::root, trace_text(root)}};
    const json* line = take(trace_call::get_volume_information.data(), args);
    std::uint32_t result = win_error::invalid_function;
    if (!line || !read_uint(*line, trace_key::result, result)) return win_error::invalid_function;
    if (line->contains(trace_key::info) && (*line)[trace_key::info].is_object()) {
        const json& i = (*line)[trace_key::info];
        // Fields are read independently, and one that is missing or out of range does not stop the
        // others or change the result.
        read_text(i, "label", out.label);
        read_uint(i, "serial", out.serial);
        read_uint(i, "max_component_length", out.max_component_length);
        read_uint(i, "fs_flags", out.fs_flags);
        read_text(i, "fs_name", out.fs_name);
    }
    return result;
}

std::uint32_t trace_replay_system::get_disk_free_space(std::u16string_view root,
                                                       disk_free_space& out) {
    std::lock_guard<std::mutex> g(replay_lock);
    out = disk_free_space{};
    const json args = {{trace_key::root, trace_text(root)}};
    const json* line = take(trace_call::get_disk_free_space.data(), args);
    std::uint32_t result = win_error::invalid_function;
    if (!line || !read_uint(*line, trace_key::result, result)) return win_error::invalid_function;
    // Without a space object the recorded result is still returned, with `out` at its defaults.
    if (line->contains(trace_key::space) && (*line)[trace_key::space].is_object()) {
        const json& s = (*line)[trace_key::space];
        read_uint(s, "free_for_user", out.free_for_user);
        read_uint(s, "total_for_user", out.total_for_user);
        read_uint(s, "total_free", out.total_free);
    }
    return result;
}

std::uint32_t trace_replay_system::get_volume_path_names(std::u16string_view name,
                                                         std::vector<std::u16string>& paths) {
    std::lock_guard<std::mutex> g(replay_lock);
    paths.clear();
    const json args = {{trace_key::name, trace_text(name)}};
    const json* line = take(trace_call::get_volume_path_names.data(), args);
    std::uint32_t result = win_error::invalid_function;
    if (!line || !read_uint(*line, trace_key::result, result)) return win_error::invalid_function;
    if (line->contains(trace_key::paths)) read_texts(*line, trace_key::paths, paths);
    return result;
}

void trace_replay_system::query_vds(vds_service& out) {
    std::lock_guard<std::mutex> g(replay_lock);
    out = vds_service{};
    const json* line = take(trace_call::query_vds.data(), json::object());
    if (!line) {
        // The failure is reported through `create_loader`, since this call has no return value.
        out.create_loader = win_error::invalid_function;
        return;
    }
    std::string error;
    if (!line->contains(trace_key::service) ||
        !vds_from_json((*line)[trace_key::service], out, error)) {
        miss("query_vds", json::object(), "malformed tree");
        // Reset again so that nothing a failed conversion may have written remains.
        out = vds_service{};
        out.create_loader = win_error::invalid_function;
    }
}

machine_facts trace_replay_system::machine() {
    std::lock_guard<std::mutex> g(replay_lock);
    machine_facts facts;
    const json* line = take(trace_call::machine.data(), json::object(), true);
    std::string error;
    // With no line at all, take() has already recorded the miss and the default facts are
    // returned. Only a line that exists but cannot be converted is reported here.
    if (line && (!line->contains(trace_key::facts) ||
                 !machine_facts_from_json((*line)[trace_key::facts], facts, error))) {
        miss("machine", json::object(), "malformed facts");
        facts = machine_facts{};
    }
    return facts;
}

bool parse_sim_trace(std::string_view text, const std::string& name,
                     std::unique_ptr<sim_system>& out, std::string& error) {
    // Cleared first, so a failed parse leaves `out` null instead of holding an earlier system.
    out.reset();
    std::vector<json> lines;
    // The call key given here is the one the constructor sorts the lines by.
    if (!parse_trace_lines(text, name, trace_magic, trace_version, "system trace",
                           trace_key::call, lines, error))
        return false;
    out = std::make_unique<trace_replay_system>(std::move(lines));
    return true;
}

// Differs from parse_sim_trace() only in reading the text from a file; `out` is likewise null
// after a failure.
bool load_sim_trace(const std::string& path, std::unique_ptr<sim_system>& out,
                    std::string& error) {
    out.reset();
    std::vector<json> lines;
    if (!read_trace_lines(path, trace_magic, trace_version, "system trace", trace_key::call,
                          lines, error))
        return false;
    out = std::make_unique<trace_replay_system>(std::move(lines));
    return true;
}

} // namespace qv
