// The update check: version texts, the reply parser, and whole checks against the reference
// service (newer, same, failed) with what the main window makes of them.
#include "online/cfu_request.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/online/test_service.h"
#include "tests/test_support.h"

namespace qv {
namespace {

// The short form drops trailing zero parts but keeps at least two, so {2, 0, 0, 0} gives "2.0". A
// zero followed by a nonzero part stays, because "2.1.5" would name another version than 2.1.0.5.
TEST(VersionText, FullAndShortForms) {
    EXPECT_EQ(full_version_text({1, 4, 2, 7}), "1.4.2.7");
    EXPECT_EQ(short_version_text({2, 0, 0, 0}), "2.0");
    EXPECT_EQ(short_version_text({2, 1, 3, 0}), "2.1.3");
    EXPECT_EQ(short_version_text({2, 1, 0, 5}), "2.1.0.5");
    // 4294967295 is the largest value of 32 unsigned bits; formatting it as a signed number would
    // print -1.
    EXPECT_EQ(short_version_text({4294967295u, 0, 0, 1}), "4294967295.0.0.1");
}

TEST(VersionText, ReadingTakesTheFirstPatternThatFits) {
    struct row {
        const char* text;
        bool ok;
        version_quad v;
    } rows[] = {
        {"1.4.2.7", true, {1, 4, 2, 7}},
        {"  1,4,2", true, {1, 4, 2, 0}},
        {"1,4,2,9", true, {1, 4, 2, 9}},
        {"3.2.1 beta", true, {3, 2, 1, 0}},
        {"1.2.3.4.5", true, {1, 2, 3, 4}},
        {"1.2.3,4", true, {1, 2, 3, 0}}, // the mixed form falls back to three numbers
        {"1.2", false, {9, 9, 9, 9}},
        {"", false, {9, 9, 9, 9}},
        {"v1.2.3", false, {9, 9, 9, 9}},
        {"4294967296.0.0", false, {9, 9, 9, 9}},
    };
    for (const row& r : rows) {
        // The nines show whether a failed read wrote anything: a text that doesn't fit must leave
        // the caller's value untouched. That includes "4294967296.0.0", whose first number is one
        // past the 32-bit range and must be refused, not wrapped to 0.
        version_quad v{9, 9, 9, 9};
        EXPECT_EQ(read_version(r.text, v), r.ok) << r.text;
        EXPECT_EQ(v, r.v) << r.text;
    }
    // Callers may rely on the sign alone. The first part that differs decides, so {2, 0, 0, 0} is
    // above {1, 9, 9, 9} although its later parts are smaller.
    EXPECT_LT(compare_versions({1, 4, 2, 7}, {1, 5, 0, 0}), 0);
    EXPECT_GT(compare_versions({2, 0, 0, 0}, {1, 9, 9, 9}), 0);
    EXPECT_EQ(compare_versions({1, 2, 3, 4}, {1, 2, 3, 4}), 0);
}

TEST(ParseUpdateInfo, KeyValueLines) {
    struct row {
        const char* reply;
        bool ok;
        version_quad latest;
        const char* landing;
    } rows[] = {
        {"Version: 1.4.2.7\r\nLanding: https://example.org/get\r\n x:y", true, {1, 4, 2, 7}, "https://example.org/get"},
        {"<pre>Version: 1.4.2.7\r\nLanding: https://example.org/get", true, {1, 4, 2, 7}, "https://example.org/get"},
        {"Other: 1\nLanding:\thttps://e.org/a:b \nVersion : 2,1,3", true, {2, 1, 3, 0}, "https://e.org/a:b"},
        {"Version: 1.4.2.7\n\nLanding: https://e.org", false, {1, 4, 2, 7}, ""}, // the empty line ends it
        {"Version: 1.4.2.7\nLanding: https://e.org\n", false, {1, 4, 2, 7}, "https://e.org"},
        {"Version: 1.4.2.7", false, {1, 4, 2, 7}, ""},
        {"Landing: https://e.org\nVersion: soon", false, {}, "https://e.org"},
        {"Version: 0.0.0.0\nLanding: https://e.org", false, {}, "https://e.org"},
        {"version: 1.2.3.4\nlanding: x", false, {}, ""}, // keys are exact
        {"<html>Not found</html>", false, {}, ""},
        {"", false, {}, ""},
    };
    for (const row& r : rows) {
        api_error_logger errors;
        // An older failure is planted to show that the parser replaces it. The checks below hold
        // for rows that succeed too, so a recorded "ParseUpdateInfo" with code 1 doesn't mean that
        // parsing failed; the return value decides.
        errors.report("Earlier", 5, nullptr);
        version_quad latest{7, 7, 7, 7};
        std::string landing = "old";
        EXPECT_EQ(parse_update_info(r.reply, latest, landing, &errors), r.ok) << r.reply;
        EXPECT_EQ(latest, r.latest) << r.reply;
        EXPECT_EQ(landing, r.landing) << r.reply;
        EXPECT_EQ(errors.last_failure().function, "ParseUpdateInfo");
        EXPECT_EQ(errors.last_failure().code, 1u);
    }
}

TEST(UpdateCheckOutcome, WhatTheWindowShowsAndLogs) {
    const version_quad own{1, 4, 2, 7};
    auto newer = describe_update_check(true, {1, 4, 3, 0}, "https://e.org/d", own, {});
    EXPECT_EQ(newer.info_text, "Newer version is available  |  Visit the download page");
    EXPECT_EQ(newer.info_action, 1);
    EXPECT_EQ(newer.download_page, "https://e.org/d");
    EXPECT_EQ(newer.log_text, "Update check completed\n  Latest version = [1.4.3.0]\n");

    // Equal and older versions are treated alike: {1, 4, 2, 6} is lower in the last part, {0, 9,
    // 9, 9} in the first. The landing address is passed in each time but must not come out as a
    // download page.
    for (version_quad same : {own, version_quad{1, 4, 2, 6}, version_quad{0, 9, 9, 9}}) {
        auto o = describe_update_check(true, same, "https://e.org/d", own, {});
        EXPECT_EQ(o.info_text, "You are at the latest release.");
        EXPECT_EQ(o.info_action, 0);
        EXPECT_EQ(o.download_page, "");
    }

    // The window gets a general sentence, while the failing function and its code go to the log
    // text.
    auto failed = describe_update_check(false, {}, "", own, {"CheckHttpStatusCode", 503, ""});
    EXPECT_EQ(failed.info_text, "Regrettably, an attempt to check for updates has failed.");
    EXPECT_EQ(failed.info_action, 0);
    EXPECT_EQ(failed.log_text, "Update check failed.\n  CheckHttpStatusCode() failed with 503\n");
}

// ---- whole checks -------------------------------------------------------------------------------

struct check_result {
    bool result = false;
    version_quad latest;
    std::string landing;
    api_error_logger::failure failure;
    // Measured from just before start() until is_done() first returns true, so it includes any
    // minimum duration.
    std::chrono::milliseconds took{};
};

// Drives one request the way its owner must: set the fields, start, poll until done, read the
// failure, release. The default of 0 ms keeps the other tests from waiting out a minimum duration.
check_result run_check(const service_endpoint& service, std::uint32_t min_ms = 0) {
    // Reference counted, so it's made with new and given up with release(), not deleted or put on
    // the stack; the worker may still hold it.
    auto* r = new cfu_request();
    r->service = service;
    r->min_duration_ms = min_ms;
    const auto t0 = std::chrono::steady_clock::now();
    r->start("1.4.2.7");
    check_result out;
    while (!r->is_done(out.result, out.latest, out.landing))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    out.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    // Must come before release(), which may drop the last reference and delete the request.
    out.failure = r->last_failure();
    r->release();
    return out;
}

class UpdateCheck : public ::testing::Test {
protected:
    // A fatal failure here makes the test framework skip the test body, so no check runs against a
    // service that didn't start.
    void SetUp() override { ASSERT_TRUE(service.running()); }
    void publish(const std::string& text) { test::write_file(service.store() / "latest.txt", text); }
    // The framework builds a new fixture for each test, so every test has its own service.
    test::test_service service{test::cert_kind::good, true};
};

TEST_F(UpdateCheck, NewerSameAndFailed) {
    publish("Version: 1.5.0.0\r\nLanding: https://example.org/download\r\n");
    check_result newer = run_check(service.endpoint());
    EXPECT_TRUE(newer.result);
    EXPECT_EQ(newer.latest, (version_quad{1, 5, 0, 0}));
    EXPECT_EQ(newer.landing, "https://example.org/download");
    // {1, 4, 2, 7} is the version that run_check posts, so the outcome is judged against the same
    // version the service was told.
    EXPECT_EQ(describe_update_check(newer.result, newer.latest, newer.landing, {1, 4, 2, 7}, newer.failure).info_action, 1);
    // What was posted: the version as "ver", nothing else.
    EXPECT_EQ(test::read_file(service.store() / "last-latest.body"),
              "--i-will-not-crash\r\nContent-Disposition: form-data; name=\"ver\"\r\n\r\n1.4.2.7"
              "\r\n--i-will-not-crash\r\n");
    publish("<pre>Version: 1.4.2.7\nLanding: https://example.org/download");
    check_result same = run_check(service.endpoint());
    EXPECT_TRUE(same.result);
    EXPECT_EQ(describe_update_check(same.result, same.latest, same.landing, {1, 4, 2, 7}, same.failure).info_text,
              "You are at the latest release.");

    // The reply arrives normally but has no key and colon, so the failure has to come from the
    // parser, not from the transfer.
    publish("Please come back later");
    check_result garbled = run_check(service.endpoint());
    EXPECT_FALSE(garbled.result);
    EXPECT_EQ(garbled.failure.function, "ParseUpdateInfo");
    EXPECT_EQ(garbled.failure.code, 1u);

    // 9000 bytes are over the accepted reply size. The size check must be the last failure
    // recorded, not the parser, which would also refuse this text.
    publish(std::string(9000, 'V'));
    check_result huge = run_check(service.endpoint());
    EXPECT_FALSE(huge.result);
    EXPECT_EQ(huge.failure.function, "HttpCheckReplySize");
    EXPECT_EQ(huge.failure.code, 11111u);

    std::filesystem::remove(service.store() / "latest.txt"); // the service answers 503
    check_result failed = run_check(service.endpoint());
    EXPECT_FALSE(failed.result);
    EXPECT_EQ(failed.failure.function, "CheckHttpStatusCode");
    EXPECT_EQ(failed.failure.code, 503u);
}

TEST_F(UpdateCheck, NoServiceFailsAtOnceAndRefusedConnectionsFail) {
    // An endpoint left at its defaults counts as no service at all and gets a failure name of its
    // own, apart from a connection that was tried and refused.
    check_result none = run_check(service_endpoint{});
    EXPECT_FALSE(none.result);
    EXPECT_EQ(none.failure.function, "NoServiceConfigured");

    // A copy, so that just the port differs and the fixture's own service keeps running.
    service_endpoint closed = service.endpoint();
    closed.port = test::unused_port();
    check_result refused = run_check(closed);
    EXPECT_FALSE(refused.result);
    EXPECT_EQ(refused.failure.function, "HttpSendRequest");
    EXPECT_EQ(refused.failure.code, 12029u);
}

TEST_F(UpdateCheck, EveryCheckTakesAtLeastTwoSeconds) {
    publish("Version: 1.5.0.0\nLanding: https://example.org/download");
    // The minimum is passed explicitly, so this covers min_duration_ms itself and not the value a
    // new request starts with.
    check_result r = run_check(service.endpoint(), 2000);
    EXPECT_TRUE(r.result);
    EXPECT_GE(r.took.count(), 2000);
}

TEST_F(UpdateCheck, AReleasedCheckFinishesQuietly) {
    publish("Version: 1.5.0.0\nLanding: https://example.org/download");
    auto* r = new cfu_request();
    r->service = service.endpoint();
    r->min_duration_ms = 200;
    r->start("1.4.2.7");
    // One reference belongs to this test and one to the worker. After the release below the
    // worker's is the last, so r must not be touched again.
    EXPECT_EQ(r->ref_count(), 2);
    r->release(); // the window cancelled: the worker deletes it when it ends
    // Outlasts the 200 ms minimum, so the worker can end while the fixture's service still exists.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
}

TEST(UpdateCheckStart, AStartedRequestCannotBeStartedAgain) {
    auto* r = new cfu_request();
    r->service = service_endpoint{};
    r->min_duration_ms = 0;
    r->start("1.0.0.0");
    // The assertion's text is compared, so rewording the condition in start() breaks this test.
    EXPECT_EQ(test::failed_assertion([&] { r->start("1.0.0.0"); }), "! thread");
    bool result = true;
    version_quad v;
    std::string landing;
    // The refused second start must not disturb the first check, which still has to finish before
    // this loop ends.
    while (!r->is_done(result, v, landing))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    r->release();
}

} // namespace
} // namespace qv
