// The window's update check and the feedback dialog's upload, carried out by the online
// services: the update request the main window polls wraps a cfu_request, and the uploader the
// feedback dialogs use posts through upload_feedback.
#pragma once

#include <cstdint>
#include <memory>

#include "ui/update_check.h"

namespace qv {

// Requests that ask the configured service (none configured: they fail at once). Every check
// takes at least `min_duration_ms`, so that "Checking for updates..." is seen.
std::shared_ptr<update_service> online_update_service(std::uint32_t min_duration_ms = 2000);

// Makes the feedback dialogs send through the configured service.
void install_online_feedback();

} // namespace qv
