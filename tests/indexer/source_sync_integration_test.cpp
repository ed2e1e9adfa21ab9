// The index run of a local source on real folders and a real catalogue file: the events of a
// first index and of a refresh, the sweep, archive members, folder tracking, the pre-sweep hold,
// cancellation, and refreshes that may not sweep.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <thread>

#include "indexer/archive_members.h"
#include "indexer/indexing_progress.h"
#include "indexer/refresh_steps.h"
#include "indexer/source_sync.h"
#include "models/event_names.h"
#include "persistence/browsing.h"
#include "persistence/deferred.h"
#include "persistence/listing_indexes.h"
#include "persistence/operation_writers.h"
#include "persistence/settings.h"
#include "persistence/sources.h"
#include "support/capability.h"
#include "support/temp_dir.h"
#include "util/expected_macros.h"

namespace kendrivel::indexer {
namespace {

using namespace std::chrono_literals;
using persistence::Database;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using testing::ScopedEnv;
using ::testing::StartsWith;
using testing::TempDir;
namespace fs = std::filesystem;

void make_files(const fs::path& folder, int count, const std::string& prefix = "f") {
  fs::create_directories(folder);
  for (int i = 0; i < count; ++i) testing::write_file(folder / (prefix + std::to_string(i)), "x");
}

// One "indexing-progress" payload in short: discovered/total, and the status text or the
// completion mark.
std::string brief(const Json& p) {
  std::string text = std::to_string(p["filesDiscovered"].get<uint64_t>());
  if (!p["filesTotal"].is_null()) text += "/" + std::to_string(p["filesTotal"].get<uint64_t>());
  if (!p["currentArchive"].is_null()) text += " " + p["currentArchive"].get<std::string>();
  if (p["isComplete"].get<bool>()) text += " done";
  if (!p["error"].is_null()) text += " error:" + p["error"].get<std::string>();
  return text;
}

std::vector<std::string> progress_of(const RecordingEventSink& events) {
  std::vector<std::string> briefs;
  for (const Json& p : events.payloads_of(models::kIndexingProgressEvent))
    briefs.push_back(brief(p));
  return briefs;
}

class IndexRunTest : public ::testing::Test {
 protected:
  void SetUp() override { open_catalogue(); }

  void open_catalogue() {
    auto db = Database::open(data_ / "kendrivel.db");
    ASSERT_TRUE(db) << db.error().message();
    db_.emplace(std::move(*db));
    if (source_id_ == 0) {
      auto source = persistence::insert_local_source(*db_, "src", root_.path().string(), {});
      ASSERT_TRUE(source) << source.error().message();
      source_id_ = source->id;
    }
  }

  Result<uint64_t> run(bool refresh, CancellationToken token = {}) {
    return index_local_source(
        IndexRun{events_, *db_, pool_, source_id_, root_.path().string(), {}, token, refresh});
  }

  Result<uint64_t> run_recorded(bool refresh, CancellationToken token = {}) {
    events_.clear();
    return run(refresh, token);
  }

  int64_t scalar(const std::string& sql) {
    auto value = db_->with_reader([&](persistence::Connection& conn) {
      return conn.query_row(sql, [](const persistence::Row& row) { return row.int64(0); });
    });
    EXPECT_TRUE(value) << value.error().message();
    return value.value_or(-1);
  }

  int64_t files_of_source() {
    return scalar("SELECT COUNT(*) FROM files WHERE source_id = " + std::to_string(source_id_));
  }
  int64_t stored_count() {
    return scalar("SELECT file_count FROM sources WHERE id = " + std::to_string(source_id_));
  }
  int64_t generation() {
    return scalar("SELECT current_generation FROM sources WHERE id = " +
                  std::to_string(source_id_));
  }

  TempDir data_;
  TempDir root_;
  RecordingEventSink events_;
  std::optional<Database> db_;
  int64_t source_id_ = 0;
  BlockingPool pool_;  // last, so that its tasks end before what they use goes
};

TEST_F(IndexRunTest, AFirstIndexStreamsItsChunksThenTracksFoldersAndCompletes) {
  for (int i = 0; i < 5; ++i) make_files(root_ / ("d" + std::to_string(i)), 500);
  auto count = run_recorded(false);
  ASSERT_TRUE(count) << count.error().message();
  EXPECT_EQ(*count, 2500u);
  EXPECT_THAT(progress_of(events_),
              ElementsAre("0", "1000", "2000", "2500", "2500/2500 Tracking folders (0/5)",
                          "2500/2500 Tracking folders (5/5)", "2500/2500 done"));
  auto complete = events_.payloads_of(models::kIndexingCompleteEvent);
  ASSERT_EQ(complete.size(), 1u);
  EXPECT_EQ(complete[0]["sourceId"], source_id_);
  EXPECT_EQ(complete[0]["fileCount"], 2500);
  EXPECT_TRUE(complete[0]["durationMs"].is_number_integer());
  EXPECT_EQ(events_.names().back(), models::kIndexingCompleteEvent);

  EXPECT_EQ(files_of_source(), 2500);
  EXPECT_EQ(stored_count(), 2500);
  EXPECT_EQ(generation(), 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM folders"), 5);
  EXPECT_GT(scalar("SELECT last_synced_at FROM sources"), 0);
}

TEST_F(IndexRunTest, AFirstIndexIntoAnEmptyCatalogueBuildsTheListingIndexesAfterItsRows) {
  ASSERT_TRUE(persistence::build_listing_indexes(*db_));
  make_files(root_ / "d", 30, "kestrel");
  auto count = run_recorded(false);
  ASSERT_TRUE(count) << count.error().message();
  auto has_indexes = db_->with_reader([](persistence::Connection& conn) -> Result<bool> {
    return persistence::has_listing_indexes(conn);
  });
  EXPECT_TRUE(has_indexes.value_or(false));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM file_names"), 30);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM file_name_trigrams WHERE file_name_trigrams MATCH 'kes'"),
            30);
  // A refresh keeps them row by row.
  make_files(root_ / "e", 1, "falcon");
  ASSERT_TRUE(run(true));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM file_name_trigrams WHERE file_name_trigrams MATCH 'fal'"),
            1);
}

