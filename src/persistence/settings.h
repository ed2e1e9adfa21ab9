// The writers of user settings rows in the `settings` table; each stores the value it is given,
// unchecked, in one statement under the writer lock.
#pragma once

#include <string_view>

#include "persistence/store.h"

namespace kendrivel::persistence {

// "tag_filter_mode": how a tag filter combines its tags; read by read_tag_filter_mode.
DbStatus write_tag_filter_mode(const Database& db, std::string_view mode);

}  // namespace kendrivel::persistence
