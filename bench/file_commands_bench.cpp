// The delete and rename commands on a catalogued source, as the interface calls them:
//   - 10,000 catalogued files deleted to the desktop trash against `gio trash` of the same files
//     (target: at most 2x), each the median of three runs;
//   - a folder with 100,000 catalogued files below it renamed, disk and catalogue (target: at
//     most 2 s).
// The trash is the home trash of a private XDG_DATA_HOME on the work folder's volume.
//
//   build/release/bench/file_commands_bench [WORK_DIR]     (default /var/tmp/kendrivel-cmd-bench)

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "operations/deletes.h"
#include "operations/renames.h"
#include "persistence/sources.h"
#include "store/registry.h"
#include "support/bench_catalogue.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using kendrivel::persistence::Connection;
using kendrivel::persistence::Database;

// The number for each run and each side: every run makes one set for delete_files and another for
// `gio trash`.
constexpr int kDeletedFiles = 10'000;
constexpr int kFolders = 100;
constexpr int kRenamedFiles = 100'000;
constexpr int kRuns = 3;

void check(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "file_commands_bench: %s\n", what.c_str());
    std::exit(1);
  }
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Takes a copy, so sorting leaves the caller's times in run order. The list must not be empty; of
// three values it answers index 1.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Files spread over folders below `root`; answers their paths.
std::vector<std::string> make_files(const fs::path& root, int files) {
  // Files go round the folders in turn: file 205 is folder-005/file-000205.txt, and 10,000 files
  // make 100 in each folder.
  std::vector<std::string> paths;
  for (int i = 0; i < files; ++i) {
    const fs::path folder = root / fmt::format("folder-{:03}", i % kFolders);
    // The first kFolders files each land in a different folder, so by then every folder exists and
    // later files need no check.
    if (i < kFolders) fs::create_directories(folder);
    const fs::path path = folder / fmt::format("file-{:06}.txt", i);
    std::ofstream(path) << "content " << i;
    paths.push_back(path.string());
  }
  return paths;
}

// Rows for the paths in one transaction; answers their ids in order.
std::vector<int64_t> catalogue(const Database& db, int64_t source_id,
                               const std::vector<std::string>& paths) {
  std::vector<int64_t> ids;
  auto written = db.with_writer([&](Connection& conn) {
    return kendrivel::persistence::in_transaction(conn, [&]() -> kendrivel::Status {
      for (const std::string& path : paths) {
        const fs::path p(path);
        // Size and time are fixed values and nothing is read from the disk, so the paths need not
        // exist. The rename part relies on that.
        auto inserted = conn.execute(
            "INSERT INTO files (source_id, name, extension, path, size, modified_at, parent_path) "
            "VALUES (?1, ?2, 'txt', ?3, 12, 0, ?4)",
            source_id, p.filename().string(), path, p.parent_path().string());
        if (!inserted) return std::unexpected(inserted.error());
        // Must be read straight after its own insert, as the next one replaces it. This keeps
        // ids[i] the row of paths[i].
        ids.push_back(conn.last_insert_rowid());
      }
      // The rows are inserted directly here, so the source's file count is raised along with them
      // in the same transaction.
      auto counted = conn.execute("UPDATE sources SET file_count = file_count + ?1 WHERE id = ?2",
                                  static_cast<int64_t>(paths.size()), source_id);
      if (!counted) return std::unexpected(counted.error());
      return {};
    });
  });
  // The message is built even when the write succeeded, and error() may only be asked of a failed
  // result, hence the choice.
  check(written.has_value(), written ? "" : written.error().message());
  return ids;
}

// Expects paths separated by NUL bytes. With 2,000 paths to a process, 10,000 files take five
// `gio` starts, all inside the timing. xargs answers non-zero if one of them fails, which ends the
// benchmark.
void run_gio_trash(const fs::path& list) {
  const std::string command =
      fmt::format("xargs -0 -n 2000 gio trash < '{}'", list.string());
  check(std::system(command.c_str()) == 0, "gio trash failed");
}

// Both sides trash into this folder, so it is emptied after each of them and neither starts with
// the other's files in it. A missing folder is no error.
void empty_trash(const fs::path& data_home) { fs::remove_all(data_home / "Trash"); }

}  // namespace

