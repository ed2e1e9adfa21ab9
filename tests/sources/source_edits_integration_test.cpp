#include "sources/source_edits.h"

#include <gtest/gtest.h>

#include "support/catalogue.h"

namespace kendrivel::sources {
namespace {

using testing::TestCatalogue;

TEST(RenameSource, TrimsChecksLengthAndStores) {
  TestCatalogue catalogue;
  const int64_t id = catalogue.add_local_source("Old", "/data/old");

  auto renamed = rename_source(catalogue.db(), id, " \t\u00a0New name\u3000\n");
  ASSERT_TRUE(renamed) << renamed.error().message();
  EXPECT_EQ(renamed->name, "New name");
  EXPECT_EQ(renamed->local()->path, "/data/old");

  std::string hundred;
  for (int i = 0; i < 100; ++i) hundred += "\u00e9";  // two bytes each
  ASSERT_TRUE(rename_source(catalogue.db(), id, hundred));

  struct Refusal {
    std::string name;
    int64_t id;
    std::string error;
  };
  const std::vector<Refusal> refusals = {
      {"", id, "Source name cannot be empty"},
      {" \t  ", id, "Source name cannot be empty"},
      {hundred + "x", id, "Name too long: max 100 characters"},
      {"Fine", id + 100, "Source not found"},
  };
  for (const Refusal& r : refusals) {
    auto result = rename_source(catalogue.db(), r.id, r.name);
    ASSERT_FALSE(result) << r.name;
    EXPECT_EQ(result.error().message(), r.error);
  }
  auto stored = catalogue.db().with_reader([&](persistence::Connection& conn) {
    return conn.query_row("SELECT name FROM sources WHERE id = ?1", persistence::text_column, id);
  });
  EXPECT_EQ(*stored, hundred);  // refusals left the name alone
}

TEST(SourceHasUserMetadata, TagOrLabelOnAnyFileIncludingArchiveMembers) {
  TestCatalogue catalogue;
  const int64_t id = catalogue.add_local_source("Data", "/data");
  const int64_t other = catalogue.add_local_source("Other", "/other");
  const int64_t archive = catalogue.add_file(id, "/data/a.zip");
  const int64_t member = catalogue.add_file(id, "/data/a.zip:inner.txt", archive);
  const int64_t foreign = catalogue.add_file(other, "/other/b.txt");
  catalogue.exec("INSERT INTO tags (name, created_at) VALUES ('work', 0)");
  const int64_t tag = *catalogue.scalar("SELECT id FROM tags");
  catalogue.exec("INSERT INTO file_tags (file_id, tag_id, created_at) VALUES (?1, ?2, 0)", foreign,
                 tag);

  EXPECT_EQ(source_has_user_metadata(catalogue.db(), id), false);
  EXPECT_EQ(source_has_user_metadata(catalogue.db(), 999), false);
  EXPECT_EQ(source_has_user_metadata(catalogue.db(), other), true);

  catalogue.exec(
      "INSERT INTO file_color_labels (file_id, color_label_id, created_at) "
      "SELECT ?1, min(id), 0 FROM color_labels",
      member);
  EXPECT_EQ(source_has_user_metadata(catalogue.db(), id), true);
}

}  // namespace
}  // namespace kendrivel::sources
