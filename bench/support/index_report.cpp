/*
 * Measures an index run and the programs it is compared with, then prints the comparison. Times
 * come from a steady clock around a callback, CPU use and memory from /proc, and outside programs
 * run as child processes with their output discarded. walk_tree gathers the entries that
 * time_references feeds to the bare INSERT loop before it times the outside programs over the same
 * tree. A time of -1 marks a failed run and travels through ReferenceTimes to the report, which
 * prints a note for the optional programs.
 */
#include "support/index_report.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include "indexer/walker.h"
#include "persistence/sources.h"
#include "support/bench_catalogue.h"

extern char** environ;

namespace kendrivel::bench {

double seconds_of(const std::function<bool()>& work) {
  auto start = std::chrono::steady_clock::now();
  if (!work()) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Takes the process's tick counts from /proc and returns 0 when they cannot be read or parsed.
double cpu_seconds_of(pid_t pid) {
  FILE* stat = std::fopen(fmt::format("/proc/{}/stat", pid).c_str(), "r");
  if (stat == nullptr) return 0;
  char text[1024];
  size_t length = std::fread(text, 1, sizeof text - 1, stat);
  std::fclose(stat);
  text[length] = '\0';
  // The fields after the command name (which may hold spaces) from the third on; utime and
  // stime are the 14th and 15th.
  const char* after_name = std::strrchr(text, ')');
  unsigned long user = 0;
  unsigned long system = 0;
  // Skipping ") " puts the first conversion on field 3. Eleven suppressed conversions pass fields
  // 3 to 13 and are not counted by sscanf, so success is exactly 2.
  if (after_name == nullptr ||
      std::sscanf(after_name + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &user,
                  &system) != 2) {
    return 0;
  }
  // Both counts are in clock ticks: 250 ticks at 100 per second give 2.5 s.
  return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The arguments are taken by value because argv needs mutable pointers, which stay valid until the
// child has been waited for.
bool run_quietly(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard error is not redirected, so a program's complaints still show.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  // Death by a signal counts as failure, as does a non-zero exit code.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Members are initialised in declaration order and thread_ is declared last, so the path, the stop
// flag and the peaks are ready before sampling starts.
RssSampler::RssSampler(pid_t pid)
    : status_file_(fmt::format("/proc/{}/status", pid)), thread_([this] { sample(); }) {}

// The join must come before the members go away, since the thread uses them; it can wait out one
// 20 ms sleep.
RssSampler::~RssSampler() {
  stop_ = true;
  thread_.join();
}

namespace {

// The anonymous and file-backed resident KiB from /proc/<pid>/status; false when unreadable.
bool read_rss_kib(const std::string& status_file, long& anon, long& file) {
  FILE* status = std::fopen(status_file.c_str(), "r");
  if (status == nullptr) return false;
  char line[256];
  long kib = 0;
  while (std::fgets(line, sizeof line, status)) {
    // Lines that do not match leave the outputs as they were, so callers start both at 0.
    if (std::sscanf(line, "RssAnon: %ld", &kib) == 1) anon = kib;
    if (std::sscanf(line, "RssFile: %ld", &kib) == 1) file = kib;
  }
  std::fclose(status);
  return true;
}

}  // namespace

long anon_mib_of(pid_t pid) {
  long anon = 0;
  long file = 0;
  // Whole MiB, rounded down: 2047 KiB gives 1.
  return read_rss_kib(fmt::format("/proc/{}/status", pid), anon, file) ? anon / 1024 : 0;
}

long rss_mib_of(pid_t pid) {
  long anon = 0;
  long file = 0;
  return read_rss_kib(fmt::format("/proc/{}/status", pid), anon, file) ? (anon + file) / 1024 : 0;
}

void RssSampler::sample() {
  while (!stop_) {
    long anon = 0;
    long file = 0;
    if (read_rss_kib(status_file_, anon, file)) {
      // Loading and storing separately is enough here because the sampling thread is the sole
      // writer of the peaks.
      anon_kib_ = std::max(anon_kib_.load(), anon);
      file_kib_ = std::max(file_kib_.load(), file);
      // The sum has its own peak, as the two parts may peak at different times: 80 + 10 and then
      // 60 + 50 give 110, not 130.
      total_kib_ = std::max(total_kib_.load(), anon + file);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::optional<std::vector<indexer::WalkEntry>> walk_tree(const std::string& tree) {
  std::vector<indexer::WalkEntry> entries;
  auto walked = indexer::walk_chunked(
      {}, tree, indexer::kWalkChunkSize,
      [&](std::vector<indexer::WalkEntry> chunk) -> Status {
        // Moves the strings out of each chunk, which is discarded afterwards, instead of copying
        // them.
        entries.insert(entries.end(), std::make_move_iterator(chunk.begin()),
                       std::make_move_iterator(chunk.end()));
        return {};
      },
      {});
  if (!walked) return std::nullopt;
  return entries;
}

std::optional<ReferenceTimes> time_references(const std::string& tree,
                                              const std::vector<indexer::WalkEntry>& entries,
                                              const std::filesystem::path& scratch) {
  const auto bare_file = scratch / "bare.db";
  {
    // The inner block closes this handle before the bare loop opens the file itself. The source
    // row goes in first because the loop's rows refer to it.
    auto bare_db = open_full_catalogue(bare_file);
    if (!bare_db || !persistence::insert_local_source(*bare_db, "bench", tree, {})) {
      return std::nullopt;
    }
  }
  ReferenceTimes times;
  // The bare loop runs inside this process, so its CPU time is the difference between two readings
  // of our own total.
  const double cpu_before = cpu_seconds_of(getpid());
  times.bare_loop = seconds_of([&] { return bare_insert_loop(bare_file, entries); });
  times.bare_loop_cpu = cpu_seconds_of(getpid()) - cpu_before;
  times.find = seconds_of([&] { return run_quietly({"find", tree, "-printf", "%p %s %T@\n"}); });
  times.fdfind = seconds_of([&] { return run_quietly({"fdfind", "-uu", ".", tree}); });
  times.updatedb = seconds_of([&] {
    return run_quietly({"updatedb.plocate", "-U", tree, "-o", (scratch / "plocate.db").string()});
  });
  // fdfind and updatedb may fail, leaving -1 in their fields; the bare loop and find are required.
  if (times.bare_loop < 0 || times.find < 0) return std::nullopt;
  return times;
}

void print_index_report(std::string_view title, size_t files, const IndexTimes& index,
                        const ReferenceTimes& reference, const MemoryPeaks& memory) {
  // Zero and the -1 of a failed run both give "n/a" instead of a meaningless ratio; 13 s against
  // 10 s gives "1.30x".
  auto against = [](double time, double reference) {
    return reference > 0 ? fmt::format("{:.2f}x", time / reference) : std::string("n/a");
  };
  fmt::print("{}: {} files\n", title, files);
  fmt::print("first index       {:8.2f} s  {} the bare loop (target at most 1.30)   cpu {:.2f} s, {}\n",
             index.first_index, against(index.first_index, reference.bare_loop),
             index.first_index_cpu, against(index.first_index_cpu, reference.bare_loop_cpu));
  fmt::print("unchanged refresh {:8.2f} s  {} the first index (target at most 0.50)   cpu {:.2f} s, {}\n",
             index.refresh, against(index.refresh, index.first_index), index.refresh_cpu,
             against(index.refresh_cpu, index.first_index_cpu));
  fmt::print("bare INSERT loop  {:8.2f} s                                      cpu {:.2f} s\n",
             reference.bare_loop, reference.bare_loop_cpu);
  fmt::print("find -printf      {:8.2f} s  (first index {})\n", reference.find,
             against(index.first_index, reference.find));
  if (reference.fdfind >= 0) {
    fmt::print("fdfind -uu        {:8.2f} s  (first index {})\n", reference.fdfind,
               against(index.first_index, reference.fdfind));
  } else {
    fmt::print("fdfind -uu        not installed\n");
  }
  if (reference.updatedb >= 0) {
    fmt::print("updatedb.plocate  {:8.2f} s  (first index {})\n", reference.updatedb,
               against(index.first_index, reference.updatedb));
  } else {
    fmt::print("updatedb.plocate  failed or not installed\n");
  }
  fmt::print(
      "peak memory of the index runs: anonymous {} MiB (target at most 95, i.e. 100 MB; {} MiB "
      "before the first index), file-backed {} MiB (the catalogue's memory maps), total {} MiB\n",
      memory.anon_mib, memory.anon_before_mib, memory.file_mib, memory.total_mib);
  if (memory.idle_rss_mib >= 0) {
    fmt::print("resident once idle after the runs: {} MiB (target at most 238, i.e. 250 MB)\n",
               memory.idle_rss_mib);
  }
}

}  // namespace kendrivel::bench
