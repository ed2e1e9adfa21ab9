// The colour label commands called through the dispatcher with JSON, on a real catalogue file
// with its foreign keys and cascades, and the events they send.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "runtime/dispatcher.h"
#include "support/catalogue.h"
#include "support/command_call.h"

namespace kendrivel::commands {
namespace {

using testing::call_command;
using testing::repeat;
using testing::reply_text;

// Runs the label commands by name through a real dispatcher and checks three things: the JSON
// reply or error text, the rows left in the two label tables, and the events recorded. GoogleTest
// builds a new fixture for each test, so each starts from its own catalogue and an empty event
// record. A typical check takes a snapshot with rows(), makes a call with ok() or error(), then
// compares rows() again and reads changes(). Because changes() also empties the record, each call
// to it covers only what happened since the last one or since events->clear().
class ColorLabelCommandsTest : public ::testing::Test {
 protected:
  // The initialiser can use catalogue because members are built in the order they are declared,
  // and source comes after it.
  ColorLabelCommandsTest() : source(catalogue.add_local_source("Docs", "/docs")) {}

  Json ok(std::string_view command, Json arguments = Json::object()) {
    return testing::call_ok(dispatcher, command, std::move(arguments));
  }

  std::string error(std::string_view command, Json arguments) {
    return testing::call_error(dispatcher, command, std::move(arguments));
  }

  // The change kinds of the "color-labels-changed" events so far, then forgets them.
  std::vector<std::string> changes() {
    // Kinds keep the order in which the events were recorded, so callers can compare a whole
    // sequence and not just a set.
    std::vector<std::string> kinds;
    for (const Json& payload : events->payloads_of("color-labels-changed")) {
      // The payload may carry changeType and nothing else. If that member is missing, the default
      // gives an empty string, which then fails the caller's comparison.
      EXPECT_EQ(payload.size(), 1u) << payload.dump();
      kinds.push_back(payload.value("changeType", std::string()));
    }
    events->clear();
    return kinds;
  }

  // Every row of color_labels and file_color_labels, to show that a refused call changed nothing.
  std::string rows() const {
    // Both tables are flattened to one text column, with a leading word to tell them apart. The
    // timestamps are included, so a row deleted and written again with a new time would show up as
    // a change.
    auto text = catalogue.db().with_writer([](persistence::Connection& conn) {
      return conn.query_rows(
          "SELECT 'label ' || id || ' ' || name || ' ' || color_key || ' ' || sort_order || ' ' || "
          "created_at FROM color_labels UNION ALL SELECT 'file ' || file_id || ' ' || "
          "color_label_id || ' ' || created_at FROM file_color_labels",
          persistence::text_column);
    });
    EXPECT_TRUE(text);
    std::string joined;
    // A failed query has already been reported by the expectation above; the empty fallback only
    // lets the helper return without reading a missing value.
    for (const std::string& row : text.value_or(std::vector<std::string>{})) joined += row + "\n";
    return joined;
  }

  std::vector<int64_t> ids_of(const Json& labels) {
    std::vector<int64_t> ids;
    for (const Json& label : labels) ids.push_back(label["id"]);
    return ids;
  }

  // Seeds `count` file rows in one statement; answers their ids in order.
  std::vector<int64_t> many_files(int count) {
    // On an empty table this gives 1, so many_files(3) answers 1, 2, 3.
    const int64_t first = *catalogue.scalar("SELECT COALESCE(MAX(id), 0) + 1 FROM files");
    // The recursion emits 1 before it tests the limit, so count must be at least 1. ?1 is the
    // source id and ?2 the count, whichever appears first in the text.
    catalogue.exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?2) "
        "INSERT INTO files (source_id, name, path, size, modified_at, parent_path) "
        "SELECT ?1, 'f' || i, '/bulk/f' || i, 1, 1, '/bulk' FROM n",
        source, count);
    std::vector<int64_t> ids(count);
    // The ids are worked out, not read back, which relies on the insert numbering its rows
    // consecutively from first.
    for (int i = 0; i < count; ++i) ids[i] = first + i;
    return ids;
  }

  // Declared before the dispatcher and source, which both use it while being built; being
  // destroyed in reverse order, it also outlives the dispatcher.
  testing::TestCatalogue catalogue;
  // Shared with the dispatcher's AppState, so the tests read the same record that the commands
  // write to.
  std::shared_ptr<RecordingEventSink> events = std::make_shared<RecordingEventSink>();
  runtime::CommandDispatcher dispatcher{AppState{catalogue.db(), events}, 4};
  int64_t source;
};

