// The saved scope commands through the end-to-end bridge of the real executable; the catalogue
// file is read afterwards to check the rows the commands left.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "persistence/sqlite.h"
#include "support/bridge_app.h"
#include "support/temp_dir.h"

namespace kendrivel {
namespace {

// Runs the scope commands against a live application and checks both their replies and the rows
// they leave in the database file. SetUp starts a process on the fixture's temporary folder, and
// TearDown stops it and expects exit code 0. Commands that must succeed go through result_of, and
// those that must be refused through error_of. stored_scopes reads through a connection of its
// own, so it sees only what the running application has committed. The test is one sequence in
// which later steps build on the rows and ids of earlier ones.
class ScopesEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override { app.emplace(KENDRIVEL_EXECUTABLE, home.path()); }
  void TearDown() override {
    if (app) {
      EXPECT_EQ(app->stop(), 0);
    }
  }

  Json result_of(const std::string& command, const Json& arguments = Json::object()) {
    return app->result_of(command, arguments);
  }
  std::string error_of(const std::string& command, const Json& arguments) {
    const Json reply = app->invoke(command, arguments);
    EXPECT_EQ(reply["ok"], false) << command << ": " << reply.dump();
    return reply.value("error", std::string());
  }

  // "id|name|view|display_order" of every row of `scopes`, read from the catalogue file.
  std::vector<std::string> stored_scopes() {
    auto conn = persistence::Connection::open(home.path() / "data/com.kendrivel/kendrivel.db",
                                              SQLITE_OPEN_READONLY);
    EXPECT_TRUE(conn);
    // EXPECT_TRUE does not leave the function, so this return keeps a failed open from being
    // dereferenced below.
    if (!conn) return {};
    // In SQL, joining with a NULL gives NULL, so this one-column form relies on the four columns
    // having values.
    auto rows = conn->query_rows(
        "SELECT id || '|' || name || '|' || view || '|' || display_order FROM scopes ORDER BY id",
        persistence::text_column);
    EXPECT_TRUE(rows);
    return rows.value_or(std::vector<std::string>{});
  }

  // Declared before `app`, so the process object is destroyed before the folder it works in.
  testing::TempDir home;
  std::optional<testing::BridgeApp> app;
};

TEST_F(ScopesEndToEnd, CreateListUpdateReorderAndDelete) {
  const Json pdfs = {{"typeFilters", {"pdf"}}};
  EXPECT_EQ(error_of("create_scope", {{"name", "  "}, {"filters", pdfs}}),
            "Scope name cannot be empty");
  EXPECT_EQ(error_of("create_scope", {{"name", std::string(101, 'n')}, {"filters", pdfs}}),
            "Name too long: max 100 characters");
  EXPECT_EQ(error_of("create_scope", {{"name", "x"}, {"filters", {{"searchText", ""}}}}),
            "Empty filters: at least one filter must be set");
  // The three refused creations left nothing behind.
  EXPECT_EQ(result_of("get_scopes"), Json::array());

  // The blanks around the name are trimmed, and a missing view becomes "flat".
  const Json first = result_of("create_scope", {{"name", " PDFs "}, {"filters", pdfs}});
  const Json second =
      result_of("create_scope", {{"name", "Tagged"},
                                 {"filters", {{"tagFilter", {{"tagIds", {1}}, {"mode", "or"}}}}},
                                 {"view", "grid"}});
  const int64_t a = first["id"], b = second["id"];
  EXPECT_EQ(first["name"], "PDFs");
  EXPECT_EQ(first["view"], "flat");
  EXPECT_EQ(first["filters"]["typeFilters"], Json::array({"pdf"}));
  EXPECT_EQ(second["filters"]["tagFilter"], (Json{{"tagIds", {1}}, {"mode", "or"}}));
  EXPECT_EQ(result_of("get_scopes"), Json::array({first, second}));

  // Only the view may differ: the reply is compared whole with the scope as it was created.
  Json column = first;
  column["view"] = "column";
  EXPECT_EQ(result_of("update_scope", {{"scopeId", a}, {"view", "column"}}), column);
  EXPECT_EQ(error_of("update_scope", {{"scopeId", a}}),
            "At least one of name, filters, or view must be provided");
  EXPECT_EQ(error_of("update_scope", {{"scopeId", b + 1}, {"name", "n"}}), "Scope not found");

  // One unknown id: no order changes, also not those named before it.
  const auto before = stored_scopes();
  // Spelling the rows out also ensures that the later comparison is not between two empty
  // readings.
  EXPECT_EQ(before, (std::vector<std::string>{fmt::format("{}|PDFs|column|1", a),
                                              fmt::format("{}|Tagged|grid|2", b)}));
  // An entry may be an object or an [id, order] pair; both forms are sent.
  EXPECT_EQ(error_of("reorder_scopes",
                     {{"orders", {{{"scopeId", b}, {"order", 1}}, {a, 2}, {b + 1, 3}}}}),
            "Scope not found: Query returned no rows");
  // Had the first entry been kept, Tagged would now show 1 instead of 2.
  EXPECT_EQ(stored_scopes(), before);
  EXPECT_EQ(result_of("reorder_scopes", {{"orders", {{{"scopeId", b}, {"order", 1}}, {a, 2}}}}),
            Json(nullptr));
  const Json listed = result_of("get_scopes");
  ASSERT_EQ(listed.size(), 2u);
  // The list follows the display order, not the ids.
  EXPECT_EQ(listed[0]["id"], b);
  EXPECT_EQ(listed[1]["displayOrder"], 2);

  EXPECT_EQ(result_of("delete_scope", {{"scopeId", a}}), Json(nullptr));
  EXPECT_EQ(error_of("delete_scope", {{"scopeId", a}}), "Scope not found");
  // The remaining scope keeps order 1 from the reordering.
  EXPECT_EQ(stored_scopes(), (std::vector<std::string>{fmt::format("{}|Tagged|grid|1", b)}));
}

}  // namespace
}  // namespace kendrivel
