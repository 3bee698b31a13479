/*
 * Adapts the online code to the interfaces the window and the feedback dialogs call. An update
 * check is polled: the caller starts a request, then repeats done() until it is true and reads the
 * outcome. An upload is one call that returns its outcome directly.
 */
#include "ui/online_services.h"

#include "app/app.h"
#include "online/cfu_request.h"
#include "online/feedback_upload.h"
#include "online/version_text.h"
#include "platform/crash_hooks.h"
#include "ui/feedback_dialog.h"

namespace qv {
namespace {

// Holds one cfu_request from construction on and gives it up with release(), not delete, since the
// check may outlast this object.
class online_update_request final : public update_request {
public:
    explicit online_update_request(std::uint32_t min_duration_ms) : req(new cfu_request) {
        req->min_duration_ms = min_duration_ms;
    }
    ~online_update_request() override {
        // A check still running finishes quietly on its own thread.
        req->release();
    }

    void start(const std::string& version) override { req->start(version); }

    // Once is_done() reports the end it is not asked again, so the stored outcome stays fixed. The
    // members are mutable because this const poll fills them.
    bool done() const override {
        if (!finished)
            finished = req->is_done(ok, latest, landing);
        return finished;
    }
    // Stays false until a done() call has seen the end; this getter does not poll by itself.
    bool succeeded() const override { return finished && ok; }
    std::string latest_version() const override { return full_version_text(latest); }
    std::string download_page() const override { return landing; }
    std::string failed_call() const override { return req->last_failure().function; }
    std::uint32_t error_code() const override { return req->last_failure().code; }

private:
    cfu_request* req;
    mutable bool finished = false, ok = false;
    mutable version_quad latest;
    mutable std::string landing;
};

class online_updates final : public update_service {
public:
    explicit online_updates(std::uint32_t min_duration_ms) : min_duration_ms(min_duration_ms) {}
    // Each check gets its own request, so results of separate checks do not mix.
    std::unique_ptr<update_request> new_request() override {
        return std::make_unique<online_update_request>(min_duration_ms);
    }

private:
    std::uint32_t min_duration_ms;
};

class online_uploader final : public feedback_uploader {
public:
    bool upload(const feedback_form& f, std::string& failed_call, unsigned long& code) override {
        // The dialog's worker thread: a fatal failure on it is reported like any other.
        install_thread_crash_handlers();
        // The form's fields are passed by position, so their order matters. Without an application
        // object the log pointer is null.
        return upload_feedback({f.version, f.type, f.comments, f.email, f.bin, f.log},
                               the_app ? the_app->log : nullptr, failed_call, code);
    }
};

} // namespace

std::shared_ptr<update_service> online_update_service(std::uint32_t min_duration_ms) {
    return std::make_shared<online_updates>(min_duration_ms);
}

void install_online_feedback() {
    set_feedback_uploader(std::make_shared<online_uploader>());
}

} // namespace qv
