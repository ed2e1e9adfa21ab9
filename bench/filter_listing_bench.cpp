// The filtered listings in process, through the command dispatcher, on a catalogue of the
// walker's benchmark tree: the first page of 100 rows of a one-word name filter (p95 of 50 runs)
// against plocate for the same word on a database of the same tree; the count of that filter
// against the bare SELECT COUNT(*) with the same WHERE; and the time from cancel_reads to the
// "READ_CANCELLED" answer of a statement that runs for seconds.
//
// The catalogue (kendrivel.db) and the plocate database are made in KENDRIVEL_BENCH_DATA when
// missing and kept there, so that bench/filter_bridge_bench.py can ask the real executable the
// same questions. bench/filter_listing_compare.sh runs both.
//   KENDRIVEL_WALK_TREE=TREE KENDRIVEL_BENCH_DATA=DIR build/release/bench/filter_listing_bench
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "indexer/source_sync.h"
#include "persistence/filter_query.h"
#include "persistence/sources.h"
#include "runtime/dispatcher.h"
#include "support/bench_catalogue.h"
#include "util/blocking_pool.h"
#include "util/env.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using kendrivel::Json;
using kendrivel::persistence::Connection;
using kendrivel::persistence::Database;

double millis_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Processor time of this process (its threads run the reads) or of its ended children (the
// peers), user and system together: on a busy machine wall times mostly measure the wait for a
// core, processor times the work.
double cpu_millis(int who) {
  rusage usage{};
  getrusage(who, &usage);
  auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

struct Timings {
  double p50 = 0;
  double p95 = 0;
  double cpu_p50 = 0;
  double cpu_p95 = 0;
};

enum class Worker { kThisProcess, kChild };

// Runs the work `runs` times after two warm-up runs; a failure ends the benchmark.
Timings measure(int runs, Worker worker, const std::function<bool()>& work) {
  const int who = worker == Worker::kThisProcess ? RUSAGE_SELF : RUSAGE_CHILDREN;
  std::vector<double> wall;
  std::vector<double> cpu;
  for (int i = -2; i < runs; ++i) {
    const auto start = Clock::now();
    const double cpu_start = cpu_millis(who);
    if (!work()) {
      fmt::print(stderr, "a measured run failed\n");
      std::exit(1);
    }
    if (i >= 0) {
      wall.push_back(millis_since(start));
      cpu.push_back(cpu_millis(who) - cpu_start);
    }
  }
  auto at = [](std::vector<double>& times, double q) {
    std::sort(times.begin(), times.end());
    return times[std::min(times.size() - 1, static_cast<size_t>(q * times.size()))];
  };
  return {at(wall, 0.50), at(wall, 0.95), at(cpu, 0.50), at(cpu, 0.95)};
}

// Runs a program with its output thrown away; true when it exits with 0.
bool run_quietly(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  return spawned == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// The catalogue of the tree as the application makes it: a local source indexed by the walker.
bool build_catalogue(const fs::path& file, const std::string& tree) {
  auto db = kendrivel::bench::open_full_catalogue(file);
  if (!db) return false;
  auto source = kendrivel::persistence::insert_local_source(*db, "bench", tree, {});
  if (!source) return false;
  kendrivel::BlockingPool pool;
  kendrivel::NullEventSink events;
  auto count = kendrivel::indexer::index_local_source(
      {events, *db, pool, source->id, tree, {}, kendrivel::CancellationToken(), false});
  return count.has_value();
}

kendrivel::commands::CommandReply call(kendrivel::runtime::CommandDispatcher& dispatcher,
                                       std::string_view command, Json arguments) {
  std::promise<kendrivel::commands::CommandReply> reply;
  dispatcher.invoke(command, std::move(arguments), [&](kendrivel::commands::CommandReply answer) {
    reply.set_value(std::move(answer));
  });
  return reply.get_future().get();
}

}  // namespace

int main() {
  auto tree = kendrivel::env_value("KENDRIVEL_WALK_TREE");
  auto data = kendrivel::env_value("KENDRIVEL_BENCH_DATA");
  if (!tree || !fs::is_directory(*tree) || !data) {
    fmt::print(
        "filter_listing_bench: set KENDRIVEL_WALK_TREE to a tree made by bench/make_walk_tree.py "
        "and KENDRIVEL_BENCH_DATA to a folder for its catalogue\n");
    return 0;
  }
  const std::string word = kendrivel::env_value("KENDRIVEL_BENCH_WORD").value_or("file0042");
  spdlog::set_level(spdlog::level::warn);
  const fs::path catalogue = fs::path(*data) / kendrivel::persistence::kDatabaseFileName;
  const fs::path plocate_db = fs::path(*data) / "plocate.db";
  fs::create_directories(*data);
  if (!fs::exists(fs::path(*data) / ".complete")) {
    fs::remove(catalogue);
    auto start = Clock::now();
    if (!build_catalogue(catalogue, *tree) ||
        !run_quietly({"updatedb.plocate", "-U", *tree, "-o", plocate_db.string()})) {
      fmt::print(stderr, "could not make the catalogue or the plocate database\n");
      return 1;
    }
    std::FILE* marker = std::fopen((fs::path(*data) / ".complete").c_str(), "w");
    if (marker) std::fclose(marker);
    fmt::print("catalogue and plocate database made in {:.1f} s\n", millis_since(start) / 1000);
  }

  auto db = Database::open(catalogue);
  if (!db) {
    fmt::print(stderr, "{}\n", db.error().message());
    return 1;
  }
  kendrivel::runtime::CommandDispatcher dispatcher(kendrivel::commands::AppState{*db}, 8);
  const Json filters{{"searchText", word}};

  // The first page of the name filter, and the same word asked of plocate.
  size_t page_rows = 0;
  const Timings page = measure(50, Worker::kThisProcess, [&] {
    auto reply = call(dispatcher, "get_filtered_files",
                      {{"filters", filters}, {"limit", 100}, {"offset", 0}});
    page_rows = reply ? reply->size() : 0;
    return reply.has_value();
  });
  const Timings plocate = measure(50, Worker::kChild, [&] {
    return run_quietly({"plocate", "-d", plocate_db.string(), word});
  });
  const Timings plocate_100 = measure(50, Worker::kChild, [&] {
    return run_quietly({"plocate", "-d", plocate_db.string(), "-l", "100", word});
  });

  // The count, and the bare statement with the same WHERE on a connection of its own.
  int64_t counted = 0;
  const Timings count = measure(20, Worker::kThisProcess, [&] {
    auto reply = call(dispatcher, "get_filtered_file_count", {{"filters", filters}});
    counted = reply ? reply->get<int64_t>() : -1;
    return reply.has_value();
  });
  kendrivel::models::FilterCriteria criteria;
  criteria.search_text = word;
  auto statement = kendrivel::persistence::count_filtered_files(criteria, false);
  auto bare_connection = Connection::open(catalogue);
  if (!statement || !bare_connection ||
      !kendrivel::persistence::configure_reader_connection(*bare_connection)) {
    fmt::print(stderr, "could not prepare the bare count\n");
    return 1;
  }
  const Timings bare = measure(20, Worker::kThisProcess, [&] {
    auto rows = bare_connection->query_row(
        statement->plain.sql, kendrivel::persistence::int64_column, statement->plain.parameters[0]);
    return rows && *rows == counted;
  });

  // A page in colour-label order of a search that nearly every file matches: the statement tests
  // every file's name sixty times and sorts them all by their label, which no name order and no
  // names in memory shorten. Stopped by cancel_reads after half a second.
  std::string slow_text;
  for (int i = 0; i < 60; ++i) slow_text += fmt::format("NOT zq{} ", i);
  const Json slow{{"filters", {{"searchText", slow_text}}},
                  {"limit", 100},
                  {"offset", 0},
                  {"sortBy", "color_label"}};
  auto slow_read = [&](Json arguments) {
    for (const auto& [key, value] : slow.items()) arguments[key] = value;
    return call(dispatcher, "get_filtered_files", std::move(arguments));
  };
  constexpr auto kCancelAfter = std::chrono::milliseconds(500);
  auto uncancelled_start = Clock::now();
  if (!slow_read(Json::object())) return 1;
  const double uncancelled = millis_since(uncancelled_start);
  // A read that ends before the cancel would show nothing about it.
  if (uncancelled < 2.0 * std::chrono::duration<double, std::milli>(kCancelAfter).count()) {
    fmt::print(stderr, "the slow read took {:.0f} ms: too short to show its cancel\n", uncancelled);
    return 1;
  }
  std::vector<double> cancel_times;
  for (uint64_t generation = 1; generation <= 10; ++generation) {
    auto read = std::async(std::launch::async, [&] {
      return slow_read({{"cancelGroup", "bench"}, {"cancelGen", generation}});
    });
    std::this_thread::sleep_for(kCancelAfter);
    auto start = Clock::now();
    // The cancel's own reply is not timed: the read's answer below shows whether it worked.
    (void)call(dispatcher, "cancel_reads", {{"group", "bench"}, {"belowGen", generation + 1}});
    auto answer = read.get();
    cancel_times.push_back(millis_since(start));
    if (answer || answer.error().code() != kendrivel::ErrorCode::kCancelled) {
      fmt::print(stderr, "the read was not cancelled\n");
      return 1;
    }
  }
  std::sort(cancel_times.begin(), cancel_times.end());

  fmt::print("in process, word \"{}\": {} matching files, first page of {} rows\n", word, counted,
             page_rows);
  auto line = [](std::string_view what, const Timings& t) {
    fmt::print("{:<22} wall p50 {:8.2f} p95 {:8.2f} ms   cpu p50 {:8.2f} p95 {:8.2f} ms\n", what,
               t.p50, t.p95, t.cpu_p50, t.cpu_p95);
  };
  line("first page", page);
  line("plocate", plocate);
  line("plocate -l 100", plocate_100);
  line("count", count);
  line("bare SELECT COUNT(*)", bare);
  fmt::print("first page p95: {:.1f} ms wall, {:.1f} ms cpu (target at most 50)\n", page.p95,
             page.cpu_p95);
  fmt::print(
      "first page / plocate, p95: {:.2f} wall, {:.2f} cpu (target at most 1.00); "
      "/ plocate -l 100: {:.2f} wall, {:.2f} cpu\n",
      page.p95 / plocate.p95, page.cpu_p95 / plocate.cpu_p95, page.p95 / plocate_100.p95,
      page.cpu_p95 / plocate_100.cpu_p95);
  fmt::print("count / bare SELECT COUNT(*), p50: {:.2f} wall, {:.2f} cpu (target at most 2.00)\n",
             count.p50 / bare.p50, count.cpu_p50 / bare.cpu_p50);
  fmt::print(
      "cancel_reads to READ_CANCELLED: median {:.2f} ms, max {:.2f} ms (target under 50) "
      "on a read of {:.0f} ms uncancelled\n",
      cancel_times[cancel_times.size() / 2], cancel_times.back(), uncancelled);
  return 0;
}
