/*
 * Checks the functions that write walked files and folders into the catalogue: first index,
 * refresh, sweep, clearing and folder upserts. Each test starts from a new catalogue with one
 * local source and passes it batches of walk entries. A refresh marks the rows it meets in a
 * SeenRows set made for a highest known id, and the sweep then deletes rows up to that id which
 * were not marked. The set must therefore be created before the refresh and handed on to the
 * sweep. The source's stored file count is compared with the real rows along the way.
 */
#include "persistence/row_writers.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "persistence/counts.h"
#include "support/catalogue.h"

namespace kendrivel::persistence {
namespace {

using indexer::WalkEntry;
using testing::StatementTrace;
using testing::TestCatalogue;

// Builds an entry as the walk would give it, deriving name and extension from the path. The case
// of the extension is kept, so b.JPG gives "JPG", and is_hidden stays unset even for a name with a
// leading dot.
WalkEntry entry(std::string path, uint64_t size = 1, int64_t modified_at = 10) {
  WalkEntry e;
  // Must run before the path is moved on the next line. Without a slash, rfind gives npos, and
  // adding 1 wraps to 0, so the whole path becomes the name.
  e.name = path.substr(path.rfind('/') + 1);
  e.path = std::move(path);
  const size_t dot = e.name.rfind('.');
  // A dot at position 0 marks a hidden name and not an extension, so ".hidden" gets none.
  if (dot != std::string::npos && dot > 0) e.extension = e.name.substr(dot + 1);
  e.size = size;
  e.modified_at = modified_at;
  return e;
}

class RowWritersTest : public ::testing::Test {
 protected:
  void SetUp() override { source = catalogue.add_local_source("Data", "/data"); }

  // Reads the counter stored on the source, whereas row_count counts the rows themselves. Tests
  // use both to show that the two agree.
  int64_t stored_count() const {
    return *catalogue.scalar("SELECT file_count FROM sources WHERE id = ?1", source);
  }
  int64_t row_count() const {
    return *catalogue.scalar("SELECT count(*) FROM files WHERE source_id = ?1", source);
  }
  std::optional<int64_t> id_of(std::string_view path) const {
    return catalogue.scalar("SELECT id FROM files WHERE source_id = ?1 AND path = ?2", source,
                            path);
  }

