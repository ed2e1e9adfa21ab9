// A source's tags and colour labels by path, taken before its rows are rebuilt (a re-index, a
// re-sync after new ignore patterns) and put back on the rows that have the same paths after
// it: rows written anew under the same path get the user's assignments again.
#pragma once

#include <cstdint>
#include <vector>

#include "persistence/path_assignments.h"
#include "persistence/store.h"

namespace kendrivel::sources {

class KeptAssignments {
 public:
  // Reads both lists; a failed read is logged and keeps an empty list.
  KeptAssignments(const persistence::Database& db, int64_t source_id);

  // Failures are logged.
  void reapply() const;

 private:
  persistence::Database db_;
  int64_t source_id_;
  std::vector<persistence::PathAssignment> tags_;
  std::vector<persistence::PathAssignment> labels_;
};

}  // namespace kendrivel::sources
