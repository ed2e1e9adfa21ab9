// The MCP `search` tool over a catalogue of 1M files, as an assistant sees it: the real
// application in headless test mode with its MCP server on, and `kendrivel --mcp` as the bridge.
// Times the first page of several searches from request written to answer read, beside the same
// query run directly on the catalogue in this process (the ceiling), and prints the p95 of 50
// runs after two warm-up runs, the ratio and the 50 ms target.
// Usage: mcp_search_bench [files, 1000000 by default], or with KENDRIVEL_BENCH_DATA naming the
// folder of a benchmark tree's catalogue (catalogue_speed.sh): mcp_search_bench synthetic|realistic,
// which asks that tree's words of the catalogue in place.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "persistence/filter_query.h"
#include "persistence/filtered_files.h"
#include "persistence/settings.h"
#include "support/bench_catalogue.h"
#include "util/env.h"
#include "util/expected_macros.h"
#include "util/event_sink.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kTargetMs = 50;

pid_t spawn(const std::vector<std::string>& argv, int in_fd, int out_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in_fd >= 0) posix_spawn_file_actions_adddup2(&actions, in_fd, STDIN_FILENO);
  if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// The bridge's answers, line by line, read in large pieces as an assistant's client reads them
// (a byte at a time, the reading alone would cost tens of milliseconds per answer).
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}

  // One line, or the end of the run when none comes within 60 s.
  std::string next() {
    for (;;) {
      if (const size_t end = pending_.find('\n'); end != std::string::npos) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return line;
      }
      char buffer[65536];
      pollfd ready{fd_, POLLIN, 0};
      const ssize_t got = ::poll(&ready, 1, 60'000) == 1 ? ::read(fd_, buffer, sizeof buffer) : -1;
      if (got <= 0) {
        std::fprintf(stderr, "no answer from the bridge within 60 s\n");
        std::exit(3);
      }
      pending_.append(buffer, static_cast<size_t>(got));
    }
  }

 private:
  int fd_;
  std::string pending_;
};

void write_line(int fd, const std::string& text) {
  std::string line = text + "\n";
  if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) std::abort();
}

double p95_of(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  return times[std::min(times.size() - 1, times.size() * 95 / 100)];
}

struct SearchCase {
  std::string arguments;  // of the tool call
  kendrivel::models::FilterCriteria criteria;  // the same search as the catalogue's filter
  kendrivel::models::SortColumn column = kendrivel::models::SortColumn::kName;
  kendrivel::models::SortDirection direction = kendrivel::models::SortDirection::kAsc;
};

constexpr int kRuns = 50;
constexpr int kWarmUpRuns = 2;

// The first page of the case's query on a read connection of this process.
double direct_p95_ms(const kendrivel::persistence::Database& db, const SearchCase& search) {
  auto statement = kendrivel::persistence::query_filtered_files(search.criteria, 50, std::nullopt,
                                                               search.column, search.direction,
                                                               false);
  if (!statement) std::exit(1);
  std::vector<double> times;
  for (int run = 0; run < kRuns; ++run) {
    const auto start = Clock::now();
    auto rows = db.with_reader([&](kendrivel::persistence::Connection& conn) {
      return kendrivel::persistence::run_filtered_files(conn, *statement);
    });
    if (!rows) {
      std::fprintf(stderr, "the direct query failed: %s\n", rows.error().message().c_str());
      std::exit(1);
    }
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return p95_of(times);
}

// The words asked of a benchmark tree's catalogue, one search each.
std::vector<std::string> tree_words(std::string_view tree) {
  if (tree == "realistic") {
    return {"q", "gz", "test", "kestrel", "2024", "test AND py", "gz OR xz"};
  }
  return {"file004", "kestrel", "file0041 OR file0042"};
}

struct TreeScope {
  int64_t source_id;
  std::string folder;
};

// The first source, and the folder above the catalogue's largest folder.
std::optional<TreeScope> tree_scope(const std::filesystem::path& catalogue) {
  auto db = kendrivel::persistence::Database::open(catalogue);
  if (!db) return std::nullopt;
  auto scope = db->with_reader([](kendrivel::persistence::Connection& conn)
                                   -> kendrivel::Result<TreeScope> {
    ASSIGN_OR_RETURN(auto source_id, conn.query_row("SELECT MIN(id) FROM sources",
                                                    kendrivel::persistence::int64_column));
    ASSIGN_OR_RETURN(auto largest,
                     conn.query_row("SELECT parent_path FROM files GROUP BY parent_path ORDER BY "
                                    "COUNT(*) DESC LIMIT 1",
                                    kendrivel::persistence::text_column));
    return TreeScope{source_id, std::filesystem::path(largest).parent_path().string()};
  });
  if (!scope) {
    std::fprintf(stderr, "could not find the tree's folder scope: %s\n",
                 scope.error().message().c_str());
    return std::nullopt;
  }
  return *scope;
}

}  // namespace