// A later source that is large beside the sources already indexed is written without the
// listing indexes' upkeep from its first write on, and they are built in bulk after it over every
// source; a small one keeps them row by row. The version of the file rows, made afresh by a bulk
// build and raised by every row kept, tells which way was taken.
TEST_F(IndexRunTest, ALaterSourceBuildsTheListingIndexesInBulkOnlyWhenItIsLargeBesideTheOthers) {
  make_files(root_ / "d", 1000, "owl");
  ASSERT_TRUE(run(false));
  const auto index_source = [&](const std::string& name, int files, const std::string& prefix) {
    auto folder = std::make_unique<TempDir>();
    make_files(folder->path() / "d", files, prefix);
    auto source = persistence::insert_local_source(*db_, name, folder->path().string(), {});
    EXPECT_TRUE(source) << source.error().message();
    auto count = index_local_source(
        IndexRun{events_, *db_, pool_, source->id, folder->path().string(), {}, {}, false});
    EXPECT_TRUE(count) << count.error().message();
    return folder;
  };
  const auto indexed = [&] {
    return db_
        ->with_reader([](persistence::Connection& conn) -> Result<bool> {
          return persistence::has_listing_indexes(conn);
        })
        .value_or(false);
  };

  // Rows written before the structures go and after both end up in them.
  auto large = index_source("large", 6000, "wren");
  EXPECT_TRUE(indexed());
  EXPECT_EQ(scalar("SELECT version FROM file_rows_version"), 0) << "kept row by row";
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM file_names"), 7000);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM file_name_trigrams WHERE file_name_trigrams MATCH 'owl'"),
            1000);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM file_name_trigrams WHERE file_name_trigrams MATCH 'wre'"),
            6000);

  auto small = index_source("small", 10, "lark");
  EXPECT_TRUE(indexed());
  EXPECT_EQ(scalar("SELECT version FROM file_rows_version"), 10) << "built again in bulk";
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM file_name_trigrams WHERE file_name_trigrams MATCH 'lar'"),
            10);

  // Large enough by what its walk found, though the walk ended before its first write group.
  auto later = index_source("later", 2000, "finch");
  EXPECT_TRUE(indexed());
  EXPECT_EQ(scalar("SELECT version FROM file_rows_version"), 0) << "kept row by row";
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM file_name_trigrams WHERE file_name_trigrams MATCH 'fin'"),
            2000);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM file_names"), 9010);
}

// The schema's index of each source's names repeats the per-source name order that a first
// index keeps: the run goes without it and builds it after its rows, with all of them.
TEST_F(IndexRunTest, AFirstIndexBuildsTheIndexOfEachSourcesNamesAfterItsRows) {
  ASSERT_TRUE(db_->with_writer(persistence::build_top_name_index));
  const auto has_index = [&] {
    return db_
        ->with_reader([](persistence::Connection& conn) -> Result<bool> {
          return persistence::has_top_name_index(conn);
        })
        .value_or(false);
  };
  // Asked once the rows are written, before the folders are tracked.
  class Probe final : public EventSink {
   public:
    explicit Probe(std::function<bool()> probe) : probe_(std::move(probe)) {}
    void emit(std::string_view name, const Json& payload) override {
      if (name == models::kIndexingProgressEvent && payload["currentArchive"].is_string() &&
          !during) {
        during = probe_();
      }
    }
    std::optional<bool> during;

   private:
    std::function<bool()> probe_;
  } probe(has_index);
  make_files(root_ / "d", 30, "Kestrel");
  make_files(root_ / "e", 20, "kite");
  auto count = index_local_source(
      IndexRun{probe, *db_, pool_, source_id_, root_.path().string(), {}, {}, false});
  ASSERT_TRUE(count) << count.error().message();
  ASSERT_TRUE(probe.during.has_value()) << "no folder tracking";
  EXPECT_FALSE(*probe.during);
  EXPECT_TRUE(has_index());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM files INDEXED BY idx_files_source_top_name WHERE "
                   "source_id = " + std::to_string(source_id_) +
                   " AND name >= 'k' COLLATE NOCASE AND archive_id IS NULL"),
            50);
}

// Every segment of the trigram index is read by each word's lookup, and a source kept row by
// row adds one per write: a first index merges them into one before it reports its end, so that
// neither the searches after it nor a run asked for at its end wait for the merge.
TEST_F(IndexRunTest, AFirstIndexLeavesItsNameSearchInOneSegmentWhenItReportsItsEnd) {
  ASSERT_TRUE(persistence::build_listing_indexes(*db_));
  // Rows of another source, written in several transactions: a segment each.
  auto other = persistence::insert_local_source(*db_, "other", (data_ / "other").string(), {});
  ASSERT_TRUE(other);
  for (int batch = 0; batch < 4; ++batch) {
    std::vector<WalkEntry> entries;
    for (int i = 0; i < 2000; ++i) {
      const std::string name = "heron" + std::to_string(batch) + "_" + std::to_string(i);
      entries.push_back({name, "/other/" + name, std::nullopt, 1, 1, false, false});
    }
    ASSERT_TRUE(persistence::insert_file_batch(*db_, other->id, entries, 1));
  }
  // Whether a merge step would find two segments or more to merge; rolled back.
  const auto segments_to_merge = [&] {
    return db_
        ->with_writer([](persistence::Connection& writer) -> Result<bool> {
          RETURN_IF_ERROR(writer.execute_batch("BEGIN"));
          const int64_t before = writer.total_changes();
          auto merged = writer.execute_batch(
              "INSERT INTO file_name_trigrams (file_name_trigrams, rank) VALUES ('merge', -64)");
          const int64_t changes = writer.total_changes() - before;
          RETURN_IF_ERROR(writer.execute_batch("ROLLBACK"));
          RETURN_IF_ERROR(merged);
          return changes >= 2;
        })
        .value();
  };
  ASSERT_TRUE(segments_to_merge()) << "the fixture holds several segments";

  class MergeProbe final : public EventSink {
   public:
    explicit MergeProbe(std::function<bool()> probe) : probe_(std::move(probe)) {}
    void emit(std::string_view name, const Json&) override {
      if (name == models::kIndexingCompleteEvent) left_to_merge = probe_();
    }
    std::optional<bool> left_to_merge;

   private:
    std::function<bool()> probe_;
  } probe(segments_to_merge);
  make_files(root_ / "d", 10, "egret");
  const int64_t version = scalar("SELECT version FROM file_rows_version");
  auto count = index_local_source(
      IndexRun{probe, *db_, pool_, source_id_, root_.path().string(), {}, {}, false});
  ASSERT_TRUE(count) << count.error().message();
  EXPECT_EQ(scalar("SELECT version FROM file_rows_version"), version + 10) << "kept row by row";
  ASSERT_TRUE(probe.left_to_merge.has_value()) << "no indexing-complete";
  EXPECT_FALSE(*probe.left_to_merge);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM file_name_trigrams WHERE file_name_trigrams MATCH 'egr'"),
            10);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM file_name_trigrams WHERE file_name_trigrams MATCH 'her'"),
            8000);
}

