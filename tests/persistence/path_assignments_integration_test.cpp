// Tags and colour labels exported by path and put back on a real catalogue: which paths find
// their files again, the one time the rows get, and all or none on failure.
#include "persistence/path_assignments.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "persistence/color_labels.h"
#include "persistence/tags.h"
#include "support/catalogue.h"
#include "support/fixed_clock.h"

namespace kendrivel::persistence {
namespace {

using testing::FixedClock;

// Holds two sources, so that a test can show that only the one asked for is exported and changed.
// Tests export through exported(), alter the files, reapply the lists and read the outcome with
// stored().
class PathAssignmentsTest : public ::testing::Test {
 protected:
  // source and other are filled by calls on catalogue, which works because catalogue is declared
  // above them: members are initialised in the order of declaration, not in the order of this
  // list.
  PathAssignmentsTest()
      : source(catalogue.add_local_source("s", "/s")),
        other(catalogue.add_local_source("o", "/o")) {
    catalogue.exec("INSERT INTO tags (name, created_at) VALUES ('a', 1), ('b', 1)");
    tag_a = *catalogue.scalar("SELECT id FROM tags WHERE name = 'a'");
    tag_b = *catalogue.scalar("SELECT id FROM tags WHERE name = 'b'");
    // The labels are not inserted here, so a new catalogue must already hold rows with sort_order
    // 0 and 1.
    label_1 = *catalogue.scalar("SELECT id FROM color_labels WHERE sort_order = 0");
    label_2 = *catalogue.scalar("SELECT id FROM color_labels WHERE sort_order = 1");
  }

  // Sorts by path and then by id, so that no test depends on the order in which an export returns
  // its rows. A failed export is reported and yields an empty list, so the test can carry on to
  // its own comparisons.
  template <typename Export>
  std::vector<PathAssignment> exported(Export fn) {
    auto list = catalogue.db().with_reader([&](Connection& conn) { return fn(conn, source); });
    EXPECT_TRUE(list) << list.error().message();
    std::vector<PathAssignment> sorted = list.value_or(std::vector<PathAssignment>{});
    std::sort(sorted.begin(), sorted.end(), [](const auto& x, const auto& y) {
      return std::tie(x.path, x.id) < std::tie(y.path, y.id);
    });
    return sorted;
  }

  // "path id created_at" of every assignment of the table, in path order.
  std::vector<std::string> stored(std::string_view table, std::string_view column) {
    // The table and column are formatted into the text because SQL cannot bind identifiers. Rows
    // are ordered by the whole joined string, so ids on one path compare as text. The inner join
    // leaves out rows whose file is gone.
    auto rows = catalogue.db().with_writer([&](Connection& conn) {
      return conn.query_rows(fmt::format("SELECT f.path || ' ' || t.{} || ' ' || t.created_at FROM "
                                         "{} t JOIN files f ON f.id = t.file_id ORDER BY 1",
                                         column, table),
                             text_column);
    });
    EXPECT_TRUE(rows);
    return rows.value_or(std::vector<std::string>{});
  }

