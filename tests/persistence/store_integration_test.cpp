// The catalogue handle: where it opens, connection settings, the read pool and read cancellation.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <latch>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "persistence/schema.h"
#include "persistence/store.h"
#include "support/catalogue.h"
#include "support/temp_dir.h"
#include "util/expected_macros.h"

namespace kendrivel::persistence {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace std::chrono_literals;

using testing::endless_read;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;

TEST(OpenDatabaseTest, UsesTheDataDirFromTheEnvironmentAndCreatesItsParents) {
  TempDir dir;
  // None of the three folders exists yet, so opening has to create the whole chain.
  ScopedEnv data_dir("KENDRIVEL_DATA_DIR", (dir / "a/b/c").string());
  auto db = open_database();
  ASSERT_TRUE(db) << db.error().message();
  EXPECT_EQ(db->path(), dir / "a/b/c/kendrivel.db");
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / "a/b/c/kendrivel.db"));
}

TEST(OpenDatabaseTest, EmptyDataDirCountsAsUnset) {
  TempDir dir;
  // Set but empty. Were it taken as a path, the catalogue would not land under the data home set
  // on the next line.
  ScopedEnv data_dir("KENDRIVEL_DATA_DIR", "");
  ScopedEnv data_home("XDG_DATA_HOME", (dir / "share").string());
  auto db = open_database();
  ASSERT_TRUE(db) << db.error().message();
  // The fallback adds a folder named after the application, which a path given in
  // KENDRIVEL_DATA_DIR does not get.
  EXPECT_EQ(db->path(), dir / "share/com.kendrivel/kendrivel.db");
}

TEST(OpenDatabaseTest, BadDataFoldersAndFilesFailWithTheirCauseAndStayUntouched) {
  TempDir dir;
  // A regular file where a folder is needed: nothing can be created beneath it.
  testing::write_file(dir / "blocker", "not a folder");
  // 4096 bytes without the header of an SQLite file, so SQLite refuses it when it first reads it.
  testing::write_file(dir / "garbage/kendrivel.db", std::string(4096, 'x'));
  {
    ScopedEnv data_dir("KENDRIVEL_DATA_DIR", (dir / "blocker/sub").string());
    auto db = open_database();
    ASSERT_FALSE(db);
    EXPECT_THAT(db.error().message(), StartsWith("Failed to create data folder"));
    EXPECT_EQ(read_file(dir / "blocker"), "not a folder");
  }
  {
    ScopedEnv data_dir("KENDRIVEL_DATA_DIR", (dir / "garbage").string());
    auto db = open_database();
    ASSERT_FALSE(db);
    EXPECT_THAT(db.error().message(), HasSubstr("file is not a database"));
    // A refused file must keep its bytes: it may be the user's only copy of something.
    EXPECT_EQ(read_file(dir / "garbage/kendrivel.db"), std::string(4096, 'x'));
  }
}

TEST(OpenDatabaseTest, CatalogueFromANewerVersionIsRefusedUnchanged) {
  TempDir dir;
  {
    // Opened as a bare connection, since Database::open would set up its own schema and version.
    auto conn = Connection::open(dir / "kendrivel.db");
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->execute_batch("CREATE TABLE future (x); PRAGMA user_version = 99;"));
  }
  // Read after the block has closed the connection, so the bytes are those of the finished file.
  const std::string before = read_file(dir / "kendrivel.db");
  auto db = Database::open(dir / "kendrivel.db");
  ASSERT_FALSE(db);
  EXPECT_THAT(db.error().message(), HasSubstr("newer version of Kendrivel"));
  // Byte for byte, because even a switch of the journal mode would change the header of the file.
  EXPECT_EQ(read_file(dir / "kendrivel.db"), before);
}

class DatabaseTest : public ::testing::Test {
 protected:
  // The catalogue is opened here rather than in a constructor because a fatal assertion needs a
  // function that returns void; that is also why db_ is an optional.
  void SetUp() override {
    auto db = Database::open(dir_ / "kendrivel.db");
    ASSERT_TRUE(db) << db.error().message();
    db_.emplace(std::move(*db));
  }

