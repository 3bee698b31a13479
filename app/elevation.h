// The Administrator check of start-up and the restart with Administrator rights.
#pragma once

#include "app/app.h"

namespace qv {

// True when the scan may proceed in this process. Shows the refusal messages; when the user is
// an administrator without elevation, starts an elevated copy and returns false.
bool check_admin(app& a);

// Starts an elevated copy with "--elevating -k -c <folder>"; on success this instance drops its
// log and never saves settings again. True when the copy was started.
bool restart_elevated(app& a);

} // namespace qv
