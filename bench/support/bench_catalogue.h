// Shared by the catalogue benchmarks: a scratch folder, a catalogue with every index as a
// running application has it, and the bare loop of one prepared INSERT that the writers are
// measured against.
#pragma once

#include <filesystem>
#include <optional>
#include <span>

#include "models/walk_types.h"
#include "persistence/store.h"

namespace kendrivel::bench {

// A fresh private folder under the system's temporary folder, removed with its contents.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  std::filesystem::path operator/(const char* name) const { return path_ / name; }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A new catalogue at `file` with every index, the deferred ones included.
std::optional<persistence::Database> open_full_catalogue(const std::filesystem::path& file);

// Writes the entries as rows of source 1 with one prepared INSERT each, in one transaction, on a
// connection of its own with the catalogue's settings; false on any failure.
bool bare_insert_loop(const std::filesystem::path& file,
                      std::span<const indexer::WalkEntry> entries);

}  // namespace kendrivel::bench
