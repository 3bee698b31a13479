/*
 * Keeps the application object's logger reference and failure reporter in step, and writes its
 * settings back to disk. The log pointer is never null: it starts at the null logger and returns
 * to it in the destructor.
 */
#include "app/app.h"

#include <cinttypes>
#include <cstdio>

#include "ini/ini_file.h"
#include "logging/file_logger.h"

namespace qv {

app* the_app = nullptr;

app::app(app_host& host)
    : log(null_logger()), api_errors(&error_log), error_log(null_logger()), host(host) {}

app::~app() {
    error_log.set_logger(nullptr);
    logger* old = log;
    log = null_logger();
    old->decref();
}

void app::set_log(logger* head) {
    // The new head is referenced before the old one is released, so passing the current head again
    // cannot destroy it.
    head->incref();
    logger* old = log;
    log = head;
    error_log.set_logger(head);
    old->decref();
}

bool app::save_settings() {
    if (settings_path.empty() || settings_file_kept)
        return false;
    config.revision = 1;
    std::string text;
    settings.serialize(text);
    if (!write_entire_file(settings_path, text, log))
        return false;
    // Cleared only after a successful write; a failed save keeps the count of pending changes.
    config.changes = 0;
    return true;
}

int app::message_box(std::u16string_view text, std::uint32_t flags) {
    return host.message_box(text, flags);
}

bool app::mark_log_request_shown() {
    if (config.messages_shown & 1)
        return false;
    config.messages_shown |= 1;
    save_settings();
    return true;
}

std::string app::version_text() const {
    // Four numbers of up to 10 digits, three dots and the terminator need 44 bytes.
    char text[64];
    std::snprintf(text, sizeof text, "%" PRIu32 ".%" PRIu32 ".%" PRIu32 ".%" PRIu32,
                  version.major, version.minor, version.build, version.revision);
    return text;
}

} // namespace qv
