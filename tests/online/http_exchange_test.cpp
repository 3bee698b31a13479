// The HTTP exchange: the body builder byte for byte, the address builder and its escaping, and
// the request against the reference service on loopback, with each of its failures.
#include "online/http_exchange.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string>

#include "logging/api_error_logger.h"
#include "tests/online/test_service.h"
#include "tests/test_support.h"

namespace qv {
namespace {

using test::cert_kind;
using test::test_service;

// Builds a body that is expected to succeed. A failure is recorded, and whatever was built up to
// then is returned for the comparison.
std::string body_of(const form_field* fields, api_error_cb* errors = nullptr) {
    byte_buffer body;
    EXPECT_TRUE(build_form_body(fields, body, errors));
    return std::string(body.view());
}

// The expected bytes of a text part. The delimiter is written out in full here, so a change in the
// builder cannot slip into the expectation as well.
std::string text_part(const std::string& name, const std::string& value) {
    return "--i-will-not-crash\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" +
           value + "\r\n--i-will-not-crash\r\n";
}

// As text_part, with a file name and a fixed content type. The content is inserted by its length,
// so NUL bytes in it survive.
std::string file_part(const std::string& name, const std::string& file, const std::string& content) {
    return "--i-will-not-crash\r\nContent-Disposition: form-data; name=\"" + name +
           "\"; filename=\"" + file + "\"\r\nContent-Type: application/octet-stream\r\n\r\n" +
           content + "\r\n--i-will-not-crash\r\n";
}

TEST(FormBody, TextFieldsAreConcatenatedPartsWithoutAFinalDelimiter) {
    // The empty record at the end closes the list, since the builder is given no count.
    const form_field one[] = {{"ver", "1.2.3.4"}, {}};
    EXPECT_EQ(body_of(one), text_part("ver", "1.2.3.4"));

    // Empty names and records with neither value nor file are skipped; an empty value is sent.
    const form_field many[] = {{"a", "x"}, {"", "skipped"}, {"b"}, {"c", ""}, {"d", "y"}, {}};
    EXPECT_EQ(body_of(many), text_part("a", "x") + text_part("c", "") + text_part("d", "y"));

    const form_field none[] = {{"", "v"}, {}};
    EXPECT_EQ(body_of(none), "");
    // A null list is treated like an empty one and still counts as success.
    EXPECT_EQ(body_of(nullptr), "");
}

TEST(FormBody, FileFieldsFromDiskAndMemory) {
    test::scratch_dir dir;
    std::string hundred;
    for (int i = 0; i < 100; ++i)
        hundred += char('A' + i % 26);
    test::write_file(dir / "scan.bin", hundred);
    const std::u16string path = dir.u16_slash() + u"scan.bin";
    const std::u16string missing = dir.u16_slash() + u"missing.log";
    const std::uint8_t mem[] = {0, 1, 2, 0xff};

    // The number after the path limits the part to the end of the file: 40 of 100 bytes means the
    // content from offset 60. Zero, or leaving it out, sends the whole file. Content in memory
    // needs no file on disk and keeps its name as given, whereas files read from disk are sent
    // under their last path component.
    form_field f[] = {{"bin", nullptr, path.c_str(), 40},
                      {"whole", nullptr, path.c_str()},
                      {"gone", nullptr, missing.c_str()},
                      {"raw", nullptr, u"C:\\x\\mem.dat", 0, mem, 4},
                      {"empty", nullptr, u""},
                      {}};
    EXPECT_EQ(body_of(f), file_part("bin", "scan.bin", hundred.substr(60)) +
                              file_part("whole", "scan.bin", hundred) +
                              file_part("raw", "C:\\x\\mem.dat", std::string("\0\1\2\xff", 4)));
}

TEST(FormBody, FileNamesCannotBreakThePartHeader) {
    // Both kinds of slash separate folders on every platform, and a name without any is returned
    // whole.
    EXPECT_EQ(form_file_name(u"C:\\Users\\a\\last.quarvelle"), u"last.quarvelle");
    EXPECT_EQ(form_file_name(u"/home/a/quarvelle.log"), u"quarvelle.log");
    EXPECT_EQ(form_file_name(u"plain"), u"plain");
    const std::uint8_t b[] = {'x'};
    const form_field f[] = {{"n", nullptr, u"a\"b\r\nc\u00e9", 0, b, 1}, {}};
    // A bare quote would end the file name early and a line break would start a new header line,
    // so these are percent-escaped. The accented letter is harmless there and goes out as its
    // UTF-8 bytes.
    EXPECT_EQ(body_of(f), file_part("n", "a%22b%0D%0Ac\xc3\xa9", "x"));
}

// Storage that runs out after a number of allocations.
class limited_heap final : public byte_heap {
public:
    explicit limited_heap(int allowed) : left(allowed) {}
    // The count goes down on failed attempts too, so once used up it stays exhausted. With
    // limited_heap(1) the first call succeeds and the second returns null.
    void* allocate(std::size_t size) override { return left-- > 0 ? process_heap()->allocate(size) : nullptr; }
    // Freeing does not give the allowance back; a test raises left by hand instead.
    void free(void* p, std::size_t size) override { process_heap()->free(p, size); }
    int left;
};

TEST(FormBody, AFailedGrowthIsReportedAndSticky) {
    // The first part uses up the single allocation, and growing for the second part fails. The
    // heap is declared before the buffer because it must outlive it.
    limited_heap heap(1);
    byte_buffer body(&heap);
    api_error_logger errors;
    const form_field f[] = {{"a", "12345"}, {"b", "x"}, {}};
    EXPECT_FALSE(build_form_body(f, body, &errors));
    const auto failure = errors.last_failure();
    EXPECT_EQ(failure.function, "HeapAlloc");
    EXPECT_EQ(failure.code, 11111u);
    const std::size_t first = text_part("a", "12345").size();
    // The details hold the length already in the buffer and the number of bytes that could not be
    // added.
    EXPECT_EQ(failure.details, std::to_string(first) + " " + std::to_string(text_part("b", "x").size()));
    EXPECT_TRUE(body.failed);
    EXPECT_FALSE(body.append("more"));
    // Storage is available again from here, so the refusal below comes from the buffer's own
    // failed flag. Otherwise later appends could succeed and leave a body with a gap.
    heap.left = 10;
    EXPECT_FALSE(body.reserve(1000)); // sticky until released
    body.release();
    EXPECT_TRUE(body.append("ok"));
    EXPECT_EQ(body.view(), "ok");
}

TEST(ByteBuffer, GrowsZeroedAndKeepsANulAfterTheData) {
    byte_buffer b;
    EXPECT_TRUE(b.reserve(4));
    EXPECT_EQ(b.capacity, 4u);
    EXPECT_TRUE(b.reserve(2)); // not above: nothing happens
    EXPECT_EQ(b.capacity, 4u);
    EXPECT_TRUE(b.append("abc"));
    EXPECT_TRUE(b.append("defgh"));
    EXPECT_EQ(b.view(), "abcdefgh");
    // The NUL lies after the counted data, so the storage must be one byte larger than the
    // capacity says. That byte is not part of the length.
    EXPECT_EQ(b.data[b.length], 0);
    EXPECT_TRUE(b.set_length(20));
    EXPECT_EQ(b.data[19], 0); // grown storage is zeroed
    EXPECT_EQ(b.data[20], 0);
    // Shortening writes the NUL at the new end, over the old "d". Without it, reading the data as
    // a C string would run on into the former content.
    EXPECT_TRUE(b.set_length(3));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b.data)), "abc");
    b.release();
    EXPECT_EQ(b.data, nullptr);
    EXPECT_EQ(b.capacity, 0u);
}

