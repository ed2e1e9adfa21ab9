/*
 * Checks how pages of remote changes, pruning, uploads, folder reconciliation and sync claims
 * alter a catalogue database. A seeded drive supplies one cloud source with known files, tags,
 * folders and an archive member, and small builders make the remote changes that are fed to the
 * code under test. Results are then read back with plain SQL, so the tests judge stored rows as
 * well as return values. The rule they share is that the source's stored file count equals its
 * real number of file rows after a change. Statement traces add a view of how the work was split
 * into transactions and statements.
 */
#include "persistence/remote_delta.h"

#include <fnmatch.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "persistence/paths.h"
#include "persistence/sources.h"
#include "support/catalogue.h"

namespace kendrivel::persistence {
namespace {

using testing::StatementTrace;
using testing::TestCatalogue;

// Shell globs over whole names, ignoring case, as the synchronisation compiles ignore patterns.
class ShellGlobs final : public IgnoreGlobs {
 public:
  explicit ShellGlobs(std::vector<std::string> patterns) : patterns_(std::move(patterns)) {}
  bool matches(std::string_view text) const override {
    // fnmatch needs a terminated C string, which a string_view does not promise, so the text is
    // copied once and then tried against the patterns until one matches.
    const std::string subject(text);
    return std::any_of(patterns_.begin(), patterns_.end(), [&](const std::string& pattern) {
      // Without FNM_PATHNAME a star may also match a slash. FNM_NOESCAPE makes a backslash an
      // ordinary character, and FNM_CASEFOLD lets "node_modules" match "Node_Modules".
      return fnmatch(pattern.c_str(), subject.c_str(), FNM_CASEFOLD | FNM_NOESCAPE) == 0;
    });
  }

 private:
  std::vector<std::string> patterns_;
};

// Builds an upsert of a file with fixed size and time. The path must have a final component,
// because the result of final_component is dereferenced without a check.
RemoteChange file(std::string remote_id, std::string path) {
  RemoteChange change;
  change.remote_id = std::move(remote_id);
  // The name has to be taken before the next line moves the path away.
  change.name = *final_component(path);
  change.path = std::move(path);
  change.size = 7;
  change.modified_at = 70;
  return change;
}
// Derives the remote id from the path, so "/new" gets "folder:/new". Tests can tell such an id
// apart from the short ids of files.
RemoteChange folder(std::string path) {
  RemoteChange change = file("folder:" + path, path);
  change.is_folder = true;
  return change;
}
// Leaves the name unset and does not split the path, which is why an empty path is allowed here
// although file() could not take one.
RemoteChange deleted(std::string remote_id, std::string path) {
  RemoteChange change;
  change.remote_id = std::move(remote_id);
  change.path = std::move(path);
  change.deleted = true;
  return change;
}

// A cloud source with tagged files, an archive with a member and folder rows.
class SeededDrive {
 public:
  // Order matters here: the source and the tag must exist before the files, and the archive row
  // before its member, since later rows refer to the ids of earlier ones.
  SeededDrive() {
    source = catalogue.add_remote_source("cloud", "Drive", "acct");
    catalogue.exec("INSERT INTO tags (name, created_at) VALUES ('t', 0)");
    // "/Docs" and "/docs" differ only in case, so a comparison that ignores case would touch the
    // wrong rows. "/plain.txt" has an empty remote id, which is stored as no id at all.
    for (const auto& [path, remote] :
         std::vector<std::pair<std::string, std::string>>{{"/Docs/a.txt", "r1"},
                                                          {"/Docs/sub/b.txt", "r2"},
                                                          {"/docs/c.txt", "r3"},
                                                          {"/Docs/pack.zip", "r4"},
                                                          {"/app/node_modules/x.js", "r5"},
                                                          {"/plain.txt", ""}}) {
      const int64_t id = catalogue.add_file(source, path, std::nullopt,
                                            remote.empty() ? std::nullopt : std::optional(remote));
      // The tag id is written as 1 because the tag inserted above is the first one in the table.
      catalogue.exec("INSERT INTO file_tags (file_id, tag_id, created_at) VALUES (?1, 1, 0)", id);
    }
    // The member gets neither a remote id nor a tag. It is tied to the drive only through the id
    // of its archive.
    catalogue.add_file(source, "/Docs/pack.zip/m1", id_of("/Docs/pack.zip"));
    for (const char* path : {"/Docs", "/Docs/sub", "/docs", "/app", "/app/node_modules"}) {
      catalogue.exec(
          "INSERT INTO folders (source_id, path, name, created_at, parent_path) "
          "VALUES (?1, ?2, 'n', 0, ?3)",
          source, path, parent_path_of(path));
    }
    // Six files from the loop and one archive member make 7. The counter has to start out right,
    // or expect_count_matches would fail for reasons unrelated to the tested call.
    catalogue.exec("UPDATE sources SET file_count = 7 WHERE id = ?1", source);
    // Marks the border between seeded rows and rows inserted later, which get higher ids.
    seeded_max_id = *catalogue.scalar("SELECT max(id) FROM files");
  }