int main(int argc, char** argv) {
  const fs::path work = argc > 1 ? fs::path(argv[1]) : fs::path("/var/tmp/kendrivel-cmd-bench");
  // Whatever the work folder holds is deleted here and again at the end, so the argument must name
  // a folder used for nothing else.
  fs::remove_all(work);
  fs::create_directories(work);
  const fs::path data_home = work / "data";
  // Set before the first delete and inherited by the `gio` processes, so both sides use the same
  // private trash and not the user's own.
  setenv("XDG_DATA_HOME", data_home.c_str(), 1);
  auto db = kendrivel::bench::open_full_catalogue(work / "catalogue.db");
  check(db.has_value(), "cannot open the catalogue");
  const fs::path root = work / "Source";
  fs::create_directories(root);
  auto source = kendrivel::persistence::insert_local_source(*db, "Source", root.string(), {});
  check(source.has_value(), "cannot add the source");
  kendrivel::NullEventSink events;
  const kendrivel::store::StoreRegistry stores{*db, nullptr};
  kendrivel::operations::LockManager lock;
  kendrivel::TaskRunner runner;

  std::vector<double> ours;
  std::vector<double> gio;
  for (int run = 0; run < kRuns; ++run) {
    // Each run needs a new tree, since the previous run's files are gone. Making and cataloguing
    // it stays outside the timing.
    const fs::path tree = root / fmt::format("delete-{}", run);
    auto ids = catalogue(*db, source->id, make_files(tree, kDeletedFiles));
    ::sync();
    // The new files have been flushed just before, so writing them out does not fall into the
    // timed part; the `gio` side does the same.
    auto start = Clock::now();
    auto deleted = kendrivel::operations::delete_files(ids, events, *db, stores, lock, runner);
    ours.push_back(seconds_since(start));
    // Another kind of result than Success counts as a failure too, as a time for fewer files would
    // not compare.
    check(deleted && std::holds_alternative<kendrivel::models::OperationResult::Success>(
                         deleted->value),
          "delete_files did not delete everything");
    empty_trash(data_home);

    const fs::path gio_tree = work / fmt::format("gio-{}", run);
    const auto paths = make_files(gio_tree, kDeletedFiles);
    const fs::path list = work / "gio-list";
    {
      // The inner scope closes the list, and so flushes it, before xargs reads it.
      std::ofstream out(list, std::ios::binary);
      for (const auto& path : paths) out << path << '\0';
    }
    ::sync();
    start = Clock::now();
    run_gio_trash(list);
    gio.push_back(seconds_since(start));
    empty_trash(data_home);
    // Only files were trashed, so the folders are still there; they are cleared away after the
    // clock has been read.
    fs::remove_all(tree);
    fs::remove_all(gio_tree);
  }
  const double delete_ours = median(ours);
  const double delete_gio = median(gio);
  fmt::print("delete {} catalogued files to the trash: {:.2f} s, gio trash: {:.2f} s, ratio "
             "{:.2f} (target <= 2)\n",
             kDeletedFiles, delete_ours, delete_gio, delete_ours / delete_gio);

  // The rename needs rows, not contents: one real folder, 100,000 rows below it.
  const fs::path big = root / "Big";
  // Only this folder exists on disk; the sub-folders and files below it are catalogue rows.
  fs::create_directories(big);
  std::vector<std::string> rows;
  for (int i = 0; i < kRenamedFiles; ++i) {
    // Row 1234 is sub-234/f-001234.txt: 1,000 sub-folders of 100 files each.
    rows.push_back((big / fmt::format("sub-{:03}", i % 1000) / fmt::format("f-{:06}.txt", i))
                       .string());
  }
  catalogue(*db, source->id, rows);
  std::vector<double> renames;
  for (int run = 0; run < kRuns; ++run) {
    // The runs rename the folder back and forth, so each starts from the name the last one left:
    // run 0 from "Big", run 1 from "Big renamed", run 2 from "Big" again. A failed run ends the
    // benchmark, so the names cannot get out of step.
    const std::string from = (root / (run % 2 == 0 ? "Big" : "Big renamed")).string();
    const std::string to_name = run % 2 == 0 ? "Big renamed" : "Big";
    const auto start = Clock::now();
    auto renamed = kendrivel::operations::rename_folder(from, to_name, std::nullopt, source->id,
                                                        *db, stores, lock);
    renames.push_back(seconds_since(start));
    check(renamed && std::holds_alternative<kendrivel::models::RenameResult::Success>(
                         renamed->value),
          "rename_folder failed");
  }
  fmt::print("rename a folder of {} catalogued files: {:.2f} s (target <= 2 s)\n", kRenamedFiles,
             median(renames));
  fs::remove_all(work);
  return 0;
}
