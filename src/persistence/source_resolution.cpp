/*
 * Matches folder paths and remote destinations to sources, reading the `sources` table and writing
 * nothing. A local path is made absolute, given uniform separators and, where possible, a
 * canonical form; the walk over the stored roots then compares both forms. The nesting check
 * compares whole-folder keys instead, and the remote check looks at the strings before it asks the
 * database. Functions returning a bare optional turn a database error into no match, while those
 * returning a Result pass it on.
 */
#include "persistence/source_resolution.h"

#include <spdlog/spdlog.h>

#include "persistence/source_rows.h"
#include "platform/volume_boundary.h"
#include "util/expected_macros.h"

namespace kendrivel::persistence {
namespace {

struct LocalRoot {
  int64_t id;
  std::string name;
  std::string path;
};

// The result is a view into `text`, so it must not outlive the string behind it. For " root " the
// first kept index is 1 and the last is 4, giving the length 4 - 1 + 1 = 4; text of spaces alone
// gives an empty view.
std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

}  // namespace

// `canonical` and `normalized` must already have uniform separators, since only the stored side is
// normalised here.
Result<std::optional<SourceMatch>> resolve_source(const Database& db,
                                                  const std::optional<std::string>& canonical,
                                                  PathMatchMode mode, std::string_view normalized) {
  ASSIGN_OR_RETURN(
      auto roots, db.with_reader([](Connection& conn) -> Result<std::vector<LocalRoot>> {
        ASSIGN_OR_RETURN(
            auto stmt,
            conn.prepare(
                "SELECT id, name, path FROM sources WHERE type = 'local' AND path IS NOT NULL"));
        std::vector<LocalRoot> roots;
        for (;;) {
          ASSIGN_OR_RETURN(auto has_row, stmt.step());
          if (!has_row) return roots;
          const Row row = stmt.row();
          auto id = row.checked_int64(0);
          auto name = row.checked_text(1);
          auto path = row.checked_text(2);
          // A row with an unreadable column is left out rather than failing the lookup, so the
          // other roots can still match.
          if (id && name && path) roots.push_back({*id, std::move(*name), std::move(*path)});
        }
      }));
  spdlog::debug("resolve_source: found {} local sources", roots.size());

  const auto match = [](const LocalRoot& root) {
    return std::optional<SourceMatch>(SourceMatch{root.name, "local", root.id});
  };
  for (const LocalRoot& root : roots) {
    const std::string source_text = normalize_separators(root.path);
    // When the path or the root has no canonical form, or the forms do not match, control falls
    // through to the text test, so one agreeing form is enough.
    if (canonical) {
      if (auto source_canonical = canonical_path(source_text)) {
        if (path_matches(mode, *canonical, normalize_separators(*source_canonical))) {
          spdlog::debug("resolve_source: MATCH (canonical) source_id={}", root.id);
          return match(root);
        }
      }
    }
    if (path_matches(mode, normalized, source_text)) {
      spdlog::debug("resolve_source: MATCH (string) source_id={}", root.id);
      return match(root);
    }
  }
  spdlog::debug("resolve_source: no matching source found");
  return std::optional<SourceMatch>();
}

std::optional<SourceMatch> resolve_local_path(const Database& db, std::string_view path,
                                              PathMatchMode mode) {
  // The text test compares the lexical form, so "/data/music/../secret" is never taken for a
  // path under "/data/music"; a relative path has no meaning outside the current directory.
  auto absolute = lexically_absolute(path);
  if (!absolute) return std::nullopt;
  const std::string normalized = normalize_separators(*absolute);
  std::optional<std::string> canonical;
  if (auto resolved = canonical_path(*absolute)) canonical = normalize_separators(*resolved);
  spdlog::debug("resolve_source({}): resolving path: {}", path_match_mode_name(mode), normalized);
  auto found = resolve_source(db, canonical, mode, normalized);
  // This tests the Result; the optional inside it may still be empty, so a failed query and no
  // match look the same to the caller.
  if (!found) return std::nullopt;
  return *found;
}

std::optional<int64_t> local_source_id_of(const Database& db, std::string_view path) {
  auto found = resolve_local_path(db, path, PathMatchMode::kWithin);
  if (!found) return std::nullopt;
  return found->id;
}

Result<std::optional<SourceOverlap>> find_overlapping_local_sources(const Database& db,
                                                                    std::string_view candidate) {
  if (!lexically_absolute(candidate)) {
    return fail(ErrorCode::kInvalidArgument, "The folder must be an absolute path: \"{}\"",
                candidate);
  }
  // The NULL test is needed because `NULL != 'disconnected'` yields NULL in SQL, which WHERE
  // treats as no match and would drop sources without a status.
  const std::string sql = fmt::format(
      "SELECT {} FROM sources WHERE type = 'local' AND "
      "(sync_status IS NULL OR sync_status != 'disconnected')",
      kSourceColumns);
  ASSIGN_OR_RETURN(auto sources, db.with_reader([&](Connection& conn) {
    return conn.query_rows(sql, source_from_row);
  }));

  const std::string candidate_key = folder_compare_key(candidate);
  for (models::Source& source : sources) {
    const std::string source_key = folder_compare_key(source.local()->path);
    // The strict size test keeps equal keys out of both branches, so a source's own folder is not
    // reported as an overlap. The plain prefix test counts on folder_compare_key to mark the end
    // of a folder name; with bare text, "/data/music2" would start with "/data/music".
    if (candidate_key.size() > source_key.size() &&
        !volume_boundary::on_different_volumes(candidate_key, source_key) &&
        candidate_key.starts_with(source_key)) {
      return SourceOverlap{std::move(source), false};
    }
    if (source_key.size() > candidate_key.size() &&
        !volume_boundary::on_different_volumes(source_key, candidate_key) &&
        source_key.starts_with(candidate_key)) {
      return SourceOverlap{std::move(source), true};
    }
  }
  return std::optional<SourceOverlap>();
}

Result<std::pair<std::string, std::string>> remote_source_name_type(const Database& db,
                                                                    int64_t source_id) {
  return db.with_reader([&](Connection& conn) {
    return conn.query_row(
        "SELECT name, type FROM sources WHERE id = ?1 AND type IN ('cloud', 'network')",
        [](const Row& row) -> Result<std::pair<std::string, std::string>> {
          ASSIGN_OR_RETURN(auto name, row.checked_text(0));
          ASSIGN_OR_RETURN(auto type, row.checked_text(1));
          return std::pair(std::move(name), std::move(type));
        },
        source_id);
  });
}

// One root form is enough, either the folder id or the path. For source 7 the path
// "/cloud-source/7" counts, while "/cloud-source/8" goes no further unless the id names a root. A
// missing id decides nothing, but a blank one counts as the root.
std::optional<RemoteSourceRoot> remote_source_rooted_at(const Database& db, int64_t source_id,
                                                        const std::optional<std::string>& folder_id,
                                                        std::string_view destination_path) {
  bool by_id = false;
  if (folder_id) {
    const std::string_view id = trim(*folder_id);
    by_id = id.empty() || id == "/" || id == "root";
  }
  const std::string path = normalize_separators(destination_path);
  const bool by_path =
      path.empty() || path == "/" || path == fmt::format("/cloud-source/{}", source_id);
  if (!by_id && !by_path) return std::nullopt;

  auto found = remote_source_name_type(db, source_id);
  if (!found) return std::nullopt;
  spdlog::debug("remote_source_rooted_at: MATCH source_id={} (by_id={}, by_path={})", source_id,
                by_id, by_path);
  return RemoteSourceRoot{std::move(found->first), std::move(found->second), source_id};
}

}  // namespace kendrivel::persistence
