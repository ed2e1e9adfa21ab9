// The saved scope commands called through the dispatcher with JSON, on a real catalogue file:
// their replies, their refusals, and the rows of `scopes` they leave.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/dispatcher.h"
#include "models/filter_criteria.h"
#include "support/catalogue.h"
#include "support/command_call.h"

namespace kendrivel::commands {
namespace {

using testing::call_command;
using testing::repeat;
using testing::reply_text;

// Stands in wherever a test does not care about the filters. It has to select something, because
// an empty filter set is refused; the inner braces make an array, so this is {"typeFilters":
// ["pdf"]}.
const Json kTypes = {{"typeFilters", {"pdf"}}};

// The filters as the filter writer puts them into replies and rows.
Json written(const Json& filters) {
  // Expected values go through the same reader and writer as the commands, so key order or added
  // defaults cannot upset a comparison. The result is dereferenced unchecked: pass only filters
  // that parse.
  return Json::parse(models::FilterCriteria::from_value(filters)->serialize());
}

// googletest builds a new fixture for each test, so each starts with no scopes and the first one
// created gets display order 1. The tests rely on that when they expect fixed orders.
class SavedScopesTest : public ::testing::Test {
 protected:
  Json ok(std::string_view command, Json arguments = Json::object()) {
    return testing::call_ok(dispatcher, command, std::move(arguments));
  }

  std::string error(std::string_view command, Json arguments) {
    return testing::call_error(dispatcher, command, std::move(arguments));
  }

  // Goes through the real command rather than an INSERT, so display order and creation time are
  // set as in use. Only the id is kept, converted from the JSON number.
  int64_t create(std::string_view name, const Json& filters = kTypes) {
    return ok("create_scope", {{"name", name}, {"filters", filters}})["id"];
  }

  // Every row of `scopes`, to show that a refused call changed nothing.
  std::vector<std::string> rows() const {
    // Reads the table directly, so the check does not lean on get_scopes. Joining the columns with
    // || makes one string per row, and the order by id makes two snapshots comparable with ==.
    auto found = catalogue.db().with_writer([](persistence::Connection& conn) {
      return conn.query_rows(
          "SELECT id || '|' || name || '|' || filters || '|' || view || '|' || created_at || "
          "'|' || display_order FROM scopes ORDER BY id",
          persistence::text_column);
    });
    // EXPECT and not ASSERT, because ASSERT returns without a value and so works only in void
    // functions. A failed query is reported here and then yields an empty list.
    EXPECT_TRUE(found);
    return found.value_or(std::vector<std::string>{});
  }

  // Sorted by id and not by display order, so the positions follow the order in which the test
  // created its scopes, whatever a reorder did.
  std::vector<int64_t> orders() const {
    auto found = catalogue.db().with_writer([](persistence::Connection& conn) {
      return conn.query_rows("SELECT display_order FROM scopes ORDER BY id",
                             persistence::int64_column);
    });
    EXPECT_TRUE(found);
    return found.value_or(std::vector<int64_t>{});
  }

