/*
 * Applies ignore patterns to a source that already has indexed files, then checks what is left in
 * the catalogue. The fixture fills a real catalogue with rows whose files do not exist on disk, so
 * the outcome rests on stored paths alone. Each test calls update_source_ignore_patterns through
 * the shared SourceContext, then compares the returned source with what SQL reads back and, for
 * the matching patterns, with the recorded events.
 */
#include "sources/ignore_patterns.h"

#include <gtest/gtest.h>

#include "sources/local_indexing.h"
#include "support/catalogue.h"

namespace kendrivel::sources {
namespace {

using testing::TestCatalogue;

// Members are built in declaration order: indexing takes *events, and context takes the catalogue,
// events, indexing and tasks, so context has to stay below them.
class IgnorePatternsTest : public ::testing::Test {
 protected:
  IgnorePatternsTest()
      : events(std::make_shared<RecordingEventSink>()),
        context{catalogue.db(), events, {}, indexing, tasks} {
    id = catalogue.add_local_source("Data", "/data/");  // stored with a trailing "/"
    for (const char* path :
         {"/data/report.docx", "/data/notes.tmp", "/data/cache/a.txt", "/data/sub/cache/b.txt",
          "/data/sub/cachet.txt", "/data/sub/x.TMP", "/data/keep.txt"}) {
      files[path] = catalogue.add_file(id, path);
    }
    // An archive inside an ignored folder, with a member row: both must go when "cache/" is
    // applied.
    const int64_t archive = catalogue.add_file(id, "/data/cache/old.zip");
    catalogue.add_file(id, "/data/cache/old.zip:in.txt", archive);
    catalogue.add_file(id, "/data/b.zip");
    const int64_t zip = *catalogue.scalar("SELECT id FROM files WHERE path = '/data/b.zip'");
    catalogue.add_file(id, "/data/b.zip:c.tmp", zip);  // members follow their archive only
    // All rows belong to this one source, so the count starts at 11: seven plain files, two
    // archives and one member in each.
    catalogue.exec("UPDATE sources SET file_count = (SELECT count(*) FROM files) WHERE id = ?1",
                   id);

    catalogue.exec("INSERT INTO tags (name, created_at) VALUES ('work', 0)");
    for (const char* path : {"/data/report.docx", "/data/notes.tmp"}) {
      catalogue.exec(
          "INSERT INTO file_tags (file_id, tag_id, created_at) SELECT ?1, id, 0 FROM tags",
          files[path]);
    }
    catalogue.exec(
        "INSERT INTO file_color_labels (file_id, color_label_id, created_at) "
        "SELECT ?1, min(id), 0 FROM color_labels",
        files["/data/keep.txt"]);
  }

  // A failed read gives an empty list, which then fails the comparison in the test.
  std::vector<std::string> paths() const {
    auto rows = catalogue.db().with_reader([&](persistence::Connection& conn) {
      return conn.query_rows("SELECT path FROM files WHERE source_id = ?1 ORDER BY path",
                             persistence::text_column, id);
    });
    return rows ? *rows : std::vector<std::string>();
  }

  TestCatalogue catalogue;
  TaskRunner tasks;
  std::shared_ptr<RecordingEventSink> events;
  LocalIndexing indexing{*events};
  SourceContext context;
  int64_t id = 0;
  std::map<std::string, int64_t> files;
};

TEST_F(IgnorePatternsTest, MatchingRowsLeaveAndSurvivorsKeepTagsAndLabels) {
  // Six of the 11 rows go. "*.tmp" takes notes.tmp and, whatever the case, x.TMP; "cache/" takes
  // that folder at both depths but not cachet.txt; "[broken" matches no row, yet is stored with
  // the others.
  auto updated = update_source_ignore_patterns(context, id, {"*.tmp", "cache/", "[broken"});
  ASSERT_TRUE(updated) << updated.error().message();
  EXPECT_EQ(updated->ignore_patterns, (std::vector<std::string>{"*.tmp", "cache/", "[broken"}));

  EXPECT_EQ(paths(), (std::vector<std::string>{"/data/b.zip", "/data/b.zip:c.tmp", "/data/keep.txt",
                                               "/data/report.docx", "/data/sub/cachet.txt"}));
  EXPECT_EQ(updated->file_count, 5);
  EXPECT_EQ(*catalogue.scalar("SELECT file_count FROM sources WHERE id = ?1", id), 5);
  // Announced before the re-read of the folder starts (which fails here: there is no folder).
  EXPECT_EQ(events->payloads_of("source-counts-changed").front(),
            (Json{{"sourceId", id}, {"fileCount", 5}}));

  // The tag of the surviving file stays on its row (same id); the excluded file's tag is gone.
  EXPECT_EQ(*catalogue.scalar("SELECT file_id FROM file_tags"), files["/data/report.docx"]);
  EXPECT_EQ(*catalogue.scalar("SELECT file_id FROM file_color_labels"), files["/data/keep.txt"]);
}

TEST_F(IgnorePatternsTest, EmptyListStoresNullAndBadIdsChangeNothing) {
  auto cleared = update_source_ignore_patterns(context, id, {});
  ASSERT_TRUE(cleared);
  EXPECT_TRUE(cleared->ignore_patterns.empty());
  EXPECT_EQ(*catalogue.scalar("SELECT count(*) FROM sources WHERE ignore_patterns IS NULL"), 1);
  EXPECT_EQ(paths().size(), 11u);

  // The pattern "*" would match widely, so a wrong id that reached the real source would show in
  // the count of stored patterns below.
  auto missing = update_source_ignore_patterns(context, 999, {"*"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Source not found");
  EXPECT_EQ(*catalogue.scalar("SELECT count(*) FROM sources WHERE ignore_patterns IS NOT NULL"), 0);
}

}  // namespace
}  // namespace kendrivel::sources
