// The local file operations against the system tools on the same disk, warm cache: a 1 GB file
// and a tree of 10,000 small files copied like `cp -a`, and that tree moved to another volume
// (and back) like `mv`. Each figure is the median of several runs, alternating ours and the
// tool's; dirty pages are written out before every run so neither pays for the other's writes.
// Prints each time and our ratios (target: at most 1.2).
//
//   build/release/bench/file_operations_bench [WORK_DIR] [OTHER_VOLUME_DIR]
// WORK_DIR defaults to /var/tmp/kendrivel-ops-bench, OTHER_VOLUME_DIR to /dev/shm.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "operations/local_files.h"
#include "platform/file_system.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr uint64_t kBigFileBytes = uint64_t{1} << 30;
constexpr int kTreeFiles = 10'000;
constexpr int kTreeFolders = 100;

void check(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "file_operations_bench: %s\n", what.c_str());
    std::exit(1);
  }
}

void check(const kendrivel::Status& status) {
  check(status.has_value(), status ? "" : status.error().message());
}
template <typename T>
void check(const kendrivel::Result<T>& result) {
  check(result.has_value(), result ? "" : result.error().message());
}

// A folder moved to another volume as the file engine moves it there: the tree copied beside
// its target and renamed into place once on disk, then the source removed.
kendrivel::Status move_across_volumes(const std::filesystem::path& from,
                                      const std::filesystem::path& to) {
  if (auto copied = kendrivel::operations::copy_local_folder(from, to); !copied) {
    return std::unexpected(copied.error());
  }
  return kendrivel::platform::remove_tree(from);
}

void run_tool(const std::vector<std::string>& argv) {
  std::string command;
  for (const auto& arg : argv) command += "'" + arg + "' ";
  check(std::system(command.c_str()) == 0, "failed: " + command);
}

void make_big_file(const fs::path& path) {
  if (fs::exists(path) && fs::file_size(path) == kBigFileBytes) return;
  std::ofstream out(path, std::ios::binary);
  std::vector<char> block(1 << 20);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + 7);
  for (uint64_t written = 0; written < kBigFileBytes; written += block.size()) {
    block[0] = static_cast<char>(written >> 20);
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  check(out.good(), "cannot write " + path.string());
}

void make_tree(const fs::path& root) {
  fs::create_directories(root);
  std::string content(2048, 'k');
  for (int f = 0; f < kTreeFolders; ++f) {
    const fs::path folder = root / fmt::format("folder-{:03}", f);
    fs::create_directories(folder);
    for (int i = 0; i < kTreeFiles / kTreeFolders; ++i) {
      std::ofstream(folder / fmt::format("file-{:04}.txt", i)) << content << f << i;
    }
  }
}

void remove_all_of(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

double seconds(const std::function<void()>& work) {
  sync();
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Runs ours and the tool's in turn; `prepare` and `clean` run untimed around each.
void compare(const char* name, int runs, const std::function<void()>& prepare,
             const std::function<void()>& ours, const std::function<void()>& tool,
             const std::function<void()>& clean, const char* tool_name) {
  std::vector<double> our_times, tool_times;
  for (int run = 0; run < runs; ++run) {
    prepare();
    our_times.push_back(seconds(ours));
    clean();
    prepare();
    tool_times.push_back(seconds(tool));
    clean();
  }
  const double a = median(our_times), b = median(tool_times);
  std::printf("%-34s kendrivel %8.3f s   %-6s %8.3f s   ratio %.2f  (target <= 1.20: %s)\n", name,
              a, tool_name, b, a / b, a / b <= 1.2 ? "met" : "NOT met");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path work = argc > 1 ? fs::path(argv[1]) : fs::path("/var/tmp/kendrivel-ops-bench");
  const fs::path other = (argc > 2 ? fs::path(argv[2]) : fs::path("/dev/shm")) /
                         fmt::format("kendrivel-ops-bench-{}", getpid());
  fs::create_directories(work);
  fs::create_directories(other);
  auto work_info = kendrivel::platform::entry_info(work, kendrivel::platform::Links::kFollow);
  auto other_info = kendrivel::platform::entry_info(other, kendrivel::platform::Links::kFollow);
  check(work_info && other_info && work_info->device != other_info->device,
        "the two folders must lie on different volumes");

  const fs::path big = work / "big.bin";
  const fs::path big_copy = work / "big-copy.bin";
  const fs::path tree = work / "tree";
  const fs::path tree_copy = work / "tree-copy";
  const fs::path moved = other / "tree";
  std::printf("preparing %s (1 GB file, %d files in %d folders); other volume %s\n", work.c_str(),
              kTreeFiles, kTreeFolders, other.c_str());
  make_big_file(big);
  remove_all_of(tree);
  make_tree(tree);
  auto nothing = [] {};

  compare(
      "copy 1 GB file (same disk)", 3, nothing,
      [&] { check(kendrivel::operations::copy_local_file(big, big_copy)); },
      [&] {
        run_tool({"cp", "-a", big.string(), big_copy.string()});
      },
      [&] { remove_all_of(big_copy); }, "cp -a");
  compare(
      "copy tree of 10,000 files", 5, nothing,
      [&] { check(kendrivel::operations::copy_local_folder(tree, tree_copy)); },
      [&] {
        run_tool({"cp", "-a", tree.string(), tree_copy.string()});
      },
      [&] { remove_all_of(tree_copy); }, "cp -a");
  // Each move starts from a fresh copy of the tree on the disk.
  compare(
      "move tree to another volume", 5,
      [&] { check(kendrivel::operations::copy_local_folder(tree, tree_copy)); },
      [&] { check(move_across_volumes(tree_copy, moved)); },
      [&] {
        run_tool({"mv", tree_copy.string(), moved.string()});
      },
      [&] { remove_all_of(moved); }, "mv");
  compare(
      "move tree back from other volume", 5,
      [&] { check(kendrivel::operations::copy_local_folder(tree, moved)); },
      [&] { check(move_across_volumes(moved, tree_copy)); },
      [&] {
        run_tool({"mv", moved.string(), tree_copy.string()});
      },
      [&] { remove_all_of(tree_copy); }, "mv");

  remove_all_of(other);
  return 0;
}
