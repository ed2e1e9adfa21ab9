/*
 * Supplies the small steps that network operations are built from. ResolvedNetworkFiles wraps a
 * connector with its settings and narrows its stat answers to what the engine uses. The path
 * functions are pure text work, and the row functions write the catalogue after a remote change
 * without passing failures on. The local tree functions walk folders without following links and
 * share is_real_folder as their test.
 */
#include "operations/network_ops.h"

#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "network/retry.h"
#include "persistence/operation_writers.h"
#include "persistence/paths.h"
#include "persistence/remote_delta.h"
#include "util/expected_macros.h"

namespace kendrivel::operations {

namespace fs = std::filesystem;

Result<std::optional<RemoteEntry>> ResolvedNetworkFiles::stat(const std::string& path) const {
  ASSIGN_OR_RETURN(const auto found, network::with_retry(network::retry_label::kStat, [&] {
                     return resolved_.connector->stat(resolved_.settings, path);
                   }));
  // Absence is a success with an empty optional; a query that still fails under the retry has
  // already returned as an error.
  if (!found) return std::optional<RemoteEntry>();
  const network::RemoteEntry& entry = *found;
  // Path and name are dropped here: the caller asked by path, and the engine's entry holds only
  // kind, size and time.
  return std::optional<RemoteEntry>(RemoteEntry{entry.is_dir, entry.size, entry.modified});
}

Result<std::shared_ptr<const ResolvedNetworkFiles>> resolve_network_files(
    const persistence::Database& db, const network::ConnectorRegistry& registry,
    uint64_t source_id) {
  ASSIGN_OR_RETURN(auto resolved,
                   network::resolve_network_source(db, registry, static_cast<int64_t>(source_id)));
  return std::make_shared<const ResolvedNetworkFiles>(std::move(resolved));
}

std::string join_remote_path(std::string_view parent, std::string_view name) {
  const size_t first = parent.find_first_not_of('/');
  // The parent is empty or made of "/" alone, that is, the root; going on would give "//name".
  if (first == std::string_view::npos) return fmt::format("/{}", name);
  const size_t last = parent.find_last_not_of('/');
  // Only the outer slashes go: in "//docs/2024/" first is 2 and last is 10, so 9 characters,
  // "docs/2024", are kept, and "a.txt" gives "/docs/2024/a.txt".
  return fmt::format("/{}/{}", parent.substr(first, last - first + 1), name);
}

std::string escape_like_pattern(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    // The backslash needs escaping too, or one in a path would act as the escape for the character
    // after it. "a_b%" becomes "a\_b\%".
    if (c == '\\' || c == '%' || c == '_') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

bool insert_network_file_row(const persistence::Database& db, int64_t source_id,
                             const network::RemoteEntry& entry) {
  // A size or time the server did not give is stored as 0. The path is passed twice because it
  // also serves as the remote id.
  const int64_t size = static_cast<int64_t>(entry.size.value_or(0));
  auto written = persistence::insert_cloud_file(db, source_id, entry.path, entry.name, entry.path,
                                                size, entry.modified.value_or(0), std::nullopt);
  if (!written) spdlog::warn("insert_network_file_row: {}", written.error().message());
  return written.has_value();
}

void update_moved_file_row(const persistence::Database& db, int64_t file_id,
                           const network::RemoteEntry& entry) {
  // Left empty when the entry has no size, not set to 0 as on insertion, so that a move does not
  // wipe a size the row already has.
  std::optional<int64_t> size;
  if (entry.size) size = static_cast<int64_t>(*entry.size);
  // The remote change stands; a stale row is mended by the next synchronisation.
  (void)persistence::update_network_file_row(
      db, file_id, entry.name, persistence::extension_of(entry.name), entry.path,
      persistence::parent_path_of(entry.path), size, entry.modified);
}

void delete_file_row_by_path(const persistence::Database& db, int64_t source_id,
                             std::string_view path) {
  // As above: the remote entry is gone, the next synchronisation drops a row left behind.
  (void)persistence::delete_file_at_path(db, source_id, path);
}

void delete_file_row_by_id(const persistence::Database& db, int64_t file_id) {
  (void)persistence::delete_file_rows(db, {file_id});
}

namespace {

bool is_real_folder(const fs::directory_entry& entry) {
  std::error_code ec;
  // symlink_status looks at the link itself, so a link to a folder is not a real folder. An entry
  // whose status cannot be read is not one either.
  return entry.symlink_status(ec).type() == fs::file_type::directory;
}

}  // namespace

uint64_t count_local_files(const fs::path& root) {
  uint64_t count = 0;
  // Folders still to be read wait on this list instead of in recursive calls, so a deep tree does
  // not use up the call stack.
  std::vector<fs::path> folders{root};
  while (!folders.empty()) {
    const fs::path folder = std::move(folders.back());
    folders.pop_back();
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    // A folder that cannot be opened sets ec and the loop never starts; an error midway ends that
    // folder only, keeping what was counted.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      if (is_real_folder(*it)) {
        folders.push_back(it->path());
      } else {
        ++count;
      }
    }
  }
  return count;
}

Status copy_local_tree(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  // A folder that already exists is no error, so a copy can merge into an existing tree.
  fs::create_directories(to, ec);
  if (ec) return fail("Failed to create folder: {}", ec.message());
  fs::directory_iterator it(from, ec);
  if (ec) return fail("Failed to read folder: {}", ec.message());
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path target = to / it->path().filename();
    if (is_real_folder(*it)) {
      // The recursive call creates the subfolder itself, so empty folders are copied too.
      RETURN_IF_ERROR(copy_local_tree(it->path(), target));
      continue;
    }
    // Separate error codes keep a problem with one entry out of ec, which the loop tests for the
    // directory listing.
    std::error_code status_ec;
    if (fs::is_directory(it->path(), status_ec)) continue;  // a link to a folder is not followed
    std::error_code copy_ec;
    // Links to files are followed, so the copy holds the content. A link whose target is missing
    // fails here and ends the whole copy.
    fs::copy_file(it->path(), target, fs::copy_options::overwrite_existing, copy_ec);
    if (copy_ec) return fail("Failed to copy file: {}", copy_ec.message());
  }
  return {};
}

}  // namespace kendrivel::operations