  static int64_t pragma(Connection& conn, const std::string& name) {
    return conn.query_row("PRAGMA " + name, int64_column).value_or(-1);
  }

  // Declared before db_, so it is destroyed after it and the connections are closed before the
  // folder goes.
  TempDir dir_;
  std::optional<Database> db_;
};

TEST_F(DatabaseTest, ConnectionsHaveTheirPragmas) {
  struct Expected {
    const char* pragma;
    int64_t writer;
    int64_t reader;
  };
  // A negative cache_size counts KiB, so -16384 is 16 MiB; 67108864 bytes are 64 MiB. The
  // connections differ in query_only, which makes SQLite refuse writes by readers, and in the log
  // settings, which matter only to the side that writes.
  const Expected table[] = {
      {"synchronous", 1, 1},
      {"cache_size", -16384, -16384},
      {"temp_store", 2, 2},
      {"mmap_size", 67108864, 67108864},
      {"foreign_keys", 1, 1},
      {"busy_timeout", 5000, 5000},
      {"query_only", 0, 1},
      {"journal_size_limit", 67108864, -1},
      // The writer's automatic checkpoint is the checkpointer's, at kFramesPerCheckpoint frames;
      // SQLite then reports the writer's own as off.
      {"wal_autocheckpoint", 0, 1000},
  };
  // Stops the build if the constant changes, so that the note in the table cannot silently become
  // outdated.
  static_assert(kFramesPerCheckpoint == 10000);
  for (const auto& row : table) {
    SCOPED_TRACE(row.pragma);
    auto writer =
        db_->with_writer([&](Connection& c) -> Result<int64_t> { return pragma(c, row.pragma); });
    auto reader =
        db_->with_reader([&](Connection& c) -> Result<int64_t> { return pragma(c, row.pragma); });
    EXPECT_EQ(*writer, row.writer);
    EXPECT_EQ(*reader, row.reader);
  }
  // WAL mode is a property of the database file, so asking one connection is enough.
  auto mode = db_->with_reader(
      [](Connection& c) { return c.query_row("PRAGMA journal_mode", text_column); });
  EXPECT_EQ(*mode, "wal");
}

// SQLite's counts of its memory are kept under one mutex of the whole process, which every
// allocation of every connection would take: the writer waited on the readers for it.
TEST_F(DatabaseTest, SqliteCountsNoMemoryOnceTheCatalogueIsOpen) {
  // Makes a connection do some work first, so that counts, if they were kept, would not be zero.
  ASSERT_TRUE(db_->with_reader([](Connection& c) {
    return c.query_row("SELECT COUNT(*) FROM sqlite_schema", int64_column);
  }));
  EXPECT_EQ(sqlite3_memory_used(), 0);
  // The argument 0 asks for the highest value without resetting it.
  EXPECT_EQ(sqlite3_memory_highwater(0), 0);
}

// A catalogue of ten megabytes of rows, copied from its log into the file, whose one reader the
// upkeep visits every second.
class IdleReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With a single reader, the connection that fills its cache is the very one measured later.
    ReadPoolConfig one_reader{.max_size = 1, .min_idle = 1, .maintenance_interval = 1s};
    auto opened = Database::open(dir_ / "kendrivel.db", one_reader);
    ASSERT_TRUE(opened) << opened.error().message();
    db_.emplace(std::move(*opened));
    ASSERT_TRUE(db_->with_writer([](Connection& c) {
      // 40,000 rows of 256 random bytes make 10,240,000 bytes. The truncating checkpoint moves
      // them out of the log, so later reads take them from the database file, where the mapping
      // applies.
      return c.execute_batch(
          "CREATE TABLE bulk (x); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
          "WHERE i < 40000) INSERT INTO bulk SELECT randomblob(256) FROM n; "
          "PRAGMA wal_checkpoint(TRUNCATE);");
    }));
  }

  // Reads every row; answers the bytes the reader's cache holds after.
  Result<int64_t> read_every_row() {
    return db_->with_reader([&](Connection& c) -> Result<int64_t> {
      // Scans the table to fill the cache. The size is taken under the same lease, before upkeep
      // can visit the connection.
      RETURN_IF_ERROR(c.query_row("SELECT COUNT(*) FROM bulk WHERE length(x) = 256", int64_column));
      return c.cache_used_bytes();
    });
  }

  // Waits two rounds of upkeep at a time, which surely visit the connection once it has been idle
  // for one, until `held` answers at most a megabyte or 20 s have passed; answers its last value.
  static int64_t wait_until_given_back(const std::function<int64_t()>& held) {
    int64_t bytes = held();
    // Stops early once the value is low enough; the deadline keeps a failing test from hanging.
    for (const auto deadline = std::chrono::steady_clock::now() + 20s;
         bytes > (1 << 20) && std::chrono::steady_clock::now() < deadline;) {
      // A little over two rounds of one second. Asking more often could itself keep the connection
      // in use, since one of the callers measures through that same reader.
      std::this_thread::sleep_for(2200ms);
      bytes = held();
    }
    return bytes;
  }

  TempDir dir_;
  std::optional<Database> db_;
};

