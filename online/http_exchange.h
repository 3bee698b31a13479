// The one blocking HTTPS request of the online services, the multipart/form-data body builder,
// the report address builder and the escaping rule. Runs on the caller's worker thread; every
// failed step is one report through the caller's api_error_cb under the step's own name
// ("InternetOpen", "HttpSendRequest", "CheckHttpStatusCode", "InternetReadFile", ...) with a
// code in the program's code space: the WinINet codes for network failures (12002 time-out,
// 12029 cannot connect, 12030 aborted, 12031 reset, 12037 certificate expired, 12038 name
// mismatch, 12045 untrusted issuer, ...), HTTP statuses, and 11111 for size mismatches.
// Certificate and host checks are always on; proxies come from the environment as libcurl
// reads them (https_proxy, no_proxy).
#pragma once

#include <cstdint>
#include <string>

#include "online/byte_buffer.h"
#include "online/service_config.h"
#include "platform/api_error_cb.h"

namespace qv {

inline constexpr const char* form_boundary = "i-will-not-crash";
inline constexpr const char* service_agent = "Quarvelle App";

// Network failure codes (WinINet's numbers, which the program's reports use on every platform).
namespace inet_error {
inline constexpr std::uint32_t timeout = 12002;
inline constexpr std::uint32_t internal_error = 12004;
inline constexpr std::uint32_t unrecognized_scheme = 12006;
inline constexpr std::uint32_t name_not_resolved = 12007;
inline constexpr std::uint32_t cannot_connect = 12029;
inline constexpr std::uint32_t connection_aborted = 12030;
inline constexpr std::uint32_t connection_reset = 12031;
inline constexpr std::uint32_t cert_date_invalid = 12037;
inline constexpr std::uint32_t cert_cn_invalid = 12038;
inline constexpr std::uint32_t invalid_ca = 12045;
inline constexpr std::uint32_t cert_rev_failed = 12057;
inline constexpr std::uint32_t header_not_found = 12150;
inline constexpr std::uint32_t invalid_server_response = 12152;
inline constexpr std::uint32_t security_channel_error = 12157;
} // namespace inet_error

struct exchange_settings {
    std::string host;
    std::uint16_t port = 0; // 0: 443 when secure, else 80
    bool secure = true;     // must be set: a request that is not secure is refused
    std::string agent = service_agent;
    std::string path;       // below the prefix, without a leading slash: "latest", "feedback"
    std::uint32_t chunk = 8192;
    std::string prefix;     // the service's path below the host, "" or ending in "/"
    std::string ca_file;    // empty: the system's certificate store
    std::uint32_t connect_timeout_ms = 30000;
    std::uint32_t idle_timeout_ms = 30000;
    std::uint32_t total_timeout_ms = 900000;
};

// The settings every caller uses for the configured service: secure, default port unless the
// service names one, agent "Quarvelle App", chunk 8192.
exchange_settings service_settings(const service_endpoint& service, const char* path);

// One record of a form; a list ends with a record whose name is null.
struct form_field {
    const char* name = nullptr;          // null ends the list; "" skips the record
    const char* value = nullptr;         // a text field's value
    const char16_t* file_path = nullptr; // present: a file field
    std::uint32_t tail = 0;              // a file from disk: only its last `tail` bytes
    const std::uint8_t* bytes = nullptr; // a file field's content from memory
    std::uint32_t size = 0;              // bytes at `bytes`
};

// Reports "NoServiceConfigured" (code 50, ERROR_NOT_SUPPORTED) when `settings` has no host:
// the callers' first step, so that nothing is attempted without a service.
bool check_service_configured(const exchange_settings& settings, api_error_cb* errors);

// One POST of `body` (null or empty: no body) to `path`, with the single header
// "Content-Type: multipart/form-data; boundary=i-will-not-crash". Without a reply buffer the
// reply's body is not read. With one, its capacity and the chunk must not be 0 (assertions
// "reply->capacity" and "base.recv_chunk"); its length is set to the bytes read.
bool http_exchange(const exchange_settings& settings, const char* path, const byte_buffer* body,
                   byte_buffer* reply, api_error_cb* errors);

// Builds the multipart body of `fields` (may be null) and calls http_exchange with the
// settings' path.
bool http_post_form(const exchange_settings& settings, const form_field* fields,
                    byte_buffer* reply, api_error_cb* errors);

// The body alone, appended to `body` (the buffer http_post_form sends). Reports "ReadFile",
// "ReadFile2" or "HeapAlloc" as http_post_form does.
bool build_form_body(const form_field* fields, byte_buffer& body, api_error_cb* errors);

// "https://" AUTHORITY "/" PREFIX "support/report" and, when any field is left, "?" and the
// escaped name=value pairs joined by "&" (fields with an empty name or a file path are
// skipped). Takes its storage from `out`'s heap; false only when it cannot be reserved.
bool format_get_url(const service_endpoint& service, const form_field* fields, byte_buffer& out);

// Bytes needed by url_escape for `text`, and the escaping itself: letters and digits stay,
// every other byte becomes "%XX" (upper-case hexadecimal). `out` must hold the count; returns
// the bytes written. Takes nothing from the heap (the crash path uses it).
std::size_t url_escaped_size(const char* text);
std::size_t url_escape(const char* text, char* out);

// The file name a file part shows: the part of the path after the last "\" or "/".
std::u16string form_file_name(std::u16string_view path);

} // namespace qv
