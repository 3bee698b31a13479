// The feedback upload against the reference service: the fields in their order, both
// attachments byte for byte, what is left out, and the failures handed back to the dialog.
#include "online/feedback_upload.h"

#include <gtest/gtest.h>

#include "logging/api_error_logger.h"
#include "tests/online/test_service.h"
#include "tests/test_loggers.h"
#include "tests/test_support.h"

namespace qv {
namespace {

// Gives one text part as the upload writes it. Each part has its own opening and closing
// delimiter, so two neighbouring parts have the delimiter twice between them, and none carries the
// final "--" of a usual multipart body.
std::string text_part(const std::string& name, const std::string& value) {
    return "--i-will-not-crash\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" +
           value + "\r\n--i-will-not-crash\r\n";
}

// The service and the folder are ordinary members, so each test starts with a new service and an
// empty store. That is what allows only_upload() to demand exactly one entry.
class FeedbackUpload : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here keeps the test body from running against a service that is not
        // there.
        ASSERT_TRUE(service.running());
        std::string snapshot = "\xca\xfe\x00\x08";
        // Since 31 is odd, the pattern passes through all 256 byte values in each 256 steps,
        // including NUL, CR and LF. Any text handling along the way would damage it.
        for (int i = 0; i < 70000; ++i)
            snapshot += char(i * 31 + 7);
        snapshot_bytes = snapshot;
        log_bytes = "Quarvelle, version 0.1.0.0\r\n\r\n3 scan started\r\n";
        test::write_file(files / "last-scan.quarvelle", snapshot_bytes);
        test::write_file(files / "quarvelle.log", log_bytes);
    }
    // The one folder the service stored an upload in.
    std::filesystem::path only_upload() const {
        std::vector<std::string> names = test::entries(service.store() / "feedback");
        EXPECT_EQ(names.size(), 1u);
        // With no upload the name is left empty, so the failed count is reported without reading
        // past the end of an empty list.
        return service.store() / "feedback" / (names.empty() ? "" : names[0]);
    }
    // Comments and email are left empty for the test to fill in. Without attachments both paths
    // stay unset, which leaves out their parts.
    feedback_fields fields(int kind, bool attach) const {
        feedback_fields f;
        f.version = "0.1.0.0";
        f.type = feedback_type_text(kind);
        if (attach) {
            f.bin = files.u16_slash() + u"last-scan.quarvelle";
            f.log = files.u16_slash() + u"quarvelle.log";
        }
        return f;
    }

    test::test_service service{test::cert_kind::good, true};
    test::scratch_dir files;
    std::string snapshot_bytes, log_bytes;
};

TEST_F(FeedbackUpload, ALogReportCarriesEveryFieldAndBothAttachments) {
    feedback_fields f = fields(1, true);
    api_error_logger errors;
    ASSERT_TRUE(upload_feedback(service.endpoint(), f, &errors)) << errors.last_failure().function;

    const std::string body = test::read_file(service.store() / "last-feedback.body");
    // Comments and email are empty here and still sent, unlike attachments, whose parts disappear
    // when there is no file.
    const std::string head = text_part("version", "0.1.0.0") + text_part("type", "log report") +
                             text_part("comments", "") + text_part("email", "");
    // Comparing the text parts separately shows a mistake in them without the 70,000 bytes of the
    // snapshot.
    EXPECT_EQ(body.substr(0, head.size()), head);
    const std::string bin_head = "--i-will-not-crash\r\nContent-Disposition: form-data; name=\"bin\"; "
                                 "filename=\"last-scan.quarvelle\"\r\nContent-Type: application/octet-stream\r\n\r\n";
    const std::string log_head = "--i-will-not-crash\r\nContent-Disposition: form-data; name=\"log\"; "
                                 "filename=\"quarvelle.log\"\r\nContent-Type: application/octet-stream\r\n\r\n";
    // The line break before the delimiter belongs to the delimiter, so it must not turn up in the
    // stored files checked below.
    const std::string end = "\r\n--i-will-not-crash\r\n";
    EXPECT_EQ(body, head + bin_head + snapshot_bytes + end + log_head + log_bytes + end);

    const std::filesystem::path upload = only_upload();
    // The service names a stored attachment after its field and its file name, joined by a dot.
    EXPECT_EQ(test::read_file(upload / "bin.last-scan.quarvelle"), snapshot_bytes);
    EXPECT_EQ(test::read_file(upload / "log.quarvelle.log"), log_bytes);
}

