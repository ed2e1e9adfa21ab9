// The payload of the "indexing-progress" event, sent while a source is walked and indexed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "util/event_sink.h"

namespace kendrivel::indexer {

inline constexpr const char* kIndexingProgressEvent = "indexing-progress";

struct IndexingProgress {
  int64_t source_id = 0;
  uint64_t files_discovered = 0;
  std::optional<uint64_t> files_total;
  bool is_complete = false;
  std::optional<std::string> error;
  // Status text of the current sub-step (for example "Tracking folders (3/10)").
  std::optional<std::string> current_archive;
};

// Keys in the interface's order; absent values are written as null.
Json to_json(const IndexingProgress& progress);

}  // namespace kendrivel::indexer
