// The records a directory walk produces: the files and folders it found and its summary. The
// walker builds them and the catalogue's row writers store them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kendrivel::indexer {

// One file (or bundle folder) found by a walk.
struct WalkEntry {
  std::string name;                      // last path component; empty when there is none
  std::string path;                      // full path, "/"-separated, invalid UTF-8 as U+FFFD
  std::optional<std::string> extension;  // lower-cased text after the last "."
  uint64_t size = 0;                     // bytes; 0 for a bundle
  int64_t modified_at = 0;               // whole Unix seconds; 0 before 1970
  bool is_hidden = false;                // name begins with "."
  bool is_bundle = false;                // a bundle folder recorded as one entry

  bool operator==(const WalkEntry&) const = default;
};

// One folder found by a walk (the root itself is never among them), by its path alone: a walk of
// a hundred thousand folders holds them all until it ends, and the name is the path's last
// component.
struct WalkFolder {
  std::string path;

  bool operator==(const WalkFolder&) const = default;
};

// The result of a walk that did not fail.
struct WalkSummary {
  std::vector<WalkFolder> folders;  // in arrival order
  uint64_t file_count = 0;          // entries handed to the chunk consumer
  // Entries the walker could not read: folders it may not list, entries whose metadata it may
  // not read. A refresh with any does not sweep.
  uint64_t skipped_count = 0;
  uint64_t unclassified_count = 0;  // entries with names that are not UTF-8, never indexed
};

}  // namespace kendrivel::indexer
