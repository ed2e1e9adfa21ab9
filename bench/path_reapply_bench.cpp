// Putting tags and colour labels back by path after a re-index: 100,000 pairs on a catalogue of
// 1M files (every index, the deferred ones included), in one transaction each, against the bare
// loop of one prepared INSERT of the same 100,000 (file id, tag id) rows with the ids known.
// Prints the median of five runs of each, the target (2 s) and the ratios.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "persistence/color_labels.h"
#include "persistence/path_assignments.h"
#include "persistence/tags.h"
#include "support/bench_catalogue.h"
#include "util/clock.h"

namespace {

using Clock = std::chrono::steady_clock;
using kendrivel::persistence::Connection;
using kendrivel::persistence::Database;
using kendrivel::persistence::PathAssignment;

constexpr int kFiles = 1'000'000;
constexpr int kPairs = 100'000;
constexpr int kRuns = 5;
constexpr double kTargetMs = 2000;

std::string file_path(int n) { return fmt::format("/library/d{:04}/f{:07}.txt", n / 100, n); }

// The median of the runs in milliseconds; `reset` runs untimed before each one.
double median_ms(const std::function<void()>& reset, const std::function<bool()>& work) {
  std::vector<double> times;
  for (int i = 0; i < kRuns; ++i) {
    reset();
    const auto start = Clock::now();
    if (!work()) {
      std::fprintf(stderr, "a timed run failed\n");
      std::exit(1);
    }
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

bool fill(const Database& db) {
  auto filled = db.with_writer([](Connection& conn) {
    return conn.execute_batch(fmt::format(
        "INSERT INTO sources (type, name, path, created_at) VALUES ('local', 'bench', "
        "'/library', 0);"
        "INSERT INTO tags (name, created_at) VALUES ('bench', 0);"
        "BEGIN;"
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < {}) "
        "INSERT INTO files (source_id, name, extension, path, size, modified_at, parent_path) "
        "SELECT 1, printf('f%07d.txt', i), 'txt', printf('/library/d%04d/f%07d.txt', i / 100, i), "
        "i, i, printf('/library/d%04d', i / 100) FROM n;"
        "COMMIT;",
        kFiles));
  });
  return filled.has_value();
}

}  // namespace

int main() {
  kendrivel::bench::ScratchFolder scratch;
  auto db = kendrivel::bench::open_full_catalogue(scratch / "catalogue.db");
  if (!db || !fill(*db)) {
    std::fprintf(stderr, "could not create the catalogue\n");
    return 1;
  }
  // Every tenth file, spread over the whole catalogue.
  std::vector<PathAssignment> pairs;
  std::vector<int64_t> file_ids;
  for (int n = 0; n < kFiles && pairs.size() < kPairs; n += kFiles / kPairs) {
    pairs.push_back({file_path(n), 1});
    file_ids.push_back(n + 1);
  }
  const auto clear = [&] {
    (void)db->with_writer([](Connection& conn) {
      return conn.execute_batch("DELETE FROM file_tags; DELETE FROM file_color_labels;");
    });
  };
  const auto& clock = kendrivel::system_clock();

  const double tags_ms = median_ms(clear, [&] {
    return kendrivel::persistence::reapply_tags_by_path(*db, 1, pairs, clock).has_value();
  });
  const double labels_ms = median_ms(clear, [&] {
    return kendrivel::persistence::reapply_color_labels_by_path(*db, 1, pairs, clock).has_value();
  });
  const double bare_ms = median_ms(clear, [&] {
    auto ran = db->with_writer([&](Connection& conn) -> kendrivel::Status {
      auto insert =
          conn.prepare("INSERT INTO file_tags (file_id, tag_id, created_at) VALUES (?1, 1, ?2)");
      if (!insert) return std::unexpected(insert.error());
      if (auto begun = conn.execute_batch("BEGIN"); !begun) return begun;
      for (int64_t id : file_ids) {
        if (auto bound = insert->bind_all(id, int64_t{0}); !bound) return bound;
        if (auto done = insert->run(); !done) return done;
      }
      return conn.execute_batch("COMMIT");
    });
    return ran.has_value();
  });

  std::printf("%d pairs on %d files, median of %d runs\n", kPairs, kFiles, kRuns);
  std::printf("  bare INSERT loop (ids known):  %8.1f ms\n", bare_ms);
  std::printf("  reapply_tags_by_path:          %8.1f ms  = %.2fx bare, target %.0f ms: %s\n",
              tags_ms, tags_ms / bare_ms, kTargetMs, tags_ms <= kTargetMs ? "met" : "missed");
  std::printf("  reapply_color_labels_by_path:  %8.1f ms  = %.2fx bare, target %.0f ms: %s\n",
              labels_ms, labels_ms / bare_ms, kTargetMs, labels_ms <= kTargetMs ? "met" : "missed");
  return 0;
}