TEST(UrlEscape, OnlyLettersAndDigitsStay) {
    struct row {
        const char* in;
        const char* out;
    } rows[] = {{"a b-c.d", "a%20b%2Dc%2Ed"},
                {"AZaz09", "AZaz09"},
                {" func", "%20func"},
                {"{12345} ", "%7B12345%7D%20"},
                {"\xc3\xa9", "%C3%A9"},
                {"", ""}};
    for (const row& r : rows) {
        // The buffer is sized by url_escaped_size, and url_escape must fill it exactly. For "a
        // b-c.d" that is four plain characters and three escapes of three, 13 in all. The question
        // marks would show a place left unwritten.
        std::string out(url_escaped_size(r.in), '?');
        EXPECT_EQ(url_escape(r.in, out.data()), out.size());
        EXPECT_EQ(out, r.out) << r.in;
    }
}

TEST(FormatGetUrl, BuildsTheReportAddressFromTheRows) {
    service_endpoint s;
    s.host = "service.example";
    // A row without a value still appears, with nothing after the equals sign. Rows with an empty
    // name or with a file are left out, and the leading space of " func" is kept and escaped.
    const form_field rows[] = {{"app", "quarvelle"}, {"dpi"},  {"", "skipped"},
                               {"log", "x", u"/f"},  {" func", "a b"}, {"minidump"}, {}};
    byte_buffer out;
    ASSERT_TRUE(format_get_url(s, rows, out));
    EXPECT_EQ(out.view(), "https://service.example/support/report?app=quarvelle&dpi=&%20func=a%20b&minidump=");
    // The length is worked out before writing, so the buffer is filled to its capacity exactly; a
    // difference would mean that counting and writing disagree.
    EXPECT_EQ(out.length, out.capacity);

    s.port = 8443;
    s.prefix = "q/";
    byte_buffer bare;
    // With no rows the question mark is left out as well.
    const form_field nothing[] = {{}};
    ASSERT_TRUE(format_get_url(s, nothing, bare));
    EXPECT_EQ(bare.view(), "https://service.example:8443/q/support/report");

    limited_heap broke(0);
    byte_buffer failing(&broke);
    EXPECT_FALSE(format_get_url(s, rows, failing));
}

