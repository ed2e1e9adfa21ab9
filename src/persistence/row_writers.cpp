#include "persistence/row_writers.h"

#include <algorithm>

#include <spdlog/spdlog.h>

#include "persistence/counts.h"
#include "persistence/paths.h"
#include "util/text.h"

namespace kendrivel::persistence {
namespace {

constexpr size_t kRestampChunk = 1000;

// Runs body(conn) in one transaction on the writer connection.
template <typename Body>
auto write_transaction(const Database& db, Body&& body) {
  return db.with_writer(
      [&](Connection& conn) { return in_transaction(conn, [&] { return body(conn); }); });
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

// Binds and runs one walked entry; the walker's unsigned size keeps its 64 bits.
DbStatus run_insert(Statement& insert, int64_t source_id, const indexer::WalkEntry& entry,
                    int64_t generation) {
  auto bound = insert.bind_all(source_id, entry.name, entry.extension, entry.path,
                               static_cast<int64_t>(entry.size), entry.modified_at,
                               entry.is_hidden ? 1 : 0, entry.is_bundle ? 1 : 0, std::nullopt,
                               parent_path_of(entry.path), generation);
  if (!bound) return bound;
  return insert.run();
}

// The folder upsert over a batch; `describe` gives the (path, name) of one item.
template <typename Items, typename Describe>
DbResult<BatchResult> upsert_folders(const Database& db, int64_t source_id, const Items& items,
                                     int64_t created_at, std::string_view writer,
                                     Describe describe) {
  auto result = write_transaction(db, [&](Connection& conn) -> DbResult<BatchResult> {
    auto upsert = conn.prepare(kFolderUpsertSql);
    if (!upsert) return std::unexpected(upsert.error());
    BatchResult result;
    for (const auto& item : items) {
      auto [path, name] = describe(item);
      if (path.empty() || !is_valid_utf8(path) || !is_valid_utf8(name)) {
        ++result.skipped;
        continue;
      }
      if (auto bound = upsert->bind_all(source_id, path, name, created_at, parent_path_of(path));
          !bound) {
        return std::unexpected(bound.error());
      }
      if (auto ran = upsert->run(); !ran) return std::unexpected(ran.error());
      result.written += static_cast<uint64_t>(conn.changes());
    }
    return result;
  });
  if (result) log_skipped(writer, result->skipped, source_id);
  return result;
}

}  // namespace

DbResult<BatchResult> insert_file_batch(const Database& db, int64_t source_id,
                                        std::span<const indexer::WalkEntry> entries,
                                        int64_t generation) {
  auto result = write_transaction(db, [&](Connection& conn) -> DbResult<BatchResult> {
    auto insert = conn.prepare(kInsertFile);
    if (!insert) return std::unexpected(insert.error());
    BatchResult result;
    for (const indexer::WalkEntry& entry : entries) {
      if (!storable(entry)) {
        ++result.skipped;
        continue;
      }
      if (auto ran = run_insert(*insert, source_id, entry, generation); !ran) {
        return std::unexpected(ran.error());
      }
      ++result.written;
    }
    if (auto counted = adjust_file_count(conn, source_id, static_cast<int64_t>(result.written));
        !counted) {
      return std::unexpected(counted.error());
    }
    return result;
  });
  if (result) log_skipped("insert_file_batch", result->skipped, source_id);
  return result;
}

DbResult<BatchResult> upsert_file_batch(const Database& db, int64_t source_id,
                                        std::span<const indexer::WalkEntry> entries,
                                        int64_t generation) {
  auto result = write_transaction(db, [&](Connection& conn) -> DbResult<BatchResult> {
    auto insert = conn.prepare(
        "INSERT OR IGNORE INTO files (source_id, name, extension, path, size, modified_at, "
        "is_hidden, is_bundle, archive_id, parent_path, index_generation) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, NULL, ?9, ?10)");
    if (!insert) return std::unexpected(insert.error());
    auto update = conn.prepare(
        "UPDATE files SET name = ?1, extension = ?2, size = ?3, modified_at = ?4, is_hidden = ?5, "
        "is_bundle = ?6, parent_path = ?7, index_generation = ?8 "
        "WHERE source_id = ?9 AND path = ?10");
    if (!update) return std::unexpected(update.error());
    BatchResult result;
    for (const indexer::WalkEntry& entry : entries) {
      if (!storable(entry)) {
        ++result.skipped;
        continue;
      }
      const std::string parent = parent_path_of(entry.path);
      const auto size = static_cast<int64_t>(entry.size);
      const int hidden = entry.is_hidden ? 1 : 0;
      const int bundle = entry.is_bundle ? 1 : 0;
      auto bound = insert->bind_all(source_id, entry.name, entry.extension, entry.path, size,
                                    entry.modified_at, hidden, bundle, parent, generation);
      if (!bound) return std::unexpected(bound.error());
      if (auto ran = insert->run(); !ran) return std::unexpected(ran.error());
      if (conn.changes() == 1) {
        ++result.written;
        continue;
      }
      bound = update->bind_all(entry.name, entry.extension, size, entry.modified_at, hidden, bundle,
                               parent, generation, source_id, entry.path);
      if (!bound) return std::unexpected(bound.error());
      if (auto ran = update->run(); !ran) return std::unexpected(ran.error());
    }
    if (auto counted = adjust_file_count(conn, source_id, static_cast<int64_t>(result.written));
        !counted) {
      return std::unexpected(counted.error());
    }
    return result;
  });
  if (result) log_skipped("upsert_file_batch", result->skipped, source_id);
  return result;
}

DbStatus restamp_archive_members(const Database& db, const std::vector<int64_t>& archive_ids,
                                 int64_t generation, int64_t source_id) {
  return write_transaction(db, [&](Connection& conn) -> DbStatus {
    for (size_t start = 0; start < archive_ids.size(); start += kRestampChunk) {
      const size_t count = std::min(kRestampChunk, archive_ids.size() - start);
      std::string sql =
          "UPDATE files SET index_generation = ?1 WHERE source_id = ?2 AND archive_id IN (";
      for (size_t i = 0; i < count; ++i) sql += i == 0 ? "?" : ",?";
      sql += ")";
      auto stmt = conn.prepare(sql);
      if (!stmt) return std::unexpected(stmt.error());
      if (auto bound = stmt->bind_all(generation, source_id); !bound) return bound;
      for (size_t i = 0; i < count; ++i) {
        if (auto bound = stmt->bind(static_cast<int>(i + 3), archive_ids[start + i]); !bound) {
          return bound;
        }
      }
      if (auto ran = stmt->run(); !ran) return ran;
    }
    return {};
  });
}

DbStatus sweep_stale_files(const Database& db, int64_t source_id, int64_t generation,
                           int64_t id_snapshot) {
  static constexpr const char* kStale = "source_id = ?1 AND index_generation < ?2 AND id <= ?3";
  return write_transaction(db, [&](Connection& conn) -> DbStatus {
    auto removed = count_files_where(conn, kStale, source_id, generation, id_snapshot);
    if (!removed) return std::unexpected(removed.error());
    auto deleted = conn.execute(fmt::format("DELETE FROM files WHERE {}", kStale), source_id,
                                generation, id_snapshot);
    if (!deleted) return std::unexpected(deleted.error());
    if (auto counted = adjust_file_count(conn, source_id, -*removed); !counted) return counted;
    auto stamped = conn.execute("UPDATE sources SET current_generation = ?1 WHERE id = ?2",
                                generation, source_id);
    if (!stamped) return std::unexpected(stamped.error());
    return {};
  });
}

Result<int64_t> clear_source_files(const Database& db, int64_t source_id) {
  return to_result(write_transaction(db, [&](Connection& conn) -> DbResult<int64_t> {
    // Counted beforehand: SQLite's change count leaves out members that the cascade removed
    // before the statement reached them.
    auto removed = count_files_where(conn, "source_id = ?1", source_id);
    if (!removed) return std::unexpected(removed.error());
    auto deleted = conn.execute("DELETE FROM files WHERE source_id = ?1", source_id);
    if (!deleted) return std::unexpected(deleted.error());
    auto reset = conn.execute("UPDATE sources SET file_count = ?1 WHERE id = ?2", 0, source_id);
    if (!reset) return std::unexpected(reset.error());
    return *removed;
  }));
}

Result<bool> upsert_folder(const Database& db, int64_t source_id, std::string_view path,
                           std::string_view name, const Clock& clock) {
  if (path.empty() || !is_valid_utf8(path) || !is_valid_utf8(name)) {
    return fail("Folder path or name is empty or not valid UTF-8: {}", path);
  }
  const int64_t created_at = clock.now_unix_seconds();
  auto changed = db.with_writer([&](Connection& conn) {
    return conn.execute(kFolderUpsertSql, source_id, path, name, created_at, parent_path_of(path));
  });
  if (!changed) return std::unexpected(changed.error().to_error());
  return *changed > 0;
}

DbResult<BatchResult> upsert_folder_batch(const Database& db, int64_t source_id,
                                          const std::vector<std::string>& paths,
                                          int64_t created_at) {
  return upsert_folders(
      db, source_id, paths, created_at, "upsert_folder_batch", [](const std::string& path) {
        return std::pair<std::string_view, std::string>(path, final_component(path).value_or(path));
      });
}

DbResult<BatchResult> sync_folder_rows(const Database& db, int64_t source_id,
                                       std::span<const indexer::WalkFolder> folders,
                                       int64_t created_at) {
  return upsert_folders(db, source_id, folders, created_at, "sync_folder_rows",
                        [](const indexer::WalkFolder& folder) {
                          return std::pair<std::string_view, std::string_view>(folder.path,
                                                                               folder.name);
                        });
}

DbStatus delete_folder_rows(const Database& db, int64_t source_id,
                            const std::vector<std::string>& paths) {
  return write_transaction(db, [&](Connection& conn) -> DbStatus {
    auto remove = conn.prepare("DELETE FROM folders WHERE source_id = ?1 AND path = ?2");
    if (!remove) return std::unexpected(remove.error());
    for (const std::string& path : paths) {
      if (auto bound = remove->bind_all(source_id, path); !bound) return bound;
      if (auto ran = remove->run(); !ran) return ran;
    }
    return {};
  });
}

}  // namespace kendrivel::persistence