  TestCatalogue catalogue;
  int64_t source = 0;
};

TEST_F(RowWritersTest, FirstIndexInsertsAndCountsAndFailsWholeOnADuplicate) {
  const Database& db = catalogue.db();
  // A size of 1 shifted by 63 has just the top bit set. It does not fit a signed 64-bit column as
  // a positive number, so it reads back as the smallest int64.
  std::vector<WalkEntry> chunk = {entry("/data/a.txt"), entry("/data/sub/b.JPG", 1ull << 63),
                                  entry("/data/.hidden")};
  chunk[2].is_hidden = true;
  auto inserted = insert_file_batch(db, source, chunk, 1);
  ASSERT_TRUE(inserted) << inserted.error().message();
  EXPECT_EQ(inserted->written, 3u);
  EXPECT_EQ(stored_count(), 3);
  EXPECT_EQ(catalogue.scalar("SELECT size FROM files WHERE path = '/data/sub/b.JPG'"),
            std::numeric_limits<int64_t>::min());  // the walker's 64 bits, stored as signed
  EXPECT_EQ(catalogue.scalar("SELECT count(*) FROM files WHERE parent_path = '/data/sub' AND "
                             "index_generation = 1 AND archive_id IS NULL"),
            1);
  EXPECT_EQ(catalogue.scalar("SELECT is_hidden FROM files WHERE path = '/data/.hidden'"), 1);

  // "/data/new" comes first and could be stored, but "/data/a.txt" already exists. The batch must
  // be undone as a whole, leaving neither the new row nor a raised count.
  auto duplicate =
      insert_file_batch(db, source, std::vector{entry("/data/new"), entry("/data/a.txt")}, 1);
  ASSERT_FALSE(duplicate);
  EXPECT_NE(duplicate.error().message().find("UNIQUE"), std::string::npos);
  EXPECT_EQ(id_of("/data/new"), std::nullopt);
  EXPECT_EQ(stored_count(), 3);

  // An empty batch is valid and changes nothing.
  ASSERT_TRUE(insert_file_batch(db, source, std::span<const WalkEntry>(), 1));
  EXPECT_EQ(stored_count(), 3);
}

TEST_F(RowWritersTest, UndecodableNamesAreSkippedAndCounted) {
  // 0xff cannot occur in UTF-8, and 0xc3 must be followed by a continuation byte, which a dot is
  // not. Two of the four names are therefore skipped, and the good name after them must still be
  // written.
  std::vector<WalkEntry> chunk = {entry("/data/good.txt"), entry("/data/bad\xff.txt"),
                                  entry("/data/also\xc3.txt"), entry("/data/fine.txt")};
  auto inserted = insert_file_batch(catalogue.db(), source, chunk, 1);
  ASSERT_TRUE(inserted) << inserted.error().message();
  EXPECT_EQ(inserted->written, 2u);
  EXPECT_EQ(inserted->skipped, 2u);
  SeenRows seen(100);
  // The refresh skips the same two names. The good ones are found unchanged, so the table stays at
  // two rows.
  auto upserted = upsert_file_batch(catalogue.db(), source, chunk, 2, seen);
  ASSERT_TRUE(upserted);
  EXPECT_EQ(upserted->skipped, 2u);
  EXPECT_EQ(row_count(), 2);
  EXPECT_EQ(stored_count(), 2);

  const std::vector<std::string> folders = {"/data/ok", "/data/b\xff"};
  auto synced = sync_folder_rows(catalogue.db(), source, folders, 5);
  ASSERT_TRUE(synced);
  EXPECT_EQ(synced->written, 1u);
  EXPECT_EQ(synced->skipped, 1u);
}

TEST_F(RowWritersTest, RefreshWritesOnlyWhatDiffersAndKeepsIdsAndLabels) {
  const Database& db = catalogue.db();
  ASSERT_TRUE(
      insert_file_batch(db, source, std::vector{entry("/data/a.txt"), entry("/data/b.txt")}, 1));
  const int64_t a = *id_of("/data/a.txt");
  const int64_t b = *id_of("/data/b.txt");
  catalogue.exec("INSERT INTO tags (name, created_at) VALUES ('keep', 0)");
  catalogue.exec("INSERT INTO file_tags (file_id, tag_id, created_at) VALUES (?1, 1, 0)", a);
  catalogue.exec(
      "INSERT INTO file_color_labels (file_id, color_label_id, created_at) VALUES (?1, 1, 0)", a);

  // b was inserted last, so its id serves as the highest known id and the set covers both rows.
  SeenRows seen(b);
  StatementTrace trace(db);
  auto same = upsert_file_batch(db, source, std::vector{entry("/data/a.txt"), entry("/data/b.txt")},
                                2, seen);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->written, 0u);
  EXPECT_EQ(same->changed, 0u);
  EXPECT_TRUE(trace.starting_with("UPDATE").empty());
  EXPECT_TRUE(trace.starting_with("INSERT").empty());
  // Unchanged rows are remembered in the set and not in the table. Their generation stays at 1
  // although this run is number 2, which is what saves a write per row.
  EXPECT_TRUE(seen.contains(a) && seen.contains(b));
  EXPECT_EQ(catalogue.scalar("SELECT count(*) FROM files WHERE index_generation = 1"), 2);

