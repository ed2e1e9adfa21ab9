// A new list of ignore patterns for a local source: stored, and the rows that the new patterns
// exclude taken out. The rows of every other file stay as they are, so the tags and colour
// labels that hang on them are never touched, whatever happens afterwards; the refresh run
// that follows only adds what the patterns no longer exclude and sweeps what it no longer sees.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "models/source.h"
#include "persistence/store.h"
#include "sources/local_sources.h"
#include "util/result.h"

namespace kendrivel::sources {

// Deletes, in one transaction, the source's rows (with the members of deleted archives) whose
// path below the root, or one of whose folders, the patterns match, and lowers the source's
// file count by as many; answers how many rows went.
Result<int64_t> delete_ignored_rows(const persistence::Database& db, int64_t source_id,
                                    std::string_view root,
                                    const std::vector<std::string>& patterns);

// Stores the patterns of a local source: its running run is cancelled and its watch stopped,
// the rows the new patterns exclude are taken out once that run has stopped, and a refresh run
// under the new patterns adds what they no longer exclude and watches the folder again. Answers
// the source as stored. Other kinds of source are refused before anything changes: their
// re-synchronisation comes with their subsystems.
Result<models::Source> update_source_ignore_patterns(const SourceContext& context,
                                                     int64_t source_id,
                                                     const std::vector<std::string>& patterns);

}  // namespace kendrivel::sources
