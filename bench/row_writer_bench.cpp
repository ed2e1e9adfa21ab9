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
#include <span>
#include <vector>

#include <fmt/format.h>

#include "indexer/walk_types.h"
#include "persistence/deferred.h"
#include "persistence/paths.h"
#include "persistence/row_writers.h"
#include "persistence/store.h"
#include "util/env.h"

namespace {

using kendrivel::indexer::WalkEntry;
using kendrivel::persistence::Connection;
using kendrivel::persistence::Database;

constexpr size_t kChunk = 1000;

// A catalogue with every index, the deferred ones included, and the one source the rows go to.
bool prepare_catalogue(const Database& db) {
  using namespace kendrivel::persistence;
  auto ready = db.with_writer([](Connection& c) -> DbStatus {
    for (auto build : {build_top_name_index, build_parent_name_index, build_folder_parent_index,
                       build_generation_index}) {
      if (auto built = build(c); !built) return built;
    }
    return c.execute_batch(
        "INSERT INTO sources (type, name, path, created_at) VALUES ('local', 'bench', '/bench', "
        "0)");
  });
  return ready.has_value();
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

class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "kendrivel-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~ScratchFolder() { std::filesystem::remove_all(path_); }
  std::filesystem::path file() const { return path_ / "kendrivel.db"; }

 private:
  std::filesystem::path path_;
};

double writer_rate = 0;
double bare_rate = 0;

void BM_InsertFileBatch(benchmark::State& state) {
  for (auto _ : state) {
    ScratchFolder folder;
    auto db = Database::open(folder.file());
    if (!db || !prepare_catalogue(*db)) {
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
    {
      auto db = Database::open(folder.file());  // the same schema and connection settings
      if (!db || !prepare_catalogue(*db)) {
        state.SkipWithError("could not create the catalogue");
        return;
      }
    }
    auto conn = Connection::open(folder.file());
    (void)conn->execute_batch(
        "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA cache_size = -65536; "
        "PRAGMA temp_store = MEMORY; PRAGMA mmap_size = 268435456; PRAGMA foreign_keys = ON;");
    auto insert = conn->prepare(
        "INSERT INTO files (source_id, name, extension, path, size, modified_at, is_hidden, "
        "is_bundle, archive_id, parent_path, index_generation) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
    const auto& all = entries();
    const auto start = std::chrono::steady_clock::now();
    (void)conn->execute_batch("BEGIN");
    for (const WalkEntry& entry : all) {
      (void)insert->bind_all(int64_t{1}, entry.name, entry.extension, entry.path,
                             static_cast<int64_t>(entry.size), entry.modified_at, 0, 0,
                             std::nullopt, kendrivel::persistence::parent_path_of(entry.path),
                             int64_t{1});
      (void)insert->run();
    }
    (void)conn->execute_batch("COMMIT");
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