int main(int argc, char** argv) {
  const auto tree_catalogue = kendrivel::env_value("KENDRIVEL_BENCH_DATA");
  const int files = argc > 1 && !tree_catalogue ? std::atoi(argv[1]) : 1'000'000;
  kendrivel::bench::ScratchFolder home;
  // The application's own data folder holds its MCP endpoint file, wherever its catalogue is.
  const auto app_data = home.path() / "data" / "com.kendrivel";
  const auto data = tree_catalogue ? std::filesystem::path(*tree_catalogue) : app_data;
  std::filesystem::create_directories(app_data);
  if (tree_catalogue) {
    auto db = kendrivel::persistence::Database::open(data / "kendrivel.db");
    if (!db || !kendrivel::persistence::write_mcp_server_enabled(*db, true)) return 1;
  } else {
    auto db = kendrivel::bench::open_full_catalogue(data / "kendrivel.db");
    if (!db) return 1;
    auto filled = db->with_writer([files](kendrivel::persistence::Connection& conn) {
      return conn.execute_batch(fmt::format(
          "INSERT INTO sources (id, type, name, path, created_at, last_synced_at, "
          "last_index_duration_ms) VALUES (1, 'local', 'Bench', '/bench-absent', 0, "
          "CAST(strftime('%s', 'now') AS INTEGER), 3600000);"
          "INSERT INTO files (source_id, name, extension, path, size, modified_at, parent_path) "
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {}) "
          "SELECT 1, 'file' || i || '.txt', 'txt', '/bench-absent/d' || (i % 1000) || '/file' || "
          "i || '.txt', i, i, '/bench-absent/d' || (i % 1000) FROM n;",
          files));
    });
    if (!filled || !kendrivel::persistence::write_mcp_server_enabled(*db, true)) return 1;
    std::fprintf(stderr, "catalogue of %d files made\n", files);
  }

  ::setenv("HOME", home.path().c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
  ::setenv("XDG_STATE_HOME", (home.path() / "state").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (home.path() / "cache").c_str(), 1);
  if (tree_catalogue) {
    ::setenv("KENDRIVEL_DATA_DIR", data.c_str(), 1);
  } else {
    ::unsetenv("KENDRIVEL_DATA_DIR");
  }
  ::setenv("KENDRIVEL_E2E", "1", 1);
  ::setenv("KENDRIVEL_E2E_HEADLESS", "1", 1);
  int null_fd = ::open("/dev/null", O_RDWR);
  pid_t app = spawn({KENDRIVEL_EXECUTABLE}, null_fd, null_fd);
  if (app < 0) return 1;
  for (int i = 0; i < 600 && !std::filesystem::exists(app_data / "mcp-endpoint.json"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!std::filesystem::exists(app_data / "mcp-endpoint.json")) {
    std::fprintf(stderr, "the application did not start its MCP server within 30 s\n");
    ::kill(app, SIGTERM);
    return 3;
  }

  int to_bridge[2], from_bridge[2];
  // Close-on-exec, so that the bridge holds no end but its own standard input and output.
  if (::pipe2(to_bridge, O_CLOEXEC) != 0 || ::pipe2(from_bridge, O_CLOEXEC) != 0) return 1;
  pid_t bridge = spawn({KENDRIVEL_EXECUTABLE, "--mcp"}, to_bridge[0], from_bridge[1]);
  ::close(to_bridge[0]);
  ::close(from_bridge[1]);
  write_line(to_bridge[1],
             R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":)"
             R"("2025-11-25","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})");
  LineReader answers(from_bridge[0]);
  answers.next();
  write_line(to_bridge[1], R"({"jsonrpc":"2.0","method":"notifications/initialized"})");

  using kendrivel::models::SortColumn;
  using kendrivel::models::SortDirection;
  kendrivel::models::FilterCriteria by_name;
  by_name.search_text = "file77";
  kendrivel::models::FilterCriteria either;
  either.type_filters = {"txt"};
  either.search_text = "file1 OR file2";
  std::vector<SearchCase> cases = {
      {"{}", {}},
      {R"({"sort_by":"size","sort_dir":"desc"})", {}, SortColumn::kSize, SortDirection::kDesc},
  };
  if (tree_catalogue) {
    // Each word also with a source filter, and scoped to the folder above the tree's largest
    // folder (catalogue_bridge_bench.py's folder scope).
    auto scope = tree_scope(data / "kendrivel.db");
    if (!scope) return 1;
    for (const std::string& word : tree_words(argc > 1 ? argv[1] : "synthetic")) {
      kendrivel::models::FilterCriteria criteria;
      criteria.search_text = word;
      cases.push_back({kendrivel::Json{{"query", word}}.dump(), criteria});
      kendrivel::models::FilterCriteria in_folder = criteria;
      in_folder.path_prefixes = {scope->folder};
      cases.push_back(
          {kendrivel::Json{{"query", word}, {"path_prefix", scope->folder}}.dump(), in_folder});
      kendrivel::models::FilterCriteria in_source = criteria;
      in_source.source_ids = {static_cast<uint64_t>(scope->source_id)};
      cases.push_back({kendrivel::Json{{"query", word},
                                       {"source_ids", kendrivel::Json::array({scope->source_id})}}
                           .dump(),
                       in_source});
    }
  } else {
    cases.push_back({R"({"query":"file77"})", by_name});
    cases.push_back({R"({"query":"file1 OR file2","extensions":["txt"]})", either});
  }
  auto catalogue = kendrivel::persistence::Database::open(data / "kendrivel.db");
  if (!catalogue) {
    std::fprintf(stderr, "could not open the catalogue beside the application: %s\n",
                 catalogue.error().message().c_str());
    return 1;
  }
  int id = 1;
  bool met = true;
  for (const auto& search : cases) {
    std::vector<double> times;
    size_t bytes = 0;
    for (int run = 0; run < kWarmUpRuns + kRuns; ++run) {
      const auto start = Clock::now();
      write_line(to_bridge[1], fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"tools/call",)"
                                           R"("params":{{"name":"search","arguments":{}}}}})",
                                           id++, search.arguments));
      bytes = answers.next().size();
      times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    times.erase(times.begin(), times.begin() + kWarmUpRuns);
    const double bridged = p95_of(times);
    const double direct = direct_p95_ms(*catalogue, search);
    met = met && bridged <= kTargetMs;
    std::printf(
        "search %-48s first page through the bridge: p95 %7.2f ms (target %.0f ms, %s); "
        "the query alone in process %7.2f ms; ratio %.2f; answer %zu bytes\n",
        search.arguments.c_str(), bridged, kTargetMs, bridged <= kTargetMs ? "met" : "NOT met", direct,
        bridged / direct, bytes);
    std::fflush(stdout);
  }
  ::close(to_bridge[1]);
  ::waitpid(bridge, nullptr, 0);
  ::kill(app, SIGTERM);
  ::waitpid(app, nullptr, 0);
  return met ? 0 : 2;
}
