// The reference web service on loopback for the online tests: certificates made here (a test
// authority, a good server certificate for 127.0.0.1, an expired one, one for another host and
// a self-signed one) and the service run as a child process on a free port.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

#include "online/service_config.h"
#include "tests/test_support.h"

namespace qv::test {

enum class cert_kind { good, expired, other_host, self_signed };

// The certificates, made once per test program in a folder of their own.
struct test_certificates {
    std::filesystem::path ca;  // the only authority the tests trust
    std::filesystem::path cert(cert_kind k) const;
    std::filesystem::path key(cert_kind k) const;
    std::filesystem::path folder;
};
const test_certificates& certificates();

// One running service; stopped and its store removed when it goes.
class test_service {
public:
    explicit test_service(cert_kind cert = cert_kind::good, bool test_endpoints = true);
    ~test_service();
    test_service(const test_service&) = delete;
    test_service& operator=(const test_service&) = delete;

    bool running() const { return port_ != 0; }
    std::uint16_t port() const { return port_; }
    const std::filesystem::path& store() const { return store_.path(); }
    // The endpoint for the program: 127.0.0.1, this port, trusting only the test authority.
    service_endpoint endpoint() const;

private:
    scratch_dir store_;
    pid_t pid = -1;
    std::uint16_t port_ = 0;
};

// A TCP port on 127.0.0.1 that was free a moment ago and has no listener now.
std::uint16_t unused_port();

// Sets the process's service override for its lifetime.
class service_override {
public:
    explicit service_override(const service_endpoint& e) { override_service(&e); }
    ~service_override() { override_service(nullptr); }
    service_override(const service_override&) = delete;
    service_override& operator=(const service_override&) = delete;
};

} // namespace qv::test
