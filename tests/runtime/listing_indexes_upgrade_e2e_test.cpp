// A catalogue written before the listing indexes existed, opened by the real executable: it
// answers while it builds them in the background, a SIGKILL in the middle of the build leaves a
// sound catalogue without a half-built structure, and the next start completes the build.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "persistence/deferred.h"
#include "persistence/listing_indexes.h"
#include "persistence/store.h"
#include "support/bridge_app.h"
#include "support/named_tree.h"
#include "support/temp_dir.h"
#include "util/expected_macros.h"

namespace kendrivel::runtime {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testing::sqlite3_rows;

constexpr int kFiles = 400'000;
const Json kQuestion{{"filters", {{"searchText", "file12345"}}}, {"limit", 100}, {"offset", 0}};

// A catalogue of the current schema with its deferred indexes and no listing indexes.
void write_catalogue(const fs::path& file) {
  fs::create_directories(file.parent_path());
  auto db = persistence::Database::open(file);
  ASSERT_TRUE(db) << db.error().message();
  auto filled = db->with_writer([](persistence::Connection& conn) -> Status {
    RETURN_IF_ERROR(conn.execute_batch(fmt::format(
        "INSERT INTO sources (id, type, name, path, created_at, file_count) VALUES (1, 'local', "
        "'Old', '/absent', 0, {0});"
        "INSERT INTO files (source_id, name, extension, path, size, modified_at, parent_path) "
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {0}) "
        "SELECT 1, 'file' || i || '.txt', 'txt', '/absent/d' || (i % 1000) || '/file' || i || "
        "'.txt', i, i, '/absent/d' || (i % 1000) FROM n;",
        kFiles)));
    for (auto build : {persistence::build_top_name_index, persistence::build_parent_name_index,
                       persistence::build_folder_parent_index, persistence::build_generation_index,
                       persistence::recount_file_counts}) {
      RETURN_IF_ERROR(build(conn));
    }
    return {};
  });
  ASSERT_TRUE(filled) << filled.error().message();
}

// The paths of the question's answer, and what sqlite3 answers for it.
std::vector<std::string> paths_of(const Json& entries) {
  std::vector<std::string> paths;
  for (const Json& entry : entries) paths.push_back(entry["path"]);
  return paths;
}
std::vector<std::string> expected_paths(const fs::path& file) {
  return sqlite3_rows(file,
                      "SELECT path FROM files WHERE name LIKE '%file12345%' ORDER BY name "
                      "COLLATE NOCASE, id LIMIT 100");
}

// How many objects of each structure exist: the name search has six, the order indexes five.
std::pair<int, int> structures(const fs::path& file) {
  auto rows = sqlite3_rows(
      file,
      "SELECT (SELECT count(*) FROM sqlite_master WHERE name IN ('file_names', "
      "'file_name_trigrams', 'file_names_indexed', 'files_name_added', 'files_name_changed', "
      "'idx_files_name_listing')), (SELECT count(*) FROM sqlite_master WHERE name IN "
      "('idx_files_source_name_listing', 'idx_files_source_size_listing', "
      "'idx_files_source_modified_listing', 'idx_files_size_listing', "
      "'idx_files_source_path_listing'))");
  const size_t bar = rows.at(0).find('|');
  return {std::stoi(rows[0].substr(0, bar)), std::stoi(rows[0].substr(bar + 1))};
}

TEST(ListingIndexesUpgradeTest, BuiltBesideTheReadsAndFinishedAfterAKill) {
  testing::TempDir home;
  const fs::path file = home / "catalogue" / "kendrivel.db";
  write_catalogue(file);
  const std::vector<std::string> expected = expected_paths(file);
  ASSERT_EQ(expected.size(), 1u + 10u);  // file12345 and file123450 ... file123459

  const testing::ChildProcess::Env data{{"KENDRIVEL_DATA_DIR", file.parent_path().string()}};
  {
    testing::BridgeApp app(KENDRIVEL_EXECUTABLE, home / "first", data);
    EXPECT_EQ(paths_of(app.result_of("get_filtered_files", kQuestion)), expected);
    // Killed between the two builds' transactions: once the name search is built, while the
    // order indexes of 400,000 rows are being built.
    const fs::path log = home / "first" / "state" / "com.kendrivel" / "kendrivel.log";
    const auto deadline = Clock::now() + std::chrono::minutes(2);
    while (testing::read_file(log).find("name search built") == std::string::npos &&
           Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(app.process().pid(), SIGKILL);
    app.process().wait(std::chrono::seconds(10));
  }
  EXPECT_EQ(sqlite3_rows(file, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  const auto [names, orders] = structures(file);
  EXPECT_EQ(names, 6);
  EXPECT_EQ(orders, 0) << "the kill came after the build";

  {
    testing::BridgeApp app(KENDRIVEL_EXECUTABLE, home / "second", data);
    const auto deadline = Clock::now() + std::chrono::minutes(2);
    while (structures(file) != std::pair(6, 5) && Clock::now() < deadline) {
      EXPECT_EQ(paths_of(app.result_of("get_filtered_files", kQuestion)), expected);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ASSERT_EQ(structures(file), std::pair(6, 5));
    EXPECT_EQ(paths_of(app.result_of("get_filtered_files", kQuestion)), expected);
    EXPECT_EQ(
        app.result_of("get_filtered_file_count", {{"filters", {{"searchText", "file12345"}}}}), 11);
    (void)app.stop();
  }
  // The trigram index holds exactly the distinct names of the files.
  testing::sqlite3_write(
      file, "INSERT INTO file_name_trigrams (file_name_trigrams) VALUES ('integrity-check')");
  EXPECT_EQ(sqlite3_rows(file,
                         "SELECT (SELECT count(*) FROM file_names) = (SELECT count(DISTINCT name) "
                         "FROM files WHERE archive_id IS NULL)"),
            std::vector<std::string>{"1"});
}

}  // namespace
}  // namespace kendrivel::runtime
