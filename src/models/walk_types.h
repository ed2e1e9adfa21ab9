// The records a directory walk produces: the files and folders it found and its summary. The
// walker builds them and the catalogue's row writers store them.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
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

// The folders a walk found (the root itself is never among them), each by the folder it lies in
// and its own name: a walk of a hundred thousand folders holds them all until it ends, and their
// full paths, long and sharing their beginnings, took ten times the room. A folder is numbered
// in the order it was added, always after the folder it lies in.
class WalkFolders {
 public:
  // The number that a folder directly below the root gives as the folder it lies in.
  static constexpr uint32_t kRoot = std::numeric_limits<uint32_t>::max();

  WalkFolders() = default;
  // `root` is the catalogue text of the walked folder, which every folder's path begins with.
  explicit WalkFolders(std::string root) : root_(std::move(root)) {}

  const std::string& root() const { return root_; }
  size_t size() const { return parents_.size(); }
  bool empty() const { return parents_.empty(); }

  // Adds the folder `name` (one component, catalogue text) inside `parent`, kRoot or an added
  // folder's number, and answers its number; nullopt when the list can hold no more.
  std::optional<uint32_t> add(uint32_t parent, std::string_view name);

  uint32_t parent(uint32_t folder) const { return parents_[folder]; }
  std::string_view name(uint32_t folder) const {
    return std::string_view(names_).substr(name_starts_[folder],
                                           name_starts_[folder + 1] - name_starts_[folder]);
  }
  // The root's path, "/" and the names of the folders down to this one.
  std::string path(uint32_t folder) const;

 private:
  std::string root_;
  std::string names_;                     // every name, one after the other
  std::vector<uint32_t> name_starts_{0};  // of each name in names_, and the end of the last
  std::vector<uint32_t> parents_;         // of each folder
};

// The result of a walk that did not fail.
struct WalkSummary {
  WalkFolders folders;
  uint64_t file_count = 0;  // entries handed to the chunk consumer
  // Entries the walker could not read: folders it may not list, entries whose metadata it may
  // not read. A refresh with any does not sweep.
  uint64_t skipped_count = 0;
  uint64_t unclassified_count = 0;  // entries with names that are not UTF-8, never indexed
};

}  // namespace kendrivel::indexer