TEST_F(ColorLabelCommandsTest, FreshCatalogueHasTheFiveDefaultsInOrder) {
  const Json labels = ok("get_color_labels");
  ASSERT_EQ(labels.size(), 5u) << labels.dump();
  const std::vector<std::pair<std::string, std::string>> expected = {{"Urgent", "red"},
                                                                     {"In progress", "amber"},
                                                                     {"Waiting", "blue"},
                                                                     {"Done", "green"},
                                                                     {"Archive", "gray"}};
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(labels[i]["name"], expected[i].first);
    EXPECT_EQ(labels[i]["colorKey"], expected[i].second);
    EXPECT_EQ(labels[i]["sortOrder"], i);
    // The defaults carry one common creation time.
    EXPECT_EQ(labels[i]["createdAt"], labels[0]["createdAt"]);
    // Members in their declared order.
    std::vector<std::string> keys;
    for (const auto& [key, value] : labels[i].items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "colorKey", "sortOrder", "createdAt"}));
  }
  // Reading the list announces nothing.
  EXPECT_TRUE(changes().empty());
}

// Each name goes to create_color_label and, as a new name, to rename_color_label of a label that
// does not exist: the name is checked first, so a refused name gives its text there too.
TEST_F(ColorLabelCommandsTest, NameRulesOfCreateAndRename) {
  constexpr std::string_view kEmpty = "Label name is required";
  constexpr std::string_view kLong = "Label name must be 100 characters or fewer";
  struct Case {
    std::string name;
    std::string stored;  // the label's name, or the error text when `refused`
    bool refused;
  };
  // The cases sit on both sides of the limit of 100, which counts characters: 100 two-byte letters
  // pass and 101 fail. The case with a no-break space, 100 letters and a tab is 102 characters
  // long as sent, so it passes only if trimming comes before the length check. Trimming covers
  // Unicode spaces as well as ASCII ones.
  const std::vector<Case> cases = {
      {"", std::string(kEmpty), true},
      {" \t\r\n ", std::string(kEmpty), true},
      {"\u3000\u00a0\u2028", std::string(kEmpty), true},
      {repeat("a", 101), std::string(kLong), true},
      {repeat("\u00e9", 101), std::string(kLong), true},
      {"  Urgent  ", "Urgent", false},
      {repeat("\u00e9", 100), repeat("\u00e9", 100), false},  // 200 bytes, 100 characters
      {"\u00a0" + repeat("c", 100) + "\t", repeat("c", 100), false},
      {"a, b", "a, b", false},  // commas are allowed in label names
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.name));
    // Taken anew on each pass, because accepted names leave their labels in the catalogue for the
    // passes that follow.
    const std::string before = rows();
    if (c.refused) {
      EXPECT_EQ(error("create_color_label", {{"name", c.name}, {"colorKey", "red"}}), c.stored);
      // Also reported before the bad key.
      EXPECT_EQ(error("create_color_label", {{"name", c.name}, {"colorKey", "Red"}}), c.stored);
      EXPECT_EQ(error("rename_color_label", {{"labelId", 4242}, {"newName", c.name}}), c.stored);
      EXPECT_EQ(rows(), before);
      EXPECT_TRUE(changes().empty());
      continue;
    }
    const Json created = ok("create_color_label", {{"name", c.name}, {"colorKey", "teal"}});
    EXPECT_EQ(created["name"], c.stored);
    EXPECT_EQ(changes(), std::vector<std::string>{"created"});
    // Renaming to the name it already has must give back the label exactly as created, with the
    // same id, key, order and time. The reply wraps it in a "label" member, and the event is sent
    // although the stored name stays the same.
    const Json renamed =
        ok("rename_color_label", {{"labelId", created["id"]}, {"newName", c.name}});
    EXPECT_EQ(renamed, (Json{{"label", created}}));
    EXPECT_EQ(changes(), std::vector<std::string>{"renamed"});
  }
}

