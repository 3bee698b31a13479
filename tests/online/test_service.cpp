/*
 * Makes short-lived TLS certificates with OpenSSL and runs a Python web service on loopback with
 * them. The certificates are made on first use and shared by every service in the process; each
 * service picks one pair by kind. The constructor starts the script as a child and learns its port
 * from the first line the child prints into a pipe. If starting fails or that line has another
 * form, the port stays 0, so check running() before using the endpoint. The destructor stops the
 * child and waits for it.
 */
#include "tests/online/test_service.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

// POSIX leaves this declaration to the program. The child gets this environment, proxy settings
// included.
extern char** environ;

namespace qv::test {

namespace {

// These names become the file names in the certificate folder, so two kinds must not share one, or
// the later pair would overwrite the earlier.
const char* kind_name(cert_kind k) {
    switch (k) {
    case cert_kind::good: return "good";
    case cert_kind::expired: return "expired";
    case cert_kind::other_host: return "other";
    case cert_kind::self_signed: return "self";
    }
    return "?";
}

void check(bool ok, const char* what) {
    if (!ok)
        throw std::runtime_error(std::string("making test certificates: ") + what);
}

// The value is written in OpenSSL's configuration syntax, where a leading "critical," marks the
// extension critical. The context names subject and issuer because some values, such as "hash",
// are computed from the certificate itself.
void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr, "extension");
    // The certificate stores its own copy (-1 appends it), so the extension made here still has to
    // be freed.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// A certificate for `key`, signed by `issuer_key` (itself when null), valid from `from` to `to`
// seconds relative to now.
X509* make_cert(EVP_PKEY* key, const char* cn, const char* san, long from, long to, X509* issuer,
                EVP_PKEY* issuer_key, bool ca, long serial) {
    X509* cert = X509_new();
    check(cert != nullptr, "X509_new");
    // Versions count from zero, so 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert), from);
    X509_gmtime_adj(X509_getm_notAfter(cert), to);
    X509_set_pubkey(cert, key);
    // This points into the certificate, so the entries added below change its subject in place.
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Quarvelle tests"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                               -1, -1, 0);
    X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
    X509* signer = issuer ? issuer : cert;
    if (ca) {
        add_ext(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
        add_ext(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        add_ext(cert, signer, NID_basic_constraints, "critical,CA:FALSE");
        add_ext(cert, signer, NID_ext_key_usage, "serverAuth");
    }
    // "hash" digests the subject's public key, so the key must already be set.
    add_ext(cert, signer, NID_subject_key_identifier, "hash");
    if (san)
        add_ext(cert, signer, NID_subject_alt_name, san);
    // Signing comes last because the signature covers every field above; a later change would
    // invalidate it. The call returns the signature's length, or 0 on failure. The caller owns the
    // returned certificate.
    check(X509_sign(cert, issuer_key ? issuer_key : key, EVP_sha256()) > 0, "X509_sign");
    return cert;
}

// Either pointer may be null, which leaves that part out. The key is written without a cipher, so
// no passphrase is needed to read it.
void write_pem(const std::filesystem::path& p, X509* cert, EVP_PKEY* key) {
    FILE* f = std::fopen(p.c_str(), "w");
    check(f != nullptr, "fopen");
    if (cert)
        PEM_write_X509(f, cert);
    if (key)
        PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
}

test_certificates make_certificates() {
    test_certificates c;
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char templ[] = "/tmp/qv-test-certs-XXXXXX";
    check(::mkdtemp(templ) != nullptr, "mkdtemp");
    c.folder = templ;
    c.ca = c.folder / "ca.pem";
    EVP_PKEY* ca_key = EVP_EC_gen("P-256");
    check(ca_key != nullptr, "EVP_EC_gen");
    X509* ca = make_cert(ca_key, "Quarvelle Test CA", nullptr, -3600, 86400 * 30, nullptr, nullptr,
                         true, 1);
    write_pem(c.ca, ca, nullptr);
    const char* loopback = "IP:127.0.0.1,DNS:localhost";
    // Each failing kind departs from the good one in a single respect: its dates, its host names
    // or its signer. The expired one ran from 172800 to 86400 seconds ago.
    struct plan {
        cert_kind kind;
        const char* cn;
        const char* san;
        long from, to;
        bool self;
    } plans[] = {
        {cert_kind::good, "127.0.0.1", loopback, -3600, 86400, false},
        {cert_kind::expired, "127.0.0.1", loopback, -2 * 86400, -86400, false},
        {cert_kind::other_host, "other.example", "DNS:other.example", -3600, 86400, false},
        {cert_kind::self_signed, "127.0.0.1", loopback, -3600, 86400, true},
    };
    // The authority took serial 1, so the four server certificates get 2 to 5.
    long serial = 2;
    for (const plan& p : plans) {
        EVP_PKEY* key = EVP_EC_gen("P-256");
        check(key != nullptr, "EVP_EC_gen");
        X509* cert = p.self ? make_cert(key, p.cn, p.san, p.from, p.to, nullptr, nullptr, false, serial++)
                            : make_cert(key, p.cn, p.san, p.from, p.to, ca, ca_key, false, serial++);
        write_pem(c.cert(p.kind), cert, nullptr);
        write_pem(c.key(p.kind), nullptr, key);
        X509_free(cert);
        EVP_PKEY_free(key);
    }
    X509_free(ca);
    EVP_PKEY_free(ca_key);
    return c;
}

struct cert_folder_remover {
    std::filesystem::path folder;
    ~cert_folder_remover() {
        // The error_code overload reports a failed removal here instead of throwing out of a
        // destructor.
        std::error_code ec;
        if (!folder.empty())
            std::filesystem::remove_all(folder, ec);
    }
};

} // namespace

std::filesystem::path test_certificates::cert(cert_kind k) const {
    return folder / (std::string(kind_name(k)) + ".pem");
}
std::filesystem::path test_certificates::key(cert_kind k) const {
    return folder / (std::string(kind_name(k)) + ".key");
}

// If making the certificates throws, the static stays uninitialised and the next call tries again.
// The folder is removed at program exit.
const test_certificates& certificates() {
    static const test_certificates c = make_certificates();
    static cert_folder_remover remover{c.folder};
    return c;
}

test_service::test_service(cert_kind cert, bool test_endpoints) {
    // Whatever proxy the machine has, the tests talk to loopback directly.
    ::setenv("no_proxy", "*", 1);
    ::setenv("NO_PROXY", "*", 1);
    const test_certificates& c = certificates();
    int out[2];
    if (::pipe(out) != 0)
        return;
    std::vector<std::string> args = {"python3", QV_SERVER_SCRIPT, "--host", "127.0.0.1",
                                     "--port", "0", "--cert", c.cert(cert).string(),
                                     "--key", c.key(cert).string(), "--store", store_.str(),
                                     "--quiet"};
    if (test_endpoints)
        args.push_back("--test-endpoints");
    // argv points into the strings of args, so args must be complete before this loop and stay
    // unchanged until the spawn.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Run in the child, in this order: the pipe's write end becomes stdout, then both original
    // descriptors are closed.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    const int rc = posix_spawnp(&pid, "python3", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        // A failed spawn may leave any value in pid; -1 keeps the destructor from signalling it.
        pid = -1;
        ::close(out[0]);
        return;
    }
    // "listening on https://127.0.0.1:PORT/"
    std::string line;
    char ch;
    // The parent's write end is already closed, so a child that exits without printing ends this
    // loop with end of file instead of blocking it.
    while (line.size() < 200 && ::read(out[0], &ch, 1) == 1 && ch != '\n')
        line += ch;
    ::close(out[0]);
    const std::size_t colon = line.rfind(':');
    if (line.rfind("listening on https://", 0) == 0 && colon != std::string::npos)
        port_ = static_cast<std::uint16_t>(std::atoi(line.c_str() + colon + 1));
}

test_service::~test_service() {
    // kill with -1 would signal every process it may reach. Waiting reaps the child and ensures it
    // has ended before store_ is destroyed, which happens after this body.
    if (pid > 0) {
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
}

service_endpoint test_service::endpoint() const {
    service_endpoint e;
    e.host = "127.0.0.1";
    e.port = port_;
    e.ca_file = certificates().ca.string();
    e.connect_timeout_ms = 5000;
    e.idle_timeout_ms = 5000;
    return e;
}

std::uint16_t unused_port() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose; getsockname then reads the choice back. If either call fails,
    // the result is 0.
    a.sin_port = 0;
    socklen_t len = sizeof a;
    std::uint16_t port = 0;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(s); // bound but never listening: a connection to it is refused
    return port;
}

} // namespace qv::test
