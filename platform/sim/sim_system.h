// The simulated machine as a system interface: answers every call from a loaded machine file
// (sim_machine.h). Device nodes are numbered 1, 2, ... in the order of the file's "nodes".
// Paths are compared without regard to case. Opens resolve "\\.\PhysicalDriveN", a disk's
// interface path, a volume name without its trailing backslash, a controller's paths and a USB
// hub's interface path, and "\\.\ScsiN:" that no controller lists reaches the first disk on
// SCSI port N; anything else fails with ERROR_FILE_NOT_FOUND (2), and a disposition other than
// open-existing with ERROR_ACCESS_DENIED (5). Storage, volume and
// hub controls are built from the file (sim_storage_answers.h); the other controls of a disk
// or controller go to its sim_target; controls nothing answers fail with
// ERROR_INVALID_FUNCTION (1). Thread-safe: one lock around every call.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/sim/sim_machine.h"
#include "platform/system_interface.h"

namespace qv {

class sim_system : public system_interface {
public:
    explicit sim_system(sim_machine machine);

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

    const sim_machine& machine_file() const { return m; }
    // Handles opened and not yet closed (tests check that a scan closes what it opens).
    std::size_t open_handles() const;

private:
    enum class object_kind { disk, volume, controller, hub };
    struct object_ref {
        object_kind kind;
        std::size_t index;
    };

    const sim_node* node_at(devinst node) const;
    const sim_volume* volume_by_root(std::u16string_view root) const;

    sim_machine m;
    // Lower-case path -> object, in the order of precedence of open(); disks by number.
    std::map<std::u16string, object_ref> paths;
    std::map<std::uint32_t, std::size_t> disk_numbers;
    std::map<std::uint32_t, std::size_t> scsi_ports; // first disk on each SCSI port
    mutable std::mutex lock;
    std::map<sys_handle, object_ref> handles;
    sys_handle next_handle = 0x100;
};

// Loads a machine file; false with "FILE: POINTER: WHAT" when it cannot be used.
bool load_sim_machine(const std::string& path, std::unique_ptr<sim_system>& out,
                      std::string& error);

// Loads a recorded trace (trace_format.h) for replay (sim_trace_replay.h); false with
// "FILE: line N: WHAT" when it is not a trace, "FILE: REASON" when it cannot be read.
bool load_sim_trace(const std::string& path, std::unique_ptr<sim_system>& out,
                    std::string& error);
// The same for the text of a trace; `name` stands for the file in messages.
bool parse_sim_trace(std::string_view text, const std::string& name,
                     std::unique_ptr<sim_system>& out, std::string& error);

} // namespace qv
