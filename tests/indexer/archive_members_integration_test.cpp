/*
 * Runs the insertion of archive members against a SQLite catalogue and checks the rows, the
 * source's stored file count and the error texts. Each test first gives the archive its own row,
 * because member rows refer to its id, and then inserts the members from the file on disk. insert
 * goes through a writer connection and can watch commits with CommitLog, while the locked variant
 * is handed the database itself. Together the tests fix what stays in the catalogue after refused
 * rows, unreadable archives, listings that break off and database failures.
 */
#include "indexer/archive_members.h"

#include <sqlite3.h>

#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include "persistence/files.h"
#include "persistence/row_writers.h"
#include "support/archive_fixtures.h"
#include "support/catalogue.h"

namespace kendrivel::indexer {
namespace {

namespace fs = std::filesystem;
using persistence::Connection;
using testing::crafted;
using testing::run_in;
using testing::write_file;

// Records how many `files` rows each committed transaction inserted.
struct CommitLog {
  int pending = 0;
  std::vector<int> batches;

  // SQLite gets the address of this object with both hooks, so the log must stay alive and in
  // place until detach. The lambdas capture nothing, as they have to convert to C function
  // pointers, and reach the log through that address.
  void attach(sqlite3* db) {
    sqlite3_update_hook(
        db,
        [](void* self, int op, const char*, const char* table, sqlite3_int64) {
          if (op == SQLITE_INSERT && std::string_view(table) == "files") {
            ++static_cast<CommitLog*>(self)->pending;
          }
        },
        this);
    sqlite3_commit_hook(
        db,
        [](void* self) {
          auto* log = static_cast<CommitLog*>(self);
          // Commits without new `files` rows, such as one that just deletes, add no batch. The
          // exchange also resets the counter for the next transaction.
          if (log->pending > 0) log->batches.push_back(std::exchange(log->pending, 0));
          // Any other value would make SQLite turn the commit into a rollback.
          return 0;
        },
        this);
  }
  // Null callbacks remove the hooks, so this may also run when no log was attached.
  static void detach(sqlite3* db) {
    sqlite3_update_hook(db, nullptr, nullptr);
    sqlite3_commit_hook(db, nullptr, nullptr);
  }
};

class ArchiveMembers : public ::testing::Test {
 protected:
  // An archive file with its own row, written as a first index writes it.
  int64_t index_archive(const fs::path& archive) {
    WalkEntry entry;
    entry.name = archive.filename().string();
    entry.path = archive.string();
    // Drops the leading dot. substr(1) throws on an empty string, so archives passed in need an
    // extension. For x.tar.gz the result is "gz".
    entry.extension = archive.extension().string().substr(1);
    auto written = persistence::insert_file_batch(catalogue_.db(), source_, {&entry, 1}, 1);
    EXPECT_TRUE(written.has_value() && written->written == 1);
    return *catalogue_.scalar("SELECT id FROM files WHERE source_id = ?1 AND path = ?2", source_,
                              entry.path);
  }

  // Reads the counter stored with the source, whereas rows() counts the real rows. Tests compare
  // both because the counter has to move with each insertion and removal.
  int64_t file_count() const {
    return *catalogue_.scalar("SELECT file_count FROM sources WHERE id = ?1", source_);
  }
  int64_t rows() const {
    return *catalogue_.scalar("SELECT count(*) FROM files WHERE source_id = ?1", source_);
  }

  // The result is nested: the outer Result belongs to with_writer, the inner one to the insertion.
  // An insertion error thus comes back as a value for the test to inspect. The hooks are removed
  // before the connection is given back, since the log belongs to the caller.
  Result<uint64_t> insert(int64_t archive_id, const fs::path& archive, CommitLog* log = nullptr) {
    auto result = catalogue_.db().with_writer([&](Connection& writer) {
      if (log != nullptr) log->attach(writer.handle());
      auto inserted = insert_archive_members(writer, source_, archive_id, archive);
      CommitLog::detach(writer.handle());
      return Result<Result<uint64_t>>(inserted);
    });
    return *result;
  }

