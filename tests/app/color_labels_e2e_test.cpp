// The colour label commands through the end-to-end bridge of the real executable, with their
// events, and the defaults across restarts on the same catalogue file.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/bridge_app.h"
#include "support/bridge_events.h"
#include "support/temp_dir.h"

namespace kendrivel {
namespace {

using namespace std::chrono_literals;

// Names keep the order of the reply, so comparing them checks the order of the labels as well as
// their presence.
std::vector<std::string> names_of(const Json& labels) {
  std::vector<std::string> names;
  for (const Json& label : labels) names.push_back(label["name"]);
  return names;
}

// One home folder serves three launches in turn; the optional lets emplace put a new app in place
// of the stopped one on the same data.
TEST(ColorLabelsEndToEnd, DefaultsOnceCommandsAndTheirEvents) {
  testing::TempDir home;
  const std::vector<std::string> defaults = {"Urgent", "In progress", "Waiting", "Done", "Archive"};
  std::optional<testing::BridgeApp> app(std::in_place, KENDRIVEL_EXECUTABLE, home.path());
  const Json fresh = app->result_of("get_color_labels", Json::object());
  EXPECT_EQ(names_of(fresh), defaults);
  // The id and the creation time can't be known beforehand, so they are taken from the reply;
  // using the first label's createdAt also requires the first and last defaults to share one time.
  // sortOrder counts from 0, so the fifth label has 4.
  EXPECT_EQ(fresh[4], (Json{{"id", fresh[4]["id"]},
                            {"name", "Archive"},
                            {"colorKey", "gray"},
                            {"sortOrder", 4},
                            {"createdAt", fresh[0]["createdAt"]}}));

  {
    testing::BridgeEventStream events(app->port(), app->token());
    // Without a connected stream the "created" event of the first command could be missed, and the
    // list of kinds below would not match.
    ASSERT_TRUE(events.wait_connected(10s));
    const Json created =
        app->result_of("create_color_label", {{"name", "  Later "}, {"colorKey", "teal"}});
    EXPECT_EQ(created["name"], "Later");
    // The five defaults hold positions 0 to 4, so a new label goes to the end at 5.
    EXPECT_EQ(created["sortOrder"], 5);
    const int64_t id = created["id"];
    EXPECT_EQ(app->result_of("rename_color_label",
                             {{"labelId", id}, {"newName", "Soon"}})["label"]["name"],
              "Soon");
    EXPECT_EQ(
        app->result_of("recolor_color_label", {{"labelId", id}, {"colorKey", "pink"}})["colorKey"],
        "pink");
    std::vector<int64_t> reversed;
    for (auto it = fresh.rbegin(); it != fresh.rend(); ++it) reversed.push_back((*it)["id"]);
    // The command takes only the full list of ids, so the new label joins the five defaults, in
    // front of them.
    reversed.insert(reversed.begin(), id);
    const Json reordered = app->result_of("reorder_color_labels", {{"orderedIds", reversed}});
    EXPECT_EQ(names_of(reordered), (std::vector<std::string>{"Soon", "Archive", "Done", "Waiting",
                                                             "In progress", "Urgent"}));
    // Even with no files named, this call and the clearing below each send an "assignment" event.
    EXPECT_EQ(app->result_of("set_file_color_label", {{"fileIds", Json::array()}, {"labelId", id}}),
              Json(nullptr));
    EXPECT_EQ(app->result_of("clear_file_color_label", {{"fileIds", Json::array()}}),
              Json(nullptr));
    EXPECT_EQ(app->result_of("delete_color_label", {{"labelId", id}}), Json(nullptr));

    // Refused calls send nothing.
    const std::vector<std::pair<std::string, Json>> refused = {
        {"Unknown color key: Red",
         Json{{"cmd", "create_color_label"}, {"name", "x"}, {"colorKey", "Red"}}},
        {"Color label " + std::to_string(id) + " not found",
         Json{{"cmd", "delete_color_label"}, {"labelId", id}}},
        {"reorder_color_labels requires the full list of label IDs",
         Json{{"cmd", "reorder_color_labels"}, {"orderedIds", Json::array()}}},
        {"Color label " + std::to_string(id) + " not found",
         Json{{"cmd", "set_file_color_label"}, {"fileIds", Json::array()}, {"labelId", id}}},
        {"Label name is required",
         Json{{"cmd", "rename_color_label"}, {"labelId", id}, {"newName", " "}}},
    };
    // The label with this id is already deleted, which makes it unknown to the delete and
    // assignment cases. The rename case has both an unknown id and a blank name, and the error
    // about the name wins.
    for (const auto& [text, call] : refused) {
      Json arguments = call;
      arguments.erase("cmd");
      EXPECT_EQ(app->invoke(call["cmd"], arguments), (Json{{"ok", false}, {"error", text}}));
    }
    const std::vector<std::string> expected = {"created",    "renamed",    "recolored", "reordered",
                                               "assignment", "assignment", "deleted"};
    // Waiting for at least seven events, not exactly seven, lets a surplus one that has arrived
    // show up in the comparison of kinds instead of as a timeout.
    ASSERT_TRUE(events.wait_until(
        [&](const std::vector<RecordedEvent>&) {
          return events.sink().payloads_of("color-labels-changed").size() >= expected.size();
        },
        10s))
        << events.dump();
    std::vector<std::string> kinds;
    for (const Json& payload : events.sink().payloads_of("color-labels-changed")) {
      EXPECT_EQ(payload.size(), 1u);
      kinds.push_back(payload["changeType"]);
    }
    EXPECT_EQ(kinds, expected);
  }

  // Restarts add nothing, also after every label was deleted.
  ASSERT_EQ(app->stop(), 0);
  app.emplace(KENDRIVEL_EXECUTABLE, home.path());
  const Json restarted = app->result_of("get_color_labels", Json::object());
  // "Soon" was deleted, so the other five remain in the reversed order, which has survived the
  // restart.
  EXPECT_EQ(names_of(restarted),
            (std::vector<std::string>{"Archive", "Done", "Waiting", "In progress", "Urgent"}));
  for (const Json& label : restarted) {
    app->result_of("delete_color_label", {{"labelId", label["id"]}});
  }
  ASSERT_EQ(app->stop(), 0);
  app.emplace(KENDRIVEL_EXECUTABLE, home.path());
  // An empty list stays empty: the defaults are not put back merely because no label is left.
  EXPECT_EQ(app->result_of("get_color_labels", Json::object()), Json::array());
  EXPECT_EQ(app->result_of("get_color_labels_with_counts", Json::object()), Json::array());
  EXPECT_EQ(app->stop(), 0);
}

}  // namespace
}  // namespace kendrivel