  // Gives -1 when no row has the path, so a test can check for absence by comparing with -1.
  int64_t id_of(std::string_view path) const {
    return catalogue.scalar("SELECT id FROM files WHERE path = ?1", path).value_or(-1);
  }
  std::vector<std::string> column(std::string_view sql) const {
    return *catalogue.db().with_reader(
        [&](Connection& conn) { return conn.query_rows(sql, text_column); });
  }
  // Compares the counter kept on the source with a fresh count of its rows. A change that forgets
  // rows removed by cascade shows up here.
  void expect_count_matches() const {
    EXPECT_EQ(catalogue.scalar("SELECT file_count FROM sources WHERE id = ?1", source),
              catalogue.scalar("SELECT count(*) FROM files WHERE source_id = ?1", source));
  }

  // Rows of the seed that survived but lost their tag.
  int64_t untagged_survivors() const {
    // Archive members are left out because the seed gives them no tag, and rows with higher ids
    // because the page under test added them. What remains should still be tagged, unless a row
    // was deleted and written again instead of being updated.
    return *catalogue.scalar(
        "SELECT count(*) FROM files WHERE id <= ?1 AND archive_id IS NULL "
        "AND id NOT IN (SELECT file_id FROM file_tags)",
        seeded_max_id);
  }

  TestCatalogue catalogue;
  int64_t source = 0;
  int64_t seeded_max_id = 0;
};

// Protected inheritance lets test bodies use the drive's members directly, and a new fixture
// object per test means a newly seeded drive each time.
class RemoteDeltaTest : public ::testing::Test, protected SeededDrive {};

// Applies one page per case to its own drive and compares the full lists of files and folders, so
// a row that was wrongly touched fails the case just like a missing one.
TEST(RemoteDeltaPages, TableOfCases) {
  // Listed in byte order, as the queries below return them: capital letters sort before small
  // ones, so "/Docs" comes before "/app" and "/docs".
  const std::vector<std::string> all_files = {
      "/Docs/a.txt",     "/Docs/pack.zip",         "/Docs/pack.zip/m1",
      "/Docs/sub/b.txt", "/app/node_modules/x.js", "/docs/c.txt",
      "/plain.txt"};
  const std::vector<std::string> all_folders = {"/Docs", "/Docs/sub", "/app", "/app/node_modules",
                                                "/docs"};
  // Derives an expected list from the seed's list: paths are added, then removed, then sorted to
  // match ORDER BY path. Taking the list by value leaves the shared one unchanged for the next
  // case.
  auto with = [](std::vector<std::string> list, std::vector<std::string> add,
                 std::vector<std::string> remove) {
    for (auto& path : add) list.push_back(path);
    std::erase_if(list, [&](const std::string& p) {
      return std::find(remove.begin(), remove.end(), p) != remove.end();
    });
    std::sort(list.begin(), list.end());
    return list;
  };
  RemoteChange renamed = file("r1", "/Docs/sub/renamed.md");
  RemoteChange hidden = file("r9", "/.hidden");
  // The byte 0xff cannot occur in UTF-8, so this name cannot be stored as text and is expected
  // under skipped.
  RemoteChange odd_name = file("r10", "/bad\xff.txt");

  struct Case {
    const char* label;
    std::vector<RemoteChange> page;
    bool ignore_node_modules;
    std::vector<std::string> files;
    std::vector<std::string> folders;
    DeltaCounts counts;
  };
  // The four numbers are added, updated, deleted and skipped. Deleting "/Docs" gives 3 for a.txt,
  // pack.zip and sub/b.txt, while the member goes uncounted. With node_modules ignored, y.js, the
  // lib folder and "/x/Node_Modules" are dropped without raising skipped, yet the deletion of x.js
  // still counts 1 and z.js is added, which gives 1, 0, 1, 0.
  const Case cases[] = {
      {"a rename by remote id keeps the row",
       {renamed},
       false,
       with(all_files, {"/Docs/sub/renamed.md"}, {"/Docs/a.txt"}),
       all_folders,
       {0, 1, 0, 0}},
      {"a deleted folder takes its subtree, not its case twin",
       {deleted("folder-id", "/Docs")},
       false,
       with(all_files, {},
            {"/Docs/a.txt", "/Docs/pack.zip", "/Docs/pack.zip/m1", "/Docs/sub/b.txt"}),
       with(all_folders, {}, {"/Docs", "/Docs/sub"}),
       {0, 0, 3, 0}},  // the member went by cascade
      {"a deleted archive by remote id takes its members",
       {deleted("r4", "/Docs/pack.zip")},
       false,
       with(all_files, {}, {"/Docs/pack.zip", "/Docs/pack.zip/m1"}),
       all_folders,
       {0, 0, 1, 0}},
      {"ignored paths skip upserts but not deletions",
       {file("r6", "/app/node_modules/lib/y.js"), folder("/app/node_modules/lib"),
        file("r7", "/x/Node_Modules"), deleted("r5", "/app/node_modules/x.js"),
        file("r8", "/app/src/z.js")},
       true,
       with(all_files, {"/app/src/z.js"}, {"/app/node_modules/x.js"}),
       all_folders,
       {1, 0, 1, 0}},
      {"a new remote id on an indexed path adopts the row",
       {file("r11", "/plain.txt")},
       false,
       all_files,
       all_folders,
       {0, 1, 0, 0}},
      {"folders are added by path; an unchanged one is left alone",
       {folder("/Docs"), folder("/moved/Docs")},
       false,
       all_files,
       with(all_folders, {"/moved/Docs"}, {}),
       {0, 0, 0, 0}},
      {"hidden names and undecodable names",
       {hidden, odd_name},
       false,
       with(all_files, {"/.hidden"}, {}),
       all_folders,
       {1, 0, 0, 1}},
      {"a deleted item without id match or path removes nothing",
       {deleted("unknown", "")},
       false,
       all_files,
       all_folders,
       {0, 0, 0, 0}},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A drive per case keeps the rows removed by one page from affecting the next.
    SeededDrive drive;
    // The ids are noted before the page runs, because the rename takes the old path away and the
    // row could no longer be found by it.
    const int64_t renamed_id = drive.id_of("/Docs/a.txt");
    const int64_t plain_id = drive.id_of("/plain.txt");
    const ShellGlobs node_modules({"node_modules"});
    DeltaCounts counts;
    std::set<std::string> seen_folders, seen_ids;
    // A null glob pointer means that nothing is ignored. A failed assertion here ends the whole
    // table, so later cases do not run.
    ASSERT_TRUE(apply_cloud_delta_batch(drive.catalogue.db(), drive.source, c.page,
                                        c.ignore_node_modules ? &node_modules : nullptr, counts, 99,
                                        &seen_folders, &seen_ids));
    EXPECT_EQ(drive.column("SELECT path FROM files ORDER BY path"), c.files);
    EXPECT_EQ(drive.column("SELECT path FROM folders ORDER BY path"), c.folders);
    EXPECT_EQ(counts.added, c.counts.added);
    EXPECT_EQ(counts.updated, c.counts.updated);
    EXPECT_EQ(counts.deleted, c.counts.deleted);
    EXPECT_EQ(counts.skipped, c.counts.skipped);
    drive.expect_count_matches();
    EXPECT_EQ(drive.untagged_survivors(), 0);
    // The first remote id of the page tells which case is running, so a page in the table must not
    // be empty. The row must be found at its new path under its old id.
    if (c.page.front().remote_id == "r1") {
      EXPECT_EQ(drive.id_of("/Docs/sub/renamed.md"), renamed_id);
      EXPECT_EQ(drive.catalogue.scalar(
                    "SELECT count(*) FROM files WHERE id = ?1 AND extension = 'txt' AND "
                    "parent_path = '/Docs/sub' AND name = 'renamed.md'",
                    renamed_id),
                1);
    }
    // "/plain.txt" had no remote id before. The new id must land on that same row, not on a second
    // one.
    if (c.page.front().remote_id == "r11") {
      EXPECT_EQ(drive.catalogue.scalar("SELECT id FROM files WHERE remote_id = 'r11'"), plain_id);
    }
  }
}

TEST_F(RemoteDeltaTest, DerivedColumnsAndSeenSets) {
  DeltaCounts counts;
  std::set<std::string> seen_folders, seen_ids;
  // The time argument is 99, and it comes back below as the creation time of the new folder.
  ASSERT_TRUE(apply_cloud_delta_batch(catalogue.db(), source,
                                      std::vector{file("h", "/.hidden"), file("e", "/.env"),
                                                  file("n", "/notes.TXT"), folder("/new")},
                                      nullptr, counts, 99, &seen_folders, &seen_ids));
  // The dot that starts ".env" does not begin an extension, so it has none, while "notes.TXT"
  // gives "txt" in small letters. The ifnull is needed because joining a NULL with || would turn
  // the whole text into NULL.
  EXPECT_EQ(column("SELECT name || '|' || ifnull(extension, '-') || '|' || is_hidden FROM files "
                   "WHERE remote_id IN ('h', 'e', 'n') ORDER BY name"),
            (std::vector<std::string>{".env|-|1", ".hidden|-|1", "notes.TXT|txt|0"}));
  EXPECT_EQ(catalogue.scalar("SELECT created_at FROM folders WHERE path = '/new'"), 99);
  // Folders are recorded by path and files by remote id. The folder's own id, "folder:/new", must
  // not turn up among the seen ids.
  EXPECT_EQ(seen_folders, std::set<std::string>{"/new"});
  EXPECT_EQ(seen_ids, (std::set<std::string>{"e", "h", "n"}));
}

TEST_F(RemoteDeltaTest, AFailingPageChangesNothing) {
  DeltaCounts counts;
  RemoteChange clash = file("r2", "/Docs/a.txt");  // r2 would move onto r1's path
  // The first change is valid by itself and the second breaks the unique path of the source. The
  // page must be undone as a whole, so "/fresh.txt" may not stay. Null is accepted for both seen
  // sets.
  ASSERT_FALSE(apply_cloud_delta_batch(catalogue.db(), source,
                                       std::vector{file("new", "/fresh.txt"), clash}, nullptr,
                                       counts, 1, nullptr, nullptr));
  EXPECT_EQ(id_of("/fresh.txt"), -1);
  // The caller's counts must not keep the insert that was rolled back.
  EXPECT_EQ(counts.added, 0);
  expect_count_matches();
}

TEST_F(RemoteDeltaTest, PruneDeletesUnseenIdsInChunksOf500) {
  // Inserts 1,200 rows with a counting query straight into the table. Nothing updates the source's
  // counter on this way, so the next statement raises it by the same number.
  catalogue.exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1200) "
      "INSERT INTO files (source_id, name, path, size, modified_at, remote_id) "
      "SELECT ?1, 'f', '/bulk/' || i, 1, 0, 'bulk-' || i FROM n",
      source);
  catalogue.exec("UPDATE sources SET file_count = file_count + 1200 WHERE id = ?1", source);
  // Names the five remote ids of the seed, which leaves just the bulk rows unseen.
  const std::set<std::string> seen = {"r1", "r2", "r3", "r4", "r5"};

