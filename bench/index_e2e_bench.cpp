// The local index run end to end: the real executable, headless in end-to-end test mode with
// its own data folders, is given the benchmark tree through the test bridge
// (`add_local_source`); the first index is timed from the call until "indexing-complete" on
// the event stream, then an unchanged `refresh_source` until the next one. Beside it, in the
// same run: the bare INSERT loop of the same rows, find, fdfind and updatedb.plocate. Prints
// the ratios and the executable's peak anonymous and total memory during both runs.
//
//   KENDRIVEL_WALK_TREE=DIR build/release/bench/index_e2e_bench
// (KENDRIVEL_BENCH_EXECUTABLE=FILE runs another build of the executable, an earlier one to
// compare with, in the same session; KENDRIVEL_BENCH_READERS=N runs N clients reading the new
// source's pages, the tags and its count through the bridge while the first index lasts, and
// prints their answer times; KENDRIVEL_BENCH_EARLIER_TREE=DIR indexes that tree as a source of
// its own first, so that the timed first index is a later source's, into a catalogue that holds
// other files, and KENDRIVEL_BENCH_READ_EARLIER=1 has the readers read that earlier source;
// KENDRIVEL_BENCH_FIRST_INDEX_ONLY=1 ends after the first index and its peak memory;
// KENDRIVEL_BENCH_READ_SORT=size or modified_at has the readers' pages in that order, up and down by
// turns, instead of by name, and KENDRIVEL_BENCH_READ_FILTERED=1 has their count a filtered one of
// the source, by a name word and by a tag made for it by turns)
// or bench/index_e2e_compare.sh [TREE_DIR] [flat|deep], which makes the tree when it is missing.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "support/bench_catalogue.h"
#include "support/index_report.h"
#include "util/env.h"
#include "util/event_sink.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace kendrivel::bench;
using kendrivel::Json;
using namespace std::chrono_literals;

int connect_loopback(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error(fmt::format("cannot connect to the bridge on port {}", port));
  }
  return fd;
}

void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) throw std::runtime_error("the bridge closed the connection");
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
}

// The executable in end-to-end headless mode with its data folders under `home`, in a process
// group of its own; stopped with SIGTERM when this ends, and whatever it started and left behind
// in that group (the content indexer's pass over the tree) is killed with it, so that one run
// never slows the next.
class Application {
 public:
  explicit Application(const fs::path& home) {
    for (const char* folder : {"data", "state", "cache"}) fs::create_directories(home / folder);
    std::vector<std::string> env;
    for (char** variable = environ; *variable != nullptr; ++variable) {
      std::string_view text(*variable);
      std::string_view name = text.substr(0, text.find('='));
      if (name != "HOME" && !name.starts_with("XDG_") && !name.starts_with("KENDRIVEL_")) {
        env.emplace_back(text);
      }
    }
    env.push_back("HOME=" + home.string());
    env.push_back("XDG_DATA_HOME=" + (home / "data").string());
    env.push_back("XDG_STATE_HOME=" + (home / "state").string());
    env.push_back("XDG_CACHE_HOME=" + (home / "cache").string());
    env.push_back("KENDRIVEL_E2E=1");
    env.push_back("KENDRIVEL_E2E_HEADLESS=1");
    env.push_back("KENDRIVEL_E2E_BRIDGE=127.0.0.1:0");
    std::vector<char*> envp;
    for (std::string& variable : env) envp.push_back(variable.data());
    envp.push_back(nullptr);

    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const std::string log = (home / "stderr.log").string();
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    std::string program = kendrivel::env_value("KENDRIVEL_BENCH_EXECUTABLE").value_or(
        KENDRIVEL_EXECUTABLE);
    char* argv[] = {program.data(), nullptr};
    int spawned = posix_spawn(&pid_, argv[0], &actions, &attributes, argv, envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) throw std::runtime_error("cannot start " + program);
    out_fd_ = out[0];
    read_bridge_line();
  }

  ~Application() {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    kill(-pid_, SIGKILL);
    close(out_fd_);
  }

