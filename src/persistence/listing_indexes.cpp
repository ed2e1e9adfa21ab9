#include "persistence/listing_indexes.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <utility>

#include <spdlog/spdlog.h>

#include "persistence/bulk_writer.h"
#include "persistence/deferred.h"
#include "persistence/name_table.h"
#include "platform/memory.h"
#include "util/expected_macros.h"
#include "util/mutex.h"
#include "util/thread_annotations.h"

namespace kendrivel::persistence {

namespace {

// Every distinct name of a file outside archives, once, and a trigram index over them: a word
// is looked up among the distinct names (far fewer than the files) and the files are found by
// name through the name-order index. Names that no file carries any more stay until the next
// rebuild; they only cost a lookup that finds nothing. The name-order index is built with them,
// since the name search reads the files through it. The names go in sorted, so that their unique
// index grows at its end instead of all over a tree larger than the cache.
constexpr std::string_view kNameSearch = R"sql(
CREATE TABLE file_names (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE);
CREATE VIRTUAL TABLE file_name_trigrams USING fts5(
    name, content='file_names', content_rowid='id', tokenize='trigram', detail='none');
INSERT OR IGNORE INTO file_names (name) SELECT name FROM files WHERE archive_id IS NULL ORDER BY name;
INSERT INTO file_name_trigrams (rowid, name) SELECT id, name FROM file_names;
CREATE INDEX idx_files_name_listing
    ON files(name COLLATE NOCASE, id, is_hidden, source_id) WHERE archive_id IS NULL;
CREATE TRIGGER file_names_indexed AFTER INSERT ON file_names BEGIN
  INSERT INTO file_name_trigrams (rowid, name) VALUES (new.id, new.name);
END;
CREATE TRIGGER files_name_added AFTER INSERT ON files WHEN new.archive_id IS NULL BEGIN
  INSERT OR IGNORE INTO file_names (name) VALUES (new.name);
END;
CREATE TRIGGER files_name_changed AFTER UPDATE OF name, archive_id ON files
    WHEN new.archive_id IS NULL BEGIN
  INSERT OR IGNORE INTO file_names (name) VALUES (new.name);
END;
)sql";

// The per-source orders of the flat listing, each covering the listing's conditions so that a
// page far down the list walks index entries only, the size order over all sources, and the
// paths of each source with the name and hidden flag, so that a folder's count or name filter
// reads the folder's own entries instead of every file. Its archive_id, NULL in every entry,
// lets the filters' own test of it be answered from the index: SQLite looks a partial index's
// condition up in the table otherwise.
constexpr std::string_view kOrderIndexes = R"sql(
CREATE INDEX IF NOT EXISTS idx_files_size_listing
    ON files(size, id, is_hidden, source_id) WHERE archive_id IS NULL;
CREATE INDEX IF NOT EXISTS idx_files_source_size_listing
    ON files(source_id, size, id, is_hidden) WHERE archive_id IS NULL;
CREATE INDEX IF NOT EXISTS idx_files_source_modified_listing
    ON files(source_id, modified_at, id, is_hidden) WHERE archive_id IS NULL;
CREATE INDEX IF NOT EXISTS idx_files_source_path_listing
    ON files(source_id, path, is_hidden, name, archive_id) WHERE archive_id IS NULL;
)sql";

// The per-source name order, kept through a first index (kDropBulkBuiltStructures).
constexpr std::string_view kSourceNameOrder = R"sql(
CREATE INDEX IF NOT EXISTS idx_files_source_name_listing
    ON files(source_id, name COLLATE NOCASE, id, is_hidden) WHERE archive_id IS NULL;
)sql";

// A number that every change of a file row outside archives (added, removed, renamed, hidden or
// shown, moved between sources or in or out of an archive) makes larger, in the writer's own
// transaction: a reader that finds the number it counted the names' files at knows the counts
// are still those of its view (name_table.h).
constexpr std::string_view kFileRowsVersion = R"sql(
CREATE TABLE file_rows_version (id INTEGER PRIMARY KEY CHECK (id = 1), version INTEGER NOT NULL);
INSERT INTO file_rows_version (id, version) VALUES (1, 0);
CREATE TRIGGER file_rows_added AFTER INSERT ON files WHEN new.archive_id IS NULL BEGIN
  UPDATE file_rows_version SET version = version + 1;
END;
CREATE TRIGGER file_rows_removed AFTER DELETE ON files WHEN old.archive_id IS NULL BEGIN
  UPDATE file_rows_version SET version = version + 1;
END;
CREATE TRIGGER file_rows_changed AFTER UPDATE OF name, source_id, is_hidden, archive_id ON files
    WHEN (old.archive_id IS NULL OR new.archive_id IS NULL) AND (old.name IS NOT new.name OR
      old.source_id IS NOT new.source_id OR old.is_hidden IS NOT new.is_hidden OR
      old.archive_id IS NOT new.archive_id) BEGIN
  UPDATE file_rows_version SET version = version + 1;
END;
)sql";

