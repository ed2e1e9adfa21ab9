// One member of an archive as listed: the archive reader builds it and the catalogue stores it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kendrivel::indexer {

// Directories are never listed.
struct ArchiveEntry {
  std::string name;                      // last component of path, never empty
  std::string path;                      // the member's path inside the archive, as stored
  std::optional<std::string> extension;  // lower-cased; absent when the name has none
  int64_t size = 0;                      // uncompressed bytes
  int64_t modified_at = 0;               // whole Unix seconds

  bool operator==(const ArchiveEntry&) const = default;
};

}  // namespace kendrivel::indexer
