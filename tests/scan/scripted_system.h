// A scripted stand-in for the system interface in unit tests: nodes, properties and volumes
// are plain tables; device controls are answered by scripted handlers queued per path and
// control code, consumed in order. `unused()` lists the handlers no call reached, so a test
// can check that every scripted answer was asked for.
#pragma once

#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/system_error.h"
#include "platform/system_interface.h"
#include "platform/vds.h"
#include "platform/wstring_wtf.h"

namespace qv::test {

// Tests fill the public tables, hand the object to code that expects a system_interface, and
// afterwards read the calls and opened records. A successful open stores the path under a new
// handle; device_control turns the handle back into its path, records the request and runs the
// oldest handler queued for that path and control code. Most other lookups copy a table entry out,
// or return an error code when the entry is absent. The on_control calls have to come before the
// code under test sends the matching control.
class scripted_system : public system_interface {
public:
    struct control_call {
        // The path comes from the handle, so a test can tell which device a request went to.
        std::u16string path;
        std::uint32_t code;
        // A copy of the request bytes, which stays readable after the caller's buffer is gone;
        // empty when no input was passed.
        std::vector<std::uint8_t> in;
        std::uint32_t out_size;
    };
    // Fills `out` (sized out_size) and sets `returned`; returns the error (0 = success).
    using control_fn = std::function<std::uint32_t(const control_call& call,
                                                   std::span<std::uint8_t> out,
                                                   std::uint32_t& returned)>;

    // An answer that copies `bytes` (cut to the buffer) and succeeds.
    static control_fn answer(std::vector<std::uint8_t> bytes) {
        // The handler owns its copy of the bytes. With a 2-byte buffer, an answer of {1, 2, 3}
        // writes 1 and 2 and reports 2 returned bytes; it still succeeds, with no sign that data
        // was cut.
        return [bytes](const control_call&, std::span<std::uint8_t> out, std::uint32_t& ret) {
            const std::size_t n = std::min(bytes.size(), out.size());
            // With zero bytes to copy, either pointer may be null, and memcpy does not allow that
            // even for a length of zero.
            if (n)
                std::memcpy(out.data(), bytes.data(), n);
            ret = static_cast<std::uint32_t>(n);
            return 0u;
        };
    }
    static control_fn fail(std::uint32_t error) {
        // Leaves the output buffer untouched, so a caller that reads it after a failure sees its
        // own earlier contents.
        return [error](const control_call&, std::span<std::uint8_t>, std::uint32_t& ret) {
            ret = 0;
            return error;
        };
    }

    // Queues a handler for the next `code` sent to a handle opened on `path`.
    void on_control(std::u16string path, std::uint32_t code, control_fn fn) {
        controls[{std::move(path), code}].push_back(std::move(fn));
    }

    std::map<device_class, std::vector<device_interface_entry>> interfaces;
    // An entry here takes precedence over the interfaces listed for the same class.
    std::map<device_class, std::uint32_t> interface_set_errors;
    std::map<devinst, std::u16string> device_ids;
    std::map<devinst, devinst> parents;
    std::map<std::pair<devinst, device_property>, std::u16string> text_properties;
    std::map<std::pair<devinst, device_property>, std::uint32_t> number_properties;
    bool node_properties = true;
    std::uint32_t version_index = 14;
    std::map<std::u16string, std::uint32_t> open_errors; // absent: the open succeeds
    std::map<std::u16string, std::u16string> dos_devices;
    std::vector<std::u16string> volumes;
    // Returned along with the volume list, so a test can script a partial list that ends in an
    // error.
    std::uint32_t find_volumes_error = 0;
    std::map<std::u16string, volume_information> volume_infos;
    std::map<std::u16string, disk_free_space> free_spaces;
    std::map<std::u16string, std::vector<std::u16string>> path_names;
    vds_service vds;
    machine_facts facts;

    std::vector<control_call> calls; // every control sent, in order
    std::vector<std::u16string> opened; // every successful open, in order

    // A queue that has been emptied stays in the map, hence the test for emptiness. Each remaining
    // path and code gives one string with the number of handlers left, so the size of the result
    // counts queues and not handlers.
    std::vector<std::string> unused() const {
        std::vector<std::string> out;
        for (const auto& [key, queue] : controls)
            if (!queue.empty())
                out.push_back(to_utf8(key.first) + " control " + std::to_string(key.second) +
                              " x" + std::to_string(queue.size()));
        return out;
    }

