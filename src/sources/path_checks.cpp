/*
 * Answers whether a folder may become a local source through a chain of early returns, file-system
 * tests first and catalogue queries after them. A refusal is an ordinary value of the reply. The
 * order carries meaning: a folder already registered is answered as such before the overlap test
 * runs. Nothing here writes to the catalogue.
 */
#include "sources/path_checks.h"

#include <dirent.h>
#include <sys/stat.h>

#include <spdlog/spdlog.h>

#include "persistence/paths.h"
#include "persistence/settings.h"
#include "persistence/source_resolution.h"
#include "persistence/sources.h"
#include "platform/volume_boundary.h"
#include "util/expected_macros.h"

namespace kendrivel::sources {
namespace {

using persistence::Database;
using R = SourceCheckResult;

// A local source already registered for the same folder under another spelling: a trailing
// "/", a "." or ".." step, or a symbolic link that resolves to it. Any status counts, as for the
// exact-text test.
Result<bool> same_folder_registered(const Database& db, std::string_view candidate) {
  ASSIGN_OR_RETURN(auto sources, persistence::select_local_sources(db));
  const std::string key = persistence::folder_compare_key(candidate);
  for (const models::Source& source : sources) {
    // local() is dereferenced without a test, so this relies on the query above returning local
    // sources alone.
    if (persistence::folder_compare_key(source.local()->path) == key) return true;
  }
  return false;
}

// Opens the folder instead of reading its mode bits, so that the system applies its own access
// rules for this process.
bool can_list(std::string_view path) {
  DIR* dir = opendir(std::string(path).c_str());
  if (dir == nullptr) return false;
  closedir(dir);
  return true;
}

}  // namespace

bool read_allow_system_drive_sources(const Database& db) {
  auto allowed = persistence::read_allow_system_drive_sources(db);
  // False is the stricter answer: with it the validation blocks the system root.
  if (!allowed) {
    spdlog::warn("read_allow_system_drive_sources: {}", allowed.error().message());
    return false;
  }
  return *allowed;
}

Result<SourceCheckResult> validate_source_path(const Database& db, std::string_view path,
                                               bool allow_system_root) {
  const std::string text(path);
  struct stat info {};
  // An empty path fails here, which keeps the front() call below from reading empty text. stat
  // follows links, so a link to a folder passes as a folder and a dangling link counts as missing.
  if (stat(text.c_str(), &info) != 0) {
    return R{R::Error{fmt::format("Path does not exist: {}", path)}};
  }
  // A relative folder would mean whatever the process's working folder makes of it.
  if (path.front() != '/') {
    return R{R::Error{fmt::format("Path is not absolute: {}", path)}};
  }
  // Tested before listing, because opendir fails on a plain file too and would have it reported as
  // a permission problem.
  if (!S_ISDIR(info.st_mode)) return R{R::NotADirectory{text}};
  if (!can_list(path)) return R{R::PermissionDenied{text}};

  ASSIGN_OR_RETURN(auto exact, persistence::find_local_source_by_path(db, path));
  if (exact) return R{R::AlreadyExists{text}};
  // The exact-text query misses other spellings: with "/data/a" registered, "/data/a/" is caught
  // here.
  ASSIGN_OR_RETURN(auto same, same_folder_registered(db, path));
  if (same) return R{R::AlreadyExists{text}};

  if (!allow_system_root) {
    const std::string drive = volume_boundary::system_drive();
    // A link to the root is the root.
    const std::string resolved = persistence::canonical_path(path).value_or(text);
    // Both spellings are tested; when the path cannot be resolved, the second is the text as
    // given.
    if (volume_boundary::is_system_root(path, drive) ||
        volume_boundary::is_system_root(resolved, drive)) {
      return R{R::SystemRootBlocked{text}};
    }
  }

  ASSIGN_OR_RETURN(auto overlap, persistence::find_overlapping_local_sources(db, path));
  if (overlap) {
    return R{R::PathOverlap{text, std::move((overlap)->source),
                            (overlap)->is_parent ? "parent" : "child"}};
  }
  return R{R::Valid{}};
}

Result<SourceCheckResult> check_source_path(const Database& db, std::string_view path) {
  return validate_source_path(db, path, sources::read_allow_system_drive_sources(db));
}

bool is_system_drive_root(std::string_view path) {
  return volume_boundary::is_system_root(path, volume_boundary::system_drive());
}

}  // namespace kendrivel::sources
