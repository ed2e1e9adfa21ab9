/*
 * Writes a tree in which name, folder, size and date all follow from the file's index, so that
 * equal counts give equal trees. The catalogue is read and written through separate sqlite3
 * processes, whose failure throws with their error text.
 */
#include "support/named_tree.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <chrono>
#include <sstream>
#include <stdexcept>

#include <fmt/format.h>

#include "support/process.h"
#include "support/temp_dir.h"

namespace kendrivel::testing {

namespace fs = std::filesystem;

void write_named_tree(const fs::path& root, int count) {
  constexpr std::array<const char*, 10> kWords{"report", "Budget", "invoice", "photo",   "notes",
                                               "REPORT", "draft",  "q1",      "summary", "old"};
  constexpr std::array<const char*, 5> kExtensions{"pdf", "xlsx", "jpg", "TXT", "docx"};
  constexpr std::array<const char*, 8> kFolders{"Work/a_b", "Work/axb", "Work/50%",    "Work/500",
                                                "Photos",   "photos",   "Archive/old", ".cache"};
  for (int i = 0; i < count; ++i) {
    // File 12 becomes "Photos/.invoice Budget-12.jpg", with 12 bytes and a time 12 hours after the
    // epoch constant. The index at the end keeps names distinct where words and folders repeat.
    const std::string stem =
        fmt::format("{}{}{}-{}", kWords[i % kWords.size()], i % 3 == 0 ? " " : "-",
                    kWords[(i / kWords.size()) % kWords.size()], i);
    const std::string name =
        fmt::format("{}{}.{}", i % 13 == 12 ? "." : "", stem, kExtensions[i % kExtensions.size()]);
    const fs::path file = root / kFolders[i % kFolders.size()] / name;
    write_file(file, std::string(static_cast<size_t>(i % 17), 'x'));
    const timespec when{kNamedTreeEpoch + int64_t{i} * 3600, 0};
    const timespec times[2] = {when, when};
    // Set after the content is written, since writing would move the modification time to the
    // present.
    if (utimensat(AT_FDCWD, file.c_str(), times, 0) != 0) {
      throw std::runtime_error("utimensat failed for " + file.string());
    }
  }
}

namespace {

std::string run_sqlite3(std::vector<std::string> argv) {
  ChildProcess sqlite(std::move(argv));
  auto code = sqlite.wait(std::chrono::seconds(60));
  if (code != 0) throw std::runtime_error("sqlite3 failed: " + sqlite.stderr_text());
  return sqlite.stdout_text();
}

}  // namespace

void sqlite3_write(const fs::path& database, const std::string& sql) {
  // The timeout makes sqlite3 wait up to five seconds for a lock held by another process instead
  // of failing at once.
  run_sqlite3({"sqlite3", "-cmd", ".timeout 5000", database.string(), sql});
}

std::vector<std::string> sqlite3_rows(const fs::path& database, const std::string& sql) {
  std::istringstream lines(run_sqlite3({"sqlite3", "-readonly", database.string(), sql}));
  std::vector<std::string> rows;
  // Each output line counts as a row, so a text value with a line break in it would come back as
  // two.
  for (std::string line; std::getline(lines, line);) rows.push_back(line);
  return rows;
}

}  // namespace kendrivel::testing
