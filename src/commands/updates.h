// The state of the notice that a newer major version exists: whether the user dismissed the
// notice of a major version for good, and recording such a dismissal.
#pragma once

#include <cstdint>

#include "persistence/store.h"
#include "util/result.h"

namespace kendrivel::commands {

Result<bool> get_eol_banner_state(uint32_t major_version, const persistence::Database& db);

// Only a dismissal for good is stored; one for now leaves nothing behind.
Status dismiss_eol_banner(uint32_t major_version, bool permanent, const persistence::Database& db);

}  // namespace kendrivel::commands
