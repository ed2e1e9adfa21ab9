#include "persistence/remote_delta.h"

#include <algorithm>
#include <vector>

#include <spdlog/spdlog.h>

#include "persistence/counts.h"
#include "persistence/paths.h"
#include "persistence/row_writers.h"
#include "util/text.h"
#include "util/utf8.h"

namespace kendrivel::persistence {
namespace {

constexpr size_t kPruneChunk = 500;

const std::string kSubtree =
    fmt::format("source_id = ?1 AND (path = ?2 OR {})", descendant_condition("path", 3));

// The statements of one page, prepared once and reused for every item.
struct CloudDeltaStatements {
  Statement by_remote_id;    // 1
  Statement by_path;         // 2
  Statement update_by_id;    // 3: a row found by remote id (it may have moved)
  Statement update_by_path;  // 4: a row found by path adopts the remote id
  Statement insert_file;     // 5
  Statement delete_by_id;    // 6
  Statement count_by_id;     // 7
  Statement delete_subtree;  // 8
  Statement count_subtree;   // 9
  Statement delete_folders;  // 10
  Statement upsert_folder;   // 11
  Statement adjust_count;    // 12

  static Result<CloudDeltaStatements> prepare(Connection& conn) {
    const std::string sql[] = {
        "SELECT id FROM files WHERE source_id = ?1 AND remote_id = ?2",
        "SELECT id FROM files WHERE source_id = ?1 AND path = ?2",
        "UPDATE files SET name = ?1, path = ?2, size = ?3, modified_at = ?4, mime_type = ?5, "
        "is_hidden = ?6, parent_path = ?7 WHERE id = ?8",
        "UPDATE files SET remote_id = ?1, name = ?2, size = ?3, modified_at = ?4, mime_type = ?5, "
        "is_hidden = ?6 WHERE id = ?7",
        "INSERT INTO files (source_id, remote_id, name, extension, path, size, modified_at, "
        "mime_type, is_hidden, parent_path) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
        "DELETE FROM files WHERE source_id = ?1 AND remote_id = ?2",
        count_files_where_sql("source_id = ?1 AND remote_id = ?2"),
        fmt::format("DELETE FROM files WHERE {}", kSubtree),
        count_files_where_sql(kSubtree),
        fmt::format("DELETE FROM folders WHERE {}", kSubtree),
        kFolderUpsertSql,
        "UPDATE sources SET file_count = file_count + ?1 WHERE id = ?2",
    };
    std::vector<Statement> prepared;
    for (const std::string& text : sql) {
      auto stmt = conn.prepare(text);
      if (!stmt) return std::unexpected(stmt.error());
      prepared.push_back(std::move(*stmt));
    }
    auto take = [&](size_t i) { return std::move(prepared[i]); };
    return CloudDeltaStatements{take(0), take(1), take(2), take(3), take(4),  take(5),
                                take(6), take(7), take(8), take(9), take(10), take(11)};
  }
};

template <typename... Args>
Result<std::optional<int64_t>> query_id(Statement& stmt, const Args&... args) {
  if (auto bound = stmt.bind_all(args...); !bound) return std::unexpected(bound.error());
  auto has_row = stmt.step();
  if (!has_row) return std::unexpected(has_row.error());
  std::optional<int64_t> id;
  if (*has_row) id = stmt.row().int64(0);
  stmt.reset();
  return id;
}

template <typename... Args>
Result<int> run(Connection& conn, Statement& stmt, const Args&... args) {
  if (auto bound = stmt.bind_all(args...); !bound) return std::unexpected(bound.error());
  if (auto ran = stmt.run(); !ran) return std::unexpected(ran.error());
  return conn.changes();
}

class PageWriter {
 public:
  PageWriter(Connection& conn, CloudDeltaStatements& s, int64_t source_id)
      : conn_(conn), s_(s), source_id_(source_id) {}

  Status adjust(int64_t delta) {
    if (delta == 0) return {};
    auto changed = run(conn_, s_.adjust_count, delta, source_id_);
    if (!changed) return std::unexpected(changed.error());
    return {};
  }

