// The local index run in process on a benchmark tree: a first index into a fresh catalogue,
// then an unchanged refresh, against the ceiling of a bare loop of one prepared INSERT of the
// same rows (in walk order, same schema with every index, one transaction) and, for context,
// find, fdfind and updatedb.plocate over the same tree. Prints the times, the ratios and the
// peak memory of the runs. bench/index_e2e_bench measures the same through the executable.
//
// The tree: bench/make_walk_tree.py DIR (1M files in 10,000 folders), then
//   KENDRIVEL_WALK_TREE=DIR build/release/bench/index_run_bench
// or bench/index_run_compare.sh, which makes the tree when it is missing.
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "indexer/source_sync.h"
#include "persistence/listing_indexes.h"
#include "persistence/sources.h"
#include "persistence/store.h"
#include "support/bench_catalogue.h"
#include "support/index_report.h"
#include "util/blocking_pool.h"
#include "util/env.h"
#include "util/event_sink.h"

namespace {

namespace fs = std::filesystem;
using namespace kendrivel::bench;
using kendrivel::persistence::Database;

bool run_index(const Database& db, kendrivel::BlockingPool& pool, int64_t source_id,
               const std::string& tree, bool refresh) {
  kendrivel::NullEventSink events;
  auto count = kendrivel::indexer::index_local_source(
      {events, db, pool, source_id, tree, {}, kendrivel::CancellationToken(), refresh});
  if (!count) fmt::print(stderr, "index run failed: {}\n", count.error().message());
  return count.has_value();
}

// The bytes of the catalogue's pages in use.
int64_t used_bytes(const Database& db) {
  return db
      .with_reader([](kendrivel::persistence::Connection& conn) {
        return conn.query_row(
            "SELECT (page_count - freelist_count) * page_size FROM pragma_page_count(), "
            "pragma_freelist_count(), pragma_page_size()",
            kendrivel::persistence::int64_column);
      })
      .value_or(-1);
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

  auto db = open_full_catalogue(scratch / "index.db");
  auto source = db ? kendrivel::persistence::insert_local_source(*db, "bench", *tree, {})
                   : kendrivel::Result<kendrivel::models::Source>(kendrivel::fail("no catalogue"));
  if (!source) {
    fmt::print(stderr, "could not create the catalogue\n");
    return 1;
  }
  IndexTimes index;
  MemoryPeaks memory;
  {
    const long anon_before = anon_mib_of(getpid());
    RssSampler sampler(getpid());
    const double cpu_at_start = cpu_seconds_of(getpid());
    index.first_index = seconds_of([&] { return run_index(*db, pool, source->id, *tree, false); });
    const double cpu_after_first = cpu_seconds_of(getpid());
    index.refresh = seconds_of([&] { return run_index(*db, pool, source->id, *tree, true); });
    index.first_index_cpu = cpu_after_first - cpu_at_start;
    index.refresh_cpu = cpu_seconds_of(getpid()) - cpu_after_first;
    memory = {anon_before, sampler.anon_mib(), sampler.file_mib(), sampler.total_mib()};
  }
  // The listing indexes that the writers kept during both runs, dropped and built again as an
  // upgraded catalogue builds them after its first start, and the room they take.
  const int64_t with_indexes = used_bytes(*db);
  if (!db->with_writer([](kendrivel::persistence::Connection& conn) {
        return conn.execute_batch(kendrivel::persistence::kDropListingIndexes);
      })) {
    return 1;
  }
  const int64_t without_indexes = used_bytes(*db);
  const double build =
      seconds_of([&] { return kendrivel::persistence::build_listing_indexes(*db).has_value(); });
  db.reset();

  auto entries = walk_tree(*tree);
  auto reference = entries ? time_references(*tree, *entries, scratch.path()) : std::nullopt;
  if (!reference) {
    fmt::print(stderr, "could not run the references\n");
    return 1;
  }
  print_index_report("index run in process", entries->size(), index, *reference, memory);
  fmt::print(
      "listing indexes built after the first index: {:.2f} s, {:.2f} x the first index (target "
      "at most 0.50)\ncatalogue {:.0f} MiB with them, {:.0f} MiB without: +{:.0f}% (target at most "
      "60%)\n",
      build, build / index.first_index, with_indexes / 1048576.0, without_indexes / 1048576.0,
      100.0 * (with_indexes - without_indexes) / without_indexes);
  return 0;
}