  testing::TestCatalogue catalogue_;
  testing::TempDir files_;
  // Has to be declared after catalogue_ and files_, as members are initialised in declaration
  // order and this one uses both.
  int64_t source_ = catalogue_.add_local_source("Data", files_.path().string());
};

TEST_F(ArchiveMembers, RowsAreWrittenInBatchesWithTheirCount) {
  // The three folder entries must lead neither to rows nor to a higher count.
  std::vector<testing::CraftedMember> members = {crafted("d1/", ""), crafted("d2/", ""),
                                                 crafted("d1/d3/", "")};
  for (int i = 0; i < 2500; ++i) members.push_back(crafted(fmt::format("d1/f{}.txt", i), "x"));
  testing::write_crafted_zip(files_ / "big.zip", members);
  int64_t archive = index_archive(files_ / "big.zip");

  CommitLog log;
  auto inserted = insert(archive, files_ / "big.zip", &log);
  ASSERT_TRUE(inserted.has_value()) << inserted.error().message();
  EXPECT_EQ(*inserted, 2500u);
  // 2500 files are committed 1000 at a time, which leaves 500 for the last batch. The counts below
  // are one higher because of the archive's own row.
  EXPECT_EQ(log.batches, (std::vector<int>{1000, 1000, 500}));
  EXPECT_EQ(file_count(), 2501);
  EXPECT_EQ(rows(), 2501);
}

TEST_F(ArchiveMembers, MemberRowsPointAtTheirArchive) {
  write_file(files_ / "src" / "a" / "b.TXT", "12345");
  // The fixed time lets modified_at be compared exactly. The tar also holds an entry for the
  // folder a, yet one row is expected.
  run_in(files_ / "src", "touch -d @1700000000 a/b.TXT && tar czf ../x.tar.gz a");
  const fs::path archive_path = files_ / "x.tar.gz";
  int64_t archive = index_archive(archive_path);
  auto inserted = insert_archive_members_locked(catalogue_.db(), source_, archive, archive_path);
  ASSERT_TRUE(inserted.has_value()) << inserted.error().message();
  EXPECT_EQ(*inserted, 1u);

  auto members = persistence::list_archive_members(catalogue_.db(), archive);
  ASSERT_TRUE(members.has_value());
  ASSERT_EQ(members->size(), 1u);
  const persistence::FileEntry& member = (*members)[0];
  // The path joins the archive's path and the member's with a colon, while archive_path keeps the
  // member's part alone.
  EXPECT_EQ(member.path, archive_path.string() + ":a/b.TXT");
  EXPECT_EQ(member.archive_path, "a/b.TXT");
  EXPECT_EQ(member.name, "b.TXT");
  EXPECT_EQ(member.extension, "txt");
  EXPECT_EQ(member.size, 5);
  EXPECT_EQ(member.modified_at, 1700000000);
  EXPECT_EQ(member.archive_id, archive);
  EXPECT_EQ(*catalogue_.scalar("SELECT count(*) FROM files WHERE archive_id = ?1 AND "
                               "parent_path IS NULL AND is_hidden = 0 AND index_generation = 0",
                               archive),
            1);
}

TEST_F(ArchiveMembers, RefusedRowsAreSkippedAndLoggedWithinTheLimit) {
  // Twelve distinct names and a repeated m0.txt make 13 members. The first run stores 12 and
  // refuses one; the second refuses all 13, names 10 of them and sums up the rest in one line.
  std::vector<testing::CraftedMember> members;
  for (int i = 0; i < 12; ++i) members.push_back(crafted(fmt::format("m{}.txt", i), "x"));
  members.push_back(crafted("m0.txt", "the same path again"));
  testing::write_crafted_zip(files_ / "dup.zip", members);
  int64_t archive = index_archive(files_ / "dup.zip");

  std::ostringstream log;
  auto previous = spdlog::default_logger();
  spdlog::set_default_logger(std::make_shared<spdlog::logger>(
      "test", std::make_shared<spdlog::sinks::ostream_sink_mt>(log)));
  auto first = insert(archive, files_ / "dup.zip");
  // The sink holds a reference to this stream, so its content is swapped out while the object
  // stays the same. The second run then starts with an empty text.
  std::string first_log = std::exchange(log, std::ostringstream()).str();
  auto second = insert(archive, files_ / "dup.zip");  // every row is now a duplicate
  // Restored before the first ASSERT, which could otherwise leave the test with the default logger
  // still writing to a destroyed stream.
  spdlog::set_default_logger(previous);

  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, 12u);
  EXPECT_NE(first_log.find("Failed to index archive entry m0.txt: UNIQUE constraint failed"),
            std::string::npos)
      << first_log;
  ASSERT_TRUE(second.has_value());
  // A run in which all rows are refused still succeeds, with a count of zero.
  EXPECT_EQ(*second, 0u);
  std::string text = log.str();
  size_t named = 0;
  for (size_t at = text.find("Failed to index archive entry"); at != std::string::npos;
       at = text.find("Failed to index archive entry", at + 1)) {
    ++named;
  }
  EXPECT_EQ(named, 10u);
  EXPECT_NE(text.find(fmt::format("13 entries of {} could not be indexed (10 named above, the "
                                  "rest suppressed)",
                                  (files_ / "dup.zip").string())),
            std::string::npos)
      << text;
  EXPECT_EQ(file_count(), 13);
  EXPECT_EQ(rows(), 13);
}

TEST_F(ArchiveMembers, UnreadableArchivesFailWithTheirKindAndWriteNothing) {
  write_file(files_ / "src" / "a.txt", "a");
  run_in(files_ / "src",
         "7zz a -bd -psecret -mhe=on ../locked.7z a.txt && zip -q -P secret ../locked.zip a.txt && "
         "head -c 40 ../locked.zip > ../cut.zip && cp a.txt ../notes.txt");
  struct Case {
    const char* name;
    const char* message;
  };
  for (const Case& c :
       {Case{"locked.7z", "Archive is password protected"},
        Case{"locked.zip", "Archive is password protected"},
        Case{"cut.zip", "Archive is corrupted: "}, Case{"notes.txt", "Unsupported archive format"},
        Case{"gone.zip", "I/O error: No such file or directory"}}) {
    // The row is built from the path alone, so gone.zip gets one although no such file exists.
    int64_t archive = index_archive(files_ / c.name);
    auto inserted =
        insert_archive_members_locked(catalogue_.db(), source_, archive, files_ / c.name);
    ASSERT_FALSE(inserted.has_value()) << c.name;
    EXPECT_TRUE(inserted.error().message().starts_with(c.message))
        << c.name << ": " << inserted.error().message();
    EXPECT_EQ(*catalogue_.scalar("SELECT count(*) FROM files WHERE archive_id = ?1", archive), 0);
  }
  // The rows of the archives themselves remain after the failures, and the counter must agree with
  // them.
  EXPECT_EQ(file_count(), rows());
}

// 300000 bytes split into pieces of 100 give the 3000 members. Three quarters of the stream hold
// roughly 2250 of them, enough for two full batches before the damage is reached.
TEST_F(ArchiveMembers, AListingThatBreaksOffTakesBackTheBatchesWrittenBeforeIt) {
  // 3000 members of random bytes, cut a quarter before the end of the compressed stream.
  run_in(files_.path(),
         "mkdir many && head -c 300000 /dev/urandom | split -a 4 -b 100 - many/f && "
         "tar czf full.tgz many && head -c $(( $(stat -c %s full.tgz) * 3 / 4 )) full.tgz > "
         "cut.tgz && rm -r many full.tgz");
  int64_t archive = index_archive(files_ / "cut.tgz");
  CommitLog log;
  auto inserted = insert(archive, files_ / "cut.tgz", &log);
  ASSERT_FALSE(inserted.has_value());
  EXPECT_TRUE(inserted.error().message().starts_with("Archive is corrupted: "))
      << inserted.error().message();
  // The two batches were really committed, so no rollback can undo them. Their rows have to be
  // deleted and the counter lowered by 2000, back to the archive's own row.
  EXPECT_EQ(log.batches, (std::vector<int>{1000, 1000}));
  EXPECT_EQ(*catalogue_.scalar("SELECT count(*) FROM files WHERE archive_id = ?1", archive), 0);
  EXPECT_EQ(file_count(), 1);
  EXPECT_EQ(rows(), 1);
}

TEST_F(ArchiveMembers, ADatabaseFailureKeepsEarlierBatches) {
  std::vector<testing::CraftedMember> members;
  for (int i = 0; i < 1500; ++i) members.push_back(crafted(fmt::format("f{}.txt", i), "x"));
  testing::write_crafted_zip(files_ / "two.zip", members);
  int64_t archive = index_archive(files_ / "two.zip");
  // The second batch's count update fails, as a full disk would make it.
  catalogue_.exec(
      "CREATE TEMP TRIGGER stop_second BEFORE UPDATE OF file_count ON sources "
      "WHEN NEW.file_count > 1001 BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
  // The first batch lifts the count from 1 to 1001, which the trigger lets pass. The second would
  // make it 1501 and is aborted.
  auto inserted = insert(archive, files_ / "two.zip");
  ASSERT_FALSE(inserted.has_value());
  EXPECT_EQ(inserted.error().message(), "I/O error: database or disk is full");
  // Unlike a listing that breaks off, a database error leaves the first batch in place. The 500
  // rows of the second vanish with its failed count update, as both belong to one transaction, so
  // counter and rows still agree.
  EXPECT_EQ(*catalogue_.scalar("SELECT count(*) FROM files WHERE archive_id = ?1", archive), 1000);
  EXPECT_EQ(file_count(), 1001);
  EXPECT_EQ(rows(), 1001);
}

}  // namespace
}  // namespace kendrivel::indexer
