#include "sources/path_checks.h"

#include <dirent.h>
#include <sys/stat.h>

#include <spdlog/spdlog.h>

#include "persistence/paths.h"
#include "persistence/source_resolution.h"
#include "persistence/sources.h"
#include "volume_boundary/volume_boundary.h"

namespace kendrivel::sources {
namespace {

using persistence::Connection;
using persistence::Database;
using Kind = SourceCheckResult::Kind;

std::string_view kind_tag(Kind kind) {
  switch (kind) {
    case Kind::kSuccess:
      return "success";
    case Kind::kValid:
      return "valid";
    case Kind::kAlreadyExists:
      return "alreadyExists";
    case Kind::kPathOverlap:
      return "pathOverlap";
    case Kind::kPermissionDenied:
      return "permissionDenied";
    case Kind::kNotADirectory:
      return "notADirectory";
    case Kind::kSystemRootBlocked:
      return "systemRootBlocked";
    case Kind::kError:
      return "error";
  }
  return "error";
}

// A local source already registered for the same folder under another spelling: a trailing
// "/", a "." or ".." step, or a symbolic link that resolves to it. Any status counts, as for the
// exact-text test.
Result<bool> same_folder_registered(const Database& db, std::string_view candidate) {
  const std::string sql =
      fmt::format("SELECT {} FROM sources WHERE type = 'local'", models::kSourceColumns);
  auto sources = persistence::to_result(db.with_reader(
      [&](Connection& conn) { return conn.query_rows(sql, models::source_from_row); }));
  if (!sources) return std::unexpected(sources.error());
  const std::string key = persistence::folder_compare_key(candidate);
  for (const models::Source& source : *sources) {
    if (persistence::folder_compare_key(source.local()->path) == key) return true;
  }
  return false;
}

bool can_list(std::string_view path) {
  DIR* dir = opendir(std::string(path).c_str());
  if (dir == nullptr) return false;
  closedir(dir);
  return true;
}

}  // namespace

SourceCheckResult SourceCheckResult::success(models::Source source) {
  SourceCheckResult result;
  result.kind = Kind::kSuccess;
  result.source = std::move(source);
  return result;
}

SourceCheckResult SourceCheckResult::problem(Kind kind, std::string_view path) {
  SourceCheckResult result;
  result.kind = kind;
  result.path = std::string(path);
  return result;
}

SourceCheckResult SourceCheckResult::error(std::string message) {
  SourceCheckResult result;
  result.kind = Kind::kError;
  result.message = std::move(message);
  return result;
}

SourceCheckResult SourceCheckResult::overlap(std::string_view path, models::Source existing,
                                             bool parent) {
  SourceCheckResult result = problem(Kind::kPathOverlap, path);
  result.source = std::move(existing);
  result.overlap_parent = parent;
  return result;
}

void to_json(Json& json, const SourceCheckResult& result) {
  json = Json::object();
  json["type"] = kind_tag(result.kind);
  switch (result.kind) {
    case Kind::kSuccess:
      json["source"] = *result.source;
      break;
    case Kind::kValid:
      break;
    case Kind::kPathOverlap:
      json["new_path"] = result.path;
      json["existing_source"] = *result.source;
      json["overlap_type"] = result.overlap_parent ? "parent" : "child";
      break;
    case Kind::kError:
      json["message"] = result.message;
      break;
    default:
      json["path"] = result.path;
      break;
  }
}

bool read_allow_system_drive_sources(const Database& db) {
  auto value = db.with_reader([](Connection& conn) {
    return conn.query_optional(
        "SELECT value FROM settings WHERE key = 'allow_system_drive_sources'",
        [](const persistence::Row& row) { return row.optional_text(0); });
  });
  if (!value) {
    spdlog::warn("read_allow_system_drive_sources: {}", value.error().message());
    return false;
  }
  return *value && **value == "true";
}

Result<SourceCheckResult> validate_source_path(const Database& db, std::string_view path,
                                               bool allow_system_root) {
  const std::string text(path);
  struct stat info {};
  if (stat(text.c_str(), &info) != 0) {
    return SourceCheckResult::error(fmt::format("Path does not exist: {}", path));
  }
  // A relative folder would mean whatever the process's working folder makes of it.
  if (path.front() != '/') {
    return SourceCheckResult::error(fmt::format("Path is not absolute: {}", path));
  }
  if (!S_ISDIR(info.st_mode)) return SourceCheckResult::problem(Kind::kNotADirectory, path);
  if (!can_list(path)) return SourceCheckResult::problem(Kind::kPermissionDenied, path);

  auto exact = persistence::find_local_source_by_path(db, path);
  if (!exact) return std::unexpected(exact.error());
  if (*exact) return SourceCheckResult::problem(Kind::kAlreadyExists, path);
  auto same = same_folder_registered(db, path);
  if (!same) return std::unexpected(same.error());
  if (*same) return SourceCheckResult::problem(Kind::kAlreadyExists, path);

  if (!allow_system_root) {
    const std::string drive = volume_boundary::system_drive();
    // A link to the root is the root.
    const std::string resolved = persistence::canonical_path(path).value_or(text);
    if (volume_boundary::is_system_root(path, drive) ||
        volume_boundary::is_system_root(resolved, drive)) {
      return SourceCheckResult::problem(Kind::kSystemRootBlocked, path);
    }
  }

  auto overlap = persistence::find_overlapping_local_sources(db, path);
  if (!overlap) return std::unexpected(overlap.error());
  if (*overlap) {
    return SourceCheckResult::overlap(path, std::move((*overlap)->source), (*overlap)->is_parent);
  }
  return SourceCheckResult::valid();
}

Result<SourceCheckResult> check_source_path(const Database& db, std::string_view path) {
  return validate_source_path(db, path, read_allow_system_drive_sources(db));
}

bool is_system_drive_root(std::string_view path) {
  return volume_boundary::is_system_root(path, volume_boundary::system_drive());
}

}  // namespace kendrivel::sources
