/*
 * Turns a path requested by the page into an open file, or refuses it. The request is resolved,
 * matched against the resolved roots, opened beneath the matching root and checked once more by
 * the path of the file that was really opened. The root list is rebuilt for each absolute path
 * that resolves, so a source added or removed counts from the next request.
 */
#include "runtime/asset_scope.h"

#include <unistd.h>

#include <spdlog/spdlog.h>

#include "persistence/sources.h"
#include "platform/file_beneath.h"
#include "platform/file_system.h"
#include "runtime/asset_table.h"

namespace kendrivel::runtime {

AssetScope::AssetScope(persistence::Database db, std::vector<std::filesystem::path> fixed_roots)
    : db_(std::move(db)), fixed_roots_(std::move(fixed_roots)) {}

// Compares whole components, not characters: "/data/files2" is not within "/data/files", while
// "/data/files/a" and "/data/files" itself are.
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
    // The fixed roots still apply when the sources cannot be read.
    spdlog::warn("asset protocol: cannot read the source roots: {}", sources.error().message());
  }
  std::vector<std::filesystem::path> resolved;
  for (const auto& root : roots) {
    std::error_code ec;
    // Roots must be resolved like the request, or a root reached through a link would match
    // nothing. One that cannot be resolved, such as a deleted folder, is dropped.
    auto canonical = std::filesystem::canonical(root, ec);
    if (!ec) resolved.push_back(std::move(canonical));
  }
  return resolved;
}

Result<LocalFile> AssetScope::open(std::string_view requested) const {
  auto refuse = [&] {
    spdlog::warn("asset protocol not configured to allow the path: {}", requested);
    return fail("asset protocol not configured to allow the path: {}", requested);
  };
  std::filesystem::path path(requested);
  if (!path.is_absolute()) return refuse();
  auto resolved = platform::canonical_path(path);
  if (!resolved) return refuse();
  for (const auto& root : roots()) {
    // The first root that contains the path decides; a failure to open beneath it ends the request
    // without trying later roots.
    if (!path_within(*resolved, root)) continue;
    auto opened = platform::open_file_beneath(root, resolved->lexically_relative(root));
    if (!opened) {
      const ErrorCode code = opened.error().code();
      // These two codes get the same answer as a path out of scope, with the cause only in the
      // log; other errors are reported as a failed read.
      if (code == ErrorCode::kNotFound || code == ErrorCode::kFailedPrecondition) {
        spdlog::warn("asset protocol: {}", opened.error().message());
        return refuse();
      }
      return fail("Failed to read {}: {}", resolved->string(), opened.error().message());
    }
    if (!path_within(opened->real_path, root)) {
      spdlog::warn("asset protocol: {} led to {}", resolved->string(), opened->real_path.string());
      return refuse();
    }
    std::string head(512, '\0');
    // pread leaves the descriptor's offset at the start for whoever serves the file. A failed read
    // leaves an empty head, so the type then comes from the extension.
    const ssize_t read = ::pread(opened->fd.get(), head.data(), head.size(), 0);
    head.resize(read > 0 ? static_cast<size_t>(read) : 0);
    std::string mime_type = mime_type_for(opened->real_path.string(), head);
    return LocalFile{std::move(opened->fd), std::move(opened->real_path), opened->size,
                     std::move(mime_type)};
  }
  return refuse();
}

}  // namespace kendrivel::runtime