// Files moved to another path raise the same version, so that a reader's names of one folder
// (name_table.h) are known to be those of its view. A structure of its own, built on catalogues
// whose version was made before it.
constexpr std::string_view kFileRowsMoved = R"sql(
CREATE TRIGGER file_rows_moved AFTER UPDATE OF path ON files
    WHEN (old.archive_id IS NULL OR new.archive_id IS NULL) AND old.path IS NOT new.path BEGIN
  UPDATE file_rows_version SET version = version + 1;
END;
)sql";

}  // namespace

namespace {

// What a first index drops to build in bulk after it: everything but the per-source name order,
// which is kept row by row through the run. It holds what the window asks of the source being
// indexed (its files in name order, far down the list, and its count) in index entries alone;
// without it each of those reads looks up every row of the source in the table, for a second
// or more on a million files, and the readers fill the pool while the run lasts. It costs the
// run about what the schema's own (source, name) index already does.
constexpr std::string_view kDropBulkBuiltStructures = R"sql(
DROP TRIGGER IF EXISTS file_rows_moved;
DROP TRIGGER IF EXISTS file_rows_added;
DROP TRIGGER IF EXISTS file_rows_removed;
DROP TRIGGER IF EXISTS file_rows_changed;
DROP TABLE IF EXISTS file_rows_version;
DROP TRIGGER IF EXISTS files_name_added;
DROP TRIGGER IF EXISTS files_name_changed;
DROP TRIGGER IF EXISTS file_names_indexed;
DROP TABLE IF EXISTS file_name_trigrams;
DROP TABLE IF EXISTS file_names;
DROP INDEX IF EXISTS idx_files_name_listing;
DROP INDEX IF EXISTS idx_files_source_size_listing;
DROP INDEX IF EXISTS idx_files_source_modified_listing;
DROP INDEX IF EXISTS idx_files_size_listing;
DROP INDEX IF EXISTS idx_files_source_path_listing;
)sql";

// The schema's index of each source's names holds what the per-source name order holds, and a
// first index would pay for it row by row as much: dropped with the structures and built in bulk
// with them (the deferred migrations build it at the next start should the run not end).
constexpr std::string_view kDropTopNameIndex = "DROP INDEX IF EXISTS idx_files_source_top_name;";

const std::string kDropEveryStructure =
    std::string(kDropBulkBuiltStructures) + "DROP INDEX IF EXISTS idx_files_source_name_listing;\n";

}  // namespace

const std::string_view kDropListingIndexes = kDropEveryStructure;

namespace {

bool schema_has(Connection& conn, std::string_view sql) {
  auto found = conn.query_row(sql, int64_column);
  return found.has_value() && *found > 0;
}

struct Structure {
  const char* what;
  bool (*exists)(Connection&);
  std::string_view sql;
};

// The last trigger is made in the same transaction as everything before it.
bool has_name_search(Connection& conn) {
  return schema_has(conn,
                    "SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND "
                    "name = 'files_name_changed'");
}

bool has_order_indexes(Connection& conn) {
  return schema_has(conn,
                    "SELECT COUNT(*) = 5 FROM sqlite_master WHERE type = 'index' AND name IN "
                    "('idx_files_source_name_listing', 'idx_files_source_size_listing', "
                    "'idx_files_source_modified_listing', 'idx_files_size_listing', "
                    "'idx_files_source_path_listing')");
}

// The last trigger is made in the same transaction as the table.
bool has_file_rows_version(Connection& conn) {
  return schema_has(conn,
                    "SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND "
                    "name = 'file_rows_changed'");
}

}  // namespace

bool has_source_name_order(Connection& conn) {
  return schema_has(conn,
                    "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND "
                    "name = 'idx_files_source_name_listing'");
}

bool file_rows_version_counts_moves(Connection& conn) {
  return schema_has(conn,
                    "SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND "
                    "name = 'file_rows_moved'");
}

namespace {

// The first indexes under way per catalogue file. While any runs, no build starts: a build in
// the middle of one would leave the rest of its rows to be kept row by row, which is what the
// bulk build after it is there to avoid.
class FirstIndexes {
 public:
  void begin(const std::filesystem::path& catalogue) {
    MutexLock lock(mutex_);
    ++running_[catalogue];
  }
  // Answers whether none runs any more.
  bool end(const std::filesystem::path& catalogue) {
    MutexLock lock(mutex_);
    auto running = running_.find(catalogue);
    if (running == running_.end()) return true;
    if (--running->second > 0) return false;
    running_.erase(running);
    return true;
  }
  bool running(const std::filesystem::path& catalogue) {
    MutexLock lock(mutex_);
    return running_.contains(catalogue);
  }