// The start-up builds the listing indexes beside the first index of a new catalogue: a build in
// the middle of the run would leave the rest of its rows to be kept row by row. The last first
// index of the catalogue to end builds them.
TEST_F(IndexRunTest, NoOtherBuildOfTheListingIndexesStartsWhileAFirstIndexRuns) {
  auto has_indexes = [&] {
    return db_
        ->with_reader([](persistence::Connection& conn) -> Result<bool> {
          return persistence::has_listing_indexes(conn);
        })
        .value_or(false);
  };
  auto began = persistence::begin_first_index(*db_, source_id_);
  ASSERT_TRUE(began && *began);
  ASSERT_TRUE(persistence::build_listing_indexes(*db_));
  EXPECT_FALSE(has_indexes());
  make_files(root_ / "d", 30, "kestrel");
  ASSERT_TRUE(run(false));
  EXPECT_FALSE(has_indexes()) << "another first index still runs";
  ASSERT_TRUE(persistence::end_first_index(*db_));
  EXPECT_TRUE(has_indexes());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM file_names"), 30);
  // A source with no rows beside one with files keeps them row by row.
  auto other = persistence::insert_local_source(*db_, "other", (data_ / "other").string(), {});
  ASSERT_TRUE(other);
  began = persistence::begin_first_index(*db_, other->id);
  ASSERT_TRUE(began);
  EXPECT_FALSE(*began);
}

// A first index keeps the per-source name order while it drops the rest: the window's pages of
// the source in name order and its counts read that index alone meanwhile, in a catalogue where
// it was never built too, and answer what they answer once every structure is built.
TEST_F(IndexRunTest, TheSourcesNamePagesAndCountsReadItsNameOrderWhileAFirstIndexRuns) {
  auto began = persistence::begin_first_index(*db_, source_id_);
  ASSERT_TRUE(began && *began);
  make_files(root_ / "d", 40, "Kestrel");
  make_files(root_ / "e", 40, "kite");
  make_files(root_ / "f", 20, "heron");
  ASSERT_TRUE(run(false));
  ASSERT_TRUE(db_->with_writer([](persistence::Connection& conn) -> Status {
    return conn.execute_batch("UPDATE files SET is_hidden = 1 WHERE name LIKE 'heron%'");
  }));
  const auto structures = [&] {
    return db_
        ->with_reader([](persistence::Connection& conn) -> Result<std::pair<bool, bool>> {
          return std::pair{persistence::has_source_name_order(conn),
                           persistence::has_listing_indexes(conn)};
        })
        .value_or(std::pair{false, false});
  };
  ASSERT_EQ(structures(), std::pair(true, false));

  using models::SortDirection;
  struct Page {
    SortDirection direction;
    bool show_hidden;
    uint64_t offset;
    uint64_t limit;
  };
  const Page pages[] = {{SortDirection::kAsc, false, 0, 30},  {SortDirection::kAsc, false, 70, 30},
                        {SortDirection::kDesc, false, 5, 50}, {SortDirection::kAsc, true, 35, 40},
                        {SortDirection::kDesc, true, 90, 30}, {SortDirection::kAsc, false, 80, 10}};
  const auto read_everything = [&] {
    std::vector<std::string> answers;
    for (const Page& page : pages) {
      auto rows = persistence::read_files_page(*db_,
                                               {.source_id = source_id_,
                                                .limit = page.limit,
                                                .offset = page.offset,
                                                .sort = models::SortColumn::kName,
                                                .direction = page.direction,
                                                .show_hidden = page.show_hidden},
                                               {});
      EXPECT_TRUE(rows) << rows.error().message();
      std::string names;
      for (const auto& row : rows.value_or(std::vector<persistence::FileEntry>{})) {
        names += row.name + " ";
      }
      answers.push_back(std::move(names));
    }
    for (bool show_hidden : {false, true}) {
      auto count = persistence::count_source_files(*db_, source_id_, show_hidden, {});
      EXPECT_TRUE(count) << count.error().message();
      answers.push_back("count " + std::to_string(count.value_or(-1)));
    }
    return answers;
  };
  const auto during = read_everything();
  EXPECT_EQ(during[5], "") << "past the visible files";
  EXPECT_THAT(during, ::testing::Contains("count 80"));
  EXPECT_THAT(during, ::testing::Contains("count 100"));

  ASSERT_TRUE(persistence::end_first_index(*db_));
  ASSERT_EQ(structures(), std::pair(true, true));
  EXPECT_EQ(read_everything(), during);
}

