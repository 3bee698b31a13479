// A system interface whose only device is one simulated target: every device control on any
// handle goes to the target, so the scan's transports can be run against a drive or a
// controller without a whole simulated machine. Everything else answers "not there".
#pragma once

#include <memory>
#include <span>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/sim/sim_target.h"
#include "platform/system_error.h"
#include "platform/system_interface.h"

namespace qv::test {

// Answers a scan from one owned target. Opening any path succeeds with the same handle, and each
// device control is noted in last_code and then forwarded to the target, whose result goes
// straight back to the caller. The discovery calls return empty lists or not-found codes, so a
// test has to open a path itself rather than find one by enumeration.
class target_system final : public system_interface {
public:
    explicit target_system(std::unique_ptr<sim_target> t) : target(std::move(t)) {}

    // Builds the target from a machine-file object; fails the test when it is refused.
    static std::unique_ptr<target_system> from(const nlohmann::json& spec) {
        // EXPECT_TRUE is not fatal: a refused spec marks the test failed and prints the error, yet
        // execution goes on and the returned system holds a null target.
        std::string error;
        auto t = make_sim_target(spec, error);
        EXPECT_TRUE(t) << error;
        return std::make_unique<target_system>(std::move(t));
    }

    std::unique_ptr<sim_target> target;
    // Holds just the latest control code, overwritten by each call; 0 until the first one.
    std::uint32_t last_code = 0;

    bool enum_device_interfaces(device_class, std::vector<device_interface_entry>& out,
                                std::uint32_t&) override {
        // Success with an empty list reads as "no devices present", not as a failed enumeration,
        // so the error argument is left untouched.
        out.clear();
        return true;
    }
    std::uint32_t get_device_id(devinst, std::u16string&) override {
        return cr_code::no_such_devnode;
    }
    std::uint32_t get_parent(devinst, devinst&) override { return cr_code::no_such_devnode; }
    bool get_text_property(devinst, device_property, std::u16string&) override { return false; }
    std::uint32_t get_number_property(devinst, device_property, std::uint32_t&) override {
        return cr_code::no_such_value;
    }
    bool has_node_properties() override { return true; }
    std::uint32_t system_version_index() override { return 14; }
    std::uint32_t open(std::u16string_view, std::uint32_t, std::uint32_t, std::uint32_t,
                       sys_handle& out) override {
        // Path, access and flags are ignored and nothing is tracked per handle, which is why close
        // has nothing to release.
        out = 7;
        return 0;
    }
    void close(sys_handle) override {}
    std::uint32_t device_control(sys_handle, std::uint32_t code, const void* in,
                                 std::uint32_t in_size, void* out, std::uint32_t out_size,
                                 std::uint32_t& returned) override {
        // Recorded before the null check, so a test sees the code even when no target answers.
        last_code = code;
        // Zeroed first so the early return below still leaves a defined byte count.
        returned = 0;
        if (!target)
            return win_error::invalid_function;
        // The spans only view the caller's buffers, so each pointer must cover its stated size for
        // the whole call.
        return target->control(
            code, std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(in), in_size),
            std::span<std::uint8_t>(static_cast<std::uint8_t*>(out), out_size), returned);
    }
    std::uint32_t query_dos_device(std::u16string_view, std::u16string&) override {
        return win_error::file_not_found;
    }
    std::uint32_t find_volumes(std::vector<std::u16string>& names) override {
        names.clear();
        return win_error::no_more_items;
    }
    std::uint32_t get_volume_information(std::u16string_view, volume_information&) override {
        return win_error::not_ready;
    }
    std::uint32_t get_disk_free_space(std::u16string_view, disk_free_space&) override {
        return win_error::not_ready;
    }
    std::uint32_t get_volume_path_names(std::u16string_view,
                                        std::vector<std::u16string>&) override {
        return win_error::not_ready;
    }
    void query_vds(vds_service&) override {}
    machine_facts machine() override { return {}; }
};

} // namespace qv::test