  // A deleted item: by remote id first, else the path and everything below it.
  Status delete_item(const RemoteChange& item, DeltaCounts& counts) {
    auto removed_by_id = delete_remote_id_rows(item.remote_id);
    if (!removed_by_id) return std::unexpected(removed_by_id.error());
    if (*removed_by_id) {
      ++counts.deleted;
      return {};
    }
    // An item without a usable path names no subtree; an empty path would take the whole source.
    if (item.path.empty() || !is_valid_utf8(item.path)) {
      spdlog::warn("apply_cloud_delta_batch: deleted item {} has no usable path; nothing removed",
                   item.remote_id);
      return {};
    }
    auto removed = delete_remote_subtree_rows(item.path);
    if (!removed) return std::unexpected(removed.error());
    counts.deleted += *removed;
    if (auto folders = delete_remote_folder_subtree(item.path); !folders) {
      spdlog::debug("apply_cloud_delta_batch: folder rows of {} not deleted: {}", item.path,
                    folders.error().message());
    }
    return {};
  }

  Result<bool> delete_remote_id_rows(std::string_view remote_id) {
    auto removed = count(s_.count_by_id, source_id_, remote_id);
    if (!removed) return std::unexpected(removed.error());
    auto deleted = run(conn_, s_.delete_by_id, source_id_, remote_id);
    if (!deleted) return std::unexpected(deleted.error());
    if (auto counted = adjust(-*removed); !counted) return std::unexpected(counted.error());
    return *deleted > 0;
  }

  Result<int> delete_remote_subtree_rows(std::string_view path) {
    const DescendantRange below = descendant_range(path);
    auto removed = count(s_.count_subtree, source_id_, path, below.first, below.end);
    if (!removed) return std::unexpected(removed.error());
    auto deleted = run(conn_, s_.delete_subtree, source_id_, path, below.first, below.end);
    if (!deleted) return deleted;
    if (auto counted = adjust(-*removed); !counted) return std::unexpected(counted.error());
    return deleted;
  }

  Result<int> delete_remote_folder_subtree(std::string_view path) {
    const DescendantRange below = descendant_range(path);
    return run(conn_, s_.delete_folders, source_id_, path, below.first, below.end);
  }

  Result<bool> upsert_remote_folder_row(std::string_view path, std::string_view name,
                                        int64_t created_at) {
    auto changed =
        run(conn_, s_.upsert_folder, source_id_, path, name, created_at, parent_path_of(path));
    if (!changed) return std::unexpected(changed.error());
    return *changed > 0;
  }

  // True when an existing row was updated, false when one was inserted.
  Result<bool> upsert_remote_file_row(const RemoteChange& item) {
    const int64_t size = item.size.value_or(0);
    const int64_t modified_at = item.modified_at.value_or(0);
    const int hidden = !item.name.empty() && item.name.front() == '.' ? 1 : 0;
    auto by_id = query_id(s_.by_remote_id, source_id_, item.remote_id);
    if (!by_id) return std::unexpected(by_id.error());
    if (*by_id) {
      auto updated = run(conn_, s_.update_by_id, item.name, item.path, size, modified_at,
                         item.mime_type, hidden, parent_path_of(item.path), **by_id);
      if (!updated) return std::unexpected(updated.error());
      return true;
    }
    auto by_path = query_id(s_.by_path, source_id_, item.path);
    if (!by_path) return std::unexpected(by_path.error());
    if (*by_path) {
      auto updated = run(conn_, s_.update_by_path, item.remote_id, item.name, size, modified_at,
                         item.mime_type, hidden, **by_path);
      if (!updated) return std::unexpected(updated.error());
      return true;
    }
    auto inserted =
        run(conn_, s_.insert_file, source_id_, item.remote_id, item.name, extension_of(item.name),
            item.path, size, modified_at, item.mime_type, hidden, parent_path_of(item.path));
    if (!inserted) return std::unexpected(inserted.error());
    if (auto counted = adjust(1); !counted) return std::unexpected(counted.error());
    return false;
  }