// While a first index runs, the source's count and its pages in name order are read from
// figures its writes keep (appended_rows.h): at every step of the run, and after other writers
// rename, add and remove rows of it and add one to another source, every answer is the plain
// query's at that moment. Names that only letter case, non-ASCII letters or their folder tell apart, and
// hidden files among them, so that the kept order is SQLite's NOCASE order and each page is
// read across the kept marks (one every 1,024 rows or so). Its pages by size and by date,
// which no index serves meanwhile, are the plain query's too, files of equal size or time in
// the order of their ids.
TEST_F(IndexRunTest, TheSourcesCountAndNamePagesDuringAFirstIndexAreThoseOfThePlainQuery) {
  ASSERT_TRUE(persistence::write_index_hidden_files(*db_, true));
  const std::string stems[] = {"Kestrel", "kestrel", "KESTREL_", "heron", "\xc3\x84rger",
                               "\xc3\xa4rger", "a_b", "A-b", "zeta"};
  for (int i = 0; i < 9'000; ++i) {
    const std::string name = (i % 5 == 0 ? "." : "") + stems[i % 9] + std::to_string(i % 2500);
    testing::write_file(root_ / ("d" + std::to_string(i % 12)) / name,
                        std::string(1 + i % 13, 'x'));
  }
  auto other = persistence::insert_local_source(*db_, "other", (data_ / "other").string(), {});
  ASSERT_TRUE(other);

  const auto plain_page = [&](bool descending, bool show_hidden, int64_t offset) {
    const std::string direction = descending ? "DESC" : "ASC";
    return db_
        ->with_reader([&](persistence::Connection& conn) {
          return conn.query_rows(
              "SELECT name || ':' || id FROM files WHERE source_id = ?1 AND archive_id IS NULL" +
                  std::string(show_hidden ? "" : " AND is_hidden = 0") +
                  " ORDER BY name COLLATE NOCASE " + direction + ", id " + direction +
                  " LIMIT 37 OFFSET ?2",
              persistence::text_column, source_id_, offset);
        })
        .value();
  };
  const auto plain_ordered_page = [&](std::string_view column, bool descending, bool show_hidden,
                                      int64_t offset) {
    const std::string direction = descending ? "DESC" : "ASC";
    return db_
        ->with_reader([&](persistence::Connection& conn) {
          return conn.query_rows(
              "SELECT name || ':' || id FROM files WHERE source_id = ?1 AND archive_id IS NULL" +
                  std::string(show_hidden ? "" : " AND is_hidden = 0") + " ORDER BY " +
                  std::string(column) + " " + direction + ", id " + direction +
                  " LIMIT 37 OFFSET ?2",
              persistence::text_column, source_id_, offset);
        })
        .value();
  };
  const auto kept_page = [&](bool descending, bool show_hidden, int64_t offset,
                             models::SortColumn sort = models::SortColumn::kName) {
    auto rows = persistence::read_files_page(
        *db_,
        {.source_id = source_id_,
         .limit = 37,
         .offset = static_cast<uint64_t>(offset),
         .sort = sort,
         .direction = descending ? models::SortDirection::kDesc : models::SortDirection::kAsc,
         .show_hidden = show_hidden},
        {});
    EXPECT_TRUE(rows) << rows.error().message();
    std::vector<std::string> names;
    for (const auto& row : rows.value_or(std::vector<persistence::FileEntry>{})) {
      names.push_back(row.name + ":" + std::to_string(row.id));
    }
    return names;
  };
  const auto plain_count = [&](bool show_hidden) {
    return scalar("SELECT COUNT(*) FROM files WHERE archive_id IS NULL AND source_id = " +
                  std::to_string(source_id_) + (show_hidden ? "" : " AND is_hidden = 0"));
  };
  const auto kept_figures = [&] {
    return db_
        ->with_reader([&](persistence::Connection& conn) {
          return db_->appended_rows().figures_in_view(conn, source_id_);
        })
        .value()
        .has_value();
  };
  const auto compare = [&](const std::string& step) {
    SCOPED_TRACE(step);
    for (bool show_hidden : {false, true}) {
      const int64_t listed = plain_count(show_hidden);
      auto count = persistence::count_source_files(*db_, source_id_, show_hidden, {});
      ASSERT_TRUE(count) << count.error().message();
      EXPECT_EQ(*count, listed);
      for (int64_t offset : {int64_t{0}, int64_t{1023}, int64_t{2049}, int64_t{5000},
                             int64_t{7777}, listed - 5, listed}) {
        for (bool descending : {false, true}) {
          if (offset < 0) continue;
          EXPECT_EQ(kept_page(descending, show_hidden, offset),
                    plain_page(descending, show_hidden, offset))
              << "offset " << offset << (descending ? " desc" : " asc")
              << (show_hidden ? " with hidden" : "");
        }
      }
      for (const auto& [sort, column] : {std::pair{models::SortColumn::kSize, "size"},
                                         std::pair{models::SortColumn::kModifiedAt,
                                                   "modified_at"}}) {
        for (int64_t offset : {int64_t{2049}, listed - 5}) {
          for (bool descending : {false, true}) {
            if (offset < 0) continue;
            EXPECT_EQ(kept_page(descending, show_hidden, offset, sort),
                      plain_ordered_page(column, descending, show_hidden, offset))
                << column << " offset " << offset << (descending ? " desc" : " asc")
                << (show_hidden ? " with hidden" : "");
          }
        }
      }
    }
  };
  const auto row_at = [&](int offset) {
    return scalar("SELECT id FROM files WHERE source_id = " + std::to_string(source_id_) +
                  " ORDER BY name COLLATE NOCASE, id LIMIT 1 OFFSET " + std::to_string(offset));
  };

  // The run writes every 4,000 files and reports every 1,000 before it writes them: the checks
  // run between its writes, and so do the other writers' changes.
  class Steps final : public EventSink {
   public:
    explicit Steps(std::function<void(const Json&)> step) : step_(std::move(step)) {}
    void emit(std::string_view name, const Json& payload) override {
      if (name == models::kIndexingProgressEvent) step_(payload);
    }

   private:
    std::function<void(const Json&)> step_;
  };
  std::vector<std::string> kept_at;
  Steps steps([&](const Json& payload) {
    const auto discovered = payload["filesDiscovered"].get<uint64_t>();
    const bool complete = payload["isComplete"].get<bool>();
    // The walk's steps, then those of the folders and the end.
    const bool walking = !complete && payload["currentArchive"].is_null();
    const std::string step = (walking ? "" : complete ? "done " : "folders ") +
                             std::to_string(discovered);
    if (discovered == 0) return;
    if (kept_figures()) kept_at.push_back(step);
    compare(step);
    if (!walking) return;
    if (discovered == 5000) {  // one of its last rows renamed to the start of the order
      ASSERT_EQ(*persistence::rename_file_row(*db_, row_at(3500), "AAA", std::nullopt, "/d/AAA",
                                              "/d"),
                1);
      compare(step + " renamed");
    } else if (discovered == 6000) {  // a row of another source added
      ASSERT_TRUE(persistence::insert_copied_file_row(*db_, other->id, "Kestrel1", std::nullopt,
                                                      "/other/Kestrel1", 1, 1, "/other"));
      compare(step + " added elsewhere");
    } else if (discovered == 9000) {  // one of its rows removed, then one added by hand
      ASSERT_TRUE(persistence::delete_file_rows(*db_, {row_at(3000)}));
      compare(step + " removed");
      ASSERT_TRUE(persistence::insert_copied_file_row(*db_, source_id_, "kestrel", std::nullopt,
                                                      "/d/kestrel", 1, 1, "/d"));
      compare(step + " added");
    }
  });
  auto count = index_local_source(
      IndexRun{steps, *db_, pool_, source_id_, root_.path().string(), {}, {}, false});
  ASSERT_TRUE(count) << count.error().message();
  // Kept from the first write on, and set aside from another writer's change to the run's next
  // write.
  EXPECT_THAT(kept_at, ElementsAre("5000", "9000", "folders 9000", "folders 9000", "done 9000"));
}

