#include "persistence/folder_contents.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "persistence/deferred.h"
#include "persistence/filter_query.h"
#include "persistence/sources.h"
#include "util/expected_macros.h"
#include "util/text.h"

namespace kendrivel::persistence {
namespace {

constexpr const char* kFromFiles = "FROM files f INNER JOIN sources s ON f.source_id = s.id";

// The conditions a listed file must also meet, written against `files f` and `sources s` with
// positional "?" parameters bound as text, in order. An active filter narrows the subfolders to
// those with a matching file somewhere below them.
struct FileConditions {
  std::vector<std::string> clauses;
  std::vector<std::string> parameters;
  bool active = false;
};

bool is_active(const models::FilterCriteria& filter) {
  using Kind = models::ColorLabelFilter::Kind;
  const auto& labels = filter.color_label_filter;
  return !filter.type_filters.empty() || filter.date_range ||
         (filter.search_text && !filter.search_text->empty()) ||
         (filter.content_search_query && !filter.content_search_query->empty()) ||
         (filter.tag_filter && !filter.tag_filter->tag_ids.empty()) ||
         (labels && (labels->kind != Kind::kSpecific || !labels->label_ids.empty()));
}

Result<FileConditions> file_conditions(const std::optional<models::FilterCriteria>& filters,
                                       bool show_hidden) {
  // A level is always of its own source and folder.
  models::FilterCriteria filter = filters.value_or(models::FilterCriteria{});
  filter.source_ids.clear();
  filter.path_prefixes.clear();
  ASSIGN_OR_RETURN(auto sql, build_filter_where(filter, show_hidden));
  return FileConditions{std::move(sql.clauses), std::move(sql.parameters), is_active(filter)};
}

// How a level's rows are matched: a local source's paths byte for byte, through ranges of the
// (source, path) index; a remote source's without regard to ASCII case, through NOCASE and LIKE,
// its folder text escaped so that it matches literally.
struct LevelMatch {
  bool remote = false;
  std::string folder;
  std::string prefix;  // "/" for the root, else the folder and "/"

  // The end of the byte range of paths that begin with the prefix.
  std::string prefix_end() const { return prefix.substr(0, prefix.size() - 1) + "0"; }

  // Rows whose `column` lies below the folder, at any depth.
  std::string below(std::string_view column, std::vector<std::string>& params) const {
    if (remote) {
      params.push_back(escape_like(prefix) + "%");
      return fmt::format("{} LIKE ? ESCAPE '\\'", column);
    }
    params.push_back(prefix);
    params.push_back(prefix_end());
    return fmt::format("{0} >= ? AND {0} < ?", column);
  }

  // Rows whose `column` lies directly in the folder.
  std::string direct_child(std::string_view column, std::vector<std::string>& params) const {
    if (remote) {
      params.push_back(escape_like(prefix) + "%");
      params.push_back(escape_like(prefix) + "%/%");
      return fmt::format("{0} LIKE ? ESCAPE '\\' AND {0} NOT LIKE ? ESCAPE '\\'", column);
    }
    params.push_back(prefix);
    params.push_back(prefix_end());
    params.push_back(std::to_string(prefix.size() + 1));
    return fmt::format("{0} >= ? AND {0} < ? AND instr(substr({0}, ?), '/') = 0", column);
  }

  // Rows whose parent path column is the folder, through the NOCASE index.
  std::string parent_is_folder(std::string_view column, std::vector<std::string>& params) const {
    params.push_back(folder);
    if (remote) return fmt::format("{} = ? COLLATE NOCASE", column);
    params.push_back(folder);
    return fmt::format("{0} = ? COLLATE NOCASE AND {0} = ?", column);
  }