TEST_F(FeedbackUpload, ASuggestionWithoutAttachmentsSendsTheFourTextParts) {
    feedback_fields f = fields(3, false);
    // The spaces at the ends and the line break must arrive as typed: the upload does not trim the
    // texts. The last character is outside ASCII and travels as UTF-8.
    f.comments = "  Dark mode, please \xe2\x98\xba\n";
    f.email = " someone@example.org ";
    api_error_logger errors;
    ASSERT_TRUE(upload_feedback(service.endpoint(), f, &errors));
    EXPECT_EQ(test::read_file(service.store() / "last-feedback.body"),
              text_part("version", "0.1.0.0") + text_part("type", "suggestion") +
                  text_part("comments", f.comments) + text_part("email", f.email));
    const std::string stored = test::read_file(only_upload() / "fields.json");
    // In the stored JSON the line break is escaped while the UTF-8 character stays as it is.
    EXPECT_NE(stored.find("\"comments\": \"  Dark mode, please \xe2\x98\xba\\n\""), std::string::npos) << stored;
}

TEST_F(FeedbackUpload, AMissingAttachmentDropsOnlyItsPart) {
    feedback_fields f = fields(2, true);
    // The path names a file that does not exist. The upload still succeeds and the log is
    // delivered, so one unreadable attachment does not cost the user the whole report.
    f.bin = files.u16_slash() + u"gone.quarvelle";
    f.comments = "It crashed";
    api_error_logger errors;
    ASSERT_TRUE(upload_feedback(service.endpoint(), f, &errors));
    const std::filesystem::path upload = only_upload();
    EXPECT_FALSE(std::filesystem::exists(upload / "bin.gone.quarvelle"));
    EXPECT_EQ(test::read_file(upload / "log.quarvelle.log"), log_bytes);
}

TEST_F(FeedbackUpload, FailuresAreLoggedAndHandedBackToTheDialog) {
    // The logger is reference counted and is let go with decref() at the end, after the last look
    // at its text.
    auto* log = new test::capture_logger();
    std::string failed;
    unsigned long code = 0;

    service_endpoint wrong = service.endpoint();
    wrong.prefix = "elsewhere/"; // the service answers 404
    {
        // This form of upload_feedback takes no endpoint, so the override supplies one. The braces
        // end each override before the next begins.
        test::service_override use(wrong);
        EXPECT_FALSE(upload_feedback(fields(1, true), log, failed, code));
    }
    // The name of the failed step and its code come back through the two reference arguments, and
    // the same facts go to the log.
    EXPECT_EQ(failed, "CheckHttpStatusCode");
    EXPECT_EQ(code, 404u);
    EXPECT_NE(log->all().find("Function CheckHttpStatusCode() failed with 404"), std::string::npos) << log->all();

    {
        // An endpoint left at its defaults counts as no service at all and fails with a code of
        // its own.
        test::service_override use(service_endpoint{});
        EXPECT_FALSE(upload_feedback(fields(1, true), log, failed, code));
    }
    EXPECT_EQ(failed, "NoServiceConfigured");
    EXPECT_EQ(code, 50u);

    {
        test::service_override use(service.endpoint());
        // The same call works once the endpoint is right, so the two failures before it leave
        // nothing behind that blocks a retry.
        EXPECT_TRUE(upload_feedback(fields(1, true), log, failed, code));
    }
    log->decref();
}

TEST(FeedbackType, TextsByKind) {
    EXPECT_STREQ(feedback_type_text(1), "log report");
    EXPECT_STREQ(feedback_type_text(2), "bug report");
    EXPECT_STREQ(feedback_type_text(3), "suggestion");
    // Kinds outside 1 to 3 give "?", so the returned text is never null for the values tried here.
    EXPECT_STREQ(feedback_type_text(0), "?");
    EXPECT_STREQ(feedback_type_text(7), "?");
}

} // namespace
} // namespace qv
