/*
 * Runs remove_source on a small catalogue and follows its two stages: the command announces the
 * removal and drops the source's search root before it returns, then a background thread deletes
 * the rows and reports the result. The fixture's recording sink receives the events of both
 * stages, so the test waits on it before it reads the tables. An unknown id must fail without
 * marking a source or emitting an event.
 */
#include "sources/source_removal.h"

#include <gtest/gtest.h>

#include "sources/local_indexing.h"
#include "support/catalogue.h"

namespace kendrivel::sources {
namespace {

using namespace std::chrono_literals;
using testing::TestCatalogue;

class SourceRemovalTest : public ::testing::Test {
 protected:
  SourceRemovalTest()
      : events(std::make_shared<RecordingEventSink>()),
        context{catalogue.db(), events, {}, indexing, tasks} {}

  // Members are initialised in this order, whatever the constructor's list says: indexing
  // dereferences events, and context is built from the others, so it has to come last.
  TestCatalogue catalogue;
  TaskRunner tasks;
  std::shared_ptr<RecordingEventSink> events;
  LocalIndexing indexing{*events};
  SourceContext context;
};

TEST_F(SourceRemovalTest, MarksAnnouncesAndTheThreadDeletesTheRows) {
  const int64_t id = catalogue.add_local_source("Data", "/data");
  const int64_t kept = catalogue.add_local_source("Other", "/other");
  const int64_t archive = catalogue.add_file(id, "/data/a.zip");
  catalogue.add_file(id, "/data/a.zip:x.txt", archive);
  catalogue.add_file(id, "/data/b.txt");
  catalogue.add_file(kept, "/other/c.txt");
  // Matches the three rows added above for this source: the archive, its member and the plain
  // file. The result must report the same 3.
  catalogue.exec("UPDATE sources SET file_count = 3 WHERE id = ?1", id);
  catalogue.exec(
      "INSERT INTO folders (source_id, path, name, created_at) VALUES (?1, '/data/d', 'd', 0)", id);
  ASSERT_TRUE(context.search.register_source(std::to_string(id), "/data"));

  ASSERT_TRUE(remove_source(context, id));
  EXPECT_EQ(events->names().front(), "source-removed");  // from the command, before any deletion
  EXPECT_EQ(context.search.root_of(std::to_string(id)), std::nullopt);

  auto result = events->wait_for("source-removal-result", 10s);
  ASSERT_TRUE(result);
  EXPECT_EQ((*result)["sourceId"], id);
  EXPECT_EQ((*result)["filesDeleted"], 3);
  const auto removed = events->payloads_of("source-removed");
  ASSERT_EQ(removed.size(), 2u);  // the command's, then the thread's when the rows are gone
  EXPECT_EQ(removed[0], (Json{{"id", id}}));
  EXPECT_EQ(removed[1], (Json{{"id", id}}));

  EXPECT_EQ(*catalogue.scalar("SELECT count(*) FROM sources WHERE id = ?1", id), 0);
  EXPECT_EQ(*catalogue.scalar("SELECT count(*) FROM files WHERE source_id = ?1", id), 0);
  EXPECT_EQ(*catalogue.scalar("SELECT count(*) FROM folders WHERE source_id = ?1", id), 0);
  EXPECT_EQ(*catalogue.scalar("SELECT count(*) FROM files WHERE source_id = ?1", kept), 1);
}

TEST_F(SourceRemovalTest, UnknownIdsChangeNothing) {
  auto missing = remove_source(context, 42);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Source not found");
  EXPECT_EQ(*catalogue.scalar("SELECT count(*) FROM sources WHERE sync_status = 'removing'"), 0);
  EXPECT_TRUE(events->names().empty());
}

}  // namespace
}  // namespace kendrivel::sources
