// The local index run on the walker's benchmark tree: a first index into a fresh catalogue, then
// an unchanged refresh, against the ceiling of a bare loop of one prepared INSERT of the same
// rows (in walk order, same schema with every index, one transaction) and, for context, find and
// updatedb.plocate over the same tree. Prints the times, the ratios and the run's peak RSS.
//
// The tree: bench/make_walk_tree.py DIR (1M files in 10,000 folders), then
//   KENDRIVEL_WALK_TREE=DIR build/release/bench/index_run_bench
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "indexer/source_sync.h"
#include "indexer/walker.h"
#include "persistence/sources.h"
#include "persistence/store.h"
#include "support/bench_catalogue.h"
#include "util/blocking_pool.h"
#include "util/env.h"
#include "util/event_sink.h"

namespace {

namespace fs = std::filesystem;
using kendrivel::bench::bare_insert_loop;
using kendrivel::bench::open_full_catalogue;
using kendrivel::bench::ScratchFolder;
using kendrivel::indexer::WalkEntry;
using kendrivel::persistence::Connection;
using kendrivel::persistence::Database;

double seconds_of(const std::function<bool()>& work) {
  auto start = std::chrono::steady_clock::now();
  if (!work()) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Samples the resident memory while it lives: anonymous memory (what the run allocates) and
// file-backed pages (the catalogue's memory maps, one per connection), each at its peak.
class RssSampler {
 public:
  RssSampler() : thread_([this] { sample(); }) {}
  ~RssSampler() {
    stop_ = true;
    thread_.join();
  }
  long anon_mib() const { return anon_kib_ / 1024; }
  long file_mib() const { return file_kib_ / 1024; }

 private:
  void sample() {
    while (!stop_) {
      if (FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        long kib = 0;
        while (std::fgets(line, sizeof line, status)) {
          if (std::sscanf(line, "RssAnon: %ld", &kib) == 1)
            anon_kib_ = std::max(anon_kib_.load(), kib);
          if (std::sscanf(line, "RssFile: %ld", &kib) == 1)
            file_kib_ = std::max(file_kib_.load(), kib);
        }
        std::fclose(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  std::atomic<bool> stop_ = false;
  std::atomic<long> anon_kib_ = 0;
  std::atomic<long> file_kib_ = 0;
  std::thread thread_;
};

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
  auto db = open_full_catalogue(scratch / "index.db");
  auto source = db ? kendrivel::persistence::insert_local_source(*db, "bench", *tree, {})
                   : kendrivel::Result<kendrivel::models::Source>(kendrivel::fail("no catalogue"));
  if (!source) {
    fmt::print(stderr, "could not create the catalogue\n");
    return 1;
  }
  std::optional<RssSampler> sampler(std::in_place);
  double first = seconds_of([&] { return run_index(*db, pool, source->id, *tree, false); });
  double refresh = seconds_of([&] { return run_index(*db, pool, source->id, *tree, true); });
  long rss = peak_rss_mib();
  long anon = sampler->anon_mib();
  long file_backed = sampler->file_mib();
  sampler.reset();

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
  auto bare_db = open_full_catalogue(scratch / "bare.db");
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
  fmt::print(
      "peak RSS of the index runs {} MiB (target under 200): anonymous {} MiB, file-backed {} MiB "
      "(the catalogue's memory maps)\n",
      rss, anon, file_backed);
  return 0;
}
