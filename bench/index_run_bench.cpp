// The local index run on the walker's benchmark tree: a first index into a fresh catalogue, then
// an unchanged refresh, against the ceiling of a bare loop of one prepared INSERT of the same
// rows (in walk order, same schema with every index, one transaction) and, for context, find and
// updatedb.plocate over the same tree. Prints the times, the ratios and the run's peak RSS.
//
// The tree: bench/make_walk_tree.py DIR (1M files in 10,000 folders), then
//   KENDRIVEL_WALK_TREE=DIR build/release/bench/index_run_bench
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "indexer/source_sync.h"
#include "indexer/walker.h"
#include "persistence/deferred.h"
#include "persistence/paths.h"
#include "persistence/sources.h"
#include "persistence/store.h"
#include "util/blocking_pool.h"
#include "util/env.h"
#include "util/event_sink.h"

namespace {

namespace fs = std::filesystem;
using kendrivel::indexer::WalkEntry;
using kendrivel::persistence::Connection;
using kendrivel::persistence::Database;

class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (fs::temp_directory_path() / "kendrivel-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~ScratchFolder() { fs::remove_all(path_); }
  fs::path operator/(const char* name) const { return path_ / name; }

 private:
  fs::path path_;
};

// A fresh catalogue with every index, the deferred ones included, as a running application has.
std::optional<Database> fresh_catalogue(const fs::path& file) {
  using namespace kendrivel::persistence;
  auto db = Database::open(file);
  if (!db) return std::nullopt;
  auto ready = db->with_writer([](Connection& c) -> DbStatus {
    for (auto build : {build_top_name_index, build_parent_name_index, build_folder_parent_index,
                       build_generation_index}) {
      if (auto built = build(c); !built) return built;
    }
    return {};
  });
  if (!ready) return std::nullopt;
  return std::move(*db);
}

double seconds_of(const std::function<bool()>& work) {
  auto start = std::chrono::steady_clock::now();
  if (!work()) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

long peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

bool run_index(const Database& db, kendrivel::BlockingPool& pool, int64_t source_id,
               const std::string& tree, bool refresh) {
  kendrivel::NullEventSink events;
  auto count = kendrivel::indexer::index_local_source(
      {events, db, pool, source_id, tree, {}, kendrivel::CancellationToken(), refresh});
  if (!count) fmt::print(stderr, "index run failed: {}\n", count.error().message());
  return count.has_value();
}

bool bare_insert_loop(const fs::path& file, const std::vector<WalkEntry>& entries) {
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
  for (const WalkEntry& entry : entries) {
    (void)insert->bind_all(int64_t{1}, entry.name, entry.extension, entry.path,
                           static_cast<int64_t>(entry.size), entry.modified_at,
                           int64_t{entry.is_hidden}, int64_t{entry.is_bundle}, std::nullopt,
                           kendrivel::persistence::parent_path_of(entry.path), int64_t{1});
    if (!insert->run()) return false;
  }
  return conn->execute_batch("COMMIT").has_value();
}

}  // namespace

int main() {
  auto tree = kendrivel::env_value("KENDRIVEL_WALK_TREE");
  if (!tree || !fs::is_directory(*tree)) {
    fmt::print(
        "index_run_bench: set KENDRIVEL_WALK_TREE to a tree made by bench/make_walk_tree.py\n");
    return 0;
  }
  spdlog::set_level(spdlog::level::warn);
  kendrivel::BlockingPool pool;
  ScratchFolder scratch;

  // The index run: first index, then an unchanged refresh, into one fresh catalogue.
  auto db = fresh_catalogue(scratch / "index.db");
  auto source = db ? kendrivel::persistence::insert_local_source(*db, "bench", *tree, {})
                   : kendrivel::Result<kendrivel::models::Source>(kendrivel::fail("no catalogue"));
  if (!source) {
    fmt::print(stderr, "could not create the catalogue\n");
    return 1;
  }
  double first = seconds_of([&] { return run_index(*db, pool, source->id, *tree, false); });
  long first_rss = peak_rss_mib();
  double refresh = seconds_of([&] { return run_index(*db, pool, source->id, *tree, true); });
  long rss = peak_rss_mib();

  // The ceiling: the same rows, in walk order, through one prepared INSERT.
  std::vector<WalkEntry> entries;
  auto walked = kendrivel::indexer::walk_chunked(
      {}, *tree, kendrivel::indexer::kWalkChunkSize,
      [&](std::vector<WalkEntry> chunk) -> kendrivel::Status {
        entries.insert(entries.end(), std::make_move_iterator(chunk.begin()),
                       std::make_move_iterator(chunk.end()));
        return {};
      },
      {});
  auto bare_db = fresh_catalogue(scratch / "bare.db");
  if (!walked || !bare_db ||
      !kendrivel::persistence::insert_local_source(*bare_db, "bench", *tree, {})) {
    fmt::print(stderr, "could not prepare the bare loop\n");
    return 1;
  }
  bare_db.reset();
  double bare = seconds_of([&] { return bare_insert_loop(scratch / "bare.db", entries); });

  std::string quoted_tree = "'" + *tree + "'";
  double find = seconds_of([&] {
    return std::system(("find " + quoted_tree + " -printf '%p %s %T@\\n' >/dev/null").c_str()) == 0;
  });
  double updatedb = seconds_of([&] {
    std::string out = (scratch / "plocate.db").string();
    return std::system(("updatedb.plocate -U " + quoted_tree + " -o '" + out + "'").c_str()) == 0;
  });

  fmt::print("{} files\n", entries.size());
  fmt::print("first index       {:8.2f} s  {:.2f}x the bare loop (target at most 1.30)\n", first,
             first / bare);
  fmt::print("unchanged refresh {:8.2f} s  {:.2f}x the first index (target at most 1.00)\n",
             refresh, refresh / first);
  fmt::print("bare INSERT loop  {:8.2f} s\n", bare);
  fmt::print("find -printf      {:8.2f} s  (first index {:.1f}x)\n", find, first / find);
  fmt::print("updatedb.plocate  {:8.2f} s  (first index {:.1f}x)\n", updatedb, first / updatedb);
  fmt::print("peak RSS of the index runs {} MiB (after the first index {} MiB; target under 200)\n",
             rss, first_rss);
  return 0;
}