  pid_t pid() const { return pid_; }
  uint16_t port() const { return port_; }
  const std::string& token() const { return token_; }

  // The command's result; throws on a refusal or an error reply.
  Json invoke(const std::string& command, const Json& arguments) const {
    int fd = connect_loopback(port_);
    const std::string body = arguments.dump();
    send_all(fd, fmt::format(
                     "POST /invoke/{} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nX-Kendrivel-Token: {}\r\n"
                     "Content-Type: application/json\r\nContent-Length: {}\r\n"
                     "Connection: close\r\n\r\n{}",
                     command, port_, token_, body.size(), body));
    std::string response;
    char buffer[4096];
    for (ssize_t got; (got = recv(fd, buffer, sizeof buffer, 0)) > 0;) response.append(buffer, got);
    close(fd);
    const size_t body_at = response.find("\r\n\r\n");
    Json reply = body_at == std::string::npos
                     ? Json()
                     : Json::parse(response.substr(body_at + 4), nullptr, false);
    if (!reply.is_object() || reply.value("ok", false) != true) {
      throw std::runtime_error(fmt::format("{} failed: {}", command, response));
    }
    return reply["result"];
  }

 private:
  // "E2E bridge http://127.0.0.1:<port>/ token=<token>"
  void read_bridge_line() {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    for (;;) {
      const size_t at = text.find("E2E bridge http://127.0.0.1:");
      const size_t end = at == std::string::npos ? at : text.find('\n', at);
      if (end != std::string::npos) {
        const std::string line = text.substr(at, end - at);
        const size_t token_at = line.find("/ token=");
        port_ = static_cast<uint16_t>(std::stoi(line.substr(line.rfind(':', token_at) + 1)));
        token_ = line.substr(token_at + 8);
        return;
      }
      char buffer[512];
      ssize_t got = read(out_fd_, buffer, sizeof buffer);
      if (got <= 0 || std::chrono::steady_clock::now() > deadline) {
        throw std::runtime_error("the executable printed no bridge line: " + text);
      }
      text.append(buffer, static_cast<size_t>(got));
    }
  }

  pid_t pid_ = -1;
  int out_fd_ = -1;
  uint16_t port_ = 0;
  std::string token_;
};

// Counts the "indexing-complete" events of the bridge's event stream per source, on a thread of
// its own, and wakes whoever waits for one.
class CompletionCounter {
 public:
  CompletionCounter(const Application& app) : fd_(connect_loopback(app.port())) {
    send_all(fd_, fmt::format("GET /events?token={} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n",
                              app.token(), app.port()));
    reader_ = std::thread([this] { read_loop(); });
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, 30s, [&] { return connected_; })) {
      throw std::runtime_error("the event stream did not connect");
    }
  }

  ~CompletionCounter() {
    shutdown(fd_, SHUT_RDWR);
    reader_.join();
    close(fd_);
  }

  int completions(int64_t source_id) const {
    std::lock_guard lock(mutex_);
    auto found = completions_.find(source_id);
    return found == completions_.end() ? 0 : found->second;
  }

  // Waits until the source has completed `count` runs; throws after an hour.
  void wait_for(int64_t source_id, int count) const {
    std::unique_lock lock(mutex_);
    auto done = [&] {
      auto found = completions_.find(source_id);
      return found != completions_.end() && found->second >= count;
    };
    if (!changed_.wait_for(lock, 1h, done)) throw std::runtime_error("no indexing-complete");
  }

 private:
  void read_loop() {
    std::string pending;
    char buffer[65536];
    for (ssize_t got; (got = recv(fd_, buffer, sizeof buffer, 0)) > 0;) {
      pending.append(buffer, static_cast<size_t>(got));
      size_t start = 0;
      for (size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
        take_line(std::string_view(pending).substr(start, end - start));
      }
      pending.erase(0, start);
    }
  }

  void take_line(std::string_view line) {
    if (line == ": connected") {
      std::lock_guard lock(mutex_);
      connected_ = true;
      changed_.notify_all();
      return;
    }
    if (!line.starts_with("data: ") || line.find("\"indexing-complete\"") == line.npos) return;
    Json message = Json::parse(line.substr(6), nullptr, false);
    if (!message.is_object() || message.value("event", "") != "indexing-complete") return;
    std::lock_guard lock(mutex_);
    ++completions_[message["payload"].value("sourceId", int64_t{0})];
    changed_.notify_all();
  }

  int fd_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool connected_ = false;
  std::map<int64_t, int> completions_;
  std::thread reader_;
};

