// A first index of many files written through insert_file_batch in chunks of 1000, against a
// bare loop of one prepared INSERT in one transaction, both into catalogue files with the full
// schema (the deferred indexes included). Prints both rates and their ratio.
//
//   build/release/bench/row_writer_bench            (1,000,000 files)
//   KENDRIVEL_BENCH_FILES=200000 build/release/bench/row_writer_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "models/walk_types.h"
#include "persistence/row_writers.h"
#include "persistence/store.h"
#include "support/bench_catalogue.h"
#include "util/env.h"

namespace {

using kendrivel::bench::ScratchFolder;
using kendrivel::indexer::WalkEntry;
using kendrivel::persistence::Connection;
using kendrivel::persistence::Database;

constexpr size_t kChunk = 1000;

// A catalogue with every index, the deferred ones included, and the one source the rows go to.
std::optional<Database> prepare_catalogue(const std::filesystem::path& file) {
  auto db = kendrivel::bench::open_full_catalogue(file);
  if (!db || !db->with_writer([](Connection& c) {
        return c.execute_batch(
            "INSERT INTO sources (type, name, path, created_at) VALUES ('local', 'bench', "
            "'/bench', 0)");
      })) {
    return std::nullopt;
  }
  return db;
}

size_t file_count() {
  if (auto value = kendrivel::env_value("KENDRIVEL_BENCH_FILES")) return std::stoul(*value);
  return 1'000'000;
}

// 100 files per folder, as a walk of a real tree hands them over.
const std::vector<WalkEntry>& entries() {
  static const std::vector<WalkEntry> all = [] {
    std::vector<WalkEntry> list;
    const size_t n = file_count();
    list.reserve(n);
    for (size_t i = 0; i < n; ++i) {
      WalkEntry entry;
      entry.name = fmt::format("file{:06}.txt", i);
      entry.path = fmt::format("/bench/dir{:05}/{}", i / 100, entry.name);
      entry.extension = "txt";
      entry.size = i * 37;
      entry.modified_at = 1'700'000'000 + static_cast<int64_t>(i);
      list.push_back(std::move(entry));
    }
    return list;
  }();
  return all;
}

double writer_rate = 0;
double bare_rate = 0;

void BM_InsertFileBatch(benchmark::State& state) {
  for (auto _ : state) {
    ScratchFolder folder;
    auto db = prepare_catalogue(folder / "kendrivel.db");
    if (!db) {
      state.SkipWithError("could not create the catalogue");
      return;
    }
    const auto& all = entries();
    const auto start = std::chrono::steady_clock::now();
    for (size_t offset = 0; offset < all.size(); offset += kChunk) {
      const size_t n = std::min(kChunk, all.size() - offset);
      auto written = kendrivel::persistence::insert_file_batch(
          *db, 1, std::span<const WalkEntry>(all).subspan(offset, n), 1);
      if (!written) {
        state.SkipWithError(written.error().message().c_str());
        return;
      }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    writer_rate = std::max(writer_rate, static_cast<double>(all.size()) / seconds);
    state.SetIterationTime(seconds);
  }
  state.counters["rows_per_s"] = writer_rate;
}

void BM_BarePreparedInsert(benchmark::State& state) {
  for (auto _ : state) {
    ScratchFolder folder;
    if (!prepare_catalogue(folder / "kendrivel.db")) {  // the same schema and settings
      state.SkipWithError("could not create the catalogue");
      return;
    }
    const auto& all = entries();
    const auto start = std::chrono::steady_clock::now();
    if (!kendrivel::bench::bare_insert_loop(folder / "kendrivel.db", all)) {
      state.SkipWithError("the bare loop failed");
      return;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    bare_rate = std::max(bare_rate, static_cast<double>(all.size()) / seconds);
    state.SetIterationTime(seconds);
  }
  state.counters["rows_per_s"] = bare_rate;
}

BENCHMARK(BM_BarePreparedInsert)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InsertFileBatch)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  entries();  // built before any timing
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (writer_rate > 0 && bare_rate > 0) {
    fmt::print(
        "\n{} files: insert_file_batch {:.0f} rows/s, bare prepared INSERT {:.0f} rows/s, "
        "ratio {:.2f} (target at least 0.70)\n",
        entries().size(), writer_rate, bare_rate, writer_rate / bare_rate);
  }
  return 0;
}
