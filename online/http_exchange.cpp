/*
 * Builds multipart form bodies and report addresses in byte buffers, and sends one blocking HTTPS
 * POST through libcurl. A form goes through http_post_form, which assembles the whole body in
 * memory first and then hands it to http_exchange, so a file that fails to read stops the request
 * before a connection is made. During the transfer, on_body fills the reply and note_certificate
 * records certificate details, both in a transfer object on the caller's stack. Once curl returns,
 * http_exchange judges the outcome from the HTTP status first and curl's own result second. The
 * address builder shares none of this and only writes text into the buffer it is given.
 */
#include "online/http_exchange.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/assert.h"
#include "platform/os_text.h"
#include "platform/system_error.h"

namespace qv {

namespace {

// For failures that have a code but no detail text; a null reporter is accepted and the failure
// then shows only in the caller's return value.
void report(api_error_cb* errors, const char* name, std::uint32_t code) {
    if (errors)
        errors->report(name, code, nullptr);
}

// ---- the body ------------------------------------------------------------------------------

constexpr std::string_view part_end = "\r\n--i-will-not-crash\r\n";
constexpr std::string_view text_head_1 = "--i-will-not-crash\r\nContent-Disposition: form-data; name=\"";
constexpr std::string_view text_head_2 = "\"\r\n\r\n";
constexpr std::string_view file_head_1 = "--i-will-not-crash\r\nContent-Disposition: form-data; name=\"";
constexpr std::string_view file_head_2 = "\"; filename=\"";
constexpr std::string_view file_head_3 = "\"\r\nContent-Type: application/octet-stream\r\n\r\n";

// A file name inside the quoted filename parameter: UTF-8, with the quote and the line breaks
// written as browsers write them, so that no name can end the header early.
std::string quoted_file_name(std::u16string_view name) {
    std::string out;
    // Going byte by byte cannot damage a character, because the bytes of a multi-byte UTF-8
    // character are all 0x80 or above and never equal a quote or line break. A name a"b.log comes
    // out as a%22b.log.
    for (char c : to_os_bytes(name)) {
        if (c == '"')
            out += "%22";
        else if (c == '\r')
            out += "%0D";
        else if (c == '\n')
            out += "%0A";
        else
            out += c;
    }
    return out;
}

// Must succeed before put or read_into may write, since neither checks for room. A failure is
// sticky: once body.failed is set, later calls fail without trying to reserve again.
bool grow_for(byte_buffer& body, std::size_t need, api_error_cb* errors) {
    // The sum is taken in 64 bits because it could wrap in 32: a length of 4294967000 plus 500
    // would become 204 and pass as a tiny request.
    const std::uint64_t want = std::uint64_t(body.length) + need;
    if (!body.failed && want < UINT32_MAX && body.reserve(static_cast<std::uint32_t>(want)))
        return true;
    body.failed = true;
    if (errors)
        errors->report("HeapAlloc", win_error::reply_size_mismatch, "%lu %lu",
                       static_cast<unsigned long>(body.length), static_cast<unsigned long>(need));
    return false;
}

// Copies without a bounds check and without a closing zero; the caller has reserved the whole part
// through grow_for and ends it itself.
void put(byte_buffer& body, std::string_view s) {
    std::memcpy(body.data + body.length, s.data(), s.size());
    body.length += static_cast<std::uint32_t>(s.size());
}

// Reads `count` bytes from `fd` at `offset` into the buffer's free space. Reports "ReadFile"
// on a failed read and "ReadFile2" with the missing bytes when the file ends early.
bool read_into(int fd, std::uint64_t offset, std::uint32_t count, byte_buffer& body,
               api_error_cb* errors) {
    std::uint32_t done = 0;
    // pread may deliver less than asked, so the loop goes on from what has arrived. It takes an
    // explicit offset, so the descriptor's own file position plays no part.
    while (done < count) {
        const ssize_t n = ::pread(fd, body.data + body.length + done, count - done,
                                  static_cast<off_t>(offset + done));
        if (n < 0) {
            // A signal that interrupts the read is no failure; the same range is asked for again.
            if (errno == EINTR)
                continue;
            set_last_error_from_errno(errno);
            report(errors, "ReadFile", win_error_from_errno(errno));
            return false;
        }
        // End of file before count bytes, as when the file shrank after its size was taken. The
        // code reported is the number of missing bytes: 1000 wanted and 600 read gives 400.
        if (n == 0) {
            report(errors, "ReadFile2", count - done);
            return false;
        }
        done += static_cast<std::uint32_t>(n);
    }
    // The length moves only after the full count has arrived, so after a failed read the partial
    // bytes lie beyond the counted body.
    body.length += count;
    return true;
}

// Appends one file part; `skipped` when the file cannot be opened or is 4 GiB or more.
bool append_file_part(const form_field& f, byte_buffer& body, api_error_cb* errors) {
    const std::string_view name = f.name;
    int fd = -1;
    std::uint64_t offset = 0;
    std::uint32_t count = 0;
    std::string shown;
    // Content in memory takes precedence: file_path is then only the name to show, used whole
    // without cutting its directories, and tail is ignored.
    if (f.bytes) {
        count = f.size;
        shown = quoted_file_name(f.file_path);
    } else {
        const std::u16string_view path = f.file_path;
        // An empty path is not an error: returning true leaves this part out and lets the rest of
        // the form go on. The same holds below for a file that cannot be opened or does not
        // qualify.
        if (path.empty())
            return true;
        // Not waiting on a FIFO, not reading a device: only a regular file is sent. The scan log
        // is held open for writing by the logger, which does not stop reading it here.
        fd = ::open(to_os_bytes(path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return true;
        struct stat st {};
        // The size limit comes before the cast to 32 bits below, which would otherwise cut a
        // larger size down to its low bits.
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
            std::uint64_t(st.st_size) >= (std::uint64_t(1) << 32)) {
            ::close(fd);
            return true;
        }
        const auto size = static_cast<std::uint32_t>(st.st_size);
        count = size;
        // With a size of 10000 and a tail of 4096, reading starts at 5904 and takes 4096 bytes. A
        // tail of 0, or one not smaller than the file, sends the whole file.
        if (f.tail != 0 && f.tail < size) {
            offset = size - f.tail;
            count = f.tail;
        }
        shown = quoted_file_name(form_file_name(path));
    }
    const std::size_t head = file_head_1.size() + name.size() + file_head_2.size() + shown.size() +
                             file_head_3.size();
    // The complete part is counted before its first byte is written, so a single reservation
    // covers headers, content and delimiter. A piece added to the writes below must be added to
    // this sum too.
    const std::size_t need = head + std::size_t(count) + part_end.size();
    // Nothing owns the descriptor, so each way out from here on has to close it.
    if (!grow_for(body, need, errors)) {
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    // Where the part must end if the sum above and the writes below agree; the assertion at the
    // end compares the two.
    const std::uint32_t end = body.length + static_cast<std::uint32_t>(need);
    put(body, file_head_1);
    put(body, name);
    put(body, file_head_2);
    put(body, shown);
    put(body, file_head_3);
    if (fd >= 0) {
        const bool read = read_into(fd, offset, count, body, errors);
        ::close(fd);
        // The part's headers stay in the buffer after a failed read. The false return makes
        // build_form_body give up, and http_post_form then sends nothing.
        if (!read) {
            body.data[body.length] = 0;
            return false;
        }
    } else {
        put(body, {reinterpret_cast<const char*>(f.bytes), count});
    }
    put(body, part_end);
    QV_ASSERT_AT(body.length == end, "offset == content.size", "http_post_form");
    body.data[body.length] = 0;
    return true;
}

// Both name and value must be non-null, which build_form_body has checked. The value is copied
// byte for byte, without escaping, up to its first zero byte.
bool append_text_part(const form_field& f, byte_buffer& body, api_error_cb* errors) {
    const std::string_view name = f.name, value = f.value;
    const std::size_t need =
        text_head_1.size() + name.size() + text_head_2.size() + value.size() + part_end.size();
    if (!grow_for(body, need, errors))
        return false;
    // The same count-then-compare scheme as in append_file_part.
    const std::uint32_t end = body.length + static_cast<std::uint32_t>(need);
    put(body, text_head_1);
    put(body, name);
    put(body, text_head_2);
    put(body, value);
    put(body, part_end);
    QV_ASSERT_AT(body.length == end, "offset == content.size", "http_post_form");
    body.data[body.length] = 0;
    return true;
}

// ---- the exchange --------------------------------------------------------------------------

struct transfer {
    // Null when the caller wants no reply body; on_body then stops the transfer at the first
    // bytes.
    byte_buffer* reply = nullptr;
    CURL* curl = nullptr;
    bool started = false;       // the first body bytes arrived
    bool stopped = false;       // the body was left unread on purpose
    bool too_big = false;       // announced above the capacity
    // Content-Length as seen when the body started; -1 when the server gave none or no body byte
    // has arrived.
    curl_off_t announced = -1;
    std::string subject;        // the server certificate's subject, once seen
    int verify_error = 0;       // the chain's first problem (X509_V_ERR_...), 0 when it held
};

// The verify callback gets no pointer of the caller's choosing, so it finds its transfer here. One
// pointer per thread keeps simultaneous requests apart; it is set only while curl_easy_perform
// runs.
thread_local transfer* current_transfer = nullptr;

// Prints the subject into a memory BIO in RFC 2253 form. A null certificate or any failure yields
// an empty string, which http_exchange takes as no subject to show.
std::string subject_text(X509* cert) {
    std::string out;
    X509_NAME* name = cert ? X509_get_subject_name(cert) : nullptr;
    if (!name)
        return out;
    BIO* bio = BIO_new(BIO_s_mem());
    if (!bio)
        return out;
    if (X509_NAME_print_ex(bio, name, 0, XN_FLAG_RFC2253) >= 0) {
        char* data = nullptr;
        // The pointer leads into the BIO's own memory, so the text has to be copied out before
        // BIO_free.
        const long n = BIO_get_mem_data(bio, &data);
        if (n > 0 && data)
            out.assign(data, static_cast<std::size_t>(n));
    }
    BIO_free(bio);
    return out;
}

// Remembers the server certificate's subject for the report; never changes the verdict.
int note_certificate(int ok, X509_STORE_CTX* ctx) {
    // OpenSSL calls back for the certificates of the chain in turn. X509_STORE_CTX_get0_cert gives
    // the server's own certificate at each of these calls, not the one being checked, so the first
    // call is enough.
    if (current_transfer && current_transfer->subject.empty())
        current_transfer->subject = subject_text(X509_STORE_CTX_get0_cert(ctx));
    // Only the first problem is kept, so that a later one cannot replace the code that
    // failure_code translates.
    if (current_transfer && !ok && current_transfer->verify_error == 0)
        current_transfer->verify_error = X509_STORE_CTX_get_error(ctx);
    return ok;
}

// curl calls this after it has applied its own TLS options. Reading the verify mode back and
// setting it again adds the callback without changing how strictly the peer is checked.
CURLcode prepare_tls(CURL*, void* ssl_ctx, void*) {
    auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
    SSL_CTX_set_verify(ctx, SSL_CTX_get_verify_mode(ctx), &note_certificate);
    return CURLE_OK;
}

// curl's write callback, called once per piece of body. Any return other than the number of bytes
// offered ends the transfer, and stopped tells http_exchange that the end was intended.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<transfer*>(user);
    const std::size_t n = size * count;
    // The headers are complete when the first body bytes arrive, so status and length can be
    // judged here, before anything is stored. A reply with a status other than 200 leaves the
    // buffer empty.
    if (!t->started) {
        t->started = true;
        long status = 0;
        curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
        if (status != 200 || !t->reply) {
            t->stopped = true;
            return CURL_WRITEFUNC_ERROR;
        }
        curl_off_t length = -1;
        if (curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK)
            length = -1;
        t->announced = length;
        if (length >= 0 && std::uint64_t(length) > t->reply->capacity) {
            t->too_big = true;
            t->stopped = true;
            return CURL_WRITEFUNC_ERROR;
        }
    }
    byte_buffer& r = *t->reply;
    // The limit is the announced length, or the capacity when the length is unknown or 0. With no
    // length, a capacity of 1000 and 900 bytes held, a piece of 300 has room for 100: those are
    // stored and the transfer stops.
    const std::uint64_t limit = t->announced > 0 ? std::uint64_t(t->announced) : r.capacity;
    const std::uint64_t room = limit > r.length ? limit - r.length : 0;
    const std::size_t take = n < room ? n : static_cast<std::size_t>(room);
    std::memcpy(r.data + r.length, data, take);
    r.length += static_cast<std::uint32_t>(take);
    // Keeps the reply zero-terminated after each piece; the zero is not counted in the length.
    r.data[r.length] = 0;
    if (take < n) {
        // A reply without a length is cut at the capacity, without an error.
        t->stopped = true;
        return CURL_WRITEFUNC_ERROR;
    }
    return n;
}

// The network failure's code in the program's code space.
std::uint32_t failure_code(CURLcode res, CURL* curl, int verify) {
    switch (res) {
    case CURLE_UNSUPPORTED_PROTOCOL: return inet_error::unrecognized_scheme;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST: return inet_error::name_not_resolved;
    case CURLE_COULDNT_CONNECT: return inet_error::cannot_connect;
    case CURLE_OPERATION_TIMEDOUT: return inet_error::timeout;
    case CURLE_OUT_OF_MEMORY: return win_error::not_enough_memory;
    case CURLE_GOT_NOTHING:
    case CURLE_WEIRD_SERVER_REPLY: return inet_error::invalid_server_response;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER: return inet_error::security_channel_error;
    // curl has one code for all verification failures, so the finer reason comes from the error
    // that note_certificate saved.
    case CURLE_PEER_FAILED_VERIFICATION: {
        switch (verify) {
        case X509_V_OK: return inet_error::cert_cn_invalid; // the chain held, the name did not
        case X509_V_ERR_CERT_HAS_EXPIRED:
        case X509_V_ERR_CERT_NOT_YET_VALID: return inet_error::cert_date_invalid;
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH: return inet_error::cert_cn_invalid;
        case X509_V_ERR_UNABLE_TO_GET_CRL:
        case X509_V_ERR_CRL_HAS_EXPIRED: return inet_error::cert_rev_failed;
        case X509_V_ERR_CERT_REVOKED: return 12170; // ERROR_INTERNET_SEC_CERT_REVOKED
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        case X509_V_ERR_CERT_UNTRUSTED: return inet_error::invalid_ca;
        default: return 12169; // ERROR_INTERNET_SEC_INVALID_CERT
        }
    }
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR: {
        long native = 0;
        // Read from the handle, so this must run before the handle is cleaned up. A reset
        // connection or broken pipe counts as reset, anything else as aborted.
        curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &native);
        return native == ECONNRESET || native == EPIPE ? inet_error::connection_reset
                                                       : inet_error::connection_aborted;
    }
    default: return inet_error::internal_error;
    }
}

void global_init() {
    static std::once_flag once;
    // Worker threads may make their first requests at the same moment; call_once lets one
    // initialise libcurl while the others wait for it.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Closes the request's handles in every outcome.
struct curl_handles {
    // curl keeps only a pointer to the header list, so the list has to live until the transfer is
    // over; the owner frees both on each return path.
    CURL* curl = nullptr;
    curl_slist* headers = nullptr;
    ~curl_handles() {
        if (headers)
            curl_slist_free_all(headers);
        if (curl)
            curl_easy_cleanup(curl);
        current_transfer = nullptr;
    }
};

} // namespace

// Copies the service's address, certificate file and time-outs and fixes the rest. A port of 0 is
// passed on as it is, and http_exchange then leaves the port out of the address.
exchange_settings service_settings(const service_endpoint& service, const char* path) {
    exchange_settings s;
    s.host = service.host;
    s.port = service.port;
    s.secure = true;
    s.agent = service_agent;
    s.path = path;
    s.chunk = 8192;
    s.prefix = service.prefix;
    s.ca_file = service.ca_file;
    s.connect_timeout_ms = service.connect_timeout_ms;
    s.idle_timeout_ms = service.idle_timeout_ms;
    s.total_timeout_ms = service.total_timeout_ms;
    return s;
}

bool check_service_configured(const exchange_settings& settings, api_error_cb* errors) {
    if (!settings.host.empty())
        return true;
    if (errors)
        errors->report("NoServiceConfigured", win_error::not_supported,
                       "no service configured: set %s or build with QV_SERVICE_HOST",
                       service_url_variable);
    return false;
}

std::u16string form_file_name(std::u16string_view path) {
    // Both separators count, whichever comes last: "logs\old/scan.log" gives "scan.log". A path
    // without a separator is returned whole, and one that ends in a separator gives an empty name.
    const std::size_t cut = path.find_last_of(u"\\/");
    return std::u16string(cut == std::u16string_view::npos ? path : path.substr(cut + 1));
}

bool build_form_body(const form_field* fields, byte_buffer& body, api_error_cb* errors) {
    // Null fields build nothing and succeed. A record with neither value nor path is skipped, one
    // with both is sent as a file, and the first part that fails ends the build.
    for (const form_field* f = fields; f && f->name; ++f) {
        if (!*f->name || (!f->file_path && !f->value))
            continue;
        const bool ok = f->file_path ? append_file_part(*f, body, errors)
                                     : append_text_part(*f, body, errors);
        if (!ok)
            return false;
    }
    return true;
}

bool http_post_form(const exchange_settings& settings, const form_field* fields,
                    byte_buffer* reply, api_error_cb* errors) {
    // http_exchange checks this again for its direct callers; checking here first means that no
    // file is read when there is nowhere to send it.
    if (!check_service_configured(settings, errors))
        return false;
    byte_buffer body;
    if (!build_form_body(fields, body, errors))
        return false;
    return http_exchange(settings, settings.path.c_str(), body.length ? &body : nullptr, reply,
                         errors);
}

bool http_exchange(const exchange_settings& settings, const char* path, const byte_buffer* body,
                   byte_buffer* reply, api_error_cb* errors) {
    // The length is cleared before any step can fail, so a reply buffer used before does not show
    // old bytes as this request's answer.
    if (reply) {
        QV_ASSERT_AT(reply->capacity != 0, "reply->capacity", "http_exchange");
        QV_ASSERT_AT(settings.chunk != 0, "base.recv_chunk", "http_exchange");
        reply->set_length(0);
    }
    if (!check_service_configured(settings, errors))
        return false;
    global_init();

    curl_handles h;
    transfer t;
    t.reply = reply;
    h.curl = t.curl = curl_easy_init();
    if (!h.curl) {
        report(errors, "InternetOpen", win_error::not_enough_memory);
        return false;
    }
    // The services speak HTTPS only; a plain request is refused before anything is sent.
    if (!settings.secure) {
        report(errors, "InternetConnect", inet_error::unrecognized_scheme);
        return false;
    }
    std::string url = "https://";
    // A bare IPv6 address needs brackets, or its colons would be read as a port separator: "::1"
    // becomes "[::1]". A host that already starts with a bracket is left alone.
    const bool ipv6 = settings.host.find(':') != std::string::npos && settings.host.front() != '[';
    url += ipv6 ? "[" + settings.host + "]" : settings.host;
    if (settings.port != 0 && settings.port != 443)
        url += ":" + std::to_string(settings.port);
    // The prefix is empty or brings its own closing slash, so "v1/" and "latest" make
    // "/v1/latest".
    url += "/" + settings.prefix + (path ? path : "");

    char error_text[CURL_ERROR_SIZE] = {};
    h.headers = curl_slist_append(nullptr, "Content-Type: multipart/form-data; boundary=i-will-not-crash");
    // curl would add "Expect: 100-continue" to large bodies; the request carries one header.
    if (h.headers)
        h.headers = curl_slist_append(h.headers, "Expect:");
    // Held between 1024 and 524288 bytes, so a chunk of 100 becomes 1024; curl treats the buffer
    // size as a request and may still deliver smaller pieces.
    const long chunk = settings.chunk < 1024 ? 1024 : settings.chunk > 512 * 1024 ? 512 * 1024
                                                                                   : long(settings.chunk);
    CURL* c = h.curl;
    bool set = h.headers != nullptr;
    // One refused option spoils the whole set, and the request is then never made. This matters
    // for the TLS options: a curl whose TLS library has no context callback ends here instead of
    // running without it.
    auto opt = [&](CURLcode r) { set = set && r == CURLE_OK; };
    opt(curl_easy_setopt(c, CURLOPT_URL, url.c_str()));
    opt(curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https"));
    opt(curl_easy_setopt(c, CURLOPT_USERAGENT, settings.agent.c_str()));
    opt(curl_easy_setopt(c, CURLOPT_HTTPHEADER, h.headers));
    opt(curl_easy_setopt(c, CURLOPT_POST, 1L));
    // curl does not copy the body, so the caller's buffer must stay unchanged until the transfer
    // ends. The pointer is non-null even without a body, because curl would turn to its read
    // callback for the data otherwise.
    opt(curl_easy_setopt(c, CURLOPT_POSTFIELDS, body && body->length ? reinterpret_cast<const char*>(body->data) : ""));
    // The size is given explicitly because attached files may contain zero bytes, at which curl
    // would otherwise end the body.
    opt(curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body ? body->length : 0)));
    opt(curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L));
    opt(curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L));
    if (!settings.ca_file.empty())
        opt(curl_easy_setopt(c, CURLOPT_CAINFO, settings.ca_file.c_str()));
    opt(curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, &prepare_tls));
    // Redirects are not followed; a 302 comes back as the status and is reported as a failure
    // below.
    opt(curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L));
    opt(curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L));
    // Keeps libcurl from using signals for its time-outs, which would affect the whole process
    // while other threads run.
    opt(curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L));
    opt(curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(settings.connect_timeout_ms)));
    opt(curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(settings.total_timeout_ms)));
    // No byte for the idle time-out: the transfer ends as timed out.
    opt(curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L));
    // curl counts this time in whole seconds, so it is rounded up: 1500 ms becomes 2. A result of
    // 0 would switch the check off, so 1 is the least.
    const long idle_s = long((settings.idle_timeout_ms + 999) / 1000);
    opt(curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, idle_s > 0 ? idle_s : 1L));
    opt(curl_easy_setopt(c, CURLOPT_BUFFERSIZE, chunk));
    opt(curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body));
    opt(curl_easy_setopt(c, CURLOPT_WRITEDATA, &t));
    opt(curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text));
    if (!set) {
        report(errors, "HttpOpenRequest", inet_error::internal_error);
        return false;
    }

    current_transfer = &t;
    const CURLcode res = curl_easy_perform(c);
    current_transfer = nullptr;
    // curl does not fill the error buffer for each failure; the general text for the result code
    // stands in when it is empty.
    const char* detail = error_text[0] ? error_text : curl_easy_strerror(res);

    long status = 0;
    if (curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) {
        report(errors, "HttpQueryInfo,StatusCode", inet_error::internal_error);
        return false;
    }
    // The status is judged before res, because a transfer that on_body stopped also ends with an
    // error in res although the server did answer.
    if (status == 0) {
        // No answer at all: the request could not be sent or was not answered.
        const std::uint32_t code = res == CURLE_OK ? inet_error::invalid_server_response
                                                   : failure_code(res, c, t.verify_error);
        if (errors) {
            // For these codes the server certificate's subject goes into the step's name, so the
            // report shows who answered. Other failures, an expired certificate among them, keep
            // the plain name.
            const bool certificate = code == inet_error::cert_cn_invalid ||
                                     code == inet_error::invalid_ca ||
                                     code == inet_error::cert_rev_failed;
            if (certificate && !t.subject.empty()) {
                const std::string name = "HttpSendRequest.[" + t.subject + "]";
                errors->report(name.c_str(), code, "%s", detail);
            } else {
                errors->report("HttpSendRequest", code, "%s", detail);
            }
        }
        return false;
    }
    if (status != 200) {
        // The HTTP status itself is the code, for example 404.
        report(errors, "CheckHttpStatusCode", static_cast<std::uint32_t>(status));
        return false;
    }
    // The status alone decides here: on_body has cut off any body on purpose, so res may hold a
    // write error after a successful post.
    if (!reply)
        return true;

    curl_off_t announced = t.announced;
    // Without a single body byte on_body never ran, so the announced length is asked for here.
    // This lets the checks below catch a reply that promised content and delivered none.
    if (!t.started && curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) != CURLE_OK)
        announced = -1;
    if (t.too_big || (announced >= 0 && std::uint64_t(announced) > reply->capacity)) {
        if (errors)
            errors->report("HttpCheckReplySize", win_error::reply_size_mismatch, "%lu %lu",
                           static_cast<unsigned long>(announced),
                           static_cast<unsigned long>(reply->capacity));
        return false;
    }
    // A deliberate stop by on_body is no failure. A reply that ended early is passed on to the
    // length check below, which can report both sizes.
    if (res != CURLE_OK && !t.stopped && res != CURLE_PARTIAL_FILE) {
        if (errors)
            errors->report("InternetReadFile", failure_code(res, c, t.verify_error), "%s", detail);
        return false;
    }
    // If 5000 bytes were announced and 4200 arrived, the report reads "5000 4200". The bytes
    // received stay in the buffer, but the call fails.
    if (announced > 0 && std::uint64_t(announced) != reply->length) {
        if (errors)
            errors->report("InternetReadFile", win_error::reply_size_mismatch, "%lu %lu",
                           static_cast<unsigned long>(announced),
                           static_cast<unsigned long>(reply->length));
        return false;
    }
    return true;
}

