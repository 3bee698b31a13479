// The service's address: the build's, the environment's override, and the texts refused.
#include "online/service_config.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/test_support.h"

namespace qv {
namespace {

// Refused rows stop at ok, so the defaults fill the rest. Port 0 means the text named none. A
// prefix loses its leading slash and gains a closing one if it lacks it: "/q" is expected as "q/".
TEST(ServiceConfig, ParsesTheAddressForms) {
    struct row {
        const char* text;
        bool ok;
        const char* host = "";
        unsigned port = 0;
        const char* prefix = "";
    } rows[] = {
        {"https://service.example", true, "service.example", 0, ""},
        {"HTTPS://service.example:8443/", true, "service.example", 8443, ""},
        {"service.example", true, "service.example", 0, ""},
        {"127.0.0.1:9000/quarvelle/api/", true, "127.0.0.1", 9000, "quarvelle/api/"},
        {"https://[::1]:8443/q", true, "[::1]", 8443, "q/"},
        {"", true, "", 0, ""},
        {"http://service.example", false},       // HTTPS only, never quietly upgraded
        {"ftp://service.example", false},
        {"https://user@service.example", false},
        {"https://service.example/?x=1", false},
        {"https://service.example:0", false},
        {"https://service.example:65536", false},
        {"https://service.example:", false},
        {"https://:8443", false},
        {"https://bad host", false},
        {"https://[::1", false},
    };
    for (const row& r : rows) {
        service_endpoint e;
        // A marker value: a refused text must leave the endpoint untouched, while an accepted one
        // must overwrite it. Even the empty text, which is accepted, has to set the host to "".
        e.host = "unchanged";
        EXPECT_EQ(parse_service_url(r.text, e), r.ok) << r.text;
        if (r.ok) {
            EXPECT_EQ(e.host, r.host) << r.text;
            EXPECT_EQ(e.port, r.port) << r.text;
            EXPECT_EQ(e.prefix, r.prefix) << r.text;
        } else {
            EXPECT_EQ(e.host, "unchanged") << r.text;
        }
    }
}

// The steps build on each other. configured_service() is called anew after each change, so its
// answer has to follow the current variable and override rather than a first reading kept for
// later.
TEST(ServiceConfig, TheEnvironmentOverridesTheBuildAndTestsOverrideBoth) {
    test::env_guard guard(service_url_variable);
    ::setenv(service_url_variable, "https://self.example:4443/quarvelle", 1);
    service_endpoint e = configured_service();
    EXPECT_EQ(e.host, "self.example");
    EXPECT_EQ(e.port, 4443u);
    EXPECT_EQ(e.prefix, "quarvelle/");
    EXPECT_EQ(e.ca_file, ""); // the environment never changes what is trusted
    EXPECT_EQ(service_authority(e), "self.example:4443");

    ::setenv(service_url_variable, "http://self.example", 1);
    EXPECT_FALSE(configured_service().configured()); // refused, not sent in plain text

    // The variable still holds the refused http address here, so this ca_file can come only from
    // the override. Passing null afterwards withdraws it, and ca_file is empty again.
    service_endpoint mine;
    mine.host = "127.0.0.1";
    mine.ca_file = "/x/ca.pem";
    override_service(&mine);
    EXPECT_EQ(configured_service().ca_file, "/x/ca.pem");
    override_service(nullptr);
    EXPECT_EQ(configured_service().ca_file, "");
}

} // namespace
} // namespace qv