    bool enum_device_interfaces(device_class cls, std::vector<device_interface_entry>& out,
                                std::uint32_t& error) override {
        if (auto e = interface_set_errors.find(cls); e != interface_set_errors.end()) {
            error = e->second;
            return false;
        }
        // A class with no entry gives an empty list and success, not an error; the lookup adds the
        // empty entry to the table.
        out = interfaces[cls];
        return true;
    }
    std::uint32_t get_device_id(devinst node, std::u16string& id) override {
        auto it = device_ids.find(node);
        if (it == device_ids.end())
            return cr_code::no_such_devnode;
        id = it->second;
        return 0;
    }
    std::uint32_t get_parent(devinst node, devinst& parent) override {
        auto it = parents.find(node);
        if (it == parents.end())
            return cr_code::no_such_devnode;
        parent = it->second;
        return 0;
    }
    bool get_text_property(devinst node, device_property p, std::u16string& value) override {
        auto it = text_properties.find({node, p});
        if (it == text_properties.end())
            return false;
        value = it->second;
        return true;
    }
    std::uint32_t get_number_property(devinst node, device_property p,
                                      std::uint32_t& value) override {
        // A missing value and a missing node look the same here: both return no_such_value.
        auto it = number_properties.find({node, p});
        if (it == number_properties.end())
            return cr_code::no_such_value;
        value = it->second;
        return 0;
    }
    bool has_node_properties() override { return node_properties; }
    std::uint32_t system_version_index() override { return version_index; }

    std::uint32_t open(std::u16string_view path, std::uint32_t, std::uint32_t, std::uint32_t,
                       sys_handle& out) override {
        std::u16string p(path);
        // A refused open creates no handle and is not added to opened; the out parameter keeps its
        // old value.
        if (auto e = open_errors.find(p); e != open_errors.end())
            return e->second;
        handles.push_back(p);
        opened.push_back(p);
        // Handles count from 1, so the first open gives 1 and refers to handles[0]. Entries are
        // not removed, which keeps earlier handles valid as more are opened.
        out = static_cast<sys_handle>(handles.size());
        return 0;
    }
    // Closing changes nothing: the handle goes on working and no record of the close is kept.
    void close(sys_handle) override {}
    std::uint32_t device_control(sys_handle h, std::uint32_t code, const void* in,
                                 std::uint32_t in_size, void* out, std::uint32_t out_size,
                                 std::uint32_t& returned) override {
        returned = 0;
        // A bad handle returns before the call is recorded, so it leaves no trace in calls.
        if (h < 1 || static_cast<std::size_t>(h) > handles.size())
            return win_error::invalid_handle;
        control_call call{handles[static_cast<std::size_t>(h) - 1], code, {}, out_size};
        if (in && in_size)
            call.in.assign(static_cast<const std::uint8_t*>(in),
                           static_cast<const std::uint8_t*>(in) + in_size);
        // Recorded before the handler lookup, so controls that nothing scripted also appear and
        // count towards the indexes tests use.
        calls.push_back(call);
        auto it = controls.find({call.path, code});
        if (it == controls.end() || it->second.empty())
            return win_error::invalid_function; // a control nothing scripted: "not supported"
        // The handler is taken off the queue before it runs, so it counts as used whatever error
        // it returns.
        control_fn fn = std::move(it->second.front());
        it->second.pop_front();
        return fn(call, std::span<std::uint8_t>(static_cast<std::uint8_t*>(out), out_size),
                  returned);
    }
    std::uint32_t query_dos_device(std::u16string_view name, std::u16string& target) override {
        auto it = dos_devices.find(std::u16string(name));
        if (it == dos_devices.end())
            return win_error::file_not_found;
        target = it->second;
        return 0;
    }
    std::uint32_t find_volumes(std::vector<std::u16string>& names) override {
        names = volumes;
        return find_volumes_error;
    }
    std::uint32_t get_volume_information(std::u16string_view root,
                                         volume_information& out) override {
        auto it = volume_infos.find(std::u16string(root));
        if (it == volume_infos.end())
            return win_error::unrecognized_volume;
        out = it->second;
        return 0;
    }
    std::uint32_t get_disk_free_space(std::u16string_view root, disk_free_space& out) override {
        auto it = free_spaces.find(std::u16string(root));
        if (it == free_spaces.end())
            return win_error::not_ready;
        out = it->second;
        return 0;
    }
    std::uint32_t get_volume_path_names(std::u16string_view name,
                                        std::vector<std::u16string>& paths) override {
        // An unknown volume gives an empty list and success.
        paths = path_names[std::u16string(name)];
        return 0;
    }
    void query_vds(vds_service& out) override { out = vds; }
    machine_facts machine() override { return facts; }

private:
    // One queue per path and control code: order is kept within a pair, but nothing enforces an
    // order between different codes or paths.
    std::map<std::pair<std::u16string, std::uint32_t>, std::deque<control_fn>> controls;
    std::vector<std::u16string> handles; // handle h is handles[h - 1]
};

} // namespace qv::test
