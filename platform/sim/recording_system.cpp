/*
 * Forwards a call to the wrapped interface first, then describes it in one JSON object (name,
 * arguments, result, answer) and hands that to `write`, which appends it to the trace as a single
 * line. The constructor sends the header line the same way, before the first call can. Outputs
 * that mean nothing after a failed call are recorded as zero, empty or invalid, or are left out,
 * because the caller's variables may then hold anything. The inner call runs outside the mutex, so
 * with several threads the lines stand in the order of recording, not that in which the calls
 * began.
 */
#include "platform/sim/recording_system.h"

#include <algorithm>
#include <span>

#include <nlohmann/json.hpp>

#include "platform/sim/trace_format.h"

namespace qv {

using nlohmann::json;
namespace k = trace_key;

namespace {

json call_line(std::string_view name) {
    json j = json::object();
    j[k::call] = std::string(name);
    return j;
}

// An empty vector gives `[]`, not null, because the array is made explicitly; order and duplicates
// are kept.
json text_list(const std::vector<std::u16string>& texts) {
    json a = json::array();
    for (const auto& t : texts)
        a.push_back(trace_text(t));
    return a;
}

} // namespace

recording_system::recording_system(system_interface& inner, std::FILE* trace)
    : inner(inner), trace(trace) {
    // Goes through `write` like a call line, so a null trace already makes ok() false here.
    write(json{{k::trace, std::string(trace_magic)}, {k::version, trace_version}});
    // `write` has counted the header; starting again from 0 keeps calls() to call lines.
    lines = 0;
}

recording_system::~recording_system() {
    if (trace)
        std::fflush(trace);
}

void recording_system::write(const json& line) {
    // Texts are made well-formed by trace_text; `replace` only guards narrow texts that a
    // back end might hand over unchecked.
    std::string s = line.dump(-1, ' ', false, json::error_handler_t::replace);
    // The indent of -1 puts the object on one line and JSON escapes line breaks inside texts, so
    // this is the record's only line break.
    s += '\n';
    // The text is built before the lock is taken, so threads wait only for the file write and the
    // updates of the flag and the count.
    std::lock_guard lock(mutex);
    if (!trace || std::fwrite(s.data(), 1, s.size(), trace) != s.size())
        write_failed = true;
    // Counts the attempt also when the line could not be written; ok() tells the difference.
    ++lines;
}

bool recording_system::enum_device_interfaces(device_class cls,
                                              std::vector<device_interface_entry>& out,
                                              std::uint32_t& error) {
    const bool r = inner.enum_device_interfaces(cls, out, error);
    json j = call_line(trace_call::enum_device_interfaces);
    j[k::cls] = static_cast<std::uint32_t>(cls);
    j[k::result] = r;
    // `error` has meaning only after a failure, so success records 0 whatever the variable holds;
    // the caller's copy is left alone.
    j[k::error] = r ? 0u : error;
    json entries = json::array();
    if (r)
        for (const auto& e : out)
            entries.push_back(
                {{k::path, trace_text(e.path)}, {k::node, e.node}, {k::detail_error, e.detail_error}});
    j[k::entries] = std::move(entries);
    write(j);
    return r;
}

std::uint32_t recording_system::get_device_id(devinst node, std::u16string& id) {
    const std::uint32_t r = inner.get_device_id(node, id);
    json j = call_line(trace_call::get_device_id);
    j[k::node] = node;
    j[k::result] = r;
    // On failure `id` may still hold what the caller had in it, which is no part of the answer.
    j[k::id] = r == 0 ? trace_text(id) : json("");
    write(j);
    return r;
}

std::uint32_t recording_system::get_parent(devinst node, devinst& parent) {
    const std::uint32_t r = inner.get_parent(node, parent);
    json j = call_line(trace_call::get_parent);
    j[k::node] = node;
    j[k::result] = r;
    j[k::parent] = r == 0 ? parent : 0u;
    write(j);
    return r;
}

bool recording_system::get_text_property(devinst node, device_property property,
                                         std::u16string& value) {
    const bool r = inner.get_text_property(node, property, value);
    json j = call_line(trace_call::get_text_property);
    j[k::node] = node;
    j[k::property] = static_cast<std::uint32_t>(property);
    j[k::result] = r;
    // An empty text with a true result is a property that is present but empty; `result` tells it
    // from a failed read.
    j[k::value] = r ? trace_text(value) : json("");
    write(j);
    return r;
}

std::uint32_t recording_system::get_number_property(devinst node, device_property property,
                                                    std::uint32_t& value) {
    const std::uint32_t r = inner.get_number_property(node, property, value);
    json j = call_line(trace_call::get_number_property);
    j[k::node] = node;
    j[k::property] = static_cast<std::uint32_t>(property);
    j[k::result] = r;
    j[k::value] = r == 0 ? value : 0u;
    write(j);
    return r;
}

bool recording_system::has_node_properties() {
    const bool r = inner.has_node_properties();
    json j = call_line(trace_call::has_node_properties);
    j[k::result] = r;
    write(j);
    return r;
}

std::uint32_t recording_system::system_version_index() {
    const std::uint32_t r = inner.system_version_index();
    json j = call_line(trace_call::system_version_index);
    j[k::result] = r;
    write(j);
    return r;
}

std::uint32_t recording_system::open(std::u16string_view path, std::uint32_t access,
                                     std::uint32_t share, std::uint32_t disposition,
                                     sys_handle& out) {
    const std::uint32_t r = inner.open(path, access, share, disposition, out);
    json j = call_line(trace_call::open);
    j[k::path] = trace_text(path);
    j[k::access] = access;
    j[k::share] = share;
    j[k::disposition] = disposition;
    j[k::result] = r;
    // Later close and device_control lines carry this same number, which ties them to the path
    // opened here.
    j[k::handle] = r == 0 ? out : invalid_sys_handle;
    write(j);
    return r;
}

void recording_system::close(sys_handle h) {
    inner.close(h);
    json j = call_line(trace_call::close);
    j[k::handle] = h;
    write(j);
}

std::uint32_t recording_system::device_control(sys_handle h, std::uint32_t code, const void* in,
                                               std::uint32_t in_size, void* out,
                                               std::uint32_t out_size, std::uint32_t& returned) {
    // The request is captured before the call: a back end may write into a shared buffer.
    json j = call_line(trace_call::device_control);
    j[k::handle] = h;
    j[k::control] = code;
    // A null pointer or a size of 0 gives an empty text, so no span is ever made over null.
    j[k::in] = in && in_size
                   ? trace_hex(std::span(static_cast<const std::uint8_t*>(in), in_size))
                   : std::string();
    j[k::out_size] = out_size;
    // Some requests have the device write past what `returned` counts (the data area of a
    // direct SCSI pass-through lies in the same buffer, after the header that `returned`
    // covers), so the answer is compared with the buffer as it was before the call.
    auto* o = static_cast<std::uint8_t*>(out);
    std::vector<std::uint8_t> before;
    if (o && out_size)
        before.assign(o, o + out_size);
    // If a back end leaves `returned` alone, both the trace and the caller see 0 instead of a
    // stale count.
    returned = 0;
    const std::uint32_t r = inner.device_control(h, code, in, in_size, out, out_size, returned);
    std::uint32_t shown = 0;
    if (o && out_size) {
        // Clamped so that a count larger than the buffer cannot make the recording read past its
        // end.
        shown = std::min(returned, out_size);
        // Looks backwards for the last changed byte beyond the counted ones. With out_size 512,
        // `returned` 56 and the last change at index 299, the loop stops at i = 300 and 300 bytes
        // are recorded; with no change past index 55, `shown` stays 56. A byte rewritten with its
        // old value looks untouched.
        for (std::uint32_t i = out_size; i > shown; --i)
            if (o[i - 1] != before[i - 1]) {
                shown = i;
                break;
            }
    }
    j[k::result] = r;
    // Recorded as reported, without the clamp, so it can be larger or smaller than the number of
    // bytes in `out`.
    j[k::returned] = returned;
    // Recorded whatever `r` is, since a failed request can change the buffer too.
    j[k::out] = shown ? trace_hex(std::span(static_cast<const std::uint8_t*>(out), shown))
                      : std::string();
    write(j);
    return r;
}

std::uint32_t recording_system::query_dos_device(std::u16string_view name,
                                                 std::u16string& target) {
    const std::uint32_t r = inner.query_dos_device(name, target);
    json j = call_line(trace_call::query_dos_device);
    j[k::name] = trace_text(name);
    j[k::result] = r;
    j[k::target] = r == 0 ? trace_text(target) : json("");
    write(j);
    return r;
}

std::uint32_t recording_system::find_volumes(std::vector<std::u16string>& names) {
    const std::uint32_t r = inner.find_volumes(names);
    json j = call_line(trace_call::find_volumes);
    j[k::result] = r;
    // Not tied to the result: the list is recorded as the inner call left it, also after a
    // failure.
    j[k::names] = text_list(names);
    write(j);
    return r;
}

std::uint32_t recording_system::get_volume_information(std::u16string_view root,
                                                       volume_information& out) {
    const std::uint32_t r = inner.get_volume_information(root, out);
    json j = call_line(trace_call::get_volume_information);
    j[k::root] = trace_text(root);
    j[k::result] = r;
    // After a failure the key is missing altogether, so a reader has to look at `result` before
    // `info`.
    if (r == 0)
        j[k::info] = {{"label", trace_text(out.label)},
                      {"serial", out.serial},
                      {"max_component_length", out.max_component_length},
                      {"fs_flags", out.fs_flags},
                      {"fs_name", trace_text(out.fs_name)}};
    write(j);
    return r;
}

std::uint32_t recording_system::get_disk_free_space(std::u16string_view root,
                                                    disk_free_space& out) {
    const std::uint32_t r = inner.get_disk_free_space(root, out);
    json j = call_line(trace_call::get_disk_free_space);
    j[k::root] = trace_text(root);
    j[k::result] = r;
    if (r == 0)
        j[k::space] = {{"free_for_user", out.free_for_user},
                       {"total_for_user", out.total_for_user},
                       {"total_free", out.total_free}};
    write(j);
    return r;
}

std::uint32_t recording_system::get_volume_path_names(std::u16string_view name,
                                                      std::vector<std::u16string>& paths) {
    const std::uint32_t r = inner.get_volume_path_names(name, paths);
    json j = call_line(trace_call::get_volume_path_names);
    j[k::name] = trace_text(name);
    j[k::result] = r;
    j[k::paths] = text_list(paths);
    write(j);
    return r;
}

void recording_system::query_vds(vds_service& out) {
    inner.query_vds(out);
    json j = call_line(trace_call::query_vds);
    // The call has no result of its own, so `out` is converted and recorded unconditionally.
    j[k::service] = vds_to_json(out);
    write(j);
}

machine_facts recording_system::machine() {
    // Kept in a local so that the facts recorded are the very ones returned, from a single inner
    // call.
    machine_facts f = inner.machine();
    json j = call_line(trace_call::machine);
    j[k::facts] = machine_facts_to_json(f);
    write(j);
    return f;
}

} // namespace qv
