/*
 * Writes tab lists and the pane state through the store into a catalogue database made afresh for
 * each test, then reads them back. A written list replaces the one before it as a whole, and a
 * refused one changes nothing. The tests use raw SQL to reach stored values that the write
 * functions are not used for here.
 */
#include "persistence/tab_session.h"

#include <gtest/gtest.h>

#include "support/catalogue.h"

namespace kendrivel::persistence {
namespace {

using testing::TestCatalogue;

TabSnapshot tab(std::string id, int32_t position) {
  TabSnapshot snapshot;
  snapshot.id = std::move(id);
  snapshot.position = position;
  snapshot.location_type = "source";
  snapshot.location_id = 1;
  snapshot.view_mode = "grid";
  snapshot.sort_column = "name";
  snapshot.sort_direction = "asc";
  return snapshot;
}

TEST(TabSession, TabsRoundTripOrderedByPosition) {
  TestCatalogue catalogue;
  TabSnapshot full = tab("t3", 3);
  full.folder_path = "/data/Ünïcode";
  full.filter_criteria = R"({"sourceIds":[1], "searchText" : "x"})";
  full.navigation_path = "[1,2]";
  full.is_active = true;
  full.pane_id = "right";
  full.column_path = "a|b";
  full.column_selections = "{}";
  full.column_focus_index = 2;
  // Written in the order 3, 1, 2, so the read must sort by position: it returns written[1],
  // written[2], written[0]. The full tab also shows that its optional columns and non-ASCII path
  // survive unchanged.
  const std::vector<TabSnapshot> written = {full, tab("t1", 1), tab("t2", 2)};
  ASSERT_TRUE(write_tabs(catalogue.db(), written));

  auto read = read_tabs(catalogue.db());
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(*read, (std::vector<TabSnapshot>{written[1], written[2], written[0]}));

  // Any nonzero flag reads as true, not just 1. The row t1 has the lowest position, so it is the
  // front one.
  catalogue.exec("UPDATE tabs SET is_active = 5 WHERE id = 't1'");
  EXPECT_TRUE(read_tabs(catalogue.db())->front().is_active);

  // An empty list is a valid write and clears the table.
  ASSERT_TRUE(write_tabs(catalogue.db(), {}));
  EXPECT_TRUE(read_tabs(catalogue.db())->empty());
}

TEST(TabSession, RejectedTabKeepsThePreviousList) {
  TestCatalogue catalogue;
  const std::vector<TabSnapshot> before = {tab("a", 0), tab("b", 1)};
  ASSERT_TRUE(write_tabs(catalogue.db(), before));

  TabSnapshot bad_view = tab("z", 2);
  bad_view.view_mode = "table";
  TabSnapshot bad_location = tab("y", 2);
  bad_location.location_type = "folder";
  TabSnapshot bad_sort = tab("x", 2);
  bad_sort.sort_direction = "up";
  // In two cases good tabs come before the bad one, so the old list survives only if the whole
  // write is undone. The duplicate pair differs in position, 0 and 1, which leaves the id as the
  // only clash.
  for (const auto& [label, list, message] :
       {std::tuple{"view mode", std::vector{tab("c", 0), tab("d", 1), bad_view}, "CHECK"},
        std::tuple{"location", std::vector{bad_location}, "CHECK"},
        std::tuple{"sort", std::vector{tab("c", 0), bad_sort}, "CHECK"},
        std::tuple{"duplicate id", std::vector{tab("c", 0), tab("c", 1)}, "UNIQUE"}}) {
    SCOPED_TRACE(label);
    auto written = write_tabs(catalogue.db(), list);
    ASSERT_FALSE(written);
    EXPECT_NE(written.error().message().find(message), std::string::npos)
        << written.error().message();
    EXPECT_EQ(*read_tabs(catalogue.db()), before);
  }
}

TEST(TabSession, PaneStateIsOneRowChangedWhole) {
  TestCatalogue catalogue;
  auto initial = read_pane_state(catalogue.db());
  ASSERT_TRUE(initial && *initial);
  // Nothing has been written yet: a new catalogue already holds this row.
  EXPECT_EQ(**initial, (PaneStateSnapshot{false, "left", 50.0}));

  const PaneStateSnapshot split{true, "right", 33.5};
  ASSERT_TRUE(write_pane_state(catalogue.db(), split));
  EXPECT_EQ(**read_pane_state(catalogue.db()), split);

  // The values 85.0 and 19.9 fall outside the range the table accepts for the divider. Each bad
  // state also differs from the stored split in its other fields, so a partly applied write would
  // show in the comparison.
  for (const PaneStateSnapshot& bad :
       {PaneStateSnapshot{false, "left", 85.0}, PaneStateSnapshot{false, "left", 19.9},
        PaneStateSnapshot{false, "middle", 50.0}}) {
    auto written = write_pane_state(catalogue.db(), bad);
    ASSERT_FALSE(written);
    EXPECT_NE(written.error().message().find("CHECK constraint failed"), std::string::npos);
    EXPECT_EQ(**read_pane_state(catalogue.db()), split);
  }

  catalogue.exec("UPDATE pane_state SET divider_position = 40 WHERE id = 1");
  EXPECT_EQ((*read_pane_state(catalogue.db()))->divider_position, 40.0);
  // A missing row is not an error: the outer result succeeds and the optional inside it is empty.
  catalogue.exec("DELETE FROM pane_state");
  auto none = read_pane_state(catalogue.db());
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

}  // namespace
}  // namespace kendrivel::persistence
