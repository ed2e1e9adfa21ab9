// Shared by the index-run benchmarks: timing, memory sampling of a process, the reference runs
// an index run is measured against (the bare INSERT loop of the same rows, find, fdfind and
// updatedb.plocate over the same tree) and the report they print.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "models/walk_types.h"

namespace kendrivel::bench {

// Seconds that `work` took, or -1 when it answered false.
double seconds_of(const std::function<bool()>& work);

// CPU seconds (user and system) a process has used so far, all its threads together; on a
// machine that other work keeps busy they tell more than the elapsed seconds do.
double cpu_seconds_of(pid_t pid);

// Runs a program (looked up in PATH) with its standard output thrown away; false when it
// cannot be started or fails.
bool run_quietly(std::vector<std::string> args);

// Samples the resident memory of a process while it lives, every 20 ms: anonymous memory (what
// the process allocates) and file-backed pages (the catalogue's memory maps), each at its peak,
// and the peak of their sum.
class RssSampler {
 public:
  explicit RssSampler(pid_t pid);
  ~RssSampler();
  RssSampler(const RssSampler&) = delete;
  RssSampler& operator=(const RssSampler&) = delete;

  long anon_mib() const { return anon_kib_ / 1024; }
  long file_mib() const { return file_kib_ / 1024; }
  long total_mib() const { return total_kib_ / 1024; }

 private:
  void sample();

  std::string status_file_;
  std::atomic<bool> stop_ = false;
  std::atomic<long> anon_kib_ = 0;
  std::atomic<long> file_kib_ = 0;
  std::atomic<long> total_kib_ = 0;
  std::thread thread_;
};

// Every file of the tree as the walker hands it to an index run, in walk order.
std::optional<std::vector<indexer::WalkEntry>> walk_tree(const std::string& tree);

struct ReferenceTimes {
  double bare_loop = 0;  // the entries through one prepared INSERT in one transaction
  double bare_loop_cpu = 0;
  double find = 0;       // find -printf '%p %s %T@\n'
  double fdfind = 0;     // fdfind -uu, -1 when it is not installed
  double updatedb = 0;   // updatedb.plocate into a scratch database
};

// Runs the references over the tree; the bare loop writes `entries` into a new catalogue with
// every index at `catalogue`. nullopt when the bare loop or find fails.
std::optional<ReferenceTimes> time_references(const std::string& tree,
                                              const std::vector<indexer::WalkEntry>& entries,
                                              const std::filesystem::path& scratch);

struct IndexTimes {
  double first_index = 0;
  double refresh = 0;  // an unchanged refresh after the first index
  double first_index_cpu = 0;
  double refresh_cpu = 0;
};

// The anonymous memory a process holds now, in MiB; 0 when it cannot be read.
long anon_mib_of(pid_t pid);
// The resident MiB of a process, anonymous and file-backed; 0 when unreadable.
long rss_mib_of(pid_t pid);

struct MemoryPeaks {
  long anon_before_mib = 0;  // held before the first index began
  long anon_mib = 0;
  long file_mib = 0;
  long total_mib = 0;
  long idle_rss_mib = -1;  // resident once the runs are over and the process idle; -1: not taken
};

// Prints the times, the ratios against their targets and the memory peaks.
void print_index_report(std::string_view title, size_t files, const IndexTimes& index,
                        const ReferenceTimes& reference, const MemoryPeaks& memory);

}  // namespace kendrivel::bench
