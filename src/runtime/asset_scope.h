// Which local files the page may load through the asset protocol: files below the root of a
// catalogued local source, the data folder or the private temporary folder. A path is resolved
// (links followed) before it is compared, so a link leads to a file in the scope or nowhere; the
// resolved file is then opened once without following any link and the opened file's own path
// is checked again, so a name swapped for a link in between cannot lead out of the scope.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "persistence/store.h"
#include "util/result.h"
#include "util/unique_fd.h"

namespace kendrivel::runtime {

// A file of the scope, open for reading; serve from the descriptor, never by its name again.
struct LocalFile {
  UniqueFd fd;
  std::filesystem::path path;  // resolved
  uint64_t size = 0;
  std::string mime_type;
};

class AssetScope {
 public:
  AssetScope(persistence::Database db, std::vector<std::filesystem::path> fixed_roots);

  // The file when it may be served; otherwise fails with "asset protocol not configured to
  // allow the path: <path>", or "Failed to read <path>: <cause>" when a file of the scope
  // cannot be opened.
  Result<LocalFile> open(std::string_view requested) const;

 private:
  std::vector<std::filesystem::path> roots() const;

  persistence::Database db_;
  std::vector<std::filesystem::path> fixed_roots_;
};

// True when path lies at or below root; both must be resolved already.
bool path_within(const std::filesystem::path& path, const std::filesystem::path& root);

}  // namespace kendrivel::runtime