// What the readers ask besides the tags: the order of their pages, and whether their count is
// a filtered one (by a name word and by the tag `tag_id` in turn).
struct ReadKind {
  std::string sort = "name";
  std::optional<int64_t> tag_id;
};

// Clients that use the window while the first index runs, each on a thread of its own and at a
// window's pace, one call every 0.4 s: a page of the source's files far down the list, the tags,
// the source's file count, in turn. Each command's answer times are kept.
class Readers {
 public:
  static constexpr std::array<const char*, 3> kCommands = {"get_files", "get_tags",
                                                           "get_file_count"};

  Readers(const Application& app, int64_t source_id, int count, const ReadKind& kind)
      : count_command_(kind.tag_id ? "get_filtered_file_count" : "get_file_count") {
    for (int reader = 0; reader < count; ++reader) {
      threads_.emplace_back([this, &app, source_id, reader, count, kind] {
        // Spread over the first period, so that the clients do not ask in step.
        auto next = std::chrono::steady_clock::now() + kPeriod * reader / count;
        for (int64_t round = reader; !stopped_for(next); ++round) {
          const size_t command = static_cast<size_t>(round) % kCommands.size();
          // Every other call of each kind goes the other way, or to the other filter.
          const bool other = (round / kCommands.size()) % 2 == 1;
          Json arguments = Json::object();
          if (command == 0) {
            arguments = {{"sourceId", source_id},
                         {"limit", 100},
                         {"offset", (round * 7919) % 500000},
                         {"sortBy", kind.sort}};
            if (kind.sort != "name") arguments["sortDir"] = other ? "desc" : "asc";
          } else if (command == 2 && kind.tag_id) {
            Json filters = {{"sourceIds", Json::array({source_id})}};
            if (other) {
              filters["tagFilter"] = {{"tagIds", Json::array({*kind.tag_id})}, {"mode", "or"}};
            } else {
              filters["searchText"] = "lib";
            }
            arguments = {{"filters", filters}};
          } else if (command == 2) {
            arguments = {{"sourceId", source_id}};
          }
          const auto asked = std::chrono::steady_clock::now();
          next = asked + kPeriod;
          try {
            app.invoke(command == 2 ? count_command_ : kCommands[command], arguments);
            const double ms = std::chrono::duration<double, std::milli>(
                                  std::chrono::steady_clock::now() - asked)
                                  .count();
            std::lock_guard lock(mutex_);
            times_[command].push_back(ms);
          } catch (const std::exception& error) {
            std::lock_guard lock(mutex_);
            if (failed_++ == 0) first_failure_ = error.what();
          }
        }
      });
    }
  }
  ~Readers() { stop(); }

