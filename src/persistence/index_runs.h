// What an index run of a local source reads and records around its row writers: the generation
// it opens, the archive rows whose members it may keep, and the run's time and duration.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "persistence/store.h"

namespace kendrivel::persistence {

struct GenerationStart {
  int64_t generation = 0;   // the source's current_generation + 1
  int64_t id_snapshot = 0;  // the largest files id of the whole catalogue (0 when empty)
};

// Reads, writes nothing: the new generation becomes the source's only when its sweep completes.
// A missing source is the no-row error.
Result<GenerationStart> begin_generation(const Database& db, int64_t source_id);

// A top-level row of the source that has archive members, as it stands now.
struct IndexedArchive {
  int64_t id = 0;
  std::string path;
  int64_t modified_at = 0;
  int64_t size = 0;
};

Result<std::vector<IndexedArchive>> archives_with_members(const Database& db, int64_t source_id);

// Stores the run's time and duration, and the generation when one is given (a first index).
Status record_index_run(const Database& db, std::optional<int64_t> generation,
                          int64_t duration_ms, int64_t source_id);

}  // namespace kendrivel::persistence
