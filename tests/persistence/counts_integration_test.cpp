/*
 * Checks that the file_count stored with each source stays equal to the number of rows that source
 * has in files. The first test runs a chain of writers on one catalogue and compares the two after
 * each step; steps build on rows left by earlier ones, so their order matters. The other tests
 * cover the counting helpers, which must include an archive's members without counting a row
 * twice, and reading the stored number back.
 */
#include "persistence/counts.h"

#include <gtest/gtest.h>

#include <functional>

#include "persistence/operation_writers.h"
#include "persistence/remote_delta.h"
#include "persistence/row_writers.h"
#include "support/catalogue.h"

namespace kendrivel::persistence {
namespace {

using indexer::WalkEntry;
using testing::TestCatalogue;

WalkEntry walked(std::string path) {
  WalkEntry entry;
  // The name is taken before the path is moved from. Without a slash, rfind gives npos, and adding
  // 1 wraps to 0, so the whole path becomes the name.
  entry.name = path.substr(path.rfind('/') + 1);
  entry.path = std::move(path);
  entry.size = 3;
  return entry;
}

RemoteChange remote(std::string id, std::string path, bool deleted = false) {
  RemoteChange change;
  change.remote_id = std::move(id);
  change.name = path.substr(path.rfind('/') + 1);
  change.path = std::move(path);
  change.deleted = deleted;
  return change;
}

TEST(FileCounts, EveryWriterKeepsTheStoredCountsExact) {
  TestCatalogue catalogue;
  const Database& db = catalogue.db();
  const int64_t local = catalogue.add_local_source("Local", "/l");
  const int64_t cloud = catalogue.add_remote_source("cloud", "Cloud", "acct");
  // Archive members enter as the archive indexer writes them: rows plus the count.
  auto add_members = [&](int64_t source, const std::string& archive, int n) {
    // The archive must already be indexed, as the empty answer for an unknown path would be
    // dereferenced. The lookup ignores the source, so paths must be unique across both.
    const int64_t id = *catalogue.scalar("SELECT id FROM files WHERE path = ?1", archive);
    for (int i = 0; i < n; ++i) catalogue.add_file(source, fmt::format("{}/m{}", archive, i), id);
    // add_file leaves file_count alone, so the new members are added here; otherwise the check
    // after the step would fail.
    catalogue.exec("UPDATE sources SET file_count = file_count + ?1 WHERE id = ?2", n, source);
    return id;
  };
  // Called inside the steps, so the id is looked up when the step runs, and the path must have a
  // row by then.
  auto id_of = [&](std::string_view path) {
    return *catalogue.scalar("SELECT id FROM files WHERE path = ?1", path);
  };

  // Filled by the refresh step and read by the two after it. It is optional because its starting
  // id isn't known until the first rows exist.
  std::optional<SeenRows> seen;
  // Building the table runs nothing; the loop below calls the steps in order.
  const std::vector<std::pair<const char*, std::function<bool()>>> steps = {
      {"first index",
       [&] {
         // The last path ends in a byte that is never valid in UTF-8. Whatever the writer does
         // with it, the count must agree with the rows stored.
         return insert_file_batch(
                    db, local,
                    std::vector{walked("/l/a.zip"), walked("/l/sub/b.zip"), walked("/l/sub/c.txt"),
                                walked("/l/d.txt"), walked("/l/e\xff")},
                    1)
             .has_value();
       }},
      {"archive members",
       [&] {
         add_members(local, "/l/a.zip", 3);
         add_members(local, "/l/sub/b.zip", 2);
         return true;
       }},
      {"refresh",
       [&] {
         // The highest id is taken before the upsert, so it separates the rows of the first index
         // from those the refresh adds.
         seen.emplace(*catalogue.scalar("SELECT max(id) FROM files"));
         // Leaves out /l/sub/b.zip, which has two members, and the path with the odd byte, so the
         // sweep has stale rows to find. /l/new.txt is new.
         return upsert_file_batch(db, local,
                                  std::vector{walked("/l/a.zip"), walked("/l/sub/c.txt"),
                                              walked("/l/d.txt"), walked("/l/new.txt")},
                                  2, *seen)
             .has_value();
       }},
      {"kept archive members",
       [&] { return keep_archive_members(db, local, {id_of("/l/a.zip")}, *seen).has_value(); }},
      {"sweep", [&] { return sweep_stale_files(db, local, 2, *seen).has_value(); }},
      {"copy",
       [&] {
         return insert_copied_file_row(db, local, "f.txt", std::string("txt"), "/l/sub/f.txt", 1, 1,
                                       "/l/sub")
             .has_value();
       }},
      {"copy onto an indexed path",
       [&] {
         // The previous step has just written this path, so the count may grow only if a row is
         // really added.
         return insert_copied_file_row(db, local, "f.txt", std::nullopt, "/l/sub/f.txt", 1, 1,
                                       "/l/sub")
             .has_value();
       }},
      {"folder rename",
       [&] { return rename_local_folder_rows(db, "/l/sub", "/l/Sub", local, "Sub").has_value(); }},
      {"archive deleted by path",
       [&] { return delete_file_at_path(db, local, "/l/a.zip").has_value(); }},
      {"cloud page",
       [&] {
         DeltaCounts counts;
         return apply_cloud_delta_batch(db, cloud,
                                        std::vector{remote("c1", "/x/1"), remote("c2", "/x/2"),
                                                    remote("c3", "/y/3.zip")},
                                        nullptr, counts, 0, nullptr, nullptr)
             .has_value();
       }},
      {"cloud archive members", [&] { return add_members(cloud, "/y/3.zip", 2) > 0; }},
      {"cloud deletions",
       [&] {
         DeltaCounts counts;
         // Two forms of deletion: an id that was never stored, with the parent folder of /x/1 and
         // /x/2 as its path, and a known id without a path, whose archive also has two members.
         return apply_cloud_delta_batch(
                    db, cloud, std::vector{remote("gone", "/x", true), remote("c3", "", true)},
                    nullptr, counts, 0, nullptr, nullptr)
             .has_value();
       }},
      {"remote upload",
       [&] { return insert_cloud_file(db, cloud, "c4", "4", "/z/4", 1, 1, std::nullopt).has_value(); }},
      {"remote upload onto an indexed path",
       [&] { return insert_cloud_file(db, cloud, "c5", "4", "/z/4", 1, 1, std::nullopt).has_value(); }},
      {"prune",
       [&] {
         // c6 isn't in the list passed to the prune, so this row has to go. /z/4 has to survive,
         // because the next step looks up its id.
         catalogue.add_file(cloud, "/z/5", std::nullopt, "c6");
         catalogue.exec("UPDATE sources SET file_count = file_count + 1 WHERE id = ?1", cloud);
         return prune_missing_remote_ids(db, cloud, {"c5"}).has_value();
       }},
      {"deletion by ids across sources",
       [&] {
         // One row from each source and an id without a row: each count must drop by its own
         // share, and 424242 must take nothing off.
         return delete_file_rows(db, {id_of("/l/d.txt"), id_of("/z/4"), 424242}).has_value();
       }},
      {"subtree deletion", [&] { return delete_subtree_rows(db, local, "/l/Sub").has_value(); }},
      {"clear",
       [&] {
         // Adds a new archive with two members, so that clearing the source has to deal with
         // members too.
         SeenRows none(0);
         (void)upsert_file_batch(db, local, std::vector{walked("/l/q.zip")}, 3, none);
         add_members(local, "/l/q.zip", 2);
         return clear_source_files(db, local).has_value();
       }},
  };

  for (const auto& [label, step] : steps) {
    // A failed step ends the test, since later steps rely on its rows. A wrong count is reported
    // under its label and the chain goes on.
    ASSERT_TRUE(step()) << label;
    // Counts the sources whose stored number differs from their rows, so 0 means that all agree,
    // including the source the step did not touch.
    EXPECT_EQ(catalogue.scalar("SELECT count(*) FROM sources s WHERE file_count != "
                               "(SELECT count(*) FROM files f WHERE f.source_id = s.id)"),
              0)
        << "after " << label;
  }
  // Matching counts alone would also pass if deletions removed nothing; this shows that the rows
  // are gone.
  EXPECT_EQ(catalogue.scalar("SELECT count(*) FROM files"), 0);
}

TEST(FileCounts, CountsTakeInArchiveMembersOnce) {
  TestCatalogue catalogue;
  const int64_t a = catalogue.add_local_source("A", "/a");
  const int64_t b = catalogue.add_local_source("B", "/b");
  const int64_t zip = catalogue.add_file(a, "/a/z.zip");
  const int64_t member = catalogue.add_file(a, "/a/z.zip/m", zip);
  catalogue.add_file(a, "/a/z.zip/n", zip);
  const int64_t other = catalogue.add_file(b, "/b/x");

  auto counted =
      catalogue.db().with_writer([&](Connection& conn) -> Result<std::vector<int64_t>> {
        std::vector<int64_t> counts;
        // The first condition matches just the archive, and its two members bring the count to 3.
        // The second names a member but demands a row without an archive, so it gives 0. The third
        // matches the archive and both members directly, and must give 3 rather than 5.
        for (auto [condition, path] :
             {std::pair{"source_id = ?1 AND path = ?2 AND archive_id IS NULL", "/a/z.zip"},
              std::pair{"source_id = ?1 AND path = ?2 AND archive_id IS NULL", "/a/z.zip/m"},
              std::pair{"source_id = ?1 AND (path = ?2 OR archive_id IS NOT NULL)", "/a/z.zip"}}) {
          auto n = count_files_where(conn, condition, a, path);
          if (!n) return std::unexpected(n.error());
          counts.push_back(*n);
        }
        return counts;
      });
  ASSERT_TRUE(counted) << counted.error().message();
  EXPECT_EQ(*counted, (std::vector<int64_t>{3, 0, 3}));

  auto by_source = catalogue.db().with_writer([&](Connection& conn) {
    // The archive brings in both members, one of which is also listed by id, so source A gives 3
    // and not 4. Source B gives 1, and 999 has no row and adds nothing.
    return count_files_by_source_for_ids(conn, {zip, member, other, 999});
  });
  ASSERT_TRUE(by_source);
  // A map makes the comparison independent of the order in which sources are returned.
  std::map<int64_t, int64_t> pairs(by_source->begin(), by_source->end());
  EXPECT_EQ(pairs, (std::map<int64_t, int64_t>{{a, 3}, {b, 1}}));

  // Started after the earlier queries, so it shows that an empty id list is answered without
  // running a SELECT.
  testing::StatementTrace trace(catalogue.db());
  auto none = catalogue.db().with_writer(
      [](Connection& conn) { return count_files_by_source_for_ids(conn, {}); });
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_TRUE(trace.starting_with("SELECT").empty());
}

TEST(FileCounts, StoredCountOrTheNoRowText) {
  TestCatalogue catalogue;
  // The source has no file rows, so 1250 can only come from the stored column, not from counting.
  catalogue.exec(
      "INSERT INTO sources (id, type, name, path, file_count, created_at) "
      "VALUES (7, 'local', 'Seven', '/7', 1250, 0)");
  EXPECT_EQ(*with_reader_source_file_count_text(catalogue.db(), 7), 1250);
  // An unknown source is an error, which keeps it apart from a source with 0 files.
  auto missing = with_reader_source_file_count_text(catalogue.db(), 8);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Query returned no rows");
}

}  // namespace
}  // namespace kendrivel::persistence
