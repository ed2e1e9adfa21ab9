// Baseline: one prepared INSERT in a loop inside one transaction on an in-memory catalogue.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "persistence/schema.h"
#include "persistence/sqlite.h"

namespace {

using kendrivel::persistence::Connection;

// Setup and the closing COMMIT sit outside the timed loop, and a single transaction spans the
// iterations, so the figure is the cost per row without a commit.
void BM_PreparedInsert(benchmark::State& state) {
  auto conn = Connection::open(":memory:");
  if (!conn || !kendrivel::persistence::init_db(*conn)) {
    state.SkipWithError("could not create the catalogue");
    return;
  }
  (void)conn->execute("INSERT INTO sources (type, name, created_at) VALUES ('local', 'bench', 0)");
  auto insert = conn->prepare(
      "INSERT INTO files (source_id, name, path, size, modified_at) VALUES (1, ?1, ?2, 1, 0)");
  (void)conn->execute_batch("BEGIN");
  // Numbers the rows f0, f1 and so on; each call opens its own in-memory database, so restarting
  // at 0 cannot clash.
  int64_t n = 0;
  for (auto _ : state) {
    std::string name = fmt::format("f{}", n++);
    (void)insert->bind_all(name, fmt::format("/{}", name));
    (void)insert->run();
  }
  (void)conn->execute_batch("COMMIT");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PreparedInsert);

}  // namespace

BENCHMARK_MAIN();
