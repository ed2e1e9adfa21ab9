// Commands of browsing and file queries.
#pragma once

#include <cstdint>
#include <string_view>

#include "persistence/store.h"

namespace kendrivel::commands {

// Stops the running reads of the group whose generation is below `below_gen`; a stopped read
// answers "READ_CANCELLED". Cannot fail.
void cancel_reads(std::string_view group, uint64_t below_gen, const persistence::Database& db);

}  // namespace kendrivel::commands
