#include "ui/update_check.h"

#include <cstdlib>

namespace qv {
namespace {

class unconfigured_request final : public update_request {
public:
    void start(const std::string&) override {}
    bool done() const override { return true; }
    bool succeeded() const override { return false; }
    std::string latest_version() const override { return {}; }
    std::string download_page() const override { return {}; }
    std::string failed_call() const override { return "no service configured"; }
    std::uint32_t error_code() const override { return 0; }
};

class unconfigured_service final : public update_service {
public:
    std::unique_ptr<update_request> new_request() override {
        return std::make_unique<unconfigured_request>();
    }
};

// The next dotted part of `s` from `pos` (0 when missing or not a number).
unsigned long next_part(const std::string& s, std::size_t& pos) {
    if (pos >= s.size())
        return 0;
    std::size_t end = s.find('.', pos);
    if (end == std::string::npos)
        end = s.size();
    const std::string part = s.substr(pos, end - pos);
    pos = end + 1;
    char* stop = nullptr;
    const unsigned long v = std::strtoul(part.c_str(), &stop, 10);
    return (part.empty() || *stop) ? 0 : v;
}

} // namespace

std::shared_ptr<update_service> unconfigured_update_service() {
    return std::make_shared<unconfigured_service>();
}

int compare_versions(const std::string& a, const std::string& b) {
    std::size_t pa = 0, pb = 0;
    for (int i = 0; i < 4; ++i) {
        const unsigned long x = next_part(a, pa), y = next_part(b, pb);
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

} // namespace qv
