// A source's tags or colour labels remembered by path, so that they survive a re-index that
// writes the source's rows anew: exported before the rows go, put back on the new rows with the
// same paths afterwards.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "persistence/store.h"
#include "util/clock.h"

namespace kendrivel::persistence {

struct PathAssignment {
  std::string path;  // the file's path in the source, compared byte for byte
  int64_t id = 0;    // the tag or label

  bool operator==(const PathAssignment&) const = default;
};

// Under the writer lock and in one transaction: for each pair whose path names a file of the
// source, runs `insert` with (file id, pair id, now). All or none; an empty list does nothing,
// not even take the lock.
Status reapply_by_path(const Database& db, int64_t source_id,
                       std::span<const PathAssignment> assignments, std::string_view insert,
                       const Clock& clock);

}  // namespace kendrivel::persistence
