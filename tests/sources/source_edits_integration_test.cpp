/*
 * Renames a source in a test catalogue and checks the returned source, then tries names and an id
 * that must be refused and reads the row back to see that its name stayed.
 */
#include "sources/source_edits.h"

#include <gtest/gtest.h>

#include "support/catalogue.h"

namespace kendrivel::sources {
namespace {

using testing::TestCatalogue;

TEST(RenameSource, TrimsChecksLengthAndStores) {
  TestCatalogue catalogue;
  const int64_t id = catalogue.add_local_source("Old", "/data/old");

  // The padding mixes ASCII blanks with a no-break space and an ideographic space, so the trimming
  // has to know Unicode whitespace too.
  auto renamed = rename_source(catalogue.db(), id, " \t\u00a0New name\u3000\n");
  ASSERT_TRUE(renamed) << renamed.error().message();
  EXPECT_EQ(renamed->name, "New name");
  EXPECT_EQ(renamed->local()->path, "/data/old");

  // 200 bytes but 100 characters: accepting it shows that the limit counts characters. One more
  // character makes 101, refused below.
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

}  // namespace
}  // namespace kendrivel::sources
