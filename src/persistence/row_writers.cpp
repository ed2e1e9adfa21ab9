#include "persistence/row_writers.h"

#include <algorithm>

#include <spdlog/spdlog.h>

#include "persistence/counts.h"
#include "persistence/paths.h"
#include "util/expected_macros.h"
#include "util/text.h"

namespace kendrivel::persistence {
namespace {

// An index run passes through far more of the table and its indexes than the writer's cache
// holds and seldom comes back to a page once it has moved on. So once the cache holds more than
// this, the pages no transaction holds are released: a run over a million files then keeps this
// much and one batch's pages in memory, not the cache's configured size, and most batches still
// find the pages their predecessor left.
constexpr int64_t kIndexRunCacheBytes = 8 << 20;

void trim_writer_cache(Connection& conn) {
  if (conn.cache_used_bytes() > kIndexRunCacheBytes) conn.release_cache_memory();
}

// Runs body(conn) in one transaction on the writer connection, then trims its cache.
template <typename Body>
auto write_transaction(const Database& db, Body&& body) {
  return db.with_writer([&](Connection& conn) {
    auto result = in_transaction(conn, [&] { return body(conn); });
    trim_writer_cache(conn);
    return result;
  });
}

bool storable(const indexer::WalkEntry& entry) {
  return !entry.path.empty() && is_valid_utf8(entry.path) && is_valid_utf8(entry.name) &&
         (!entry.extension || is_valid_utf8(*entry.extension));
}

void log_skipped(std::string_view writer, uint64_t skipped, int64_t source_id) {
  if (skipped == 0) return;
  spdlog::warn("{}: skipped {} entries of source {} whose name is not valid UTF-8", writer, skipped,
               source_id);
}

constexpr const char* kInsertFile =
    "INSERT INTO files (source_id, name, extension, path, size, modified_at, is_hidden, is_bundle, "
    "archive_id, parent_path, index_generation) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)";
constexpr const char* kInsertNewFile =
    "INSERT OR IGNORE INTO files (source_id, name, extension, path, size, modified_at, "
    "is_hidden, is_bundle, archive_id, parent_path, index_generation) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)";

// Binds and runs one walked entry; the walker's unsigned size keeps its 64 bits.
Status run_insert(Statement& insert, int64_t source_id, const indexer::WalkEntry& entry,
                  int64_t generation) {
  auto bound = insert.bind_all(source_id, entry.name, entry.extension, entry.path,
                               static_cast<int64_t>(entry.size), entry.modified_at,
                               entry.is_hidden ? 1 : 0, entry.is_bundle ? 1 : 0, std::nullopt,
                               parent_path_of(entry.path), generation);
  if (!bound) return bound;
  return insert.run();
}

// The folder upsert over a batch, each row named after the last component of its path;
// `path_of` gives the path of one item.
template <typename Items, typename PathOf>
Result<BatchResult> upsert_folders(const Database& db, int64_t source_id, const Items& items,
                                   int64_t created_at, std::string_view writer, PathOf path_of) {
  auto result = write_transaction(db, [&](Connection& conn) -> Result<BatchResult> {
    ASSIGN_OR_RETURN(auto upsert, conn.prepare(kFolderUpsertSql));
    BatchResult result;
    for (const auto& item : items) {
      const std::string_view path = path_of(item);
      if (path.empty() || !is_valid_utf8(path)) {
        ++result.skipped;
        continue;
      }
      const std::string name = final_component(path).value_or(std::string(path));
      RETURN_IF_ERROR(upsert.bind_all(source_id, path, name, created_at, parent_path_of(path)));
      RETURN_IF_ERROR(upsert.run());
      result.written += static_cast<uint64_t>(conn.changes());
    }
    return result;
  });
  if (result) log_skipped(writer, result->skipped, source_id);
  return result;
}

// Inserts the storable entries, counting the rows the statement added; each added row also goes
// to `appended` when given.
Result<BatchResult> insert_rows(Connection& conn, int64_t source_id,
                                std::span<const indexer::WalkEntry> entries, const char* sql,
                                int64_t generation,
                                std::vector<AppendedRows::Appended>* appended = nullptr) {
  ASSIGN_OR_RETURN(auto insert, conn.prepare(sql));
  BatchResult result;
  for (const indexer::WalkEntry& entry : entries) {
    if (!storable(entry)) {
      ++result.skipped;
      continue;
    }
    RETURN_IF_ERROR(run_insert(insert, source_id, entry, generation));
    const int added = conn.changes();
    result.written += static_cast<uint64_t>(added);
    if (appended != nullptr && added > 0) {
      appended->push_back({entry.name, conn.last_insert_rowid(), entry.is_hidden});
    }
  }
  RETURN_IF_ERROR(adjust_file_count(conn, source_id, static_cast<int64_t>(result.written)));
  return result;
}

}  // namespace

Result<BatchResult> insert_file_batch(const Database& db, int64_t source_id,
                                      std::span<const indexer::WalkEntry> entries,
                                      int64_t generation) {
  auto result = db.with_writer([&](Connection& conn) -> Result<BatchResult> {
    // The figures of the source's rows kept for its readers meanwhile, when it keeps them.
    AppendedRows::Append append = db.appended_rows().begin_append(conn, source_id);
    std::vector<AppendedRows::Appended> appended;
    auto inserted = in_transaction(conn, [&]() -> Result<BatchResult> {
      ASSIGN_OR_RETURN(auto written, insert_rows(conn, source_id, entries, kInsertFile, generation,
                                                 append.keeps() ? &appended : nullptr));
      append.finish(conn, std::move(appended));
      return written;
    });
    if (inserted) append.committed();
    trim_writer_cache(conn);
    return inserted;
  });
  if (result) log_skipped("insert_file_batch", result->skipped, source_id);
  return result;
}

Result<BatchResult> insert_new_file_batch(const Database& db, int64_t source_id,
                                          std::span<const indexer::WalkEntry> entries) {
  // Generation 0, the column's default, as every file copied in by hand has.
  auto result = write_transaction(db, [&](Connection& conn) {
    return insert_rows(conn, source_id, entries, kInsertNewFile, 0);
  });
  if (result) log_skipped("insert_new_file_batch", result->skipped, source_id);
  return result;
}

namespace {

// Whether the stored row (name, extension, size, modified_at, is_hidden, is_bundle, parent_path
// from column 1 on) says what the walk found.
bool row_matches(const Row& row, const indexer::WalkEntry& entry, std::string_view parent) {
  auto integer_is = [&](int column, int64_t value) {
    return row.type(column) == SQLITE_INTEGER && row.int64(column) == value;
  };
  const bool extension_matches = entry.extension
                                     ? row.type(2) == SQLITE_TEXT && row.text_view(2) == *entry.extension
                                     : row.is_null(2);
  return row.type(1) == SQLITE_TEXT && row.text_view(1) == entry.name && extension_matches &&
         integer_is(3, static_cast<int64_t>(entry.size)) && integer_is(4, entry.modified_at) &&
         integer_is(5, entry.is_hidden ? 1 : 0) && integer_is(6, entry.is_bundle ? 1 : 0) &&
         row.type(7) == SQLITE_TEXT && row.text_view(7) == parent;
}

}  // namespace

Result<RefreshBatchResult> upsert_file_batch(const Database& db, int64_t source_id,
                                             std::span<const indexer::WalkEntry> entries,
                                             int64_t generation, SeenRows& seen) {
  auto result = write_transaction(db, [&](Connection& conn) -> Result<RefreshBatchResult> {
    ASSIGN_OR_RETURN(
        auto lookup,
        conn.prepare(
            "SELECT id, name, extension, size, modified_at, is_hidden, is_bundle, parent_path "
            "FROM files WHERE source_id = ?1 AND path = ?2"));
    ASSIGN_OR_RETURN(auto insert, conn.prepare(kInsertFile));
    ASSIGN_OR_RETURN(
        auto update,
        conn.prepare("UPDATE files SET name = ?1, extension = ?2, size = ?3, modified_at = ?4, "
                     "is_hidden = ?5, "
                     "is_bundle = ?6, parent_path = ?7, index_generation = ?8 WHERE id = ?9"));
    RefreshBatchResult result;
    for (const indexer::WalkEntry& entry : entries) {
      if (!storable(entry)) {
        ++result.skipped;
        continue;
      }
      RETURN_IF_ERROR(lookup.bind_all(source_id, entry.path));
      ASSIGN_OR_RETURN(auto found, lookup.step());
      if (!found) {
        RETURN_IF_ERROR(run_insert(insert, source_id, entry, generation));
        seen.mark(conn.last_insert_rowid());
        ++result.written;
        continue;
      }
      const Row row = lookup.row();
      const int64_t id = row.int64(0);
      seen.mark(id);
      const std::string parent = parent_path_of(entry.path);
      if (row_matches(row, entry, parent)) continue;
      RETURN_IF_ERROR(update.bind_all(entry.name, entry.extension, static_cast<int64_t>(entry.size),
                                      entry.modified_at, entry.is_hidden ? 1 : 0,
                                      entry.is_bundle ? 1 : 0, parent, generation, id));
      RETURN_IF_ERROR(update.run());
      ++result.changed;
    }
    lookup.reset();
    RETURN_IF_ERROR(adjust_file_count(conn, source_id, static_cast<int64_t>(result.written)));
    return result;
  });
  if (result) log_skipped("upsert_file_batch", result->skipped, source_id);
  return result;
}

Status keep_archive_members(const Database& db, int64_t source_id,
                            const std::vector<int64_t>& archive_ids, SeenRows& seen) {
  if (archive_ids.empty()) return {};
  return db.with_writer([&](Connection& conn) -> Status {
    ASSIGN_OR_RETURN(auto members,
                     conn.prepare("SELECT id FROM files WHERE archive_id = ?1 AND source_id = ?2"));
    for (int64_t archive : archive_ids) {
      if (auto bound = members.bind_all(archive, source_id); !bound) return bound;
      for (;;) {
        ASSIGN_OR_RETURN(auto more, members.step());
        if (!more) break;
        seen.mark(members.row().int64(0));
      }
    }
    members.reset();
    return {};
  });
}

namespace {

// The rows of the source up to the snapshot that the refresh did not see. The scan reads the
// whole table, so it goes by ranges of ids and trims the writer's cache after each.
Result<std::vector<int64_t>> unseen_rows(Connection& conn, int64_t source_id,
                                         const SeenRows& seen) {
  constexpr int64_t kIdsPerRange = 1 << 16;
  ASSIGN_OR_RETURN(
      auto rows,
      conn.prepare("SELECT id FROM files WHERE source_id = ?1 AND id > ?2 AND id <= ?3"));
  std::vector<int64_t> unseen;
  for (int64_t low = 0; low < seen.id_snapshot(); low += kIdsPerRange) {
    const int64_t high = std::min(low + kIdsPerRange, seen.id_snapshot());
    RETURN_IF_ERROR(rows.bind_all(source_id, low, high));
    for (;;) {
      ASSIGN_OR_RETURN(auto more, rows.step());
      if (!more) break;
      if (const int64_t id = rows.row().int64(0); !seen.contains(id)) unseen.push_back(id);
    }
    rows.reset();
    trim_writer_cache(conn);
  }
  return unseen;
}

}  // namespace

Status sweep_stale_files(const Database& db, int64_t source_id, int64_t generation,
                         const SeenRows& seen) {
  return write_transaction(db, [&](Connection& conn) -> Status {
    ASSIGN_OR_RETURN(auto unseen, unseen_rows(conn, source_id, seen));
    // Counted one row at a time before its delete: SQLite's change count leaves out the members
    // that the cascade removes with their archive, and a member deleted that way is then no
    // longer there to count itself.
    ASSIGN_OR_RETURN(auto members,
                     conn.prepare("SELECT COUNT(*) FROM files WHERE archive_id = ?1"));
    ASSIGN_OR_RETURN(auto remove, conn.prepare("DELETE FROM files WHERE id = ?1"));
    int64_t removed = 0;
    for (int64_t id : unseen) {
      if (auto bound = members.bind_all(id); !bound) return bound;
      RETURN_IF_ERROR(members.step());
      removed += members.row().int64(0);
      if (auto bound = remove.bind_all(id); !bound) return bound;
      if (auto ran = remove.run(); !ran) return ran;
      removed += conn.changes();
    }
    members.reset();
    if (auto counted = adjust_file_count(conn, source_id, -removed); !counted) return counted;
    RETURN_IF_ERROR(conn.execute("UPDATE sources SET current_generation = ?1 WHERE id = ?2",
                                 generation, source_id));
    return {};
  });
}

Result<int64_t> clear_source_files(const Database& db, int64_t source_id) {
  return write_transaction(db, [&](Connection& conn) -> Result<int64_t> {
    // Counted beforehand: SQLite's change count leaves out members that the cascade removed
    // before the statement reached them.
    ASSIGN_OR_RETURN(auto removed, count_files_where(conn, "source_id = ?1", source_id));
    RETURN_IF_ERROR(conn.execute("DELETE FROM files WHERE source_id = ?1", source_id));
    RETURN_IF_ERROR(conn.execute("UPDATE sources SET file_count = ?1 WHERE id = ?2", 0, source_id));
    return removed;
  });
}

Result<bool> upsert_folder(const Database& db, int64_t source_id, std::string_view path,
                           std::string_view name, const Clock& clock) {
  if (path.empty() || !is_valid_utf8(path) || !is_valid_utf8(name)) {
    return fail("Folder path or name is empty or not valid UTF-8: {}", path);
  }
  const int64_t created_at = clock.now_unix_seconds();
  ASSIGN_OR_RETURN(auto changed, db.with_writer([&](Connection& conn) {
    return conn.execute(kFolderUpsertSql, source_id, path, name, created_at, parent_path_of(path));
  }));
  return changed > 0;
}

Result<BatchResult> upsert_folder_batch(const Database& db, int64_t source_id,
                                        const std::vector<std::string>& paths, int64_t created_at) {
  return upsert_folders(db, source_id, paths, created_at, "upsert_folder_batch",
                        [](const std::string& path) -> std::string_view { return path; });
}

Result<BatchResult> sync_folder_rows(const Database& db, int64_t source_id,
                                     std::span<const std::string> paths, int64_t created_at) {
  return upsert_folders(db, source_id, paths, created_at, "sync_folder_rows",
                        [](const std::string& path) -> std::string_view { return path; });
}

Status delete_folder_rows(const Database& db, int64_t source_id,
                          const std::vector<std::string>& paths) {
  return write_transaction(db, [&](Connection& conn) -> Status {
    ASSIGN_OR_RETURN(auto remove,
                     conn.prepare("DELETE FROM folders WHERE source_id = ?1 AND path = ?2"));
    for (const std::string& path : paths) {
      if (auto bound = remove.bind_all(source_id, path); !bound) return bound;
      if (auto ran = remove.run(); !ran) return ran;
    }
    return {};
  });
}

}  // namespace kendrivel::persistence