  // Stops them; answers the reads that were answered.
  long stop() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    woken_.notify_all();
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
    std::lock_guard lock(mutex_);
    if (failed_ > 0) {
      fmt::print(stderr, "index_e2e_bench: {} reads failed, the first with: {}\n", failed_,
                 first_failure_);
    }
    long reads = 0;
    for (const auto& times : times_) reads += static_cast<long>(times.size());
    return reads;
  }

  // Each command's answer times: p50, p99 and the largest.
  void print() {
    std::lock_guard lock(mutex_);
    for (size_t command = 0; command < kCommands.size(); ++command) {
      std::vector<double> times = times_[command];
      if (times.empty()) continue;
      std::sort(times.begin(), times.end());
      const auto at = [&](double q) {
        return times[std::min(times.size() - 1, static_cast<size_t>(q * times.size()))];
      };
      fmt::print("  {:<15} ({} answers) p50 {:7.1f} p99 {:7.1f} max {:7.1f} ms\n",
                 command == 2 ? count_command_ : kCommands[command], times.size(), at(0.5),
                 at(0.99), times.back());
    }
  }

 private:
  static constexpr auto kPeriod = 400ms;

  // Waits until `when`; true once the clients are told to stop.
  bool stopped_for(std::chrono::steady_clock::time_point when) {
    std::unique_lock lock(mutex_);
    return woken_.wait_until(lock, when, [&] { return stop_; });
  }

  const char* const count_command_;
  std::mutex mutex_;  // guards everything below
  std::condition_variable woken_;
  bool stop_ = false;
  std::array<std::vector<double>, kCommands.size()> times_;
  long failed_ = 0;
  std::string first_failure_;
  std::vector<std::thread> threads_;
};

}  // namespace

