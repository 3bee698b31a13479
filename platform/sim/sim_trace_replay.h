// Replay of a recorded trace (trace_format.h): a simulated system whose answers are the
// recorded ones. Each call takes the next unused line of the same call kind whose arguments
// are equal, so the order of a re-run scan may differ between kinds and between objects as
// long as each question was recorded. The argument-free queries (has_node_properties,
// system_version_index, machine) answer their last recorded line again once their lines are
// used up. A call that finds no line answers ERROR_INVALID_FUNCTION (1), false or
// CR_NO_SUCH_VALUE and is listed by misses().
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/sim/sim_system.h"

namespace qv {

class trace_replay_system final : public sim_system {
public:
    // `lines`: the call lines of a trace, in order (the header already checked).
    explicit trace_replay_system(std::vector<nlohmann::json> lines);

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

    // One line per call that found no recorded answer (or a malformed one): the call's kind
    // and arguments as JSON.
    std::vector<std::string> misses() const;
    // Recorded lines no call used (a replay that asks less than the recording did).
    std::size_t unused() const;

private:
    struct kind_lines {
        std::vector<nlohmann::json> lines;
        std::vector<bool> used;
        std::size_t first_unused = 0;
        std::size_t last_taken = SIZE_MAX;
    };

    // The next unused line of `call` whose members named in `args` equal those of `args`;
    // null (and a miss recorded) when there is none.
    const nlohmann::json* take(const char* call, const nlohmann::json& args,
                               bool reuse_last = false);
    void miss(const char* call, const nlohmann::json& args, const char* why);

    mutable std::mutex replay_lock;
    std::map<std::string, kind_lines> calls;
    std::vector<std::string> missed;
};

} // namespace qv
