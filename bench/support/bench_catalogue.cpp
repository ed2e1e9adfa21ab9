/*
 * Prepares the ground for the catalogue benchmarks and supplies their baseline. A scratch folder
 * holds the database file, open_full_catalogue creates it there with its indexes, and
 * bare_insert_loop then opens the same file by path on a second connection. The loop creates no
 * schema and no source, so both must exist before it runs.
 */
#include "support/bench_catalogue.h"

#include <stdlib.h>

#include <cstdlib>
#include <string>

#include "persistence/deferred.h"
#include "persistence/listing_indexes.h"
#include "persistence/paths.h"

namespace kendrivel::bench {

using persistence::Connection;
using persistence::Database;

ScratchFolder::ScratchFolder() {
  // mkdtemp overwrites the six X characters in place, so the pattern is a mutable string and is
  // copied to path_ afterwards.
  std::string pattern =
      (std::filesystem::temp_directory_path() / "kendrivel-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  path_ = pattern;
}

ScratchFolder::~ScratchFolder() { std::filesystem::remove_all(path_); }

std::optional<Database> open_full_catalogue(const std::filesystem::path& file) {
  auto db = Database::open(file);
  if (!db) return std::nullopt;
  auto ready = db->with_writer([](Connection& c) -> Status {
    for (auto build :
         {persistence::build_top_name_index, persistence::build_parent_name_index,
          persistence::build_folder_parent_index, persistence::build_generation_index}) {
      // The first failed build ends the callback, and the caller gets nullopt.
      if (auto built = build(c); !built) return built;
    }
    return {};
  });
  if (!ready || !persistence::build_listing_indexes(*db)) return std::nullopt;
  return std::move(*db);
}

bool bare_insert_loop(const std::filesystem::path& file,
                      std::span<const indexer::WalkEntry> entries) {
  auto conn = Connection::open(file);
  if (!conn) return false;
  (void)conn->execute_batch(
      "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA cache_size = -65536; "
      "PRAGMA temp_store = MEMORY; PRAGMA mmap_size = 268435456; PRAGMA foreign_keys = ON;");
  auto insert = conn->prepare(
      "INSERT INTO files (source_id, name, extension, path, size, modified_at, is_hidden, "
      "is_bundle, archive_id, parent_path, index_generation) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
  if (!insert || !conn->execute_batch("BEGIN")) return false;
  // Each row names source 1 and generation 1. A failed insert returns before COMMIT, so the
  // transaction is not committed.
  for (const indexer::WalkEntry& entry : entries) {
    (void)insert->bind_all(int64_t{1}, entry.name, entry.extension, entry.path,
                           static_cast<int64_t>(entry.size), entry.modified_at,
                           int64_t{entry.is_hidden}, int64_t{entry.is_bundle}, std::nullopt,
                           persistence::parent_path_of(entry.path), int64_t{1});
    if (!insert->run()) return false;
  }
  return conn->execute_batch("COMMIT").has_value();
}

}  // namespace kendrivel::bench