TEST_F(IndexRunTest, AnEmptyFolderIndexesToNothingButStillCompletes) {
  auto count = run_recorded(false);
  ASSERT_TRUE(count) << count.error().message();
  EXPECT_EQ(*count, 0u);
  EXPECT_THAT(progress_of(events_), ElementsAre("0", "0/0 done"));
  EXPECT_EQ(events_.payloads_of(models::kIndexingCompleteEvent).at(0)["fileCount"], 0);
  EXPECT_EQ(generation(), 1);
}

TEST_F(IndexRunTest, ARefreshReportsEachChunkOnceWrittenAndSweepsWhatWasDeleted) {
  for (int i = 0; i < 5; ++i) make_files(root_ / ("d" + std::to_string(i)), 500);
  make_files(root_.path(), 100, "x");
  ASSERT_TRUE(run(false));
  int64_t kept_id = scalar("SELECT id FROM files WHERE name = 'f7' AND path LIKE '%/d3/f7'");
  for (int i = 0; i < 100; ++i) fs::remove(root_ / ("x" + std::to_string(i)));

  auto count = run_recorded(true);
  ASSERT_TRUE(count) << count.error().message();
  EXPECT_EQ(*count, 2500u);
  // One event per chunk written while the walk goes on, then completion; no folder changed.
  EXPECT_THAT(progress_of(events_), ElementsAre("0", "1000", "2000", "2500", "2500/2500 done"));
  EXPECT_EQ(files_of_source(), 2500);
  EXPECT_EQ(stored_count(), 2500);
  EXPECT_EQ(generation(), 2);
  EXPECT_EQ(scalar("SELECT id FROM files WHERE name = 'f7' AND path LIKE '%/d3/f7'"), kept_id);

  fs::remove_all(root_ / "d4");
  count = run_recorded(true);
  ASSERT_TRUE(count) << count.error().message();
  EXPECT_EQ(*count, 2000u);
  EXPECT_THAT(progress_of(events_),
              ::testing::IsSupersetOf({"2000/2000 Tracking folders (0/1)",
                                       "2000/2000 Tracking folders (1/1)", "2000/2000 done"}));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM folders"), 4);
  EXPECT_EQ(generation(), 3);
}

// Names that share their beginnings order differently as names and as paths ("a-c" comes between
// "a" and "a/b"); a folder moved into a sibling, removed, added deep down, and a row whose parent
// was written wrong: after each run the rows are the folders on disk, each with its parent.
TEST_F(IndexRunTest, FolderRowsAreTheFoldersOnDiskAfterEachRun) {
  const auto folder_rows = [&] {
    std::set<std::pair<std::string, std::string>> rows;
    auto read = db_->with_reader([&](persistence::Connection& conn) {
      return conn.query_rows(
          "SELECT path, parent_path FROM folders WHERE source_id = ?1",
          [](const persistence::Row& row) { return std::pair(row.text(0), row.text(1)); },
          source_id_);
    });
    EXPECT_TRUE(read) << read.error().message();
    if (read) rows.insert(read->begin(), read->end());
    return rows;
  };
  const auto folders_on_disk = [&] {
    std::set<std::pair<std::string, std::string>> folders;
    for (const auto& entry : fs::recursive_directory_iterator(root_.path())) {
      if (entry.is_directory()) {
        folders.emplace(entry.path().string(), entry.path().parent_path().string());
      }
    }
    return folders;
  };
  // With the index of the folders' parents, by which a refresh tells a parent written wrong.
  struct QuietProgress : persistence::PhaseProgress {
    void phase_started(std::string_view, int64_t, Form) override {}
    void rows_processed(uint64_t) override {}
    void phase_completed(std::string_view) override {}
    void phase_failed(std::string_view phase, std::string_view error) override {
      ADD_FAILURE() << phase << ": " << error;
    }
  } progress;
  persistence::run_deferred_migrations(*db_, progress);
  for (const char* folder :
       {"a/b/deep/er", "a-c/x", "a.d", "ab", "A", "\xc3\xa9t\xc3\xa9/a", "a b/a"}) {
    fs::create_directories(root_ / folder);
  }
  testing::write_file(root_ / "a" / "b" / "file", "x");

  // The folder rows each run deletes and writes: a refresh writes none that is unchanged.
  struct Step {
    const char* what;
    std::function<void()> change;
    int changed_rows;
  };
  const Step steps[] = {
      {"first index", [] {}, 13},
      {"unchanged", [] {}, 0},
      {"moved into a sibling, one removed, one added deep down",
       [&] {
         fs::rename(root_ / "a-c", root_ / "a" / "c");
         fs::remove_all(root_ / "a.d");
         fs::create_directories(root_ / "ab" / "new" / "deeper");
       },
       7},
      {"a parent written wrong",
       [&] {
         ASSERT_TRUE(db_->with_writer([&](persistence::Connection& conn) {
           return conn.execute("UPDATE folders SET parent_path = '/elsewhere' WHERE path = ?1",
                               (root_ / "a" / "b").string());
         }));
       },
       1},
  };
  bool indexed = false;
  for (const Step& step : steps) {
    step.change();
    auto count = run_recorded(indexed);
    indexed = true;
    ASSERT_TRUE(count) << step.what << ": " << count.error().message();
    EXPECT_EQ(folder_rows(), folders_on_disk()) << step.what;
    std::vector<std::string> tracked;
    for (const std::string& text : progress_of(events_)) {
      if (text.find("Tracking") != std::string::npos) tracked.push_back(text);
    }
    const std::string total = std::to_string(step.changed_rows);
    if (step.changed_rows == 0) {
      EXPECT_THAT(tracked, ::testing::IsEmpty()) << step.what;
    } else {
      EXPECT_THAT(tracked, ::testing::Contains(HasSubstr("(" + total + "/" + total + ")")))
          << step.what;
    }
  }
}