  // Files below the folder row `fo`.
  std::string file_below_folder_row() const {
    if (remote) {
      return "f.path LIKE (replace(replace(replace(fo.path, '\\', '\\\\'), '%', '\\%'), '_', "
             "'\\_') || '/%') ESCAPE '\\'";
    }
    return "f.path > fo.path || '/' AND f.path < fo.path || '0'";
  }
};

std::string where(std::vector<std::string> clauses, const FileConditions& conditions) {
  clauses.insert(clauses.end(), conditions.clauses.begin(), conditions.clauses.end());
  return fmt::format("WHERE {}", fmt::join(clauses, " AND "));
}

// The source id first, as an integer; everything after it as text.
Result<Statement> prepare_bound(Connection& conn, const std::string& sql, int64_t source_id,
                                const std::vector<std::string>& params) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return stmt;
  RETURN_IF_ERROR(stmt->bind_all(source_id));
  for (size_t i = 0; i < params.size(); ++i) {
    RETURN_IF_ERROR(stmt->bind(static_cast<int>(i + 2), params[i]));
  }
  return stmt;
}

Result<std::vector<FileEntry>> query_files(Connection& conn, const std::string& sql,
                                           int64_t source_id,
                                           const std::vector<std::string>& params) {
  ASSIGN_OR_RETURN(auto stmt, prepare_bound(conn, sql, source_id, params));
  return Connection::collect_rows(stmt, file_entry_from_row);
}

Result<std::vector<std::string>> query_names(Connection& conn, const std::string& sql,
                                             int64_t source_id,
                                             const std::vector<std::string>& params) {
  ASSIGN_OR_RETURN(auto stmt, prepare_bound(conn, sql, source_id, params));
  auto mapper = [](const Row& row) { return row.checked_text(0); };
  return Connection::collect_rows(stmt, mapper);
}

void append(std::vector<std::string>& to, const std::vector<std::string>& more) {
  to.insert(to.end(), more.begin(), more.end());
}

void place(FolderContents& contents, FileEntry entry) {
  (entry.is_bundle ? contents.bundles : contents.files).push_back(std::move(entry));
}

// Hidden names dropped unless shown; ordered by their lower-case forms, and names equal in lower
// case by their bytes, so that both strategies answer one order.
std::vector<std::string> finish_names(std::vector<std::string> names, bool show_hidden) {
  if (!show_hidden) {
    std::erase_if(names, [](const std::string& name) { return name.starts_with('.'); });
  }
  std::vector<std::pair<std::string, std::string>> keyed;
  keyed.reserve(names.size());
  for (std::string& name : names) keyed.emplace_back(unicode_lower(name), std::move(name));
  std::sort(keyed.begin(), keyed.end());
  std::vector<std::string> sorted;
  sorted.reserve(keyed.size());
  for (auto& [key, name] : keyed) sorted.push_back(std::move(name));
  return sorted;
}

struct Level {
  const FolderQuery& query;
  const FileConditions& conditions;
  const LevelMatch& match;
  std::string order;