TEST_F(IdleReaderTest, GivesBackItsCacheAfterARoundOfUpkeep) {
  // With the file unmapped every page read passes through the cache.
  ASSERT_TRUE(
      db_->with_reader([](Connection& c) { return c.execute_batch("PRAGMA mmap_size = 0"); }));
  auto during = read_every_row();
  ASSERT_TRUE(during) << during.error().message();
  // 8,388,608 of the roughly 10 million bytes read, and within the cache's limit of 16 MiB.
  // Without this check the later drop could pass on a cache that was never full.
  ASSERT_GT(*during, 8 << 20) << "the read should have filled the cache";
  auto cache_held = [&] {
    return db_->with_reader([](Connection& c) -> Result<int64_t> { return c.cache_used_bytes(); })
        .value_or(-1);
  };
  EXPECT_LE(wait_until_given_back(cache_held), 1 << 20);
}

// The resident bytes of this process's mappings of the catalogue file.
int64_t resident_catalogue_mappings(const std::filesystem::path& catalogue) {
  // In smaps each mapping starts with a line that ends in the file's path, followed by lines of
  // figures, among them "Rss:".
  std::ifstream smaps("/proc/self/smaps");
  int64_t kib = 0;
  bool in_catalogue = false;
  for (std::string line; std::getline(smaps, line);) {
    // The path must end the line, so the log and the shared memory file, with "-wal" and "-shm"
    // after the name, are not counted.
    if (line.ends_with(" " + catalogue.string())) {
      in_catalogue = true;
    } else if (line.starts_with("Rss:")) {
      // Skips "Rss:"; the conversion passes over the blanks and stops at the unit, so "Rss:
      // 9800 kB" adds 9800.
      if (in_catalogue) kib += std::stoll(line.substr(4));
      // Cleared after each figure, so the next mapping counts only if its own first line names the
      // catalogue.
      in_catalogue = false;
    }
  }
  return kib * 1024;
}

TEST_F(IdleReaderTest, GivesBackItsMappedPagesAfterARoundOfUpkeep) {
  auto cached = read_every_row();
  ASSERT_TRUE(cached) << cached.error().message();
  const auto catalogue = dir_ / "kendrivel.db";
  // The usual mapping limit of 64 MiB covers the whole file, so the pages read show up as
  // resident.
  ASSERT_GT(resident_catalogue_mappings(catalogue), 8 << 20)
      << "the read should have gone through the file's mapping";
  // This measure reads /proc and does not borrow the reader, so the waiting leaves the connection
  // idle.
  EXPECT_LE(wait_until_given_back([&] { return resident_catalogue_mappings(catalogue); }), 1 << 20);
}