class ArchiveRefreshTest : public IndexRunTest {
 protected:
  // A zip and a tar.gz made by the real tools, indexed, then opened: their members listed into
  // the catalogue as opening an archive in the window does.
  void SetUp() override {
    IndexRunTest::SetUp();
    testing::write_file(root_ / "in/one.txt", "1");
    testing::write_file(root_ / "in/two.txt", "22");
    testing::write_file(root_ / "plain.txt", "text");
    sh("cd '" + (root_ / "in").string() + "' && zip -q ../a.zip one.txt two.txt && tar -czf " +
       "../b.tar.gz one.txt && cd .. && rm -r in");
    ASSERT_TRUE(run(false));
    for (const char* archive : {"a.zip", "b.tar.gz"}) {
      int64_t id = scalar("SELECT id FROM files WHERE name = '" + std::string(archive) + "'");
      auto members = insert_archive_members_locked(*db_, source_id_, id, root_ / archive);
      ASSERT_TRUE(members) << members.error().message();
    }
    ASSERT_EQ(members(), 3);
    ASSERT_EQ(stored_count(), 6);
  }

  static void sh(const std::string& command) {
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  int64_t members() { return scalar("SELECT COUNT(*) FROM files WHERE archive_id IS NOT NULL"); }
};

TEST_F(ArchiveRefreshTest, MembersStayWhileTheirArchiveIsUnchangedAndGoWhenItChanges) {
  ASSERT_TRUE(run(true));
  EXPECT_EQ(members(), 3);
  EXPECT_EQ(stored_count(), 6);

  struct timeval times[2] = {{1'500'000'000, 0}, {1'500'000'000, 0}};
  ASSERT_EQ(utimes((root_ / "a.zip").c_str(), times), 0);
  auto count = run(true);
  ASSERT_TRUE(count) << count.error().message();
  EXPECT_EQ(members(), 1);  // the tar.gz's
  EXPECT_EQ(*count, 4u);
  EXPECT_EQ(stored_count(), 4);
}

TEST_F(ArchiveRefreshTest, ARefreshThatCannotReadTheArchiveListDoesNotSweep) {
  // A damaged archive row: its time is no number, so the list of archives cannot be read.
  ASSERT_TRUE(db_->with_writer([](persistence::Connection& conn) {
    return conn.execute("UPDATE files SET modified_at = 'damaged' WHERE name = 'a.zip'");
  }));
  fs::remove(root_ / "plain.txt");
  auto count = run(true);
  ASSERT_TRUE(count) << count.error().message();
  EXPECT_EQ(members(), 3);
  EXPECT_EQ(files_of_source(), 6);  // plain.txt is kept too: nothing was swept
  EXPECT_EQ(generation(), 1);

  // The refresh rewrote the row from the walk, so the next one reads the list and sweeps.
  count = run(true);
  ASSERT_TRUE(count) << count.error().message();
  EXPECT_EQ(members(), 3);
  EXPECT_EQ(files_of_source(), 5);
  EXPECT_EQ(generation(), 2);
}

// Every row of a source as text, ordered by path: the files with the columns a walk or an
// archive listing gives (a member names its archive by path), and the folders.
std::vector<std::string> catalogue_rows(const Database& db, int64_t source_id) {
  auto rows = db.with_reader([&](persistence::Connection& conn) {
    return conn.query_rows(
        "SELECT 'file ' || f.path || ' | ' || f.name || ' | ' || quote(f.extension) || ' | ' || "
        "f.size || ' | ' || f.modified_at || ' | ' || f.is_hidden || f.is_bundle || ' | ' || "
        "quote(f.parent_path) || ' | ' || quote(a.path) || ' | ' || quote(f.archive_path) "
        "FROM files f LEFT JOIN files a ON a.id = f.archive_id WHERE f.source_id = ?1 "
        "UNION ALL SELECT 'folder ' || path || ' | ' || name || ' | ' || quote(parent_path) "
        "FROM folders WHERE source_id = ?1 "
        "UNION ALL SELECT 'count ' || file_count FROM sources WHERE id = ?1 ORDER BY 1",
        persistence::text_column, source_id);
  });
  EXPECT_TRUE(rows) << rows.error().message();
  return rows.value_or(std::vector<std::string>{});
}

TEST_F(IndexRunTest, ARefreshAfterAFewChangesLeavesWhatAFreshFirstIndexWrites) {
  // 3,000 files in 30 folders nested up to five deep, a hidden file and two archives whose
  // members were listed.
  std::vector<fs::path> folders;
  for (int i = 0; i < 30; ++i) {
    folders.push_back(i < 5 ? root_ / ("d" + std::to_string(i))
                            : folders[static_cast<size_t>(i) / 5 - 1] / ("d" + std::to_string(i)));
    make_files(folders.back(), 100);
  }
  testing::write_file(root_ / ".hidden", "h");
  testing::write_file(root_ / "in/one.txt", "1");
  testing::write_file(root_ / "in/two.txt", "22");
  const std::string root = root_.path().string();
  ASSERT_EQ(std::system(("cd '" + root + "/in' && zip -q ../kept.zip one.txt two.txt && zip -q " +
                         "../changed.zip one.txt && cd .. && rm -r in")
                            .c_str()),
            0);
  ASSERT_TRUE(run(false));
  auto list_members = [](const Database& db, int64_t source, const fs::path& archive) {
    auto id = db.with_reader([&](persistence::Connection& conn) {
      return conn.query_row("SELECT id FROM files WHERE path = ?1", persistence::int64_column,
                            archive.string());
    });
    ASSERT_TRUE(id) << id.error().message();
    auto members = insert_archive_members_locked(db, source, *id, archive);
    ASSERT_TRUE(members) << members.error().message();
  };
  list_members(*db_, source_id_, root_ / "kept.zip");
  list_members(*db_, source_id_, root_ / "changed.zip");
  const int64_t kept_id = scalar("SELECT id FROM files WHERE name = 'f5' AND path LIKE '%/d7/f5'");

  // 1% of the files change, move or vanish; a folder goes and one comes; one archive changes.
  struct timeval later[2] = {{1'700'000'000, 0}, {1'700'000'000, 0}};
  for (int i = 0; i < 10; ++i) {
    const fs::path changed = folders[static_cast<size_t>(i)] / ("f" + std::to_string(i));
    testing::write_file(changed, "longer text");
    ASSERT_EQ(utimes(changed.c_str(), later), 0);
    fs::rename(folders[static_cast<size_t>(i) + 10] / ("f" + std::to_string(i)),
               folders[static_cast<size_t>(i)] / ("moved" + std::to_string(i)));
    fs::remove(folders[static_cast<size_t>(i) + 20] / ("f" + std::to_string(50 + i)));
  }
  fs::remove_all(folders[29]);
  make_files(root_ / "d2" / "new", 5);
  ASSERT_EQ(utimes((root_ / "changed.zip").c_str(), later), 0);
  // Rows of folders the walk finds again whose stored parent is missing or wrong: the refresh
  // writes them again (once the index that reads the parents is there).
  ASSERT_TRUE(db_->with_writer([](persistence::Connection& conn) -> Status {
    RETURN_IF_ERROR(persistence::build_folder_parent_index(conn));
    return conn.execute_batch(
        "UPDATE folders SET parent_path = NULL WHERE path LIKE '%/d0' OR path LIKE '%/d9';"
        "UPDATE folders SET parent_path = '/elsewhere' WHERE path LIKE '%/d4'");
  }));

  auto refreshed = run(true);
  ASSERT_TRUE(refreshed) << refreshed.error().message();
  EXPECT_EQ(scalar("SELECT id FROM files WHERE name = 'f5' AND path LIKE '%/d7/f5'"), kept_id);

  // The same tree indexed afresh into a catalogue of its own, with the unchanged archive opened.
  TempDir fresh_data;
  auto fresh = Database::open(fresh_data / "kendrivel.db");
  ASSERT_TRUE(fresh) << fresh.error().message();
  auto fresh_source = persistence::insert_local_source(*fresh, "src", root, {});
  ASSERT_TRUE(fresh_source);
  auto indexed =
      index_local_source(IndexRun{events_, *fresh, pool_, fresh_source->id, root, {}, {}, false});
  ASSERT_TRUE(indexed) << indexed.error().message();
  list_members(*fresh, fresh_source->id, root_ / "kept.zip");

  const auto expected = catalogue_rows(*fresh, fresh_source->id);
  // files and archives, members, folders, the count
  EXPECT_EQ(expected.size(), (3000u - 100 - 9 + 5 + 2) + 2 + 30 + 1);
  EXPECT_EQ(catalogue_rows(*db_, source_id_), expected);
}

TEST_F(IndexRunTest, FolderTrackingReportsEachBatchWhenPausedBetweenThem) {
  ScopedEnv test_mode("KENDRIVEL_E2E", "");  // the switch of the test hooks
  ScopedEnv pause("KENDRIVEL_FOLDER_DEBUG_DELAY_MS", "60");
  for (int i = 0; i < 2500; ++i) fs::create_directories(root_ / "old" / std::to_string(i));
  ASSERT_TRUE(run(false));
  fs::remove_all(root_ / "old");
  for (int i = 0; i < 9; ++i) fs::create_directories(root_ / "new" / std::to_string(i));
  auto count = run_recorded(true);
  ASSERT_TRUE(count) << count.error().message();
  // 2501 rows go (the 2500 and "old"), 10 come ("new" and its 9): deletes in batches of 1000.
  // The pause parts every later report by more than 50 ms; only the first batch may finish
  // within 50 ms of the opening report and then sends none.
  std::vector<std::string> tracking;
  for (const std::string& text : progress_of(events_)) {
    if (text.find("Tracking") != std::string::npos) tracking.push_back(text);
  }
  std::vector<std::string> expected = {
      "0/0 Tracking folders (0/2511)", "0/0 Tracking folders (1000/2511)",
      "0/0 Tracking folders (2000/2511)", "0/0 Tracking folders (2501/2511)",
      "0/0 Tracking folders (2511/2511)"};
  if (tracking.size() == expected.size() - 1) expected.erase(expected.begin() + 1);
  EXPECT_EQ(tracking, expected);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM folders"), 10);
}

// Cancels a token when the run logs that it is holding before its sweep, so that the cancel lands
// inside the hold rather than in the walk's own checks just before it.
class CancelInHoldLog final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit CancelInHoldLog(CancellationToken token) : token_(std::move(token)) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& message) override {
    std::string_view text(message.payload.data(), message.payload.size());
    if (text.find("pre-sweep window") != std::string_view::npos) token_.cancel();
  }
  void flush_() override {}

 private:
  CancellationToken token_;
};