// ---- against the service ----------------------------------------------------------------------

class Exchange : public ::testing::Test {
protected:
    // One service is shared by all tests of this fixture, so its store carries over from one test
    // to the next. Files named "last-..." hold the latest request and must be read before another
    // one to the same path.
    static void SetUpTestSuite() { service = new test_service(); }
    static void TearDownTestSuite() {
        delete service;
        service = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(service->running()) << "the reference service did not start"; }

    // The path given here serves calls that take their path from the settings. run() passes a path
    // of its own, which is why many tests put a mere "x" here.
    exchange_settings settings(const char* path) const {
        return service_settings(service->endpoint(), path);
    }
    // Runs one exchange and returns the failure "name code details", or "ok".
    std::string run(const exchange_settings& s, const char* path, const std::string& body,
                    byte_buffer* reply) {
        // An empty text is passed on as a null body, so run() does not distinguish the two.
        byte_buffer b;
        b.append(body);
        api_error_logger errors;
        if (http_exchange(s, path, body.empty() ? nullptr : &b, reply, &errors))
            return "ok";
        const auto f = errors.last_failure();
        // The details are joined on only when there are some, so a failure without them has no
        // trailing space.
        return f.function + " " + std::to_string(f.code) + (f.details.empty() ? "" : " " + f.details);
    }

    static test_service* service;
};
test_service* Exchange::service = nullptr;

TEST_F(Exchange, TheRequestCarriesTheBodyAndTheOneHeader) {
    std::string body = text_part("ver", "1.2.3.4");
    for (int i = 0; i < 3000; ++i) // large enough for several writes and reads
        body += char(i * 7);
    byte_buffer reply;
    // The capacity reserved beforehand is the limit for the reply; the exchange does not read more
    // than that.
    reply.reserve(8192);
    EXPECT_EQ(run(settings("x"), "test/echo", body, &reply), "ok");
    EXPECT_EQ(reply.view(), body);
    EXPECT_EQ(reply.data[reply.length], 0);
    EXPECT_EQ(test::read_file(service->store() / "last-test-echo.body"), body);
    const std::string headers = test::read_file(service->store() / "last-test-echo.headers");
    EXPECT_NE(headers.find("POST /test/echo HTTP/1.1"), std::string::npos) << headers;
    EXPECT_NE(headers.find("Content-Type: multipart/form-data; boundary=i-will-not-crash\n"), std::string::npos);
    EXPECT_NE(headers.find("User-Agent: Quarvelle App\n"), std::string::npos);
    EXPECT_NE(headers.find("Accept: */*\n"), std::string::npos);
    // libcurl can add an Expect header to larger posts by itself, which makes the client wait for
    // an interim answer, so its absence is checked.
    EXPECT_EQ(headers.find("Expect:"), std::string::npos);
}

