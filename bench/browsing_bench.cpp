// The browsing reads and the application of watched changes on a source of 1M files in 10,000
// folders (one of them holding 100,000 files), indexed by the real index run into a catalogue
// with every index. Each read is timed in process, with and without the deferred indexes, and
// through the real executable's test bridge; the folder reads are set against `ls -f | wc -l`
// and `du -s` on the same folders. Prints the times, the targets and the ratios.
//
// The tree: bench/browsing_compare.sh makes it and runs this with KENDRIVEL_BROWSE_TREE=DIR.
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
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
#include "persistence/browsing.h"
#include "persistence/folder_contents.h"
#include "persistence/sources.h"
#include "sources/file_changes.h"
#include "support/bench_catalogue.h"
#include "util/blocking_pool.h"
#include "util/env.h"
#include "util/event_sink.h"

namespace {

namespace fs = std::filesystem;
namespace beast = boost::beast;
namespace http = beast::http;
using Clock = std::chrono::steady_clock;
using kendrivel::Json;
using kendrivel::models::SortColumn;
using kendrivel::models::SortDirection;
using kendrivel::persistence::Database;

// Elapsed time in fractional milliseconds. The clock is steady, so a change of the system time
// during a run cannot distort a reading.
double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The median of `runs` timings of the work, in milliseconds.
double median_ms(int runs, const std::function<void()>& work) {
  // Each call of the work is timed whole, so setup that must not count belongs outside the
  // closure.
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    work();
    times.push_back(ms_since(start));
  }
  // After the sort the middle index is the median of an odd count: 5 runs take index 2, 3 runs
  // index 1. An even count would take the upper of the middle two, and `runs` must be at least 1,
  // or the index falls outside the empty vector.
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// The timing includes starting the shell and its programs, which the in-process reads do not pay.
// A command that fails is named on stderr, yet its time still enters the median.
double shell_ms(const std::string& command) {
  return median_ms(3, [&] {
    if (std::system((command + " >/dev/null").c_str()) != 0)
      fmt::print(stderr, "failed: {}\n", command);
  });
}

std::string quoted(const std::string& path) { return "'" + path + "'"; }

// The ratio is time over target: 5 ms against 10 ms prints 0.50x and "met", and a time equal to
// the target also counts as met. A miss is only printed; it changes neither the flow nor the exit
// status.
void report(std::string_view what, double ms, double target_ms) {
  fmt::print("{:<58} {:9.2f} ms  target {:6.0f} ms  {:5.2f}x the target {}\n", what, ms, target_ms,
             ms / target_ms, ms <= target_ms ? "met" : "MISSED");
}

// Here the peer is the yardstick: a ratio below 1 means the read took less time than the shell
// command.
void report_against(std::string_view what, double ms, std::string_view peer, double peer_ms) {
  fmt::print("{:<58} {:9.2f} ms  {} {:.2f} ms: {:.2f}x\n", what, ms, peer, peer_ms, ms / peer_ms);
}

// Ends the whole process with status 1 on an error, so the callers below dereference their result
// right after this call without testing it again.
template <typename T>
void check(const kendrivel::Result<T>& result, std::string_view what) {
  if (!result) {
    fmt::print(stderr, "{} failed: {}\n", what, result.error().message());
    std::exit(1);
  }
}

// The paths serve twice, as the folder paths asked of the catalogue and as arguments of `ls` and
// `du`, so both sides measure the same folders.
struct Folders {
  std::string root;
  std::string big;                  // 100,000 files
  std::vector<std::string> leaves;  // 200 folders of 90 or 91 files
};

// main calls this twice with the same queries, before and after it drops two indexes, so lines
// with the same name under the two labels can be compared directly.
void time_reads(const Database& db, int64_t source_id, const Folders& folders,
                std::string_view label) {
  fmt::print("-- reads {}\n", label);
  for (SortColumn sort :
       {SortColumn::kName, SortColumn::kSize, SortColumn::kModifiedAt, SortColumn::kColorLabel}) {
    for (SortDirection direction : {SortDirection::kAsc, SortDirection::kDesc}) {
      const std::string name =
          fmt::format("{} {}", kendrivel::enum_name(sort), kendrivel::enum_name(direction));
      // The first page and one deep in the 1M rows. The printed row count shows whether the deep
      // page was really there: a tree of fewer than 900,000 files would give 0 rows and a time
      // that says little.
      for (uint64_t offset : {uint64_t{0}, uint64_t{900'000}}) {
        kendrivel::persistence::FilesPageQuery query{source_id, 100, offset, sort, direction};
        size_t rows = 0;
        const double ms = median_ms(offset == 0 ? 5 : 3, [&] {
          auto page = kendrivel::persistence::read_files_page(db, query, {});
          check(page, "get_files");
          rows = page->size();
        });
        report(fmt::format("get_files {} offset {} ({} rows)", name, offset, rows), ms,
               offset == 0 ? 10 : 100);
      }
    }
  }
  // Times one folder listing and also answers how many direct files and subfolders it returned,
  // taken from the last run.
  const auto level = [&](const std::string& folder) {
    size_t files = 0;
    const double ms = median_ms(5, [&] {
      auto contents =
          kendrivel::persistence::query_folder_contents(db, {source_id, folder}, std::nullopt, {});
      check(contents, "get_folder_contents");
      files = contents->files.size() + contents->subfolders.size();
    });
    return std::pair(ms, files);
  };
  auto [root_ms, root_entries] = level(folders.root);
  report(fmt::format("get_folder_contents root ({} entries)", root_entries), root_ms, 50);
  auto [big_ms, big_entries] = level(folders.big);
  report(fmt::format("get_folder_contents of 100,000 files ({} entries)", big_entries), big_ms, 50);
  // `ls -f` does not sort, so the peer is little more than the bare reading of the directory.
  report_against("  the same folder", big_ms, "ls -f | wc -l",
                 shell_ms("ls -f " + quoted(folders.big) + " | wc -l"));
  const double sizes_ms = median_ms(5, [&] {
    check(kendrivel::persistence::read_folder_sizes(db, source_id, folders.leaves, {}),
          "get_folder_sizes");
  });
  report("get_folder_sizes of 200 folders", sizes_ms, 50);
  // All 200 folders go to a single `du`, as they go to a single read_folder_sizes call, so the
  // process start is paid once in each run and not per folder.
  std::string du = "du -s";
  for (const std::string& leaf : folders.leaves) du += " " + quoted(leaf);
  report_against("  the same folders", sizes_ms, "du -s", shell_ms(du));
}

// Applies 10,000 "modified" changes of touched files while a second thread keeps asking for the
// writer, so that the longest wait shows how long the lock was held.
void time_changes(const Database& db, int64_t source_id, const std::vector<std::string>& files) {
  fmt::print("-- changes\n");
  std::vector<kendrivel::models::FileChangeInput> changes;
  // Every touched file gets this same fixed time on disk before the sync starts; the change itself
  // carries just the path and its kind.
  const struct utimbuf touched { .actime = 1'700'000'000, .modtime = 1'700'000'000 };
  for (const std::string& file : files) {
    utime(file.c_str(), &touched);
    changes.push_back({file, "modified"});
  }
  // Both are shared with the prober thread, hence atomic. While it runs, the prober alone writes
  // longest_wait, so its separate load and store lose no update.
  std::atomic<bool> stop = false;
  std::atomic<double> longest_wait = 0;
  std::thread prober([&] {
    while (!stop) {
      const auto asked = Clock::now();
      // Only the wait for the writer is measured; the empty write has nothing to fail.
      (void)db.with_writer([](kendrivel::persistence::Connection&) { return kendrivel::Status(); });
      longest_wait = std::max(longest_wait.load(), ms_since(asked));
      // The pause keeps the prober from holding the writer nearly all the time, which would slow
      // the sync it is watching.
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  kendrivel::NullEventSink events;
  const auto start = Clock::now();
  auto summary = kendrivel::sources::batch_sync_file_changes(db, events, source_id, changes);
  // Taken before the prober is stopped, so its last round and the join do not count as sync time.
  const double ms = ms_since(start);
  // The prober uses `db` and the locals by reference, so it is joined before the check, which may
  // end the process, and before longest_wait is read for the report.
  stop = true;
  prober.join();
  check(summary, "batch_sync_file_changes");
  report(fmt::format("batch_sync_file_changes of {} changes ({} modified)", changes.size(),
                     summary->modified),
         ms, 1000);
  fmt::print("{:<58} {:9.2f} ms  ({:.0f}% of the call: the disk is read before the lock)\n",
             "  longest wait for the writer lock meanwhile", longest_wait.load(),
             100 * longest_wait.load() / ms);
}

// POST /invoke/<command> on the bridge; the reply's "result".
Json invoke(uint16_t port, const std::string& token, const std::string& command, const Json& args) {
  // Each call opens its own connection and blocks until the reply is read, so a bridge timing
  // includes the connect as well as the command.
  boost::asio::io_context ioc;
  beast::tcp_stream stream(ioc);
  stream.connect({boost::asio::ip::make_address("127.0.0.1"), port});
  http::request<http::string_body> req{http::verb::post, "/invoke/" + command, 11};
  req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  req.set("X-Kendrivel-Token", token);
  req.set(http::field::content_type, "application/json");
  req.body() = args.dump();
  // Sets Content-Length from the body, so it has to follow the assignment of the body.
  req.prepare_payload();
  http::write(stream, req);
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  res.body().reserve(1 << 20);
  http::response_parser<http::string_body> parser;
  // Beast limits a response body to 8 MB by default and fails the read beyond it; the listing of
  // 100,000 files needs more room.
  parser.body_limit(1ull << 32);
  http::read(stream, buffer, parser);
  Json reply = Json::parse(parser.get().body(), nullptr, false);
  if (reply.value("ok", false) != true) fmt::print(stderr, "{}: {}\n", command, reply.dump());
  return reply["result"];
}

// Starts the executable on the data folder that holds this run's catalogue, learns its port and
// token from its output, and repeats the reads over HTTP. If no port turns up, the timings are
// left out and the benchmark goes on.
void time_bridge(const fs::path& data_dir, int64_t source_id, const Folders& folders) {
  fmt::print("-- through the executable's bridge\n");
  const std::string out = (data_dir / "bridge.out").string();
  // Port 0 lets the system choose a free port. The shell puts the executable in the background and
  // prints its pid, the one thing that reaches the pipe, since the executable's own output goes to
  // the file.
  const std::string command = fmt::format(
      "KENDRIVEL_E2E=1 KENDRIVEL_E2E_HEADLESS=1 KENDRIVEL_E2E_BRIDGE=127.0.0.1:0 "
      "KENDRIVEL_DATA_DIR={} {} >{} 2>/dev/null & echo $!",
      quoted(data_dir.string()), quoted(KENDRIVEL_EXECUTABLE), quoted(out));
  FILE* started = popen(command.c_str(), "r");
  long pid = 0;
  if (started == nullptr || std::fscanf(started, "%ld", &pid) != 1) return;
  pclose(started);
  uint16_t port = 0;
  std::string token;
  // Up to 300 tries 100 ms apart, about 30 s. The output file is read again from its start on each
  // try, and one that does not exist yet just means another try.
  for (int i = 0; i < 300 && port == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    FILE* lines = std::fopen(out.c_str(), "r");
    char line[512];
    while (lines && std::fgets(line, sizeof line, lines)) {
      std::string text(line);
      const size_t at = text.find("E2E bridge http://127.0.0.1:");
      if (at == std::string::npos) continue;
      const size_t token_at = text.find("/ token=");
      port = static_cast<uint16_t>(std::stoi(text.substr(text.rfind(':', token_at) + 1)));
      token = text.substr(token_at + 8);
      // fgets keeps the newline, which must not end up in the token header.
      while (!token.empty() && std::isspace(static_cast<unsigned char>(token.back())))
        token.pop_back();
    }
    if (lines) std::fclose(lines);
  }
  if (port == 0) {
    fmt::print(stderr, "the executable gave no bridge\n");
    return;
  }
  // The requests name no direction; the "asc" of the label relies on the command's default.
  for (const char* sort : {"name", "size", "modified_at", "color_label"}) {
    for (uint64_t offset : {uint64_t{0}, uint64_t{900'000}}) {
      const double ms = median_ms(3, [&] {
        invoke(port, token, "get_files",
               {{"sourceId", source_id}, {"limit", 100}, {"offset", offset}, {"sortBy", sort}});
      });
      report(fmt::format("bridge get_files {} asc offset {}", sort, offset), ms,
             offset == 0 ? 10 : 100);
    }
  }
  for (const auto& [what, folder] :
       {std::pair{"root", folders.root}, std::pair{"of 100,000 files", folders.big}}) {
    const double ms = median_ms(3, [&] {
      invoke(port, token, "get_folder_contents", {{"sourceId", source_id}, {"folderPath", folder}});
    });
    report(fmt::format("bridge get_folder_contents {}", what), ms, 50);
  }
  const double sizes_ms = median_ms(3, [&] {
    invoke(port, token, "get_folder_sizes",
           {{"sourceId", source_id}, {"folderPaths", folders.leaves}});
  });
  report("bridge get_folder_sizes of 200 folders", sizes_ms, 50);
  std::system(fmt::format("kill {}; wait {} 2>/dev/null", pid, pid).c_str());
}

}  // namespace

// The order matters: the reads, the changes and the bridge all need the full set of indexes, so
// the drop and the second round of reads come last.
int main() {
  auto tree = kendrivel::env_value("KENDRIVEL_BROWSE_TREE");
  if (!tree || !fs::is_directory(*tree)) {
    fmt::print("browsing_bench: run bench/browsing_compare.sh, which makes the tree\n");
    return 0;
  }
  spdlog::set_level(spdlog::level::warn);
  kendrivel::BlockingPool pool;
  kendrivel::bench::ScratchFolder scratch;
  const fs::path data_dir = scratch / "data";
  fs::create_directories(data_dir);
  auto db = kendrivel::bench::open_full_catalogue(data_dir / "kendrivel.db");
  if (!db) return 1;
  auto source = kendrivel::persistence::insert_local_source(*db, "bench", *tree, {});
  check(source, "insert_local_source");
  kendrivel::NullEventSink events;
  // Started once the catalogue is open and the source row exists, so the figure covers the index
  // run alone.
  const auto indexed_at = Clock::now();
  check(kendrivel::indexer::index_local_source(
            {events, *db, pool, source->id, *tree, {}, kendrivel::CancellationToken(), false}),
        "index run");
  fmt::print("first index of the tree: {:.1f} s\n", ms_since(indexed_at) / 1000);

  Folders folders{.root = *tree, .big = *tree + "/big/top000/leaf00000", .leaves = {}};
  // The names must match the tree's layout: leaf 137 is small/top037/leaf00137.
  for (int leaf = 0; leaf < 200; ++leaf) {
    folders.leaves.push_back(fmt::format("{}/small/top{:03}/leaf{:05}", *tree, leaf % 100, leaf));
  }
  // A few colour labels, as a catalogue in use has them.
  check(db->with_writer([](kendrivel::persistence::Connection& conn) {
    // One file in 1,000 gets a label, so the reads sorted by colour label meet both labelled and
    // unlabelled rows.
    return conn.execute(
        "INSERT INTO file_color_labels (file_id, color_label_id, created_at) SELECT id, 1 + id % "
        "5, 0 FROM files WHERE id % 1000 = 0");
  }),
        "colour labels");

  time_reads(*db, source->id, folders, "with every index");
  // 10,000 files of folders that the reads above do not look at (every folder holds 90 or more).
  std::vector<std::string> touched;
  // Leaves 0 to 199 belong to the folder size reads, so the touched files start at 200. At 90
  // files a folder, leaves 200 to 310 give 9,990 and leaf 311 the last 10.
  for (int leaf = 200; touched.size() < 10'000; ++leaf) {
    for (int file = 0; file < 90 && touched.size() < 10'000; ++file) {
      touched.push_back(
          fmt::format("{}/small/top{:03}/leaf{:05}/file{:04}.dat", *tree, leaf % 100, leaf, file));
    }
  }
  time_changes(*db, source->id, touched);
  time_bridge(data_dir, source->id, folders);

  check(db->with_writer([](kendrivel::persistence::Connection& conn) {
    return conn.execute_batch(
        "DROP INDEX idx_files_source_parent_name; DROP INDEX idx_folders_source_parent_name");
  }),
        "dropping the indexes");
  time_reads(*db, source->id, folders, "without the deferred (source, parent path) indexes");
  return 0;
}
