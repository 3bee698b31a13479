// Where the product's web service is. The build names it (QV_SERVICE_HOST, empty by default)
// and the environment variable QUARVELLE_SERVICE_URL overrides it at run time, for self-hosting
// and tests; there is no key in the settings file. With neither, there is no service: the
// update check and the uploads fail at once with "NoServiceConfigured" and nothing leaves the
// machine, and the crash reporter keeps its report in the crash text file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qv {

struct service_endpoint {
    std::string host;       // empty: no service
    std::uint16_t port = 0; // 0: 443
    std::string prefix;     // "" or a path below the host ending in "/", e.g. "quarvelle/"
    // A PEM file of the only certificates trusted for the service instead of the system's
    // store; set by test code only, never from the environment or the build.
    std::string ca_file;
    // Time-outs, so that a silent server cannot hold a worker for ever: connecting (TCP and
    // TLS), and no byte moving in either direction.
    std::uint32_t connect_timeout_ms = 30000;
    std::uint32_t idle_timeout_ms = 30000;
    // The whole exchange, so that a server trickling a byte at a time cannot hold it either;
    // room for a 16 MiB scan and a 16 MiB log on a slow line.
    std::uint32_t total_timeout_ms = 900000;

    bool configured() const { return !host.empty(); }
};

inline constexpr const char* service_url_variable = "QUARVELLE_SERVICE_URL";

// Reads "https://HOST[:PORT][/PREFIX]" or "HOST[:PORT][/PREFIX]". HOST is a name, an IPv4
// address or an IPv6 address in brackets. False for any other scheme (the services speak HTTPS
// only), a user name, a query, a fragment, a bad port or an empty host; `out` is then
// unchanged. An empty text is no service (true, empty host).
bool parse_service_url(std::string_view text, service_endpoint& out);

// The service in effect: the test override when one is set, else the environment variable
// when it is set and not empty, else the build's. A value that does not parse is no service.
service_endpoint configured_service();

// Replaces the configuration for the whole process (tests); null returns to it.
void override_service(const service_endpoint* endpoint);

// "host", "host:8443" or "[::1]:8443": the authority part of the service's addresses.
std::string service_authority(const service_endpoint& endpoint);

} // namespace qv
