/*
 * Answers device, volume and configuration queries from a machine description held in memory, so
 * callers see the handles, error codes and byte answers that the description dictates. The
 * constructor indexes the description by drive number, SCSI port and lower-case path; open() turns
 * a path into a handle through those tables, and device_control() turns the handle back into an
 * object, applies its failure rules, and then either delivers a built answer or passes the command
 * to the object's target. The remaining queries read the description directly. One mutex guards
 * the handle table and the queries that take it, and the lookup helpers expect it to be held
 * already.
 */
#include "platform/sim/sim_system.h"

#include <algorithm>
#include <cstring>

#include "platform/sim/sim_storage_answers.h"
#include "platform/system_error.h"
#include "platform/wstring_wtf.h"

namespace qv {

namespace {

// Case-insensitive comparison of whole strings. The size test comes first, so strings of different
// length are rejected before either is lowered.
bool same_path(std::u16string_view a, std::u16string_view b) {
    return a.size() == b.size() && to_lower(a) == to_lower(b);
}

// Returns the text unchanged when the prefix is absent, so a caller cannot tell from the result
// whether anything was removed; open() tests for the prefix again for that reason.
std::u16string_view without_prefix(std::u16string_view s, std::u16string_view prefix) {
    if (s.size() >= prefix.size() && same_path(s.substr(0, prefix.size()), prefix))
        return s.substr(prefix.size());
    return s;
}

// Removes at most one backslash, and an empty string stays empty.
std::u16string_view without_backslash(std::u16string_view s) {
    if (!s.empty() && s.back() == u'\\') s.remove_suffix(1);
    return s;
}

// "PhysicalDriveN" (after any prefix) -> N.
std::optional<std::uint32_t> physical_drive_number(std::u16string_view s) {
    constexpr std::u16string_view word = u"physicaldrive";
    // The size test demands at least one character after the word, so a bare "PhysicalDrive" gives
    // no number instead of 0.
    if (s.size() <= word.size() || !same_path(s.substr(0, word.size()), word)) return std::nullopt;
    std::uint64_t n = 0;
    for (char16_t c : s.substr(word.size())) {
        if (c < u'0' || c > u'9') return std::nullopt;
        n = n * 10 + static_cast<std::uint64_t>(c - u'0');
        // Checked after every digit: n is at most UINT32_MAX before the next multiplication, so
        // the 64-bit value cannot overflow however long the text is. "PhysicalDrive4294967296"
        // ends here.
        if (n > UINT32_MAX) return std::nullopt;
    }
    return static_cast<std::uint32_t>(n);
}

// "\\.\ScsiN:" -> N.
std::optional<std::uint32_t> scsi_port_number(std::u16string_view s) {
    constexpr std::u16string_view word = u"\\\\.\\scsi";
    // Room for one digit and the colon is required, which also keeps the length passed to substr
    // below from wrapping around.
    if (s.size() < word.size() + 2 || !same_path(s.substr(0, word.size()), word) ||
        s.back() != u':')
        return std::nullopt;
    std::uint32_t n = 0;
    for (char16_t c : s.substr(word.size(), s.size() - word.size() - 1)) {
        // The bound is tested before the digit is added, so n is at most 25 when multiplied and
        // the result at most 259. For "\\.\Scsi12:" n goes 0, 1, 12.
        if (c < u'0' || c > u'9' || n > 25) return std::nullopt;
        n = n * 10 + static_cast<std::uint32_t>(c - u'0');
    }
    return n;
}

} // namespace

// The tables store indexes into the vectors of m, so those vectors must not be reordered or shrunk
// afterwards. emplace keeps the first entry for a key: with a duplicate number, port or path the
// earlier object wins, and disks are entered before volumes, controllers and hubs.
sim_system::sim_system(sim_machine machine) : m(std::move(machine)) {
    for (std::size_t i = 0; i < m.disks.size(); ++i) {
        disk_numbers.emplace(m.disks[i].number, i);
        if (m.disks[i].scsi_address) scsi_ports.emplace(m.disks[i].scsi_address->port, i);
    }
    for (std::size_t i = 0; i < m.disks.size(); ++i)
        if (m.disks[i].interface_path)
            paths.emplace(to_lower(*m.disks[i].interface_path), object_ref{object_kind::disk, i});
    // A disk interface listed without the disk naming it opens the disk of the same node.
    for (const auto& member : m.disk_interfaces.members) {
        // A member whose detail query fails shows callers no path, and one without a node cannot
        // be tied to a disk, so neither adds a path here.
        if (member.detail_error != 0 || !member.node) continue;
        for (std::size_t i = 0; i < m.disks.size(); ++i) {
            if (m.disks[i].node == member.node) {
                paths.emplace(to_lower(member.path), object_ref{object_kind::disk, i});
                break;
            }
        }
    }
    // Volume names are entered without their ending backslash and open() looks the path up as
    // given, so a volume opens by its name without the backslash.
    for (std::size_t i = 0; i < m.volumes.size(); ++i)
        paths.emplace(to_lower(without_backslash(m.volumes[i].name)),
                      object_ref{object_kind::volume, i});
    for (std::size_t i = 0; i < m.controllers.size(); ++i)
        for (const auto& p : m.controllers[i].paths)
            paths.emplace(to_lower(p), object_ref{object_kind::controller, i});
    for (std::size_t i = 0; i < m.hubs.size(); ++i)
        paths.emplace(to_lower(m.hubs[i].path), object_ref{object_kind::hub, i});
}

// Device instances are node indexes plus one, which leaves 0 free to mean no node. With 3 nodes, 1
// to 3 are valid and 3 yields m.nodes[2]. Takes no lock, because the callers hold it and the mutex
// is not recursive.
const sim_node* sim_system::node_at(devinst node) const {
    if (node == 0 || node > m.nodes.size()) return nullptr;
    return &m.nodes[node - 1];
}

// Fails as a whole for an unknown class or a class with its own error, leaving the list empty. An
// error of a single member does not end the listing.
bool sim_system::enum_device_interfaces(device_class cls, std::vector<device_interface_entry>& out,
                                        std::uint32_t& error) {
    std::lock_guard<std::mutex> g(lock);
    out.clear();
    error = 0;
    const sim_interface_class* c = nullptr;
    switch (cls) {
    case device_class::disk: c = &m.disk_interfaces; break;
    case device_class::volume: c = &m.volume_interfaces; break;
    case device_class::storage_port: c = &m.storage_port_interfaces; break;
    }
    if (!c) {
        error = win_error::invalid_parameter;
        return false;
    }
    if (c->error != 0) {
        error = c->error;
        return false;
    }
    for (const auto& i : c->members) {
        device_interface_entry e;
        e.detail_error = i.detail_error;
        // A member that fails keeps its place in the list and carries its error, without path or
        // node from the description.
        if (i.detail_error == 0) {
            e.path = i.path;
            e.node = i.node ? static_cast<devinst>(*i.node + 1) : 0;
        }
        out.push_back(std::move(e));
    }
    return true;
}

std::uint32_t sim_system::get_device_id(devinst node, std::u16string& id) {
    std::lock_guard<std::mutex> g(lock);
    id.clear();
    const sim_node* n = node_at(node);
    if (!n) return cr_code::invalid_devnode;
    if (n->device_id_error != 0) return n->device_id_error;
    id = n->instance_id;
    return cr_code::success;
}

std::uint32_t sim_system::get_parent(devinst node, devinst& parent) {
    std::lock_guard<std::mutex> g(lock);
    parent = 0;
    const sim_node* n = node_at(node);
    if (!n) return cr_code::invalid_devnode;
    if (n->parent_error != 0) return n->parent_error;
    // A node without a parent is the top of a tree; its separate code lets a caller walking
    // upwards tell the end from a bad instance.
    if (!n->parent) return cr_code::no_such_devnode;
    parent = static_cast<devinst>(*n->parent + 1);
    return cr_code::success;
}

// An invalid node and a missing property both give false with an empty value; get_number_property
// reports the two cases with different codes.
bool sim_system::get_text_property(devinst node, device_property property,
                                   std::u16string& value) {
    std::lock_guard<std::mutex> g(lock);
    value.clear();
    const sim_node* n = node_at(node);
    if (!n) return false;
    const auto it = n->text.find(property);
    if (it == n->text.end()) return false;
    value = it->second;
    return true;
}

std::uint32_t sim_system::get_number_property(devinst node, device_property property,
                                              std::uint32_t& value) {
    std::lock_guard<std::mutex> g(lock);
    value = 0;
    const sim_node* n = node_at(node);
    if (!n) return cr_code::invalid_devnode;
    const auto it = n->numbers.find(property);
    if (it == n->numbers.end()) return cr_code::no_such_value;
    value = it->second;
    return cr_code::success;
}

bool sim_system::has_node_properties() { return m.node_properties; }

std::uint32_t sim_system::system_version_index() { return m.version_index; }

// Rules on opening are tried first, so they override both the disposition check and the lookup; a
// rule without an access value matches any access. The lookup then goes from drive number to exact
// path to SCSI port, and the first hit wins. The unnamed argument has no effect.
std::uint32_t sim_system::open(std::u16string_view path, std::uint32_t access, std::uint32_t,
                               std::uint32_t disposition, sys_handle& out) {
    std::lock_guard<std::mutex> g(lock);
    out = invalid_sys_handle;
    for (const auto& r : m.opens)
        if (same_path(r.path, path) && (!r.access || *r.access == access)) return r.error;
    if (disposition != sys_open_existing) return win_error::access_denied;

    std::optional<object_ref> found;
    // The second condition demands the "\\.\" prefix itself, since without_prefix also passes bare
    // names: "\\.\PhysicalDrive2" is looked up as drive 2, while plain "PhysicalDrive2" is not.
    if (const auto n = physical_drive_number(without_prefix(path, u"\\\\.\\"));
        n && path.size() > 4 && same_path(path.substr(0, 4), u"\\\\.\\")) {
        if (const auto d = disk_numbers.find(*n); d != disk_numbers.end())
            found = object_ref{object_kind::disk, d->second};
    }
    if (!found) {
        if (const auto p = paths.find(to_lower(path)); p != paths.end()) found = p->second;
    }
    // "\\.\ScsiN:" that no controller claims reaches the first disk on SCSI port N (an NVMe
    // drive's own adapter, where the miniport requests go).
    if (const auto port = scsi_port_number(path); port && !found) {
        if (const auto d = scsi_ports.find(*port); d != scsi_ports.end())
            found = object_ref{object_kind::disk, d->second};
    }
    if (!found) return win_error::file_not_found;

    // Handle values count upwards and closing one does not release its value, so a stale handle
    // fails with invalid_handle instead of reaching an object opened later.
    out = next_handle++;
    handles.emplace(out, *found);
    return 0;
}

// Closing an unknown or already closed handle does nothing.
void sim_system::close(sys_handle h) {
    std::lock_guard<std::mutex> g(lock);
    handles.erase(h);
}

std::size_t sim_system::open_handles() const {
    std::lock_guard<std::mutex> g(lock);
    return handles.size();
}

// The lock is held for the whole call, including the target's control(), so a target must not call
// back into a locking method of the same sim_system: it would deadlock.
std::uint32_t sim_system::device_control(sys_handle h, std::uint32_t code, const void* in,
                                         std::uint32_t in_size, void* out,
                                         std::uint32_t out_size, std::uint32_t& returned) {
    std::lock_guard<std::mutex> g(lock);
    returned = 0;
    const auto it = handles.find(h);
    if (it == handles.end()) return win_error::invalid_handle;
    if ((in_size != 0 && in == nullptr) || (out_size != 0 && out == nullptr))
        return win_error::noaccess;
    const std::span<const std::uint8_t> request(static_cast<const std::uint8_t*>(in), in_size);
    const std::span<std::uint8_t> answer_buffer(static_cast<std::uint8_t*>(out), out_size);

    const std::vector<sim_control_rule>* rules = nullptr;
    std::optional<sim_answer> answer;
    sim_target* target = nullptr;
    const object_ref ref = it->second;
    switch (ref.kind) {
    case object_kind::disk: {
        const sim_disk& d = m.disks[ref.index];
        rules = &d.controls;
        // A rule with an error ends the call before an answer is built or the target is reached,
        // so a refused command cannot change the device side.
        if (const sim_control_rule* r = sim_find_rule(*rules, code, request); r && r->error)
            return r->error;
        answer = sim_disk_answer(d, code, request);
        target = d.target.get();
        break;
    }
    case object_kind::controller: {
        const sim_controller& c = m.controllers[ref.index];
        rules = &c.controls;
        if (const sim_control_rule* r = sim_find_rule(*rules, code, request); r && r->error)
            return r->error;
        answer = sim_controller_answer(c, code, request);
        target = c.target.get();
        break;
    }
    case object_kind::volume: {
        const sim_volume& v = m.volumes[ref.index];
        rules = &v.controls;
        if (const sim_control_rule* r = sim_find_rule(*rules, code, request); r && r->error)
            return r->error;
        // Volume and hub answers always hold a value, so these objects never enter the target
        // branch below and need no target.
        answer = sim_volume_answer(v, code, request);
        break;
    }
    case object_kind::hub: {
        const sim_usb_hub& hub = m.hubs[ref.index];
        rules = &hub.controls;
        if (const sim_control_rule* r = sim_find_rule(*rules, code, request); r && r->error)
            return r->error;
        answer = sim_hub_answer(hub, m.version_index, code, request);
        break;
    }
    }
    // Rules with an error have already returned, so a rule found here only changes an answer: its
    // bytes, its length or the count claimed.
    const sim_control_rule* rule = sim_find_rule(*rules, code, request);

    if (!answer) {
        // A pass-through or miniport command: the device side executes it.
        if (rule && rule->answer) {
            sim_answer a;
            sim_apply_rule(*rule, a);
            return sim_deliver(a, answer_buffer, returned);
        }
        if (!target) return win_error::invalid_function;
        std::uint32_t n = 0;
        if (!rule) {
            // Without a rule the target writes straight into the caller's buffer; only the count
            // it reports is capped.
            const std::uint32_t rc = target->control(code, request, answer_buffer, n);
            returned = std::min(n, out_size);
            return rc;
        }
        // The target answers into a copy of the caller's buffer (the request may live in it,
        // and data may lie beyond the bytes counted as returned); the rule then cuts what
        // reaches the caller and what is claimed.
        std::vector<std::uint8_t> scratch(answer_buffer.begin(), answer_buffer.end());
        const std::uint32_t rc = target->control(code, request, scratch, n);
        // Example: a 512-byte buffer, a target reporting 512 and a truncate of 100 copy 100 bytes
        // and return 100. If the rule also sets returned to 300, the caller is told 300 although
        // 100 bytes were copied; 600 would be capped to 512.
        std::size_t limit = scratch.size();
        if (rule->truncate) limit = std::min<std::size_t>(limit, *rule->truncate);
        // The copy happens whatever code the target returned. The zero test keeps memcpy away from
        // the null pointer an empty buffer may have.
        if (limit != 0) std::memcpy(answer_buffer.data(), scratch.data(), limit);
        returned = static_cast<std::uint32_t>(std::min<std::size_t>(n, limit));
        if (rule->returned) returned = std::min(*rule->returned, out_size);
        return rc;
    }
    if (rule) sim_apply_rule(*rule, *answer);
    return sim_deliver(*answer, answer_buffer, returned);
}

// Sources are tried from the most explicit to the most general: listed errors, listed names, drive
// numbers, volume names, interface paths. The name comes without a "\\.\" or "\\?\" prefix. The
// maps are searched with a lowered key, so their keys must be in lower case.
std::uint32_t sim_system::query_dos_device(std::u16string_view name, std::u16string& target) {
    std::lock_guard<std::mutex> g(lock);
    target.clear();
    const std::u16string key = to_lower(name);
    if (const auto e = m.dos_device_errors.find(key); e != m.dos_device_errors.end())
        return e->second;
    if (const auto d = m.dos_devices.find(key); d != m.dos_devices.end()) {
        target = d->second;
        return 0;
    }
    if (const auto n = physical_drive_number(name); n) {
        if (const auto d = disk_numbers.find(*n); d != disk_numbers.end()) {
            target = m.disks[d->second].dos_device;
            return 0;
        }
    }
    for (const auto& v : m.volumes) {
        // A stored name "\\?\Volume{x}\" loses its ending backslash and its prefix, and so matches
        // the query "Volume{x}".
        if (v.dos_device && same_path(without_prefix(without_backslash(v.name), u"\\\\?\\"), name)) {
            target = *v.dos_device;
            return 0;
        }
    }
    const sim_interface_class* classes[] = {&m.volume_interfaces, &m.disk_interfaces,
                                            &m.storage_port_interfaces};
    for (const auto* c : classes) {
        for (const auto& i : c->members) {
            if (i.dos_device && i.detail_error == 0 &&
                same_path(without_prefix(i.path, u"\\\\?\\"), name)) {
                target = *i.dos_device;
                return 0;
            }
        }
    }
    return win_error::file_not_found;
}

std::uint32_t sim_system::find_volumes(std::vector<std::u16string>& names) {
    std::lock_guard<std::mutex> g(lock);
    names.clear();
    if (m.find_volumes_error != 0) return m.find_volumes_error;
    for (const auto& v : m.volumes) names.push_back(v.name);
    return 0;
}

// Matches the volume name or any of its mount paths as stored, ending backslash included, so the
// root "C:" does not match a mount path "C:\". Called with the lock held.
const sim_volume* sim_system::volume_by_root(std::u16string_view root) const {
    for (const auto& v : m.volumes) {
        if (same_path(v.name, root)) return &v;
        for (const auto& p : v.mount_paths)
            if (same_path(p, root)) return &v;
    }
    return nullptr;
}

std::uint32_t sim_system::get_volume_information(std::u16string_view root,
                                                 volume_information& out) {
    std::lock_guard<std::mutex> g(lock);
    // Cleared before the lookup, so a failed call leaves default values and no data from an
    // earlier one.
    out = volume_information{};
    const sim_volume* v = volume_by_root(root);
    if (!v) return win_error::path_not_found;
    if (v->info_error != 0) return v->info_error;
    out = v->info;
    return 0;
}

std::uint32_t sim_system::get_disk_free_space(std::u16string_view root, disk_free_space& out) {
    std::lock_guard<std::mutex> g(lock);
    out = disk_free_space{};
    const sim_volume* v = volume_by_root(root);
    if (!v) return win_error::path_not_found;
    if (v->free_error != 0) return v->free_error;
    out = v->free;
    return 0;
}

// Accepts only the volume name, not a mount path, and compares it with its ending backslash.
std::uint32_t sim_system::get_volume_path_names(std::u16string_view name,
                                                std::vector<std::u16string>& paths) {
    std::lock_guard<std::mutex> g(lock);
    paths.clear();
    const sim_volume* v = nullptr;
    for (const auto& x : m.volumes)
        if (same_path(x.name, name)) v = &x;
    if (!v) return win_error::file_not_found;
    if (v->mount_error != 0) return v->mount_error;
    paths = v->mount_paths;
    return 0;
}

void sim_system::query_vds(vds_service& out) {
    std::lock_guard<std::mutex> g(lock);
    out = m.vds;
}

machine_facts sim_system::machine() {
    std::lock_guard<std::mutex> g(lock);
    return m.facts;
}

// The result is emptied first and set only after a successful load, so a failure leaves a null
// pointer and never a half-filled system.
bool load_sim_machine(const std::string& path, std::unique_ptr<sim_system>& out,
                      std::string& error) {
    out.reset();
    sim_machine machine;
    if (!load_sim_machine_file(path, machine, error)) return false;
    out = std::make_unique<sim_system>(std::move(machine));
    return true;
}

} // namespace qv
