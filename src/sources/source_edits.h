// Small changes to and questions about one existing source: its display name, and whether any of
// its files carries a tag or a colour label (which its removal would lose).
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

// True when a file of the source (archive members included) has a tag or a colour label.
Result<bool> source_has_user_metadata(const persistence::Database& db, int64_t source_id);

}  // namespace kendrivel::sources
