/*
 * Turns an address text into a service_endpoint and decides which endpoint the process uses.
 * configured_service returns the override if one is held; otherwise it picks the environment's
 * text or the build's and runs it through parse_service_url. The override is the shared state
 * here, read and replaced under one mutex and handed out as a copy. service_authority goes the
 * other way, from an endpoint back to text.
 */
#include "online/service_config.h"

#include <cstdlib>
#include <mutex>
#include <optional>

#ifndef QV_SERVICE_HOST
#define QV_SERVICE_HOST ""
#endif

namespace qv {

namespace {

std::mutex override_lock;
std::optional<service_endpoint> the_override;

bool host_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '.' || c == '_';
}

} // namespace

bool parse_service_url(std::string_view text, service_endpoint& out) {
    // Work on a copy: each early return leaves `out` untouched, and on success the caller's
    // ca_file and time-outs carry over, since host, port and prefix are the fields replaced.
    service_endpoint e = out;
    e.host.clear();
    e.port = 0;
    e.prefix.clear();
    if (text.empty()) {
        out = e;
        return true;
    }
    const std::string_view scheme = "https://";
    if (text.size() >= scheme.size()) {
        std::string lowered(text.substr(0, scheme.size()));
        for (char& c : lowered)
            if (c >= 'A' && c <= 'Z')
                c = char(c - 'A' + 'a');
        if (lowered == scheme)
            text.remove_prefix(scheme.size());
    }
    if (text.find("://") != std::string_view::npos)
        return false; // another scheme: http:// is refused, not quietly upgraded
    if (text.find_first_of("@?#") != std::string_view::npos)
        return false;
    const std::size_t slash = text.find('/');
    std::string_view authority = text.substr(0, slash);
    std::string_view path = slash == std::string_view::npos ? std::string_view{} : text.substr(slash + 1);

    std::string_view host = authority, port;
    bool has_port = false;
    if (!authority.empty() && authority.front() == '[') {
        const std::size_t close = authority.find(']');
        // A close of 1 is "[]", an address with nothing in it.
        if (close == std::string_view::npos || close < 2)
            return false;
        // The brackets stay in the host, so service_authority can append ":8443" without
        // ambiguity.
        host = authority.substr(0, close + 1);
        for (char c : host.substr(1, host.size() - 2))
            if (!(host_char(c) || c == ':'))
                return false;
        const std::string_view rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':')
                return false;
            has_port = true;
            port = rest.substr(1);
        }
    } else {
        // An IPv6 address without brackets fails here: "fe80::1" splits into "fe80" and the port
        // ":1", which is not a number.
        const std::size_t colon = authority.find(':');
        if (colon != std::string_view::npos) {
            host = authority.substr(0, colon);
            has_port = true;
            port = authority.substr(colon + 1);
        }
        if (host.empty())
            return false;
        for (char c : host)
            if (!host_char(c))
                return false;
    }
    if (has_port) {
        // Five digits give at most 99999, so the sum below cannot overflow before the range check.
        if (port.empty() || port.size() > 5)
            return false;
        unsigned value = 0;
        for (char c : port) {
            if (c < '0' || c > '9')
                return false;
            value = value * 10 + unsigned(c - '0');
        }
        // Port 0 is refused because 0 in the endpoint stands for the default.
        if (value == 0 || value > 65535)
            return false;
        e.port = static_cast<std::uint16_t>(value);
    }
    for (char c : path)
        if (!(host_char(c) || c == '/' || c == '~'))
            return false;
    // Outer slashes go and one is put back at the end: "h//a/b//" gives the prefix "a/b/", and
    // "h/" gives none.
    while (!path.empty() && path.back() == '/')
        path.remove_suffix(1);
    while (!path.empty() && path.front() == '/')
        path.remove_prefix(1);
    if (!path.empty())
        e.prefix = std::string(path) + "/";
    e.host = std::string(host);
    out = e;
    return true;
}

service_endpoint configured_service() {
    {
        std::lock_guard<std::mutex> guard(override_lock);
        if (the_override)
            return *the_override;
    }
    service_endpoint e;
    const char* env = std::getenv(service_url_variable);
    // A variable that is set but does not parse yields no service; it does not fall back to the
    // build's text.
    const char* text = env && *env ? env : QV_SERVICE_HOST;
    if (!parse_service_url(text, e))
        e = service_endpoint{};
    return e;
}

void override_service(const service_endpoint* endpoint) {
    std::lock_guard<std::mutex> guard(override_lock);
    if (endpoint)
        the_override = *endpoint;
    else
        the_override.reset();
}

std::string service_authority(const service_endpoint& endpoint) {
    std::string out = endpoint.host;
    if (endpoint.port != 0 && endpoint.port != 443)
        out += ":" + std::to_string(endpoint.port);
    return out;
}

} // namespace qv
