// The parallel walker against find and fd on the same tree, warm cache. The walker collects
// size and modification time of every file, as an index run does; find prints path, size and
// time of every entry; fd lists every entry. Prints each time and the walker's ratios.
//
// The tree: bench/make_walk_tree.py DIR (1M files in 10,000 folders), then
//   KENDRIVEL_WALK_TREE=DIR build/release/bench/walker_bench
// or bench/walk_compare.sh, which makes the tree when it is missing.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include "indexer/walker.h"
#include "support/index_report.h"

namespace {

using kendrivel::bench::run_quietly;
using kendrivel::indexer::WalkEntry;

std::string tree;

void BM_WalkChunked(benchmark::State& state) {
  uint64_t files = 0;
  for (auto _ : state) {
    uint64_t bytes = 0;
    int64_t newest = 0;
    auto summary =
        kendrivel::indexer::walk_chunked({}, tree, kendrivel::indexer::kWalkChunkSize,
                                         [&](std::vector<WalkEntry> chunk) -> kendrivel::Status {
                                           for (const WalkEntry& entry : chunk) {
                                             bytes += entry.size;
                                             newest = std::max(newest, entry.modified_at);
                                           }
                                           return {};
                                         },
                                         {});
    if (!summary) {
      state.SkipWithError(summary.error().message().c_str());
      return;
    }
    files = summary->file_count;
    benchmark::DoNotOptimize(bytes);
    benchmark::DoNotOptimize(newest);
  }
  state.counters["files"] = static_cast<double>(files);
}

void BM_Find(benchmark::State& state) {
  for (auto _ : state) {
    if (!run_quietly({"find", tree, "-printf", "%p %s %T@\n"})) {
      state.SkipWithError("find failed");
      return;
    }
  }
}

void BM_Fdfind(benchmark::State& state) {
  for (auto _ : state) {
    if (!run_quietly({"fdfind", "-uu", ".", tree})) {
      state.SkipWithError("fdfind failed (is fd-find installed?)");
      return;
    }
  }
}

// Keeps the real time per iteration of every run, for the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (!run.error_occurred && run.run_type == Run::RT_Iteration) {
        seconds[run.benchmark_name()] = run.GetAdjustedRealTime() / 1e3;
      }
    }
  }
  std::map<std::string, double> seconds;
};

}  // namespace

BENCHMARK(BM_WalkChunked)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Find)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Fdfind)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

int main(int argc, char** argv) {
  const char* dir = std::getenv("KENDRIVEL_WALK_TREE");
  if (dir == nullptr || !std::filesystem::is_directory(dir)) {
    std::printf(
        "walker_bench: set KENDRIVEL_WALK_TREE to a tree made by bench/make_walk_tree.py "
        "(or run bench/walk_compare.sh); skipped\n");
    return 0;
  }
  tree = dir;
  spdlog::set_level(spdlog::level::warn);
  // Warm the cache once before anything is timed.
  run_quietly({"find", tree, "-printf", "%p %s %T@\n"});
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  auto time = [&](const char* name) {
    auto it = reporter.seconds.find(name);
    return it == reporter.seconds.end() ? 0.0 : it->second;
  };
  const double walker = time("BM_WalkChunked/iterations:5/real_time");
  const double find = time("BM_Find/iterations:5/real_time");
  const double fd = time("BM_Fdfind/iterations:5/real_time");
  std::printf("\nwalk of %s on %u cores\n", tree.c_str(), std::thread::hardware_concurrency());
  std::printf("  walk_chunked %8.3f s\n  find         %8.3f s\n  fdfind       %8.3f s\n", walker,
              find, fd);
  if (walker > 0) {
    std::printf("  find / walker   %5.2fx (target >= 2)\n  fdfind / walker %5.2fx (target >= 1)\n",
                find / walker, fd / walker);
  }
  return 0;
}