TEST_F(DatabaseTest, TheWriterKeepsTheLargerMemoryUntilTheLastOverlappingIndexRunEnds) {
  // Asks through with_writer, so the answer comes from the writer's own connection and not from a
  // pooled reader.
  auto writer_setting = [&](const char* pragma) {
    return db_->with_writer([&](Connection& c) { return c.query_row(pragma, int64_column); })
        .value_or(0);
  };
  auto writer_memory = [&] {
    return std::pair{writer_setting("PRAGMA cache_size"), writer_setting("PRAGMA mmap_size")};
  };
  const std::pair<int64_t, int64_t> usual{-16384, 67108864};
  // A cache of 32 MiB instead of 16, and a mapping of 2 GiB less 64 KiB: 2,147,483,648 - 65,536.
  const std::pair<int64_t, int64_t> during_runs{-32768, 2147418112};
  ASSERT_EQ(writer_memory(), usual);
  {
    // The larger memory lasts as long as such an object lives; the nested block makes a second one
    // end while the first is still there.
    const Database::IndexRunMemory first_run(*db_);
    EXPECT_EQ(writer_memory(), during_runs);
    {
      const Database::IndexRunMemory second_run(*db_);
      EXPECT_EQ(writer_memory(), during_runs);
    }
    // Restoring the settings at the end of whichever run finishes first would fail here.
    EXPECT_EQ(writer_memory(), during_runs) << "the first run still goes on";
    auto reader_mapping = db_->with_reader(
        [](Connection& c) { return c.query_row("PRAGMA mmap_size", int64_column); });
    ASSERT_TRUE(reader_mapping) << reader_mapping.error().message();
    EXPECT_EQ(*reader_mapping, usual.second) << "the readers keep their usual settings";
  }
  // Both objects are gone, so the writer is back to its usual values.
  EXPECT_EQ(writer_memory(), usual);
}

TEST_F(DatabaseTest, TheLogIsCutBackOnDiskOnceTheLastIndexRunEnds) {
  // SQLite names the log after the database file with "-wal" added.
  const std::filesystem::path log = db_->path().string() + "-wal";
  auto log_size = [&] {
    // Takes the error instead of throwing: a log that does not exist counts as size 0, which is as
    // good as one cut back.
    std::error_code missing;
    const auto size = std::filesystem::file_size(log, missing);
    return missing ? uintmax_t{0} : size;
  };
  {
    // Ends with this block, and only that end should cut the log back.
    const Database::IndexRunMemory run(*db_);
    // One transaction of 8 MB, as a listing index built in bulk writes, under the passive
    // checkpoints' threshold, which would only ever copy it back.
    ASSERT_TRUE(db_->with_writer([](Connection& c) {
      // 2000 rows of 4000 bytes, or 8,000,000 bytes of content, written by one statement.
      return c.execute_batch(
          "CREATE TABLE bulk_rows (x BLOB); WITH RECURSIVE n(i) AS "
          "(SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
          "INSERT INTO bulk_rows SELECT zeroblob(4000) FROM n;");
    }));
    // Measured while the run still goes on, which shows that there was something to cut back.
    ASSERT_GT(log_size(), uintmax_t{8} << 20);
  }
  // The log need not be cut by the time the block ends, so the test asks repeatedly for up to 10
  // s.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (log_size() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(log_size(), 0u);
  // An empty log alone could also mean lost rows; the count shows that they were copied into the
  // file first.
  auto rows = db_->with_reader(
      [](Connection& c) { return c.query_row("SELECT COUNT(*) FROM bulk_rows", int64_column); });
  ASSERT_TRUE(rows) << rows.error().message();
  EXPECT_EQ(*rows, 2000) << "every row stays, in the database file";
}

TEST_F(DatabaseTest, ReadersRefuseWritesThatTheWriterMakes) {
  const char* insert = "INSERT INTO settings (key, value) VALUES ('k', 'v')";
  // The reader's query_only setting makes SQLite refuse the statement, and the store reports that
  // as kPermissionDenied.
  auto through_reader = db_->with_reader([&](Connection& c) { return c.execute(insert); });
  ASSERT_FALSE(through_reader);
  EXPECT_EQ(through_reader.error().code(), ErrorCode::kPermissionDenied);
  EXPECT_THAT(through_reader.error().message(), HasSubstr("readonly"));
  auto through_writer = db_->with_writer([&](Connection& c) { return c.execute(insert); });
  ASSERT_TRUE(through_writer) << through_writer.error().message();
  // The number of rows changed: the same statement that the reader refused inserts one row here.
  EXPECT_EQ(*through_writer, 1);
}