// Must use the same test for plain characters as url_escape, since buffers are sized by this
// count. "a b" needs 1 + 3 + 1 = 5 bytes, and null needs none.
std::size_t url_escaped_size(const char* text) {
    std::size_t n = 0;
    for (const char* p = text; p && *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        n += plain ? 1 : 3;
    }
    return n;
}

std::size_t url_escape(const char* text, char* out) {
    static const char hex[] = "0123456789ABCDEF";
    char* o = out;
    for (const char* p = text; p && *p; ++p) {
        // Without the unsigned cast, a byte above 0x7F could be negative where char is signed, and
        // the shift below would index before the table.
        const unsigned char c = static_cast<unsigned char>(*p);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            *o++ = static_cast<char>(c);
        } else {
            *o++ = '%';
            *o++ = hex[c >> 4];
            *o++ = hex[c & 15];
        }
    }
    // No closing zero is written or counted; "a b" gives "a%20b" and returns 5.
    return static_cast<std::size_t>(o - out);
}

bool format_get_url(const service_endpoint& service, const form_field* fields, byte_buffer& out) {
    // Sized first, then written into exactly that much: the crash path builds it from its
    // private arena, where every byte counts.
    const char* head = "https://";
    const char* tail = "support/report";
    char port[8] = {};
    std::size_t port_len = 0;
    // The default port is left out. Digits come out lowest first and are then turned round: 8443
    // is collected as 3, 4, 4, 8. The longest result, ":65535", takes 6 of the 8 bytes.
    if (service.port != 0 && service.port != 443) {
        unsigned v = service.port;
        char digits[6];
        std::size_t n = 0;
        while (v) {
            digits[n++] = char('0' + v % 10);
            v /= 10;
        }
        port[port_len++] = ':';
        while (n)
            port[port_len++] = digits[--n];
    }
    std::size_t size = std::strlen(head) + service.host.size() + port_len + 1 +
                       service.prefix.size() + std::strlen(tail);
    std::size_t query = 0;
    for (const form_field* f = fields; f && f->name; ++f) {
        if (!*f->name || f->file_path)
            continue;
        // Each field after the first adds 1 for its "&"; the "?" is added below. Fields a = "1"
        // and b = "x y" take 3 and 1 + 7 bytes, so with the "?" the query is 12 bytes long.
        query += (query ? 1 : 0) + url_escaped_size(f->name) + 1 + url_escaped_size(f->value);
    }
    if (query)
        size += 1 + query;
    // The address is appended after whatever the buffer already holds, and nothing is written
    // unless the reservation succeeds.
    if (size >= UINT32_MAX || !out.reserve(out.length + static_cast<std::uint32_t>(size)))
        return false;
    // Taken only after the reservation, which provides the storage this points into.
    char* w = reinterpret_cast<char*>(out.data) + out.length;
    char* const start = w;
    auto copy = [&](const char* s, std::size_t n) {
        std::memcpy(w, s, n);
        w += n;
    };
    copy(head, std::strlen(head));
    copy(service.host.data(), service.host.size());
    copy(port, port_len);
    copy("/", 1);
    copy(service.prefix.data(), service.prefix.size());
    copy(tail, std::strlen(tail));
    bool first = true;
    for (const form_field* f = fields; f && f->name; ++f) {
        // The same filter as in the sizing loop; if the two differed, the writes would no longer
        // match the reserved size.
        if (!*f->name || f->file_path)
            continue;
        copy(first ? "?" : "&", 1);
        first = false;
        w += url_escape(f->name, w);
        copy("=", 1);
        w += url_escape(f->value, w);
    }
    // The length is raised once the whole address is in place; the zero after it is not counted.
    out.length += static_cast<std::uint32_t>(w - start);
    out.data[out.length] = 0;
    QV_ASSERT_AT(std::size_t(w - start) == size, "out.size == out.capacity", "format_get_url");
    return true;
}

} // namespace qv