 private:
  Mutex mutex_;  // the counts
  std::map<std::filesystem::path, int> running_ GUARDED_BY(mutex_);
};

FirstIndexes& first_indexes() {
  static FirstIndexes instance;
  return instance;
}

int64_t millis_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

// Builds the structure when it is missing and no first index runs, in one transaction.
Status build_structure(const Database& db, const Structure& structure) {
  const auto start = std::chrono::steady_clock::now();
  bool built = false;
  RETURN_IF_ERROR(
      with_bulk_writer(db,
                       [&](Connection& writer) -> Status {
                         // Asked under the writer's lock, where a first index begins.
                         if (first_indexes().running(db.path()) || structure.exists(writer))
                           return {};
                         built = true;
                         return in_transaction(
                             writer, [&] { return writer.execute_batch(structure.sql); });
                       }),
      fmt::format("Building the {}", structure.what));
  if (built) spdlog::info("catalogue: {} built in {} ms", structure.what, millis_since(start));
  return {};
}

// The names in memory (name_table.h), loaded now rather than by the first name filter after a
// start or an index run.
Status load_names(const Database& db) {
  const auto start = std::chrono::steady_clock::now();
  // One pass over every name and every file's name.
  RETURN_IF_ERROR(db.with_one_pass_reader([](Connection& conn) -> Status {
    if (!has_name_search(conn)) return {};
    return load_name_table(conn);
  }),
                  "Loading the file names");
  spdlog::info("catalogue: file names loaded in {} ms", millis_since(start));
  return {};
}

}  // namespace

bool has_listing_indexes(Connection& conn) {
  return has_name_search(conn) && has_order_indexes(conn);
}

bool has_name_lookup(Connection& conn) {
  return has_name_search(conn) && has_file_rows_version(conn);
}

Result<bool> begin_first_index(const Database& db, int64_t source_id, int64_t rows_to_come) {
  // The sources' counts rather than a count of the rows: a count that has drifted only changes
  // when the structures are built, never what a read answers.
  static constexpr std::string_view kFileCounts =
      "SELECT COALESCE(SUM(file_count) FILTER (WHERE id = ?1), 0), "
      "COALESCE(SUM(file_count) FILTER (WHERE id <> ?1), 0) FROM sources";
  return db.with_writer([&](Connection& writer) -> Result<bool> {
    ASSIGN_OR_RETURN(auto dropped, in_transaction(writer, [&]() -> Result<bool> {
                       ASSIGN_OR_RETURN(auto counts, writer.query_row(
                                                         kFileCounts,
                                                         [](const Row& row) {
                                                           return std::pair{row.int64(0),
                                                                            row.int64(1)};
                                                         },
                                                         source_id));
                       const auto [own, others] = counts;
                       if (others > 0 && others > kBulkBuildOtherFiles * (own + rows_to_come)) {
                         return false;
                       }
                       RETURN_IF_ERROR(writer.execute_batch(kDropBulkBuiltStructures));
                       RETURN_IF_ERROR(writer.execute_batch(kDropTopNameIndex));
                       // Missing only when no build has run yet; the other sources are few.
                       RETURN_IF_ERROR(writer.execute_batch(kSourceNameOrder));
                       return true;
                     }));
    // Still under the writer's lock, which every build asks under.
    if (dropped) first_indexes().begin(db.path());
    return dropped;
  });
}

Status compact_name_search(const Database& db) {
  // A negative page count merges segments of every level, as few as two at a time.
  static constexpr std::string_view kMergeStep =
      "INSERT INTO file_name_trigrams (file_name_trigrams, rank) VALUES ('merge', -64)";
  for (;;) {
    ASSIGN_OR_RETURN(auto merged,
                     with_bulk_writer(db,
                                      [](Connection& writer) -> Result<bool> {
                                        if (!has_name_search(writer)) return false;
                                        const int64_t before = writer.total_changes();
                                        RETURN_IF_ERROR(in_transaction(writer, [&] {
                                          return writer.execute_batch(kMergeStep);
                                        }));
                                        // A step that merged anything wrote two rows at least.
                                        return writer.total_changes() - before >= 2;
                                      }),
                     "Compacting the name search");
    if (!merged) return load_names(db);
  }
}

namespace {

// Builds what is missing; after a first index also the schema's index it dropped, before the
// names' load, so that the two do not hold memory at once.
Status build_structures(const Database& db, bool after_first_index) {
  static constexpr Structure kStructures[] = {
      {"name search", has_name_search, kNameSearch},
      {"version of the file rows", has_file_rows_version, kFileRowsVersion},
      {"version of the file rows' paths", file_rows_version_counts_moves, kFileRowsMoved},
      {"per-source name order", has_source_name_order, kSourceNameOrder},
      {"listing order indexes", has_order_indexes, kOrderIndexes},
  };
  static constexpr Structure kTopNameIndex{"index of each source's names", has_top_name_index,
                                           kTopNameIndexSql};
  for (const Structure& structure : kStructures) RETURN_IF_ERROR(build_structure(db, structure));
  if (after_first_index) RETURN_IF_ERROR(build_structure(db, kTopNameIndex));
  if (first_indexes().running(db.path())) return {};
  // The builds and the names' load each leave their high-water mark in this thread's heap:
  // given back between them, so that the two do not add up, and after.
  platform::return_free_memory();
  RETURN_IF_ERROR(load_names(db));
  platform::return_free_memory();
  return {};
}

}  // namespace

Status build_listing_indexes(const Database& db) { return build_structures(db, false); }

Status end_first_index(const Database& db) {
  if (!first_indexes().end(db.path())) return {};
  return build_structures(db, true);
}

bool first_index_runs(const Database& db) { return first_indexes().running(db.path()); }

}  // namespace kendrivel::persistence