TEST_F(Exchange, AnEmptyFormIsSentWithoutABody) {
    // The list is not empty, but its one record has no name, so the built body has no bytes. The
    // request is still made, with a content length of zero. The reply is empty too, as the service
    // echoes what it got.
    const form_field nothing[] = {{"", "v"}, {}};
    exchange_settings s = settings("test/echo");
    byte_buffer reply;
    reply.reserve(100);
    api_error_logger errors;
    EXPECT_TRUE(http_post_form(s, nothing, &reply, &errors));
    EXPECT_EQ(reply.length, 0u);
    EXPECT_EQ(test::read_file(service->store() / "last-test-echo.body"), "");
    const std::string headers = test::read_file(service->store() / "last-test-echo.headers");
    EXPECT_NE(headers.find("Content-Length: 0"), std::string::npos) << headers;
}

TEST_F(Exchange, RepliesAndTheirLengths) {
    // An announced length above the capacity is refused before anything is read, so 9000 leaves
    // the reply empty while 8192 just fits. An announcement of 20 with 10 bytes delivered is an
    // error, yet those 10 bytes stay in the reply. Without an announcement there is nothing to
    // compare, and the capacity alone ends the reading.
    struct row {
        const char* path;
        std::uint32_t capacity;
        const char* outcome;
        std::uint32_t length;
    } rows[] = {
        {"test/length/10/10", 8192, "ok", 10},
        {"test/length/20/10", 8192, "InternetReadFile 11111 20 10", 10},
        {"test/huge/9000", 8192, "HttpCheckReplySize 11111 9000 8192", 0},
        {"test/huge/8192", 8192, "ok", 8192},
        {"test/unannounced/10000", 8192, "ok", 8192}, // cut at the capacity without an error
        {"test/unannounced/5", 8192, "ok", 5},
        {"test/length/0/0", 8192, "ok", 0},
        {"test/status/404", 8192, "CheckHttpStatusCode 404", 0},
        {"test/status/500", 8192, "CheckHttpStatusCode 500", 0},
    };
    for (const row& r : rows) {
        byte_buffer reply;
        reply.reserve(r.capacity);
        EXPECT_EQ(run(settings("x"), r.path, "", &reply), r.outcome) << r.path;
        EXPECT_EQ(reply.length, r.length) << r.path;
        // This must hold even for a reply of 8192 bytes, where the NUL lies right behind the full
        // capacity.
        EXPECT_EQ(reply.data[reply.length], 0) << r.path;
    }
}

TEST_F(Exchange, WithoutAReplyBufferTheBodyIsNotRead) {
    // With no reply buffer there is no size to check against, so even a large answer counts as
    // success. The status is still examined.
    EXPECT_EQ(run(settings("x"), "test/huge/100000", "", nullptr), "ok");
    EXPECT_EQ(run(settings("x"), "test/status/403", "", nullptr), "CheckHttpStatusCode 403");
}

TEST_F(Exchange, NetworkFailuresNameTheStepAndTheCode) {
    exchange_settings refused = settings("x");
    refused.port = test::unused_port();
    // The first 21 characters hold the step, a space and the five-digit code. The details after
    // them are left out of the comparison.
    EXPECT_EQ(run(refused, "x", "", nullptr).substr(0, 21), "HttpSendRequest 12029");

    // The service waits four seconds, longer than either limit of one second. Silence and total
    // duration are limited separately, and both end in the same code.
    exchange_settings impatient = settings("x");
    impatient.idle_timeout_ms = 1000;
    EXPECT_EQ(run(impatient, "test/slow/4000", "", nullptr).substr(0, 21), "HttpSendRequest 12002");
    exchange_settings hurried = settings("x");
    hurried.total_timeout_ms = 1000;
    EXPECT_EQ(run(hurried, "test/slow/4000", "", nullptr).substr(0, 21), "HttpSendRequest 12002");

    // Either of two codes is accepted for a connection that the service breaks off.
    const std::string reset = run(settings("x"), "test/reset", "", nullptr);
    EXPECT_TRUE(reset.rfind("HttpSendRequest 12031", 0) == 0 ||
                reset.rfind("HttpSendRequest 12152", 0) == 0) << reset;

    exchange_settings nowhere = settings("x");
    nowhere.host.clear();
    EXPECT_EQ(run(nowhere, "x", "", nullptr).substr(0, 22), "NoServiceConfigured 50");

    exchange_settings plain = settings("x");
    // An unencrypted exchange is refused with an error of its own, under the name of the
    // connecting step, before any request is reported as sent.
    plain.secure = false;
    EXPECT_EQ(run(plain, "x", "", nullptr), "InternetConnect 12006");
}