 private:
  template <typename... Args>
  Result<int64_t> count(Statement& stmt, const Args&... args) {
    auto value = query_id(stmt, args...);
    if (!value) return std::unexpected(value.error());
    return value->value_or(0);
  }

  Connection& conn_;
  CloudDeltaStatements& s_;
  int64_t source_id_;
};

bool usable(const RemoteChange& item) {
  return !item.path.empty() && is_valid_utf8(item.path) && is_valid_utf8(item.name);
}

}  // namespace

bool is_excluded_remote_path(std::string_view path, std::string_view name,
                             const IgnoreGlobs& globs) {
  if (globs.matches(name)) return true;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view segment = path.substr(start, slash - start);
    if (!segment.empty() && globs.matches(segment)) return true;
    start = slash + 1;
  }
  return false;
}

Status apply_cloud_delta_batch(const Database& db, int64_t source_id,
                               std::span<const RemoteChange> items, const IgnoreGlobs* ignore,
                               DeltaCounts& counts, int64_t now,
                               std::set<std::string>* seen_folder_paths,
                               std::set<std::string>* seen_remote_ids) {
  // Counters and sets change only when the page commits.
  DeltaCounts page;
  std::set<std::string> folders;
  std::set<std::string> remote_ids;
  auto applied = db.with_writer([&](Connection& conn) {
    return in_transaction(conn, [&]() -> Status {
      auto statements = CloudDeltaStatements::prepare(conn);
      if (!statements) return std::unexpected(statements.error());
      PageWriter writer(conn, *statements, source_id);
      for (const RemoteChange& item : items) {
        if (item.deleted) {
          if (auto done = writer.delete_item(item, page); !done) return done;
          continue;
        }
        if (!usable(item)) {
          ++page.skipped;
          continue;
        }
        if (ignore && is_excluded_remote_path(item.path, item.name, *ignore)) continue;
        if (item.is_folder) {
          const std::string name = final_component(item.path).value_or(item.name);
          auto upserted = writer.upsert_remote_folder_row(item.path, name, now);
          if (!upserted) return std::unexpected(upserted.error());
          folders.insert(item.path);
          continue;
        }
        auto updated = writer.upsert_remote_file_row(item);
        if (!updated) return std::unexpected(updated.error());
        ++(*updated ? page.updated : page.added);
        remote_ids.insert(item.remote_id);
      }
      return {};
    });
  });
  if (!applied) return applied;
  if (page.skipped > 0) {
    spdlog::warn(
        "apply_cloud_delta_batch: skipped {} items of source {} whose name or path is "
        "not valid UTF-8",
        page.skipped, source_id);
  }
  counts.added += page.added;
  counts.updated += page.updated;
  counts.deleted += page.deleted;
  counts.skipped += page.skipped;
  if (seen_folder_paths) seen_folder_paths->merge(folders);
  if (seen_remote_ids) seen_remote_ids->merge(remote_ids);
  return {};
}

