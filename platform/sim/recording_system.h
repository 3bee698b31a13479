// A system interface that passes every call to another one and writes the call, its arguments
// and its answer to a trace (platform/sim/trace_format.h), so that a scan of real hardware can
// be replayed later by the simulated machine. The wrapper changes no answer.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/system_interface.h"

namespace qv {

class recording_system final : public system_interface {
public:
    // Records into `trace` (not owned; the caller closes it after the wrapper is gone) and
    // writes the header line at once. `inner` must outlive the wrapper.
    recording_system(system_interface& inner, std::FILE* trace);
    ~recording_system() override;
    recording_system(const recording_system&) = delete;
    recording_system& operator=(const recording_system&) = delete;

    // False once a line could not be written (the calls themselves still go through).
    bool ok() const { return !write_failed; }
    // The number of call lines written so far.
    std::size_t calls() const { return lines; }

    bool enum_device_interfaces(device_class cls, std::vector<device_interface_entry>& out,
                                std::uint32_t& error) override;
    std::uint32_t get_device_id(devinst node, std::u16string& id) override;
    std::uint32_t get_parent(devinst node, devinst& parent) override;
    bool get_text_property(devinst node, device_property property,
                           std::u16string& value) override;
    std::uint32_t get_number_property(devinst node, device_property property,
                                      std::uint32_t& value) override;
    bool has_node_properties() override;
    std::uint32_t system_version_index() override;
    std::uint32_t open(std::u16string_view path, std::uint32_t access, std::uint32_t share,
                       std::uint32_t disposition, sys_handle& out) override;
    void close(sys_handle h) override;
    std::uint32_t device_control(sys_handle h, std::uint32_t code, const void* in,
                                 std::uint32_t in_size, void* out, std::uint32_t out_size,
                                 std::uint32_t& returned) override;
    std::uint32_t query_dos_device(std::u16string_view name, std::u16string& target) override;
    std::uint32_t find_volumes(std::vector<std::u16string>& names) override;
    std::uint32_t get_volume_information(std::u16string_view root,
                                         volume_information& out) override;
    std::uint32_t get_disk_free_space(std::u16string_view root, disk_free_space& out) override;
    std::uint32_t get_volume_path_names(std::u16string_view name,
                                        std::vector<std::u16string>& paths) override;
    void query_vds(vds_service& out) override;
    machine_facts machine() override;

private:
    void write(const nlohmann::json& line);

    system_interface& inner;
    std::FILE* trace;
    std::mutex mutex; // one line at a time when several threads share the wrapper
    std::size_t lines = 0;
    bool write_failed = false;
};

} // namespace qv