TEST_F(ColorLabelCommandsTest, ColourKeysMatchExactly) {
  const int64_t urgent = ok("get_color_labels")[0]["id"];
  for (const char* key : {"Red", "RED", "grey", " red", "red ", "", "blue\n", "violet"}) {
    SCOPED_TRACE(key);
    const std::string before = rows();
    // The key comes back in the message exactly as sent, with its spaces, line break and case
    // untouched.
    const std::string expected = std::string("Unknown color key: ") + key;
    EXPECT_EQ(error("create_color_label", {{"name", "n"}, {"colorKey", key}}), expected);
    EXPECT_EQ(error("recolor_color_label", {{"labelId", urgent}, {"colorKey", key}}), expected);
    // Label 4242 does not exist, so getting the key error here shows that the key is checked
    // before the label is looked up.
    EXPECT_EQ(error("recolor_color_label", {{"labelId", 4242}, {"colorKey", key}}), expected);
    EXPECT_EQ(rows(), before);
  }
  EXPECT_TRUE(changes().empty());
  for (const char* key : {"red", "amber", "yellow", "green", "teal", "blue", "indigo", "purple",
                          "pink", "orange", "gray"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(ok("create_color_label", {{"name", "n"}, {"colorKey", key}})["colorKey"], key);
    // The first pass sets red on a label that is red already; it still counts as a change.
    const Json recolored = ok("recolor_color_label", {{"labelId", urgent}, {"colorKey", key}});
    EXPECT_EQ(recolored["colorKey"], key);
    EXPECT_EQ(recolored["name"], "Urgent");  // the bare label, not wrapped
  }
  // Eleven keys, each with one create and one recolor, make 22 events.
  EXPECT_EQ(changes().size(), 22u);
}

TEST_F(ColorLabelCommandsTest, SortOrdersOfNewLabelsAndDeletes) {
  const std::vector<int64_t> defaults = ids_of(ok("get_color_labels"));
  // The five defaults hold orders 0 to 4, so the next label gets 5.
  EXPECT_EQ(ok("create_color_label", {{"name", "Urgent"}, {"colorKey", "red"}})["sortOrder"], 5);
  // Same name and key twice is fine.
  const Json twin = ok("create_color_label", {{"name", "Urgent"}, {"colorKey", "red"}});
  EXPECT_EQ(twin["sortOrder"], 6);
  EXPECT_EQ(ok("delete_color_label", {{"labelId", twin["id"]}}), Json(nullptr));
  // With the twin gone the highest order is 5 again, so 6 is given out a second time.
  EXPECT_EQ(ok("create_color_label", {{"name", "x"}, {"colorKey", "pink"}})["sortOrder"], 6);
  EXPECT_EQ(ok("delete_color_label", {{"labelId", defaults[2]}}), Json(nullptr));  // a gap stays
  // Six labels remain with 6 as their highest order. The new one gets 7, one above the highest;
  // using the number of labels would give 6 and clash with "x".
  EXPECT_EQ(ok("create_color_label", {{"name", "y"}, {"colorKey", "pink"}})["sortOrder"], 7);
  EXPECT_EQ(changes(), (std::vector<std::string>{"created", "created", "deleted", "created",
                                                 "deleted", "created"}));

  for (std::string_view command :
       {"delete_color_label", "rename_color_label", "recolor_color_label"}) {
    // One argument object serves all three commands, so each also receives members it has no use
    // for and must not reject them.
    Json arguments{{"labelId", 42}, {"newName", "n"}, {"colorKey", "red"}};
    EXPECT_EQ(error(command, arguments), "Color label 42 not found") << command;
  }
  // The twin was the newest label when it was deleted, and two more have been created since. Still
  // getting "not found" shows that its id was not handed out again.
  EXPECT_EQ(error("delete_color_label", {{"labelId", twin["id"]}}),
            fmt::format("Color label {} not found", twin["id"].get<int64_t>()));
  EXPECT_TRUE(changes().empty());

  // Deleting every label leaves an empty list; the next starts at 0 again.
  for (int64_t id : ids_of(ok("get_color_labels"))) ok("delete_color_label", {{"labelId", id}});
  EXPECT_EQ(ok("get_color_labels"), Json::array());
  EXPECT_EQ(ok("create_color_label", {{"name", "z"}, {"colorKey", "gray"}})["sortOrder"], 0);
}

TEST_F(ColorLabelCommandsTest, ReorderTakesTheFullListOnly) {
  ok("create_color_label", {{"name", "Sixth"}, {"colorKey", "pink"}});
  std::vector<int64_t> ids = ids_of(ok("get_color_labels"));
  ASSERT_EQ(ids.size(), 6u);
  // Drops the "created" event of the sixth label, so that the check after the refused lists sees
  // only their effect.
  events->clear();

  // The list keeps the right length and holds only known ids, but one label is missing because
  // another appears twice. Comparing lengths, or checking that each id exists, would not catch it.
  std::vector<int64_t> duplicate = ids;
  duplicate.back() = ids.front();
  std::vector<int64_t> extra = ids;
  extra.push_back(999);
  std::vector<int64_t> foreign = ids;
  // Right length again, this time with an id that belongs to no label.
  foreign.back() = 999;
  const std::vector<std::vector<int64_t>> refused = {
      duplicate, std::vector<int64_t>(ids.begin(), ids.end() - 1), extra, foreign,
      {},        std::vector<int64_t>(ids.size(), ids[0])};
  for (const auto& list : refused) {
    SCOPED_TRACE(::testing::PrintToString(list));
    const std::string before = rows();
    EXPECT_EQ(error("reorder_color_labels", {{"orderedIds", list}}),
              "reorder_color_labels requires the full list of label IDs");
    EXPECT_EQ(rows(), before);
  }
  EXPECT_TRUE(changes().empty());

  std::reverse(ids.begin(), ids.end());
  const Json reordered = ok("reorder_color_labels", {{"orderedIds", ids}});
  EXPECT_EQ(ids_of(reordered), ids);
  // Orders are rewritten from list positions: "Sixth" goes from 5 to 0 and the first default from
  // 0 to 5.
  for (size_t i = 0; i < reordered.size(); ++i) EXPECT_EQ(reordered[i]["sortOrder"], i);
  EXPECT_EQ(ok("get_color_labels"), reordered);
  EXPECT_EQ(changes(), std::vector<std::string>{"reordered"});

  for (int64_t id : ids) ok("delete_color_label", {{"labelId", id}});
  events->clear();
  // With no labels left, the empty list is the full list, so the call refused above now succeeds
  // and is announced.
  EXPECT_EQ(ok("reorder_color_labels", {{"orderedIds", Json::array()}}), Json::array());
  EXPECT_EQ(changes(), std::vector<std::string>{"reordered"});
}

TEST_F(ColorLabelCommandsTest, AssignmentsOneLabelPerFile) {
  const std::vector<int64_t> labels = ids_of(ok("get_color_labels"));
  const std::vector<int64_t> files = many_files(1201);
  const std::vector<int64_t> first_three(files.begin(), files.begin() + 3);

  EXPECT_EQ(ok("set_file_color_label", {{"fileIds", first_three}, {"labelId", labels[0]}}),
            Json(nullptr));
  // Moving two of them to another label; a file listed twice is simply written twice.
  ok("set_file_color_label", {{"fileIds", {files[1], files[2], files[2]}}, {"labelId", labels[3]}});
  EXPECT_EQ(changes(), (std::vector<std::string>{"assignment", "assignment"}));
  // Five assignments were written over the two calls, yet three rows remain: a file has at most
  // one, and a new label replaces the old.
  EXPECT_EQ(*catalogue.scalar("SELECT COUNT(*) FROM file_color_labels"), 3);

  // 1,201 ids, the labelled ones among them; only those come back, keyed by decimal id.
  const Json map = ok("get_file_color_labels", {{"fileIds", files}});
  const Json all = ok("get_color_labels");
  EXPECT_EQ(map, (Json{{std::to_string(files[0]), all[0]},
                       {std::to_string(files[1]), all[3]},
                       {std::to_string(files[2]), all[3]}}));
  EXPECT_EQ(ok("get_file_color_labels", {{"fileIds", Json::array()}}), Json::object());
  EXPECT_EQ(ok("get_color_label_file_count", {{"labelId", labels[3]}}), 2);
  // Counting for an unknown label answers 0 and is not an error.
  EXPECT_EQ(ok("get_color_label_file_count", {{"labelId", 999}}), 0);
  const Json counts = ok("get_color_labels_with_counts");
  ASSERT_EQ(counts.size(), 5u);
  std::vector<int64_t> file_counts;
  for (size_t i = 0; i < counts.size(); ++i) {
    file_counts.push_back(counts[i]["fileCount"]);
    Json label = counts[i];
    // Without its fileCount, each entry must equal the plain label at the same position in
    // get_color_labels.
    label.erase("fileCount");
    EXPECT_EQ(label, all[i]);
  }
  EXPECT_EQ(file_counts, (std::vector<int64_t>{1, 0, 0, 2, 0}));
  EXPECT_TRUE(changes().empty());

  // Refused: nothing changes, no event.
  const std::string before = rows();
  EXPECT_EQ(error("set_file_color_label", {{"fileIds", first_three}, {"labelId", 999}}),
            "Color label 999 not found");
  // The label is checked even when there are no files to assign.
  EXPECT_EQ(error("set_file_color_label", {{"fileIds", Json::array()}, {"labelId", 999}}),
            "Color label 999 not found");
  // Two existing files are listed ahead of the unknown one. Both have other labels, so any write
  // that was kept for them would show in rows().
  EXPECT_EQ(error("set_file_color_label",
                  {{"fileIds", {files[0], files[1], 987654}}, {"labelId", labels[4]}}),
            "File not found: id 987654");
  EXPECT_EQ(rows(), before);
  EXPECT_TRUE(changes().empty());

  // Empty lists, and clearing files without labels, succeed and still announce.
  ok("set_file_color_label", {{"fileIds", Json::array()}, {"labelId", labels[1]}});
  ok("clear_file_color_label", {{"fileIds", Json::array()}});
  // Clearing passes over an unknown file id, whereas assigning refuses it.
  ok("clear_file_color_label", {{"fileIds", {files[100], 987654}}});
  EXPECT_EQ(rows(), before);
  EXPECT_EQ(changes(), (std::vector<std::string>{"assignment", "assignment", "assignment"}));

  ok("clear_file_color_label", {{"fileIds", {files[1]}}});
  // files[0] and files[2] still have their labels.
  EXPECT_EQ(ok("get_file_color_labels", {{"fileIds", first_three}}).size(), 2u);
  // Deleting a label takes its assignments along.
  ok("delete_color_label", {{"labelId", labels[3]}});
  EXPECT_EQ(ok("get_file_color_labels", {{"fileIds", first_three}}),
            (Json{{std::to_string(files[0]), all[0]}}));
}

// More ids than SQLite takes host parameters in one statement.
TEST_F(ColorLabelCommandsTest, ClearTakesAnyNumberOfIds) {
  const int64_t label = ok("get_color_labels")[0]["id"];
  const std::vector<int64_t> files = many_files(40000);
  ok("set_file_color_label", {{"fileIds", files}, {"labelId", label}});
  ASSERT_EQ(*catalogue.scalar("SELECT COUNT(*) FROM file_color_labels"), 40000);
  // One file is left out to show that only the listed ids are cleared, so exactly one row must
  // remain.
  std::vector<int64_t> all_but_last(files.begin(), files.end() - 1);
  events->clear();
  EXPECT_EQ(ok("clear_file_color_label", {{"fileIds", all_but_last}}), Json(nullptr));
  EXPECT_EQ(*catalogue.scalar("SELECT COUNT(*) FROM file_color_labels"), 1);
  // However many statements the work is split into, one event is sent for the whole call.
  EXPECT_EQ(changes(), std::vector<std::string>{"assignment"});

  // A failure in a late chunk takes back the chunks before it.
  ok("set_file_color_label", {{"fileIds", files}, {"labelId", label}});
  // A temporary trigger exists only on the connection that created it, so it takes effect only if
  // the command deletes through that same connection. The id is put into the text because SQLite
  // does not allow bound parameters inside a trigger.
  catalogue.exec(
      "CREATE TEMP TRIGGER refuse_one BEFORE DELETE ON file_color_labels WHEN OLD.file_id = " +
      std::to_string(files[39000]) + " BEGIN SELECT RAISE(ABORT, 'refused here'); END");
  events->clear();
  EXPECT_EQ(error("clear_file_color_label", {{"fileIds", files}}), "refused here");
  // RAISE(ABORT) undoes just the statement it stops and leaves the transaction open. The rows
  // deleted by earlier chunks are back only because the whole call is rolled back as one
  // transaction.
  EXPECT_EQ(*catalogue.scalar("SELECT COUNT(*) FROM file_color_labels"), 40000);
  // A call that fails part way announces nothing.
  EXPECT_TRUE(changes().empty());
}

}  // namespace
}  // namespace kendrivel::commands
