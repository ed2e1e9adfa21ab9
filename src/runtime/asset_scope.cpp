#include "runtime/asset_scope.h"

#include <spdlog/spdlog.h>

#include "persistence/sources.h"

namespace kendrivel::runtime {

AssetScope::AssetScope(persistence::Database db, std::vector<std::filesystem::path> fixed_roots)
    : db_(std::move(db)), fixed_roots_(std::move(fixed_roots)) {}

bool path_within(const std::filesystem::path& path, const std::filesystem::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // the trailing "" of a root written with a final "/"
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

std::vector<std::filesystem::path> AssetScope::roots() const {
  std::vector<std::filesystem::path> roots = fixed_roots_;
  // Sources come and go while the window is open, so their roots are read per request.
  auto sources = persistence::active_local_source_paths(db_);
  if (sources) {
    for (auto& path : *sources) roots.emplace_back(std::move(path));
  } else {
    spdlog::warn("asset protocol: cannot read the source roots: {}", sources.error().message());
  }
  std::vector<std::filesystem::path> resolved;
  for (const auto& root : roots) {
    std::error_code ec;
    auto canonical = std::filesystem::canonical(root, ec);
    if (!ec) resolved.push_back(std::move(canonical));
  }
  return resolved;
}

Result<std::filesystem::path> AssetScope::resolve(std::string_view requested) const {
  auto refuse = [&] {
    spdlog::warn("asset protocol not configured to allow the path: {}", requested);
    return fail("asset protocol not configured to allow the path: {}", requested);
  };
  std::filesystem::path path(requested);
  if (!path.is_absolute()) return refuse();
  std::error_code ec;
  auto canonical = std::filesystem::canonical(path, ec);
  if (ec || !std::filesystem::is_regular_file(canonical, ec)) return refuse();
  for (const auto& root : roots()) {
    if (path_within(canonical, root)) return canonical;
  }
  return refuse();
}

}  // namespace kendrivel::runtime