int main() {
  auto tree = kendrivel::env_value("KENDRIVEL_WALK_TREE");
  if (!tree || !fs::is_directory(*tree)) {
    fmt::print(
        "index_e2e_bench: set KENDRIVEL_WALK_TREE to a tree made by bench/make_walk_tree.py\n");
    return 0;
  }
  ScratchFolder scratch;
  IndexTimes index;
  MemoryPeaks memory;
  const int reader_count = std::stoi(kendrivel::env_value("KENDRIVEL_BENCH_READERS").value_or("0"));
  long reads = 0;
  // The readers read the earlier source instead of the one being indexed.
  const bool read_earlier = kendrivel::env_value("KENDRIVEL_BENCH_READ_EARLIER").has_value();
  // Ends after the first index: no refresh, no idle samples, no references.
  const bool first_index_only =
      kendrivel::env_value("KENDRIVEL_BENCH_FIRST_INDEX_ONLY").has_value();
  ReadKind read_kind;
  if (auto sort = kendrivel::env_value("KENDRIVEL_BENCH_READ_SORT")) read_kind.sort = *sort;
  const bool read_filtered = kendrivel::env_value("KENDRIVEL_BENCH_READ_FILTERED").has_value();
  long first_index_anon_mib = 0;
  long refresh_anon_mib = 0;
  long idle_anon_mib = 0;
  std::pair<long, long> later_idle;  // anonymous and resident MiB a minute after the idle sample
  // The catalogue the executable keeps, its write-ahead log included.
  const auto catalogue_bytes = [&] {
    uintmax_t bytes = 0;
    for (const auto& entry : fs::directory_iterator(scratch / "home" / "data" / "com.kendrivel")) {
      if (entry.path().filename().string().starts_with("kendrivel.db")) {
        bytes += entry.file_size();
      }
    }
    return bytes;
  };
  uintmax_t catalogue_after_first = 0;
  try {
    Application app(scratch / "home");
    CompletionCounter events(app);
    int64_t earlier_id = 0;
    if (auto earlier = kendrivel::env_value("KENDRIVEL_BENCH_EARLIER_TREE")) {
      const double earlier_seconds = seconds_of([&] {
        Json added = app.invoke("add_local_source", {{"path", *earlier}});
        earlier_id = added["source"]["id"].get<int64_t>();
        events.wait_for(earlier_id, 1);
        return true;
      });
      fmt::print("the earlier source {} indexed first in {:.1f} s\n", *earlier, earlier_seconds);
    }
    if (read_filtered) {
      read_kind.tag_id = app.invoke("create_tag", {{"name", "bench"}})["id"].get<int64_t>();
    }
    const long anon_before = anon_mib_of(app.pid());
    RssSampler sampler(app.pid());
    std::optional<RssSampler> phase_sampler(std::in_place, app.pid());
    int64_t source_id = 0;
    const double cpu_at_start = cpu_seconds_of(app.pid());
    index.first_index = seconds_of([&] {
      Json added = app.invoke("add_local_source", {{"path", *tree}});
      source_id = added["source"]["id"].get<int64_t>();
      Readers readers(app, read_earlier ? earlier_id : source_id, reader_count, read_kind);
      events.wait_for(source_id, 1);
      reads = readers.stop();
      if (reader_count > 0) {
        fmt::print("{} readers of the {} source were answered {} times:\n", reader_count,
                   read_earlier ? "earlier" : "new", reads);
        readers.print();
      }
      return true;
    });
    fmt::print("first index {:.1f} s\n", index.first_index);
    first_index_anon_mib = phase_sampler->anon_mib();
    if (first_index_only) {
      fmt::print("peak anonymous memory: first index {} MiB\n", first_index_anon_mib);
      return 0;
    }
    const double cpu_after_first = cpu_seconds_of(app.pid());
    catalogue_after_first = catalogue_bytes();
    phase_sampler.emplace(app.pid());
    index.refresh = seconds_of([&] {
      app.invoke("refresh_source", {{"id", source_id}});
      events.wait_for(source_id, 2);
      return true;
    });
    index.first_index_cpu = cpu_after_first - cpu_at_start;
    index.refresh_cpu = cpu_seconds_of(app.pid()) - cpu_after_first;
    refresh_anon_mib = phase_sampler->anon_mib();
    // What stays resident once the work is over: the catalogue's caches and the names in memory.
    std::this_thread::sleep_for(10s);
    memory = {anon_before, sampler.anon_mib(), sampler.file_mib(), sampler.total_mib(),
              rss_mib_of(app.pid())};
    idle_anon_mib = anon_mib_of(app.pid());
    // The read connections give back their caches and mapped pages once idle a round of their
    // upkeep (every 30 s): what a user sees a minute after the work.
    std::this_thread::sleep_for(60s);
    later_idle = {anon_mib_of(app.pid()), rss_mib_of(app.pid())};
  } catch (const std::exception& e) {
    fmt::print(stderr, "index_e2e_bench: {}\n", e.what());
    return 1;
  }

  auto entries = walk_tree(*tree);
  auto reference = entries ? time_references(*tree, *entries, scratch.path()) : std::nullopt;
  if (!reference) {
    fmt::print(stderr, "could not run the references\n");
    return 1;
  }
  print_index_report("index run end to end (the executable through its bridge)", entries->size(),
                     index, *reference, memory);
  fmt::print("peak anonymous memory: first index {} MiB, unchanged refresh {} MiB\n",
             first_index_anon_mib, refresh_anon_mib);
  fmt::print("resident 10 s after the runs: {} MiB anonymous, {} MiB file-backed; a minute later: "
             "{} MiB in all, {} MiB anonymous, {} MiB file-backed (target at most 238)\n",
             idle_anon_mib, memory.idle_rss_mib - idle_anon_mib, later_idle.second,
             later_idle.first, later_idle.second - later_idle.first);
  // Beside the bytes of the tree's full paths and plocate's database of the same tree.
  uintmax_t path_bytes = 0;
  for (const auto& entry : *entries) path_bytes += entry.path.size() + 1;
  std::error_code no_plocate;
  const uintmax_t plocate_bytes = fs::file_size(scratch / "plocate.db", no_plocate);
  const auto ratio = [](uintmax_t bytes, uintmax_t reference) {
    return reference > 0 && reference != static_cast<uintmax_t>(-1)
               ? fmt::format("{:.2f}", static_cast<double>(bytes) / reference)
               : std::string("n/a");
  };
  for (const auto& [when, bytes] : {std::pair{"after the first index", catalogue_after_first},
                                    std::pair{"after the refresh and idle", catalogue_bytes()}}) {
    fmt::print(
        "catalogue on disk {} {:.1f} MB: {} the tree's full paths ({:.1f} MB; target at most 4), "
        "{} plocate.db ({:.1f} MB)\n",
        when, bytes / 1e6, ratio(bytes, path_bytes), path_bytes / 1e6,
        ratio(bytes, no_plocate ? 0 : plocate_bytes), no_plocate ? 0.0 : plocate_bytes / 1e6);
  }
  return 0;
}