TEST_F(IndexRunTest, ThePreSweepHoldDelaysTheSweepAndACancellationDuringItPreventsIt) {
  make_files(root_.path(), 10);
  ASSERT_TRUE(run(false));
  for (int i = 0; i < 5; ++i) fs::remove(root_ / ("f" + std::to_string(i)));
  ScopedEnv test_mode("KENDRIVEL_E2E", "");  // the switch of the test hooks
  ScopedEnv hold("KENDRIVEL_REFRESH_PRESWEEP_DELAY_MS", "400");

  CancellationToken token;
  auto previous_logger = spdlog::default_logger();
  auto hold_logger =
      std::make_shared<spdlog::logger>("hold", std::make_shared<CancelInHoldLog>(token));
  hold_logger->set_level(spdlog::level::trace);
  spdlog::set_default_logger(hold_logger);
  auto started = std::chrono::steady_clock::now();
  auto result = run(true, token);
  spdlog::set_default_logger(previous_logger);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code(), ErrorCode::kCancelled);
  EXPECT_EQ(result.error().message(), kCancelled);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 400ms);
  EXPECT_EQ(files_of_source(), 10);
  EXPECT_EQ(generation(), 1);

  started = std::chrono::steady_clock::now();
  auto count = run(true);
  ASSERT_TRUE(count) << count.error().message();
  EXPECT_GE(std::chrono::steady_clock::now() - started, 400ms);
  EXPECT_EQ(*count, 5u);
  EXPECT_EQ(generation(), 2);
}