  // Must stay above the dispatcher: members are built in declaration order, and the dispatcher's
  // state takes this catalogue's database.
  testing::TestCatalogue catalogue;
  runtime::CommandDispatcher dispatcher{AppState{catalogue.db()}, 4};
};

TEST_F(SavedScopesTest, CreateStoresTheScopeAndAnswersIt) {
  const Json filters = {{"sourceIds", {3}},
                        {"searchText", "report"},
                        {"tagFilter", {{"tagIds", {2, 1}}, {"mode", "and"}}}};
  // The name carries plain spaces and an ideographic space at its ends; trimming has to remove
  // both kinds to give "Reports".
  const Json first = ok("create_scope", {{"name", "  Reports \u3000"}, {"filters", filters}});
  ASSERT_TRUE(first["createdAt"].is_number_integer());
  // The id and the creation time cannot be known beforehand, so they are copied from the reply.
  // Comparing the whole object means that a missing or an extra key fails too.
  EXPECT_EQ(first, (Json{{"id", first["id"]},
                         {"name", "Reports"},
                         {"filters", written(filters)},
                         {"view", "flat"},
                         {"createdAt", first["createdAt"]},
                         {"displayOrder", 1}}));
  // The filters column is matched as text, so the stored JSON must equal the dump character for
  // character. A count of 1 shows that the reply and the row agree.
  EXPECT_EQ(*catalogue.scalar("SELECT COUNT(*) FROM scopes WHERE name = 'Reports' AND filters = ?1 "
                              "AND view = 'flat' AND display_order = 1 AND created_at = ?2",
                              written(filters).dump(), first["createdAt"].get<int64_t>()),
            1);

  // Names need not be unique; the view is taken as given, null meaning flat.
  const Json second =
      ok("create_scope", {{"name", "Reports"}, {"filters", kTypes}, {"view", "grid"}});
  EXPECT_EQ(second["view"], "grid");
  EXPECT_EQ(second["displayOrder"], 2);
  EXPECT_GT(second["id"], first["id"]);
  EXPECT_EQ(ok("create_scope", {{"name", "n"}, {"filters", kTypes}, {"view", nullptr}})["view"],
            "flat");
  // The third scope was created only for its view, so its entry is taken from the list itself. The
  // line therefore proves the length of three and the place and content of the first two.
  EXPECT_EQ(ok("get_scopes"), Json::array({first, second, ok("get_scopes")[2]}));
}

TEST_F(SavedScopesTest, NameRulesOfCreateAndUpdate) {
  constexpr std::string_view kEmpty = "Scope name cannot be empty";
  constexpr std::string_view kLong = "Name too long: max 100 characters";
  const int64_t existing = create("existing");
  // One table serves both commands, since create and update must apply the same rule and give the
  // same text.
  struct Case {
    std::string name;
    std::string answer;  // the stored name, or the error text when `refused`
    bool refused;
  };
  // The limit counts characters after trimming, not bytes. A hundred U+1F4C1 take 400 bytes in
  // UTF-8 and pass, while 101 are refused; a hundred z between two blanks are 102 characters as
  // sent and pass too. Blanks and control characters inside the name are kept.
  const std::vector<Case> cases = {
      {"", std::string(kEmpty), true},
      {" \t\n\u00a0\u2003 ", std::string(kEmpty), true},
      {repeat("a", 101), std::string(kLong), true},
      {repeat("\u00e9", 101), std::string(kLong), true},
      {repeat("\U0001F4C1", 101), std::string(kLong), true},
      {repeat("a", 100), repeat("a", 100), false},
      {repeat("\u00e9", 100), repeat("\u00e9", 100), false},
      {repeat("\U0001F4C1", 100), repeat("\U0001F4C1", 100), false},
      {" " + repeat("z", 100) + "\u3000", repeat("z", 100), false},
      {"a, b", "a, b", false},  // commas are fine in scope names
      {"tab\tin\x01side", "tab\tin\x01side", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.name));
    // Taken anew for each case, because the accepted cases before it add a row and rename the
    // existing one.
    const auto before = rows();
    if (c.refused) {
      EXPECT_EQ(error("create_scope", {{"name", c.name}, {"filters", kTypes}}), c.answer);
      EXPECT_EQ(error("update_scope", {{"scopeId", existing}, {"name", c.name}}), c.answer);
      // The name is checked before the id.
      EXPECT_EQ(error("update_scope", {{"scopeId", 999}, {"name", c.name}}), c.answer);
      EXPECT_EQ(rows(), before);
    } else {
      EXPECT_EQ(ok("create_scope", {{"name", c.name}, {"filters", kTypes}})["name"], c.answer);
      EXPECT_EQ(ok("update_scope", {{"scopeId", existing}, {"name", c.name}})["name"], c.answer);
    }
  }
}

TEST_F(SavedScopesTest, FiltersThatSelectNothingAreRefused) {
  const int64_t existing = create("existing");
  // Five ways to say nothing: no keys, empty strings, empty lists, a tag filter whose mode has no
  // ids to act on, and nulls beside an unknown key, which does not count as a filter.
  const std::vector<Json> empty = {
      Json::object(),
      {{"searchText", ""}, {"contentSearchQuery", ""}},
      {{"sourceIds", Json::array()},
       {"typeFilters", Json::array()},
       {"pathPrefixes", Json::array()}},
      {{"tagFilter", {{"tagIds", Json::array()}, {"mode", "and"}}}},
      {{"searchText", nullptr}, {"dateRange", nullptr}, {"unknownKey", 1}},
  };
  for (const Json& filters : empty) {
    SCOPED_TRACE(filters.dump());
    const auto before = rows();
    EXPECT_EQ(error("create_scope", {{"name", "x"}, {"filters", filters}}),
              "Empty filters: at least one filter must be set");
    EXPECT_EQ(error("update_scope", {{"scopeId", existing}, {"filters", filters}}),
              "Empty filters: at least one filter must be set");
    EXPECT_EQ(rows(), before);
  }
  // These mark the other side of the border. A single blank counts as search text, and a colour
  // label filter counts even with an empty labelIds, unlike a tag filter with empty tagIds.
  const std::vector<Json> enough = {
      {{"searchText", " "}},
      {{"contentSearchQuery", "q"}},
      {{"colorLabelFilter", {{"kind", "any"}}}},
      {{"colorLabelFilter", {{"kind", "specific"}, {"labelIds", Json::array()}}}},
      {{"tagFilter", {{"tagIds", {5}}, {"mode", "or"}}}},
      {{"dateRange", {{"preset", "last7_days"}}}},
      {{"pathPrefixes", {"/docs"}}},
  };
  for (const Json& filters : enough) {
    SCOPED_TRACE(filters.dump());
    EXPECT_TRUE(call_command(dispatcher, "create_scope", {{"name", "x"}, {"filters", filters}}));
  }
}

TEST_F(SavedScopesTest, UpdateChangesOnlyWhatIsGiven) {
  const int64_t id = create("Docs");
  // The baseline for the expected replies below: each is a copy of the previous one with just the
  // updated fields replaced, so a change to another field would show.
  const Json stored = ok("get_scopes")[0];
  EXPECT_EQ(error("update_scope", {{"scopeId", id}}),
            "At least one of name, filters, or view must be provided");
  // Null means "not given", the same as leaving the key out. An empty string is a given name, so
  // the next call gets past this check and fails on the name rule.
  EXPECT_EQ(error("update_scope", {{"scopeId", id}, {"name", nullptr}, {"filters", nullptr}}),
            "At least one of name, filters, or view must be provided");
  EXPECT_EQ(error("update_scope", {{"scopeId", id}, {"name", ""}}), "Scope name cannot be empty");

  Json grid = stored;
  grid["view"] = "grid";
  EXPECT_EQ(ok("update_scope", {{"scopeId", id}, {"name", nullptr}, {"view", "grid"}}), grid);
  Json renamed = grid;
  renamed["name"] = "Papers";
  renamed["filters"] = written({{"typeFilters", {"doc"}}});
  EXPECT_EQ(ok("update_scope",
               {{"scopeId", id}, {"name", " Papers "}, {"filters", {{"typeFilters", {"doc"}}}}}),
            renamed);
  // Shows that the reply of the update was the stored state, and that no second row appeared.
  EXPECT_EQ(ok("get_scopes"), Json::array({renamed}));

  const auto before = rows();
  // Only one scope exists, so id + 1 belongs to none. The view is valid here, which leaves the id
  // as the only reason to refuse.
  EXPECT_EQ(error("update_scope", {{"scopeId", id + 1}, {"view", "folder"}}), "Scope not found");
  EXPECT_EQ(
      error("update_scope", {{"scopeId", id}, {"view", "Folder"}}),
      "invalid args `view` for command `update_scope`: unknown variant `Folder`, expected one "
      "of `flat`, `folder`, `column`, `grid`");
  EXPECT_EQ(error("update_scope", {{"scopeId", -1}, {"view", "folder"}}),
            "invalid args `scopeId` for command `update_scope`: invalid value: integer `-1`, "
            "expected u64");
  EXPECT_EQ(rows(), before);
}

TEST_F(SavedScopesTest, DeleteFreesTheLargestOrderButNotTheId) {
  const int64_t first = create("one");
  const int64_t last = create("two");
  EXPECT_EQ(ok("delete_scope", {{"scopeId", last}}), Json(nullptr));
  EXPECT_EQ(error("delete_scope", {{"scopeId", last}}), "Scope not found");
  const Json again = ok("create_scope", {{"name", "three"}, {"filters", kTypes}});
  // With "two" gone the largest order left is 1, so the new scope gets 2 again, while its id must
  // still be above the deleted one.
  EXPECT_EQ(again["displayOrder"], 2);
  EXPECT_GT(again["id"], last);

  // Gaps stay: the next order is one past the largest.
  catalogue.exec("UPDATE scopes SET display_order = 5 WHERE id = ?1", first);
  // The table now holds the orders 5 and 2, so the next is 5 + 1 = 6; neither the row count nor
  // the free places matter.
  EXPECT_EQ(ok("create_scope", {{"name", "four"}, {"filters", kTypes}})["displayOrder"], 6);
}

TEST_F(SavedScopesTest, ReorderWritesEveryOrderOrNone) {
  const int64_t a = create("a");
  const int64_t b = create("b");
  const int64_t c = create("c");
  EXPECT_EQ(ok("reorder_scopes", {{"orders", Json::array()}}), Json(nullptr));
  EXPECT_EQ(orders(), (std::vector<int64_t>{1, 2, 3}));

  // Objects or [id, order] pairs; orders as given, an id named twice ending with its last.
  EXPECT_EQ(ok("reorder_scopes", {{"orders",
                                   {{{"scopeId", c}, {"order", -7}},
                                    {a, 2147483647},
                                    {c, 0},
                                    {{"order", 0}, {"scopeId", b}}}}}),
            Json(nullptr));
  // In id order: a has the largest 32-bit value, b has 0, and c was first given -7 and then 0.
  // Equal orders are allowed.
  EXPECT_EQ(orders(), (std::vector<int64_t>{2147483647, 0, 0}));
  const Json listed = ok("get_scopes");
  ASSERT_EQ(listed.size(), 3u);
  // Only the last place is checked, since b and c tie at 0 and their order between themselves is
  // left open.
  EXPECT_EQ(listed[2]["id"], a);

  const auto before = rows();
  // The unknown id stands third, behind two valid pairs with new orders. Unchanged rows afterwards
  // show that a failure midway leaves no earlier write behind.
  EXPECT_EQ(error("reorder_scopes", {{"orders", {{a, 1}, {b, 2}, {999, 3}, {c, 4}}}}),
            "Scope not found: Query returned no rows");
  EXPECT_EQ(rows(), before);
  // Ids are unsigned and orders signed 32-bit: -1 fails as an id though -7 passed as an order, and
  // 2147483648 is one above the largest order accepted earlier. In the last entry a valid pair
  // does not save the bad element after it.
  const std::vector<std::pair<Json, std::string>> refused = {
      {{{a, 1, 2}}, "invalid length 3, expected fewer elements in array"},
      {{{a}}, "invalid length 1, expected struct ScopeOrder with 2 elements"},
      {{{{"scopeId", a}}}, "missing field `order`"},
      {{{a, 2147483648}}, "invalid value: integer `2147483648`, expected i32"},
      {{{-1, 0}}, "invalid value: integer `-1`, expected u64"},
      {{{a, 1.5}}, "invalid type: floating point `1.5`, expected i32"},
      {Json::array({Json::array({a, 1}), "x"}),
       "invalid type: string \"x\", expected struct ScopeOrder"},
  };
  for (const auto& [argument, cause] : refused) {
    EXPECT_EQ(error("reorder_scopes", {{"orders", argument}}),
              "invalid args `orders` for command `reorder_scopes`: " + cause)
        << argument;
  }
  EXPECT_EQ(rows(), before);
}

// A stored row is read back as it is: an unknown view as flat, filters that do not read as the
// failure of the whole list.
TEST_F(SavedScopesTest, StoredRowsReadBack) {
  const int64_t id = create("s");
  // Stored views are matched with regard to case, so "Grid" falls back to flat just like an empty
  // or an unknown one. As an argument to update_scope such a value is refused instead.
  for (const char* view : {"Grid", "", "tiles"}) {
    catalogue.exec("UPDATE scopes SET view = ?1", view);
    EXPECT_EQ(ok("get_scopes")[0]["view"], "flat") << view;
  }
  catalogue.exec("UPDATE scopes SET view = 'column'");
  EXPECT_EQ(ok("get_scopes")[0]["view"], "column");

  // A second, readable scope, so that the error below shows one bad row failing the list rather
  // than being skipped.
  create("t");
  catalogue.exec("UPDATE scopes SET filters = '{\"sourceIds\": \"x\"}' WHERE id = ?1", id);
  EXPECT_EQ(error("get_scopes", Json::object()), "invalid type: string \"x\", expected a sequence");
  // Updating only the view of that scope writes it, and then fails reading it back.
  EXPECT_EQ(error("update_scope", {{"scopeId", id}, {"view", "grid"}}),
            "invalid type: string \"x\", expected a sequence");
  // The command answered with an error, yet the new view is in the row: here a refusal does not
  // mean that nothing was written.
  EXPECT_EQ(*catalogue.scalar("SELECT COUNT(*) FROM scopes WHERE id = ?1 AND view = 'grid'", id),
            1);
  // Replacing the filters repairs the row, because the unreadable text is overwritten before the
  // scope is read back; the whole list can then be read again.
  EXPECT_EQ(ok("update_scope", {{"scopeId", id}, {"filters", kTypes}})["filters"], written(kTypes));
  EXPECT_EQ(ok("get_scopes").size(), 2u);
}

}  // namespace
}  // namespace kendrivel::commands
