/*
 * Converts tab and pane snapshots to JSON and back, pinning the exact text written and the exact
 * error messages. Reading is lenient about unknown members and nulls in optional ones, but strict
 * about missing required members, types and integer range.
 */
#include "persistence/tab_session_json.h"

#include <gtest/gtest.h>

namespace kendrivel::persistence {
namespace {

// Sets only the members that a record must carry here; the optional ones stay absent, and the
// tests add those they need.
TabSnapshot minimal_tab() {
  TabSnapshot tab;
  tab.id = "t1";
  tab.position = 0;
  tab.location_type = "source";
  tab.location_id = 3;
  tab.view_mode = "folder";
  tab.sort_column = "name";
  tab.sort_direction = "asc";
  return tab;
}

TEST(TabSessionJson, AbsentOptionalMembersAreLeftOut) {
  TabSnapshot tab = minimal_tab();
  EXPECT_EQ(
      Json(tab).dump(),
      R"({"id":"t1","position":0,"location_type":"source","location_id":3,)"
      R"("view_mode":"folder","sort_column":"name","sort_direction":"asc","is_active":false})");
  // Each optional member appears at its fixed place, folder_path straight after location_id,
  // whatever the order of assignment. A focus index of -1 is a value like any other and is
  // written, not treated as absent.
  tab.folder_path = "/docs";
  tab.column_focus_index = -1;
  EXPECT_EQ(Json(tab).dump(),
            R"({"id":"t1","position":0,"location_type":"source","location_id":3,)"
            R"("folder_path":"/docs","view_mode":"folder","sort_column":"name",)"
            R"("sort_direction":"asc","is_active":false,"column_focus_index":-1})");
  EXPECT_EQ(Json(PaneStateSnapshot{true, "right", 50.0}).dump(),
            R"({"split_enabled":true,"active_pane":"right","divider_position":50.0})");
}

TEST(TabSessionJson, ReadsWhatItWritesAndSkipsUnknownMembers) {
  TabSnapshot tab = minimal_tab();
  tab.filter_criteria = R"({"sourceIds":[]})";
  tab.is_active = true;
  Json json = tab;
  json["unknownMember"] = {1, 2};
  EXPECT_EQ(*read_json<TabSnapshot>(json), tab);
  // A null for an optional member reads the same as leaving it out, so the result still equals the
  // tab.
  json["navigation_path"] = nullptr;
  EXPECT_EQ(*read_json<TabSnapshot>(json), tab);

  // The integer 35 is accepted for a floating-point member and becomes 35.0.
  EXPECT_EQ(*read_json<PaneStateSnapshot>(Json::parse(
                R"({"split_enabled":false,"active_pane":"left","divider_position":35})")),
            (PaneStateSnapshot{false, "left", 35.0}));
}

TEST(TabSessionJson, RefusesMalformedRecords) {
  struct Case {
    Json json;
    const char* expected;
  };
  // Member names must match exactly: with locationId in place of location_id, the former is
  // skipped as unknown and the latter is reported missing.
  Json camel = Json(minimal_tab());
  camel.erase("location_id");
  camel["locationId"] = 3;
  Json bool_as_int = Json(minimal_tab());
  bool_as_int["is_active"] = 1;
  // One more than the largest int32_t, 2147483647, so it must be refused and not wrapped to a
  // negative position.
  Json wide = Json(minimal_tab());
  wide["position"] = 2147483648LL;
  // The array is refused for its length, 2 elements where the record has 15 members.
  const Case cases[] = {
      {camel, "missing field `location_id`"},
      {bool_as_int, "invalid type: integer `1`, expected a boolean"},
      {wide, "invalid value: integer `2147483648`, expected i32"},
      {Json::array({"t1", 0}), "invalid length 2, expected struct TabSnapshot with 15 elements"},
  };
  for (const auto& c : cases) {
    auto read = read_json<TabSnapshot>(c.json);
    ASSERT_FALSE(read) << c.json.dump();
    EXPECT_EQ(read.error().message(), c.expected);
  }
  auto pane = read_json<PaneStateSnapshot>(
      Json::parse(R"({"split_enabled":"yes","active_pane":"left","divider_position":35})"));
  ASSERT_FALSE(pane);
  EXPECT_EQ(pane.error().message(), "invalid type: string \"yes\", expected a boolean");
}

}  // namespace
}  // namespace kendrivel::persistence