  testing::StatementTrace trace(catalogue.db());
  auto pruned = prune_missing_remote_ids(catalogue.db(), source, seen);
  ASSERT_TRUE(pruned) << pruned.error().message();
  EXPECT_EQ(*pruned, 1200);
  std::vector<size_t> chunks;
  for (const std::string& sql : trace.starting_with("DELETE FROM files")) {
    // One placeholder of the statement is not a remote id, hence the minus one. 1,200 ids then
    // give chunks of 500, 500 and 200.
    chunks.push_back(std::count(sql.begin(), sql.end(), '?') - 1);
  }
  EXPECT_EQ(chunks, (std::vector<size_t>{500, 500, 200}));
  EXPECT_EQ(id_of("/plain.txt") > 0, true);  // no remote id: never pruned
  expect_count_matches();

  // With nothing left to prune, the call must return 0 without even opening a transaction.
  StatementTrace quiet(catalogue.db());
  EXPECT_EQ(*prune_missing_remote_ids(catalogue.db(), source, seen), 0);
  EXPECT_TRUE(quiet.starting_with("BEGIN").empty());

  // Leaving out r4 prunes the archive. The result is 1 although its member disappears too, because
  // rows removed by cascade are not part of the returned number, while the source's counter must
  // include them.
  auto without_archive = prune_missing_remote_ids(catalogue.db(), source, {"r1", "r2", "r3", "r5"});
  EXPECT_EQ(*without_archive, 1);
  EXPECT_EQ(id_of("/Docs/pack.zip/m1"), -1);
  expect_count_matches();
}