  testing::TestCatalogue catalogue;
  int64_t source, other;
  int64_t tag_a = 0, tag_b = 0, label_1 = 0, label_2 = 0;
  // The rows store thousandths of this value: 777'000 shows up as created_at 777, which tells
  // reapplied rows from those the tests insert with 5 or 9.
  FixedClock clock{777'000};
};

TEST_F(PathAssignmentsTest, ExportedAssignmentsComeBackOnTheSamePathsOnly) {
  const int64_t kept = catalogue.add_file(source, "/s/kept.txt");
  const int64_t moved = catalogue.add_file(source, "/s/moved.txt");
  const int64_t elsewhere = catalogue.add_file(other, "/o/kept.txt");
  catalogue.exec(
      "INSERT INTO file_tags (file_id, tag_id, created_at) VALUES (?1, ?3, 5), "
      "(?1, ?4, 5), (?2, ?3, 5), (?5, ?3, 5)",
      kept, moved, tag_a, tag_b, elsewhere);
  catalogue.exec(
      "INSERT INTO file_color_labels (file_id, color_label_id, created_at) VALUES "
      "(?1, ?3, 5), (?2, ?3, 5)",
      kept, moved, label_1);

  // /o/kept.txt carries tag_a as well but lies in the other source, so it must be missing from the
  // list.
  const auto tags = exported(export_tags_by_path);
  const auto labels = exported(export_color_labels_by_path);
  EXPECT_EQ(tags, (std::vector<PathAssignment>{
                      {"/s/kept.txt", tag_a}, {"/s/kept.txt", tag_b}, {"/s/moved.txt", tag_a}}));
  EXPECT_EQ(labels,
            (std::vector<PathAssignment>{{"/s/kept.txt", label_1}, {"/s/moved.txt", label_1}}));

  // The rows go and come back with new ids; one moved, one differs only in case.
  catalogue.exec("DELETE FROM files WHERE source_id = ?1", source);
  catalogue.add_file(source, "/s/kept.txt");
  // Paths match with their case, so the assignments of /s/moved.txt find no file and are passed
  // over without failing the call.
  catalogue.add_file(source, "/s/MOVED.txt");
  const int64_t renewed = catalogue.add_file(source, "/s/new.txt");
  // Put on in between: a tag stays beside the exported ones, a label gets replaced.
  const int64_t fresh = *catalogue.scalar(
      "SELECT id FROM files WHERE path = '/s/kept.txt' AND "
      "source_id = ?1",
      source);
  catalogue.exec(
      "INSERT INTO file_tags (file_id, tag_id, created_at) VALUES (?1, ?2, 9), "
      "(?3, ?2, 9)",
      fresh, tag_a, renewed);
  catalogue.exec(
      "INSERT INTO file_color_labels (file_id, color_label_id, created_at) VALUES "
      "(?1, ?2, 9)",
      fresh, label_2);

  // Only what is missing gets added: tag_a is already on kept.txt and keeps its time 9, while
  // tag_b comes in at 777. new.txt is not in the list and keeps its tag.
  ASSERT_TRUE(reapply_tags_by_path(catalogue.db(), source, tags, clock));
  ASSERT_TRUE(reapply_color_labels_by_path(catalogue.db(), source, labels, clock));
  EXPECT_EQ(stored("file_tags", "tag_id"),
            (std::vector<std::string>{
                fmt::format("/o/kept.txt {} 5", tag_a), fmt::format("/s/kept.txt {} 9", tag_a),
                fmt::format("/s/kept.txt {} 777", tag_b), fmt::format("/s/new.txt {} 9", tag_a)}));
  // A file has a single label, so label_1 takes the place of label_2, with the clock's time and
  // not the 5 it had when exported.
  EXPECT_EQ(stored("file_color_labels", "color_label_id"),
            (std::vector<std::string>{fmt::format("/s/kept.txt {} 777", label_1)}));
}

TEST_F(PathAssignmentsTest, EmptyListsTakeNoLockAndAFailureAppliesNothing) {
  {
    // The trace lasts only for this block, so the inserts below are not recorded. With nothing to
    // apply, both calls must return before running any statement, even a BEGIN.
    testing::StatementTrace trace(catalogue.db());
    EXPECT_TRUE(reapply_tags_by_path(catalogue.db(), source, {}, clock));
    EXPECT_TRUE(reapply_color_labels_by_path(catalogue.db(), source, {}, clock));
    EXPECT_TRUE(trace.starting_with("").empty());
  }
  // Both files exist, so the failure below comes from the unknown id and not from a path without a
  // file, which would merely be skipped.
  catalogue.add_file(source, "/s/a");
  catalogue.add_file(source, "/s/b");
  // The second pair names a tag that does not exist: the foreign key fails, the first goes too.
  const std::vector<PathAssignment> tags = {{"/s/a", tag_a}, {"/s/b", 9999}};
  auto failed = reapply_tags_by_path(catalogue.db(), source, tags, clock);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "FOREIGN KEY constraint failed");
  // The pair for /s/a was valid by itself, so a count of 0 shows that it was undone together with
  // the failing one.
  EXPECT_EQ(*catalogue.scalar("SELECT COUNT(*) FROM file_tags"), 0);
  const std::vector<PathAssignment> labels = {{"/s/a", label_1}, {"/s/b", 9999}};
  EXPECT_FALSE(reapply_color_labels_by_path(catalogue.db(), source, labels, clock));
  EXPECT_EQ(*catalogue.scalar("SELECT COUNT(*) FROM file_color_labels"), 0);
}

}  // namespace
}  // namespace kendrivel::persistence
