// Small changes to one existing source: its display name.
#pragma once

#include <cstdint>
#include <string_view>

#include "models/source.h"
#include "persistence/store.h"
#include "util/result.h"

namespace kendrivel::sources {

inline constexpr size_t kMaxSourceNameLength = 100;  // characters

// Stores the name trimmed of white space and answers the source as stored.
Result<models::Source> rename_source(const persistence::Database& db, int64_t source_id,
                                     std::string_view name);

}  // namespace kendrivel::sources