TEST_F(Exchange, TheServiceKeepsTheReportThatTheAddressCarries) {
    // The value contains an ampersand, which would start a new row in the address if it were not
    // escaped. The stored report must show it as one value.
    const form_field rows[] = {{"app", "quarvelle"}, {" func", "a b&c"}, {"dpi"}, {}};
    byte_buffer url;
    ASSERT_TRUE(format_get_url(service->endpoint(), rows, url));
    // What the browser does with the address.
    CURL* c = curl_easy_init();
    ASSERT_NE(c, nullptr);
    curl_easy_setopt(c, CURLOPT_URL, reinterpret_cast<const char*>(url.data));
    // The test authority is not in the system store, so it has to be named for this request to be
    // accepted.
    curl_easy_setopt(c, CURLOPT_CAINFO, test::certificates().ca.c_str());
    // The plus turns the lambda into a plain function pointer, which a variadic call such as
    // curl_easy_setopt needs. Returning the full size tells libcurl that all the data was taken;
    // any other number would make the transfer fail. The reply itself is dropped.
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, +[](char*, std::size_t s, std::size_t n, void*) { return s * n; });
    EXPECT_EQ(curl_easy_perform(c), CURLE_OK);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(c);
    EXPECT_EQ(status, 200);
    const std::vector<std::string> reports = test::entries(service->store() / "reports");
    // The store is shared by the whole fixture, so this count holds as long as no other test here
    // sends a report.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(test::read_file(service->store() / "reports" / reports[0]),
              "            app : quarvelle\n           func : a b&c\n            dpi : \n");
}

TEST(ExchangeCertificates, EveryBadCertificateIsRefusedWithItsProblem) {
    const std::string subject = "[CN=127.0.0.1,O=Quarvelle tests]";
    struct row {
        cert_kind kind;
        bool system_store;
        std::string name;
        std::uint32_t code;
        const char* problem;
    } rows[] = {
        {cert_kind::expired, false, "HttpSendRequest", 12037, "expired"},
        {cert_kind::other_host, false, "HttpSendRequest.[CN=other.example,O=Quarvelle tests]", 12038, "127.0.0.1"},
        {cert_kind::self_signed, false, "HttpSendRequest." + subject, 12045, "self-signed"},
        // The test authority is trusted only where the tests name it: never by the system store.
        {cert_kind::good, true, "HttpSendRequest." + subject, 12045, "issuer"},
    };
    for (const row& r : rows) {
        // Each row needs its own service, since the certificate is chosen when the service is
        // created.
        test_service service(r.kind);
        ASSERT_TRUE(service.running());
        exchange_settings s = service_settings(service.endpoint(), "test/echo");
        // Clearing the file name makes the check fall back on the system store, where the
        // otherwise good certificate has no known issuer.
        if (r.system_store)
            s.ca_file.clear();
        api_error_logger errors;
        EXPECT_FALSE(http_exchange(s, "test/echo", nullptr, nullptr, &errors));
        const auto f = errors.last_failure();
        // For some problems the certificate's subject is joined to the step's name, so the log
        // shows which certificate was met. The expired one is reported under the step alone.
        EXPECT_EQ(f.function, r.name);
        EXPECT_EQ(f.code, r.code) << r.name;
        EXPECT_NE(f.details.find(r.problem), std::string::npos) << f.details;
        // The service has stored no request, so the refusal came before anything was delivered to
        // it.
        EXPECT_FALSE(std::filesystem::exists(service.store() / "last-test-echo.body"));
    }
}

} // namespace
} // namespace qv