TEST_F(DatabaseTest, CallerFailuresPassThroughWithTheirCode) {
  // The callback never touches the connection; only the way its error travels back is tested,
  // which must add no prefix and change no code.
  auto result = db_->with_writer(
      [](Connection&) -> Result<int> { return fail(ErrorCode::kInvalidArgument, "disk says no"); });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code(), ErrorCode::kInvalidArgument);
  EXPECT_EQ(result.error().message(), "disk says no");
}

// Every pooled reader taken, each by a thread of its own, until released.
class HeldReaders {
 public:
  // Returns only when all six readers are taken. The threads keep a reference to db, so it must
  // outlive this object.
  explicit HeldReaders(const Database& db) : release_(release_promise_.get_future().share()) {
    for (int i = 0; i < kReaders; ++i) {
      // Each thread gets its own copy of the shared future, all of them tied to the one promise.
      holders_.emplace_back([this, &db, release = release_] {
        (void)db.with_reader([&](Connection&) -> Status {
          // Counted inside the callback, when the thread already holds its connection, so the
          // latch reaches zero only with the pool fully taken.
          holding_.count_down();
          release.wait();
          return {};
        });
      });
    }
    holding_.wait();
  }
  // Joins the threads even when a failed assertion leaves the test early; destroying a thread that
  // can still be joined would end the process.
  ~HeldReaders() { release(); }

  // May be called by the test and again by the destructor: the flag makes the second call do
  // nothing, as setting a promise twice would throw.
  void release() {
    if (released_) return;
    released_ = true;
    release_promise_.set_value();
    for (auto& holder : holders_) holder.join();
  }

 private:
  // Has to equal the pool's default maximum. With fewer the pool would not be full; with more, a
  // thread could time out without counting down, and the constructor would wait for ever.
  static constexpr int kReaders = 6;
  std::latch holding_{kReaders};
  // Must stay declared before release_, which is initialised from its future.
  std::promise<void> release_promise_;
  std::shared_future<void> release_;
  std::vector<std::thread> holders_;
  bool released_ = false;
};

TEST_F(DatabaseTest, PoolKeepsTwoIdleAndLetsAtMostSixReadsRun) {
  // Two connections are already open before the first read asks for one.
  EXPECT_EQ(db_->read_pool().idle_count(), 2u);

  HeldReaders held(*db_);
  EXPECT_EQ(db_->read_pool().open_count(), 6u);

  // A seventh read proceeds once one of the six gives its connection back within the wait...
  auto waiting = std::async(std::launch::async, [&] {
    return db_->with_reader([](Connection& c) { return c.query_row("SELECT 7", int64_column); });
  });
  // Long enough for the seventh read to have finished if it had not been made to wait; the check
  // after it shows that it is still pending.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(waiting.wait_for(0ms), std::future_status::timeout);
  // Has to come before get(), which would otherwise block until the waiting read timed out.
  held.release();
  EXPECT_EQ(*waiting.get(), 7);
}