Result<int64_t> prune_missing_remote_ids(const Database& db, int64_t source_id,
                                         const std::set<std::string>& seen_remote_ids) {
  return db.with_writer([&](Connection& conn) -> Result<int64_t> {
    auto stored = conn.query_rows(
        "SELECT remote_id FROM files WHERE source_id = ?1 AND remote_id IS NOT NULL", text_column,
        source_id);
    if (!stored) return std::unexpected(stored.error());
    std::vector<std::string> missing;
    for (std::string& id : *stored) {
      if (!seen_remote_ids.contains(id)) missing.push_back(std::move(id));
    }
    if (missing.empty()) return 0;

    return in_transaction(conn, [&]() -> Result<int64_t> {
      int64_t total = 0;
      for (size_t start = 0; start < missing.size(); start += kPruneChunk) {
        const size_t count = std::min(kPruneChunk, missing.size() - start);
        std::string list;
        for (size_t i = 0; i < count; ++i) list += fmt::format("{}?{}", i == 0 ? "" : ",", i + 2);
        const std::string condition = fmt::format("source_id = ?1 AND remote_id IN ({})", list);
        auto bind = [&](Statement& stmt) -> Status {
          if (auto bound = stmt.bind_all(source_id); !bound) return bound;
          for (size_t i = 0; i < count; ++i) {
            if (auto bound = stmt.bind(static_cast<int>(i + 2), missing[start + i]); !bound) {
              return bound;
            }
          }
          return {};
        };
        auto counter = conn.prepare(count_files_where_sql(condition));
        if (!counter) return std::unexpected(counter.error());
        if (auto bound = bind(*counter); !bound) return std::unexpected(bound.error());
        auto has_row = counter->step();
        if (!has_row) return std::unexpected(has_row.error());
        const int64_t removed = counter->row().int64(0);

        auto remover = conn.prepare(fmt::format("DELETE FROM files WHERE {}", condition));
        if (!remover) return std::unexpected(remover.error());
        if (auto bound = bind(*remover); !bound) return std::unexpected(bound.error());
        if (auto ran = remover->run(); !ran) return std::unexpected(ran.error());
        total += conn.changes();
        if (auto counted = adjust_file_count(conn, source_id, -removed); !counted) {
          return std::unexpected(counted.error());
        }
      }
      return total;
    });
  });
}

Result<int64_t> upsert_cloud_file_row(const Database& db, int64_t source_id, std::string_view path,
                                      std::string_view name,
                                      const std::optional<std::string>& extension, int64_t size,
                                      int64_t modified_at, std::string_view remote_id,
                                      const std::optional<std::string>& mime_type,
                                      std::string_view parent_path) {
  return db.with_writer([&](Connection& conn) {
    return in_transaction(conn, [&]() -> Result<int64_t> {
      auto existing = conn.query_optional("SELECT id FROM files WHERE source_id = ?1 AND path = ?2",
                                          int64_column, source_id, path);
      if (!existing) return std::unexpected(existing.error());
      if (*existing) {
        auto updated = conn.execute(
            "UPDATE files SET name = ?1, extension = ?2, size = ?3, modified_at = ?4, "
            "remote_id = ?5, mime_type = ?6, parent_path = ?7 WHERE id = ?8",
            name, extension, size, modified_at, remote_id, mime_type, parent_path, **existing);
        if (!updated) return std::unexpected(updated.error());
        return **existing;
      }
      auto inserted = conn.execute(
          "INSERT INTO files (source_id, name, extension, path, size, modified_at, remote_id, "
          "mime_type, parent_path) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
          source_id, name, extension, path, size, modified_at, remote_id, mime_type, parent_path);
      if (!inserted) return std::unexpected(inserted.error());
      const int64_t id = conn.last_insert_rowid();
      if (auto counted = adjust_file_count(conn, source_id, 1); !counted) {
        return std::unexpected(counted.error());
      }
      return id;
    });
  });
}

Status insert_cloud_file(const Database& db, int64_t source_id, std::string_view remote_id,
                         std::string_view name, std::string_view path, int64_t size,
                         std::optional<int64_t> modified_at,
                         const std::optional<std::string>& mime_type) {
  if (path.empty() || !is_valid_utf8(path) || !is_valid_utf8(name)) {
    return fail(ErrorCode::kInvalidArgument, "Failed to insert {}: the path or name is not valid UTF-8",
                lossy_utf8(path));
  }
  auto id =
      upsert_cloud_file_row(db, source_id, path, name, extension_of(name), size,
                            modified_at.value_or(0), remote_id, mime_type, parent_path_of(path));
  if (!id) return std::unexpected(id.error().context(fmt::format("Failed to insert {}", path)));
  spdlog::debug("insert_cloud_file: inserted/found cloud file {} with id {}", path, *id);
  return {};
}

}  // namespace kendrivel::persistence
