// Which local files the page may load through the asset protocol: files below the root of a
// catalogued local source, the data folder or the private temporary folder. Paths are resolved
// (symbolic links followed) before they are compared, so a link cannot lead out of the scope.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "persistence/store.h"
#include "util/result.h"

namespace kendrivel::runtime {

class AssetScope {
 public:
  AssetScope(persistence::Database db, std::vector<std::filesystem::path> fixed_roots);

  // The resolved file when it may be served; otherwise fails with "asset protocol not
  // configured to allow the path: <path>".
  Result<std::filesystem::path> resolve(std::string_view requested) const;

 private:
  std::vector<std::filesystem::path> roots() const;

  persistence::Database db_;
  std::vector<std::filesystem::path> fixed_roots_;
};

// True when path lies at or below root; both must be resolved already.
bool path_within(const std::filesystem::path& path, const std::filesystem::path& root);

}  // namespace kendrivel::runtime