  // Every column the walk gives is compared: a change of any one rewrites the row.
  WalkEntry hidden = entry("/data/b.txt");
  hidden.is_hidden = true;
  // The first round changes the size and time of a.txt and inserts c.txt. The second changes the
  // hidden flag of b.txt and finds c.txt as it was. An inserted row is not counted as changed, so
  // both rounds expect 1.
  for (const WalkEntry& changed : {entry("/data/a.txt", 999, 77), hidden}) {
    SeenRows next(b);
    auto rewritten = upsert_file_batch(db, source, std::vector{changed, entry("/data/c.txt")}, 3,
                                       next);
    ASSERT_TRUE(rewritten);
    EXPECT_EQ(rewritten->changed, 1u);
    EXPECT_EQ(*id_of(changed.path), changed.path == "/data/a.txt" ? a : b);
    EXPECT_EQ(catalogue.scalar("SELECT index_generation FROM files WHERE path = ?1", changed.path),
              3);
  }
  // Packs two columns into one number: 999 * 1000 + 77 = 999077.
  EXPECT_EQ(catalogue.scalar("SELECT size * 1000 + modified_at FROM files WHERE id = ?1", a),
            999077);
  EXPECT_EQ(catalogue.scalar("SELECT is_hidden FROM files WHERE id = ?1", b), 1);
  // The tag and the colour label refer to the file's id, so they survive because the row is
  // updated in place.
  EXPECT_EQ(catalogue.scalar("SELECT count(*) FROM file_tags WHERE file_id = ?1", a), 1);
  EXPECT_EQ(catalogue.scalar("SELECT count(*) FROM file_color_labels WHERE file_id = ?1", a), 1);
  EXPECT_EQ(stored_count(), 3);  // c.txt once: the second batch found it
}

TEST_F(RowWritersTest, SweepRemovesUnseenRowsWithMembersButSparesNewerRows) {
  const Database& db = catalogue.db();
  ASSERT_TRUE(insert_file_batch(db, source,
                                std::vector{entry("/data/keep.txt"), entry("/data/gone.txt"),
                                            entry("/data/old.zip"), entry("/data/kept.zip")},
                                1));
  const int64_t old_zip = *id_of("/data/old.zip");
  const int64_t kept_zip = *id_of("/data/kept.zip");
  // The members are added directly, as a walk of the folder would not list them. Four files, three
  // members and two members make the 9 set below.
  for (int i = 0; i < 3; ++i) catalogue.add_file(source, fmt::format("/data/old.zip:m{}", i), old_zip);
  for (int i = 0; i < 2; ++i) {
    catalogue.add_file(source, fmt::format("/data/kept.zip:m{}", i), kept_zip);
  }
  catalogue.exec("UPDATE sources SET file_count = 9 WHERE id = ?1", source);
  // Fixes the highest id before the refresh starts. Rows added after this line lie above it.
  SeenRows seen(*catalogue.scalar("SELECT max(id) FROM files"));

  ASSERT_TRUE(upsert_file_batch(
      db, source, std::vector{entry("/data/keep.txt"), entry("/data/kept.zip")}, 2, seen));
  // The refresh saw kept.zip but not its members. Without this call they would count as unseen and
  // the sweep would delete them.
  ASSERT_TRUE(keep_archive_members(db, source, {kept_zip}, seen));
  // Listed while the refresh ran: above the snapshot, so never swept, even in a swept archive.
  catalogue.add_file(source, "/data/from-watcher.txt");
  catalogue.add_file(source, "/data/old.zip:late", old_zip);
  catalogue.exec("UPDATE sources SET file_count = file_count + 2 WHERE id = ?1", source);

  // Out of 11 rows the sweep takes gone.txt and old.zip with its three members, and the late
  // member follows its archive, which leaves 5. The row from the watcher has no archive and an id
  // above the snapshot, so it stays.
  ASSERT_TRUE(sweep_stale_files(db, source, 2, seen));
  auto rows = db.with_reader([&](Connection& conn) {
    return conn.query_rows("SELECT path FROM files ORDER BY path", text_column);
  });
  EXPECT_EQ(*rows, (std::vector<std::string>{"/data/from-watcher.txt", "/data/keep.txt",
                                             "/data/kept.zip", "/data/kept.zip:m0",
                                             "/data/kept.zip:m1"}));
  EXPECT_EQ(stored_count(), 5);  // the late member went with its archive and is counted
  EXPECT_EQ(catalogue.scalar("SELECT current_generation FROM sources WHERE id = ?1", source), 2);

  // The source's generation moves on even when the sweep deletes nothing.
  ASSERT_TRUE(sweep_stale_files(db, source, 3, seen));  // nothing unseen left below the snapshot
  EXPECT_EQ(catalogue.scalar("SELECT current_generation FROM sources WHERE id = ?1", source), 3);
  EXPECT_EQ(row_count(), 5);
}

// A run larger than the writer's cache: the cache stays at a few batches' pages through the
// inserts, the refresh and the sweep, whose scan of the table crosses several ranges of ids.
TEST_F(RowWritersTest, ALargeRunKeepsTheWritersCacheSmallAndSweepsAcrossTheWholeTable) {
  const Database& db = catalogue.db();
  // The figure is read through the writer, because a cache belongs to its own connection and a
  // reader would report another one.
  auto cache_bytes = [&] {
    return db.with_writer([](Connection& conn) { return conn.cache_used_bytes(); });
  };
  // 24 shifted by 20 is 25,165,824 bytes, or 24 MiB.
  constexpr int64_t kBound = 24 << 20;
  // The long folder name makes rows and index entries wide, so 35 batches of 4,000 files fill many
  // more pages than short paths would.
  const std::string folder = "/data/" + std::string(150, 'f');
  std::vector<std::vector<WalkEntry>> batches(35);
  int64_t peak = 0;
  for (size_t b = 0; b < batches.size(); ++b) {
    for (int i = 0; i < 4000; ++i) {
      batches[b].push_back(entry(fmt::format("{}{}/file{:05}.dat", folder, b, i)));
    }
    ASSERT_TRUE(insert_file_batch(db, source, batches[b], 1));
    // Measured after each batch, since a single look at the end could miss a peak in between.
    peak = std::max(peak, cache_bytes());
  }
  EXPECT_LT(peak, kBound);

  // Everything seen but one row of the first range of ids and one of the last.
  SeenRows seen(*catalogue.scalar("SELECT max(id) FROM files"));
  for (auto& batch : batches) ASSERT_TRUE(upsert_file_batch(db, source, batch, 2, seen));
  EXPECT_LT(cache_bytes(), kBound);
  const std::string first = batches.front().front().path;
  const std::string last = batches.back().back().path;
  // Copies the snapshot id but none of the marks, then marks the ids again except two. The sweep
  // must find these two among 140,000 rows, at the start and the end of the id range.
  SeenRows all_but_two(seen.id_snapshot());
  for (int64_t id = 1; id <= seen.id_snapshot(); ++id) {
    if (id != *id_of(first) && id != *id_of(last)) all_but_two.mark(id);
  }
  ASSERT_TRUE(sweep_stale_files(db, source, 2, all_but_two));
  EXPECT_LT(cache_bytes(), kBound);
  EXPECT_EQ(row_count(), 35 * 4000 - 2);
  EXPECT_EQ(stored_count(), 35 * 4000 - 2);
  EXPECT_FALSE(id_of(first));
  EXPECT_FALSE(id_of(last));
}

TEST_F(RowWritersTest, ClearSourceEmptiesFilesButKeepsFolders) {
  const Database& db = catalogue.db();
  ASSERT_TRUE(
      insert_file_batch(db, source, std::vector{entry("/data/a.zip"), entry("/data/b")}, 1));
  catalogue.add_file(source, "/data/a.zip/m", *id_of("/data/a.zip"));
  ASSERT_TRUE(upsert_folder(db, source, "/data/sub", "sub"));
  auto cleared = clear_source_files(db, source);
  ASSERT_TRUE(cleared);
  // Here the archive member is part of the result: two files and one member give 3.
  EXPECT_EQ(*cleared, 3);
  EXPECT_EQ(stored_count(), 0);
  EXPECT_EQ(row_count(), 0);
  EXPECT_EQ(catalogue.scalar("SELECT count(*) FROM folders"), 1);
}

TEST_F(RowWritersTest, FolderUpsertsRewriteOnlyAChangedParent) {
  const Database& db = catalogue.db();
  ASSERT_TRUE(*upsert_folder(db, source, "/data/x", "x"));
  const int64_t id = *catalogue.scalar("SELECT id FROM folders WHERE path = '/data/x'");
  // Gives the row a wrong parent and a recognisable creation time, so the next call has something
  // to repair.
  catalogue.exec("UPDATE folders SET created_at = 5, parent_path = '/wrong' WHERE id = ?1", id);
  // The result tells whether a row was written. This call writes because of the wrong parent, and
  // the next returns false although the passed name still differs from the stored x.
  EXPECT_TRUE(*upsert_folder(db, source, "/data/x", "renamed"));
  EXPECT_FALSE(*upsert_folder(db, source, "/data/x", "renamed"));
  EXPECT_EQ(catalogue.scalar("SELECT count(*) FROM folders WHERE id = ?1 AND name = 'x' AND "
                             "created_at = 5 AND parent_path = '/data'",
                             id),
            1);

  // A closing slash is ignored for the name but not for the parent, so "/data/a/b/" gives name b
  // and parent "/data/a/b". A path without a slash gets the parent "/", and a backslash is an
  // ordinary character of a name.
  auto batch = upsert_folder_batch(db, source, {"/data/a/b/", "top", "/data/x", "/data/a\\b"}, 42);
  ASSERT_TRUE(batch);
  EXPECT_EQ(batch->written, 3u);  // /data/x is already right
  auto names = db.with_reader([&](Connection& conn) {
    return conn.query_rows(
        "SELECT path || '|' || name || '|' || parent_path FROM folders "
        "WHERE created_at = 42 ORDER BY path",
        text_column);
  });
  EXPECT_EQ(*names, (std::vector<std::string>{"/data/a/b/|b|/data/a/b", "/data/a\\b|a\\b|/data",
                                              "top|top|/"}));

  // A path that has no row is no error and does not keep the other one from being deleted.
  ASSERT_TRUE(delete_folder_rows(db, source, {"/data/x", "/not/there"}));
  EXPECT_EQ(catalogue.scalar("SELECT count(*) FROM folders WHERE id = ?1", id), 0);
  // An empty path is refused, as it names no folder.
  EXPECT_FALSE(upsert_folder(db, source, "", "empty"));
}

}  // namespace
}  // namespace kendrivel::persistence