TEST_F(RemoteDeltaTest, FilesCreatedRemotely) {
  const int64_t indexed = id_of("/docs/c.txt");
  // The path is already indexed, so its row takes over the new remote id, type and size and keeps
  // its own id. A missing modification time is stored as 0.
  EXPECT_TRUE(insert_cloud_file(catalogue.db(), source, "new-id", "c.txt", "/docs/c.txt", 55,
                                std::nullopt, std::string("text/plain")));
  EXPECT_EQ(catalogue.scalar("SELECT count(*) FROM files WHERE id = ?1 AND remote_id = 'new-id' "
                             "AND mime_type = 'text/plain' AND size = 55 AND modified_at = 0",
                             indexed),
            1);
  expect_count_matches();
  // This path is new, so a row is inserted, with the extension in small letters and the parent
  // path derived from the path.
  EXPECT_TRUE(insert_cloud_file(catalogue.db(), source, "u-1", "Upload.PDF", "/in/Upload.PDF", 3, 5,
                                std::nullopt));
  EXPECT_EQ(catalogue.scalar("SELECT count(*) FROM files WHERE remote_id = 'u-1' AND extension = "
                             "'pdf' AND parent_path = '/in'"),
            1);
  expect_count_matches();
  // The catalogue holds a single source and its id is not 999, so the insert has to report
  // failure.
  EXPECT_FALSE(insert_cloud_file(catalogue.db(), 999, "x", "x", "/x", 1, 1, std::nullopt));
}

}  // namespace
}  // namespace kendrivel::persistence