  // " LIMIT n" when the level is limited.
  std::string limit() const {
    return query.limit ? fmt::format(" LIMIT {}", *query.limit) : std::string();
  }
};

Result<FolderContents> read_indexed(Connection& conn, const Level& level) {
  const FolderQuery& q = level.query;
  FolderContents contents;
  std::vector<std::string> params;
  const std::string files_sql = fmt::format(
      "SELECT {} FROM files f INDEXED BY idx_files_source_parent_name INNER JOIN sources s ON "
      "f.source_id = s.id {} ORDER BY {}{}",
      kFileEntryColumnsF,
      where({"f.source_id = ?", level.match.parent_is_folder("f.parent_path", params)},
            level.conditions),
      level.order, level.limit());
  append(params, level.conditions.parameters);
  ASSIGN_OR_RETURN(auto files, query_files(conn, files_sql, q.source_id, params));
  for (FileEntry& entry : files) place(contents, std::move(entry));

  params.clear();
  std::string names_sql;
  if (level.conditions.active) {
    const std::string child = level.match.direct_child("fo.path", params);
    names_sql = fmt::format(
        "SELECT name FROM folders fo WHERE fo.source_id = ? AND {} AND EXISTS (SELECT 1 {} {})",
        child, kFromFiles,
        where({"f.source_id = fo.source_id", level.match.file_below_folder_row()},
              level.conditions));
    append(params, level.conditions.parameters);
  } else if (has_folders_parent_index(conn)) {
    names_sql = fmt::format(
        "SELECT name FROM folders INDEXED BY idx_folders_source_parent_name WHERE source_id = ? "
        "AND {}",
        level.match.parent_is_folder("parent_path", params));
  } else {
    names_sql = fmt::format("SELECT name FROM folders WHERE source_id = ? AND {}",
                            level.match.direct_child("path", params));
  }
  ASSIGN_OR_RETURN(auto names, query_names(conn, names_sql, q.source_id, params));
  contents.subfolders = finish_names(std::move(names), q.show_hidden);
  contents.subfolders.erase(std::unique(contents.subfolders.begin(), contents.subfolders.end()),
                            contents.subfolders.end());
  return contents;
}

Result<FolderContents> read_by_prefix(Connection& conn, const Level& level) {
  const FolderQuery& q = level.query;
  const std::string& prefix = level.match.prefix;
  FolderContents contents;
  std::vector<std::string> params;
  const std::string files_sql =
      fmt::format("SELECT {} {} {} ORDER BY {}", kFileEntryColumnsF, kFromFiles,
                  where({"f.source_id = ?", level.match.below("f.path", params)}, level.conditions),
                  level.order);
  append(params, level.conditions.parameters);
  ASSIGN_OR_RETURN(auto rows, query_files(conn, files_sql, q.source_id, params));
  std::set<std::string> names;
  const size_t most = q.limit ? static_cast<size_t>(*q.limit) : rows.size();
  for (FileEntry& entry : rows) {
    const std::string_view rest = std::string_view(entry.path).substr(prefix.size());
    if (const size_t slash = rest.find('/'); slash != std::string_view::npos) {
      names.emplace(rest.substr(0, slash));
    } else if (contents.files.size() + contents.bundles.size() < most) {
      place(contents, std::move(entry));
    }
  }
  if (!level.conditions.active) {
    params.clear();
    const std::string names_sql = fmt::format("SELECT name FROM folders WHERE source_id = ? AND {}",
                                              level.match.direct_child("path", params));
    ASSIGN_OR_RETURN(auto folders, query_names(conn, names_sql, q.source_id, params));
    names.insert(folders.begin(), folders.end());
  }
  contents.subfolders = finish_names({names.begin(), names.end()}, q.show_hidden);
  return contents;
}

}  // namespace

void to_json(Json& json, const CloudFolderEntry& entry) {
  json = Json::object();
  json["id"] = entry.id;
  json["name"] = entry.name;
}

void to_json(Json& json, const FolderContents& contents) {
  json = Json::object();
  json["files"] = contents.files;
  json["subfolders"] = contents.subfolders;
  if (contents.cloud_subfolders) json["cloudSubfolders"] = *contents.cloud_subfolders;
  json["bundles"] = contents.bundles;
}

Result<FolderContents> query_folder_contents(const Database& db, FolderQuery query,
                                             const std::optional<models::FilterCriteria>& filters,
                                             const CancelTag& cancel) {
  ASSIGN_OR_RETURN(auto source, get_source(db, query.source_id));
  const bool remote = source && (source)->kind() != models::SourceKind::kLocal;
  if (remote) {
    std::replace(query.folder.begin(), query.folder.end(), '\\', '/');
    if (query.folder.starts_with("/cloud-source/")) query.folder = "/";
  }
  ASSIGN_OR_RETURN(auto conditions, file_conditions(filters, query.show_hidden));
  const bool is_root = query.folder == "/";
  const LevelMatch match{remote, query.folder, is_root ? "/" : query.folder + "/"};
  const Level level{query, conditions, match, build_order_by(query.sort, query.direction, "f")};
  auto read = db.with_cancellable_reader(
      cancel.group, cancel.generation, [&](Connection& conn) -> Result<FolderContents> {
        return has_parent_name_index(conn) ? read_indexed(conn, level)
                                           : read_by_prefix(conn, level);
      });
  if (!read) return std::unexpected(Error(read.error().code(), read_error_to_string(read.error())));
  if (remote) {
    read->cloud_subfolders.emplace();
    for (const std::string& name : read->subfolders) {
      read->cloud_subfolders->push_back(
          {is_root ? "/" + name : fmt::format("{}/{}", query.folder, name), name});
    }
  }
  return std::move(*read);
}

}  // namespace kendrivel::persistence
