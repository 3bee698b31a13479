// The window's update check and the feedback dialog's uploader against the reference service
// on loopback: what the window polls and what the dialog hands over reach the service and
// come back as the window shows them.
#include "ui/online_services.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTest>

#include "tests/online/test_service.h"
#include "tests/test_support.h"
#include "ui/feedback_dialog.h"

namespace qv {
namespace {

// Polls as the window's 50 ms timer does, for at most ten seconds.
bool wait_done(update_request& r) {
    QElapsedTimer t;
    t.start();
    while (!r.done() && t.elapsed() < 10000)
        QTest::qWait(10);
    return r.done();
}

class OnlineServices : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(service.running()); }
    test::test_service service{test::cert_kind::good, true};
    test::service_override use{service.endpoint()};
};

TEST_F(OnlineServices, UpdateRequestsReadTheLatestReleaseAndNameTheFailedCall) {
    test::write_file(service.store() / "latest.txt",
                     "Version: 1.5.0.0\r\nLanding: https://example.org/download\r\n");
    std::unique_ptr<update_request> r = online_update_service(0)->new_request();
    r->start("0.1.0.0");
    ASSERT_TRUE(wait_done(*r));
    EXPECT_TRUE(r->succeeded());
    EXPECT_EQ(r->latest_version(), "1.5.0.0");
    EXPECT_EQ(r->download_page(), "https://example.org/download");
    EXPECT_NE(test::read_file(service.store() / "last-latest.body").find("0.1.0.0"),
              std::string::npos);

    // The service cannot answer: the failed call is the one the window logs.
    std::filesystem::remove(service.store() / "latest.txt");
    std::unique_ptr<update_request> failed = online_update_service(0)->new_request();
    failed->start("0.1.0.0");
    ASSERT_TRUE(wait_done(*failed));
    EXPECT_FALSE(failed->succeeded());
    EXPECT_FALSE(failed->failed_call().empty());
    EXPECT_NE(failed->error_code(), 0u);
}

TEST_F(OnlineServices, ARequestLetGoWhileRunningFinishesOnItsOwn) {
    test::write_file(service.store() / "latest.txt",
                     "Version: 1.5.0.0\r\nLanding: https://example.org/download\r\n");
    std::unique_ptr<update_request> r = online_update_service(300)->new_request();
    r->start("0.1.0.0");
    r.reset(); // the window's close box, "About" or a snapshot command cancels the check
    // The worker holds its own reference: the check still reaches the service.
    const auto posted = service.store() / "last-latest.body";
    QElapsedTimer t;
    t.start();
    while (!std::filesystem::exists(posted) && t.elapsed() < 10000)
        QTest::qWait(10);
    EXPECT_TRUE(std::filesystem::exists(posted));
}

TEST_F(OnlineServices, TheDialogsUploaderPostsTheFormWithItsAttachments) {
    install_online_feedback();
    test::scratch_dir dir;
    test::write_file(dir.path() / "last-scan.quarvelle", std::string("\xCA\xFE\x00\x08snapshot", 12));
    test::write_file(dir.path() / "quarvelle.log", "the scan log\r\n");
    feedback_form f;
    f.version = "0.1.0.0";
    f.type = "bug report";
    f.comments = "The second drive is missing.";
    f.email = "someone@example.org";
    f.bin = (dir.path() / "last-scan.quarvelle").u16string();
    f.log = (dir.path() / "quarvelle.log").u16string();
    std::string call;
    unsigned long code = 0;
    ASSERT_TRUE(current_feedback_uploader()->upload(f, call, code)) << call << " " << code;
    const std::string body = test::read_file(service.store() / "last-feedback.body");
    for (const char* part : {"The second drive is missing.", "someone@example.org", "bug report",
                             "the scan log\r\n", "snapshot"})
        EXPECT_NE(body.find(part), std::string::npos) << part;
    set_feedback_uploader(nullptr);
}

} // namespace
} // namespace qv