// Cancels the run's token when the chunk that completes the first write group is discovered.
class CancellingSink final : public EventSink {
 public:
  explicit CancellingSink(CancellationToken token) : token_(std::move(token)) {}
  void emit(std::string_view name, const Json& payload) override {
    recorded.emit(name, payload);
    if (name == models::kIndexingProgressEvent &&
        payload["filesDiscovered"] == kFirstIndexWriteGroup) {
      token_.cancel();
    }
  }
  RecordingEventSink recorded;

 private:
  CancellationToken token_;
};

TEST_F(IndexRunTest, CancellationEndsTheRunWithCancelledAndWritesNoFurtherChunk) {
  make_files(root_.path(), static_cast<int>(2 * kFirstIndexWriteGroup + 500));
  CancellationToken before;
  before.cancel();
  auto result = run_recorded(false, before);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code(), ErrorCode::kCancelled);
  EXPECT_EQ(result.error().message(), kCancelled);
  EXPECT_TRUE(events_.events().empty());

  CancellationToken during;
  CancellingSink sink(during);
  result = index_local_source(
      IndexRun{sink, *db_, pool_, source_id_, root_.path().string(), {}, during, false});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code(), ErrorCode::kCancelled);
  EXPECT_EQ(result.error().message(), kCancelled);
  EXPECT_EQ(files_of_source(), static_cast<int64_t>(kFirstIndexWriteGroup));
  EXPECT_TRUE(sink.recorded.payloads_of(models::kIndexingCompleteEvent).empty());
}

TEST_F(IndexRunTest, AMissingFolderSendsOneFinalErrorEvent) {
  auto result = index_local_source(
      IndexRun{events_, *db_, pool_, source_id_, (root_ / "gone").string(), {}, {}, false});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "Folder path not found");
  EXPECT_THAT(progress_of(events_), ElementsAre("0 done error:Folder path not found"));
  EXPECT_EQ(events_.events().size(), 1u);
}

// A refresh run by an unprivileged user in a child process (CI runs as root, where every
// folder can be read): the child runs the refresh named by these variables.
constexpr const char* kChildCatalogue = "KENDRIVEL_TEST_REFRESH_CATALOGUE";
constexpr const char* kChildRoot = "KENDRIVEL_TEST_REFRESH_ROOT";

TEST(UnprivilegedRefresh, ChildProcess) {
  const char* catalogue = std::getenv(kChildCatalogue);
  const char* root = std::getenv(kChildRoot);
  if (catalogue == nullptr || root == nullptr) GTEST_SKIP() << "runs only as a child process";
  auto db = Database::open(catalogue);
  ASSERT_TRUE(db) << db.error().message();
  RecordingEventSink events;
  BlockingPool pool;
  auto count = index_local_source(IndexRun{events, *db, pool, 1, root, {}, {}, true});
  ASSERT_TRUE(count) << count.error().message();
}

class UnreadableRefreshTest : public IndexRunTest,
                              public ::testing::WithParamInterface<fs::perms> {};

TEST_P(UnreadableRefreshTest, EntriesTheWalkCouldNotReadKeepTheSweepFromRunning) {
  REQUIRE_CAPABILITY(access("/usr/bin/setpriv", X_OK) == 0) << "setpriv is not installed";
  make_files(root_ / "open", 3);
  make_files(root_ / "closed", 3);
  testing::write_file(root_ / "vanishing.txt", "");
  ASSERT_TRUE(run(false));
  ASSERT_EQ(files_of_source(), 7);
  fs::remove(root_ / "vanishing.txt");

  db_.reset();
  const auto all = fs::perms::all;
  for (const fs::path& p : {data_.path(), root_.path(), root_ / "open"}) fs::permissions(p, all);
  for (const auto& entry : fs::directory_iterator(data_.path())) fs::permissions(entry, all);
  fs::permissions(root_ / "closed", GetParam());
  std::string command = fmt::format(
      "{}='{}' {}='{}' setpriv --reuid=65534 --regid=65534 --clear-groups {} "
      "--gtest_filter=UnprivilegedRefresh.ChildProcess 2>&1",
      kChildCatalogue, (data_ / "kendrivel.db").string(), kChildRoot, root_.path().string(),
      fs::read_symlink("/proc/self/exe").string());
  FILE* child = popen(command.c_str(), "r");
  ASSERT_NE(child, nullptr);
  std::string output;
  char buffer[4096];
  while (size_t n = fread(buffer, 1, sizeof buffer, child)) output.append(buffer, n);
  ASSERT_EQ(pclose(child), 0) << output;
  EXPECT_THAT(output, HasSubstr("skipped the stale-file sweep"));
  fs::permissions(root_ / "closed", all);

  open_catalogue();
  // Nothing was swept: the rows below the unreadable folder and the vanished file both stay.
  EXPECT_EQ(files_of_source(), 7);
  EXPECT_EQ(stored_count(), 7);
  EXPECT_EQ(generation(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Permissions, UnreadableRefreshTest,
    ::testing::Values(fs::perms::none,  // the folder cannot be listed
                      fs::perms::owner_read | fs::perms::group_read |
                          fs::perms::others_read),  // listed, but no entry's metadata is readable
    [](const auto& info) { return info.param == fs::perms::none ? "Unlistable" : "ReadNoSearch"; });

}  // namespace
}  // namespace kendrivel::indexer