// A connection given back goes to the read that waits, not to one that asks after it: on a busy
// pool a read that came later kept taking the connection before the waiter woke up.
TEST_F(DatabaseTest, ThePoolServesWaitingReadsInTheOrderTheyCame) {
  // A pool of its own with a single connection, so each checkout after the first has to queue. The
  // callback does nothing, as the order is all that matters here.
  auto pool = ReadPool::create(dir_ / "order.db", ReadPoolConfig{.max_size = 1, .min_idle = 1},
                               [](Connection&) -> Status { return {}; });
  ASSERT_TRUE(pool) << pool.error().message();
  std::vector<std::string> served;
  std::mutex served_mutex;
  const auto serve = [&](const char* who) {
    auto lease = (*pool)->checkout();
    ASSERT_TRUE(lease) << lease.error().message();
    // Recorded while the lease is still held. With one connection no other thread can be served in
    // between, so the list shows the true order.
    std::lock_guard lock(served_mutex);
    served.push_back(who);
  };
  auto held = (*pool)->checkout();
  ASSERT_TRUE(held);
  std::thread waiter([&] { serve("waiter"); });
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // The waiter must be in the queue before the connection is given back; otherwise "later" could
  // rightly come first.
  while ((*pool)->waiting_count() != 1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  ASSERT_EQ((*pool)->waiting_count(), 1u);
  // Given back and asked for again at once, before the waiter can wake.
  { auto given_back = std::move(*held); }
  // Runs on the test's own thread and blocks until the waiter has had the connection and returned
  // it.
  serve("later");
  waiter.join();
  EXPECT_EQ(served, (std::vector<std::string>{"waiter", "later"}));
  EXPECT_EQ((*pool)->waiting_count(), 0u);
}

TEST_F(DatabaseTest, UpkeepRetiresIdleConnectionsAndKeepsTheMinimum) {
  // With no idle time allowed, a connection given back is due at once, but it is only retired when
  // upkeep comes round each second.
  auto db = Database::open(dir_ / "upkeep.db",
                           ReadPoolConfig{.idle_timeout = 0s, .maintenance_interval = 1s});
  ASSERT_TRUE(db) << db.error().message();
  { HeldReaders held(*db); }  // six open, all idle once given back
  // The next round of upkeep finds all six idle past their (zero) idle time.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  // Upkeep runs on its own schedule, so the test looks every 50 ms and gives up after 5 s.
  while (db->read_pool().open_count() != 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  // Four of the six are closed; the last two stay although they are past their idle time as well.
  EXPECT_EQ(db->read_pool().open_count(), 2u);
  EXPECT_EQ(db->read_pool().idle_count(), 2u);
  // The connections that were kept must still be usable.
  EXPECT_EQ(*db->with_reader([](Connection& c) { return c.query_row("SELECT 1", int64_column); }),
            1);
}

TEST_F(DatabaseTest, ASeventhReadFailsAfterTheWait) {
  HeldReaders held(*db_);
  const auto start = std::chrono::steady_clock::now();
  bool called = false;
  auto seventh = db_->with_reader([&](Connection&) -> Status {
    called = true;
    return {};
  });
  // Taken before the holders are released, so that joining their threads is not counted.
  const auto waited = std::chrono::steady_clock::now() - start;
  held.release();

  ASSERT_FALSE(seventh);
  // Without a connection the callback must not run at all.
  EXPECT_FALSE(called);
  EXPECT_THAT(seventh.error().message(),
              StartsWith("Connection pool error: timed out waiting for connection"));
  EXPECT_EQ(seventh.error().code(), ErrorCode::kUnavailable);
  // The bounds fit a wait of about eight seconds: a little slack below for the timer, more above
  // for a busy machine.
  EXPECT_GE(waited, 7900ms);
  EXPECT_LT(waited, 12s);
}

TEST_F(DatabaseTest, InterruptReadsStopsOlderGenerationsOfTheSameGroup) {
  // Counts the three reads, so that no interrupt is sent before all of them are running.
  std::latch stepping(3);
  auto read = [&](uint64_t generation) {
    // The generation is copied because the parameter is gone once this lambda returns, while the
    // read goes on in its thread.
    return std::async(std::launch::async, [&, generation] {
      return db_->with_cancellable_reader(std::string("files:left"), generation,
                                          [&](Connection& c) { return endless_read(c, stepping); });
    });
  };
  auto gen3 = read(3);
  auto gen4 = read(4);
  auto gen5 = read(5);
  stepping.wait();

  // The group is compared with its case, so even a high generation stops nothing here.
  EXPECT_EQ(db_->interrupt_reads("FILES:LEFT", 99), 0u);
  EXPECT_EQ(db_->interrupt_reads("other", 99), 0u);
  // Only generations below the given one are stopped: 3 and 4 are, 5 itself is not.
  EXPECT_EQ(db_->interrupt_reads("files:left", 5), 2u);
  for (auto* read : {&gen3, &gen4}) {
    auto result = read->get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code(), ErrorCode::kCancelled);
    // The fixed text by which a cancelled read can be told from a failed one.
    EXPECT_EQ(read_error_to_string(result.error()), "READ_CANCELLED");
  }
  EXPECT_EQ(gen5.wait_for(100ms), std::future_status::timeout);
  // The finished reads left the registry; the running one is still there.
  EXPECT_EQ(db_->interrupt_reads("files:left", 5), 0u);
  // 5 is below 6, so the last read is stopped now; without this, waiting for its result would
  // never end.
  EXPECT_EQ(db_->interrupt_reads("files:left", 6), 1u);
  EXPECT_EQ(gen5.get().error().code(), ErrorCode::kCancelled);
}

TEST_F(DatabaseTest, ReadsWithoutGroupAndGenerationAreNotRegistered) {
  std::latch started(2);
  // Read by both threads while the test sets it, hence atomic.
  std::atomic<bool> stop{false};
  auto unregistered = [&](std::optional<std::string> group, std::optional<uint64_t> generation) {
    return std::async(std::launch::async, [&, group, generation] {
      // Works like a plain read when either value is missing, so each call gives only one of the
      // two.
      return db_->with_cancellable_reader(group, generation, [&](Connection&) -> Status {
        started.count_down();
        while (!stop) std::this_thread::sleep_for(5ms);
        return {};
      });
    });
  };
  auto group_only = unregistered(std::string("g"), std::nullopt);
  auto generation_only = unregistered(std::nullopt, 1);
  // Both reads are inside their callbacks now, so a registration would be found if there were one.
  started.wait();
  EXPECT_EQ(db_->interrupt_reads("g", 100), 0u);
  stop = true;
  // Success rather than kCancelled: the reads ended because of the flag, not because of an
  // interrupt.
  EXPECT_TRUE(group_only.get());
  EXPECT_TRUE(generation_only.get());
}

TEST_F(DatabaseTest, RegistrationsOfOneHandleEndOnlyTheirOwn) {
  // Serves only to supply a handle. No statement runs on it, so the interrupts below have nothing
  // to stop and only their counts matter.
  auto conn = Connection::open(dir_ / "kendrivel.db");
  ASSERT_TRUE(conn);
  {
    auto outer = db_->register_inflight_read("g", 1, conn->handle());
    {
      // Equal to the outer registration in group, generation and handle, so removal by those
      // values would take both away. The counts 2, 1 and 0 show that each object removes one
      // entry.
      auto inner = db_->register_inflight_read("g", 1, conn->handle());
      EXPECT_EQ(db_->interrupt_reads("g", 2), 2u);
    }
    EXPECT_EQ(db_->interrupt_reads("g", 2), 1u);
  }
  EXPECT_EQ(db_->interrupt_reads("g", 2), 0u);
}

TEST(CancellableReadTest, AMapperThatThrowsLeavesNoEntryForTheConnectionsNextRead) {
  TempDir dir;
  // One connection, so the read after the failed one runs on the very same handle.
  auto db = Database::open(dir / "kendrivel.db", ReadPoolConfig{.max_size = 1, .min_idle = 1});
  ASSERT_TRUE(db) << db.error().message();
  // The exception reaches the caller unchanged, and the registration has to be undone while it
  // passes through.
  EXPECT_THROW((void)db->with_cancellable_reader(
                   std::string("files:left"), 1,
                   [](Connection&) -> Status { throw std::runtime_error("mapper failed"); }),
               std::runtime_error);

  std::latch stepping(1);
  auto next_read = std::async(std::launch::async, [&] {
    return db->with_cancellable_reader(std::string("files:right"), 1,
                                       [&](Connection& c) { return endless_read(c, stepping); });
  });
  // Waits until the second read is running on the connection; an interrupt sent earlier would
  // prove nothing.
  stepping.wait();

  // An entry left by the failed read would point to this same handle, so interrupting "files:left"
  // would cancel the read of "files:right". The count of 0 and the read still running rule that
  // out.
  EXPECT_EQ(db->interrupt_reads("files:left", 2), 0u);
  EXPECT_EQ(next_read.wait_for(200ms), std::future_status::timeout);
  // The running read is registered under its own group, and stopping it here lets the test end.
  EXPECT_EQ(db->interrupt_reads("files:right", 2), 1u);
  EXPECT_EQ(next_read.get().error().code(), ErrorCode::kCancelled);
}

}  // namespace
}  // namespace kendrivel::persistence
