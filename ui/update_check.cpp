/*
 * Supplies a null-object update service whose requests hold no state and answer with constants, so
 * a window can run its usual start, poll and read sequence without a special case.
 */
#include "ui/update_check.h"

namespace qv {
namespace {

class unconfigured_request final : public update_request {
public:
    void start(const std::string&) override {}
    // Holds even before start(), so a polling caller finishes at its first look.
    bool done() const override { return true; }
    bool succeeded() const override { return false; }
    std::string latest_version() const override { return {}; }
    std::string download_page() const override { return {}; }
    std::string failed_call() const override { return "no service configured"; }
    // Zero here still goes with a failure; succeeded() is what tells the outcome.
    std::uint32_t error_code() const override { return 0; }
};

class unconfigured_service final : public update_service {
public:
    std::unique_ptr<update_request> new_request() override {
        return std::make_unique<unconfigured_request>();
    }
};

} // namespace

// Each call builds a separate service; the class is local to this file, so callers reach it only
// through the interface.
std::shared_ptr<update_service> unconfigured_update_service() {
    return std::make_shared<unconfigured_service>();
}


} // namespace qv