namespace kendrivel::persistence {
namespace {

TEST_F(RemoteDeltaTest, FolderReconciliationMatchesTheListedFolders) {
  catalogue.exec(
      "CREATE INDEX IF NOT EXISTS idx_folders_source_parent_name ON folders(source_id, "
      "parent_path, name)");
  // Spoils the parent of one listed folder. The creation time of 7 shows later whether the row was
  // repaired in place or written anew.
  catalogue.exec("UPDATE folders SET parent_path = NULL, created_at = 7 WHERE path = '/app'");
  // 2,500 stale folders besides the seed's.
  for (int i = 0; i < 2500; ++i) {
    catalogue.exec(
        "INSERT INTO folders (source_id, path, name, created_at, parent_path) "
        "VALUES (?1, ?2, 'n', 0, '/')",
        source, fmt::format("/stale{}", i));
  }
  // Starts after the inserts above, so that the transactions counted below belong to the
  // reconciliation alone.
  StatementTrace trace(catalogue.db());
  auto result = reconcile_folders(catalogue.db(), source,
                                  {"/Docs", "/Docs/sub", "/app", "/Photos", "/Photos/2024"}, 99);
  ASSERT_TRUE(result) << result.error().message();
  // Stale: "/docs", "/app/node_modules" and the 2,500; upserted: two new and one repaired.
  EXPECT_EQ(result->removed, 2502);
  EXPECT_EQ(result->upserted, 3);
  // "/app" has its parent back and still shows name n and time 7, so the repair touched the parent
  // alone. The new folders take their name from the last part of the path and the time 99.
  EXPECT_EQ(column("SELECT path || ' ' || parent_path || ' ' || name || ' ' || created_at "
                   "FROM folders ORDER BY path"),
            (std::vector<std::string>{"/Docs / n 0", "/Docs/sub /Docs n 0", "/Photos / Photos 99",
                                      "/Photos/2024 /Photos 2024 99", "/app / n 7"}));
  EXPECT_EQ(trace.starting_with("BEGIN").size(), 3u + 1u);  // 1,000 + 1,000 + 502, then upserts
  // File rows stay: pruning them is the next step of a full listing.
  EXPECT_EQ(catalogue.scalar("SELECT count(*) FROM files WHERE path = '/app/node_modules/x.js'"),
            1);
  // The same listing with a later time must change nothing: a different time is no reason to
  // rewrite a folder.
  auto again = reconcile_folders(catalogue.db(), source,
                                 {"/Docs", "/Docs/sub", "/app", "/Photos", "/Photos/2024"}, 100);
  EXPECT_EQ(again->removed + again->upserted, 0);
}

TEST_F(RemoteDeltaTest, ARunClaimsTheSourceOnlyFromStatusesThatAllowIt) {
  struct Case {
    std::string status;
    SyncClaimRule rule;
    SyncClaim claim;
  };
  // kIdleOrFailed admits idle and error, while kNotBusy also admits auth_required. The order
  // counts: the last case leaves the source at "removing", which the check after the loop builds
  // on.
  const Case cases[] = {
      {"idle", SyncClaimRule::kIdleOrFailed, SyncClaim::kClaimed},
      {"error", SyncClaimRule::kIdleOrFailed, SyncClaim::kClaimed},
      {"auth_required", SyncClaimRule::kIdleOrFailed, SyncClaim::kNotIdle},
      {"disconnected", SyncClaimRule::kIdleOrFailed, SyncClaim::kNotIdle},
      {"error", SyncClaimRule::kNotBusy, SyncClaim::kClaimed},
      {"auth_required", SyncClaimRule::kNotBusy, SyncClaim::kClaimed},
      {"syncing", SyncClaimRule::kNotBusy, SyncClaim::kAlreadySyncing},
      {"removing", SyncClaimRule::kNotBusy, SyncClaim::kRemoving},
      {"removing", SyncClaimRule::kIdleOrFailed, SyncClaim::kRemoving},
  };
  for (const Case& c : cases) {
    // Sets the status again for each case, since a claim made by the case before may have changed
    // it.
    catalogue.exec("UPDATE sources SET sync_status = ?1 WHERE id = ?2", c.status, source);
    EXPECT_EQ(claim_source_for_sync(catalogue.db(), source, c.rule), c.claim) << c.status;
  }
  EXPECT_EQ(claim_source_for_sync(catalogue.db(), 999, SyncClaimRule::kNotBusy),
            SyncClaim::kNoSource);
  // The outcome of a run never takes "removing" away.
  ASSERT_TRUE(set_sync_outcome_status(catalogue.db(), source, SyncStatus::kError, "x"));
  EXPECT_EQ(column("SELECT sync_status FROM sources"), (std::vector<std::string>{"removing"}));
}

}  // namespace
}  // namespace kendrivel::persistence
