// A content search through the end-to-end bridge of the real executable that fans out to the
// fake Graph and Dropbox services beside the local search: the reply names the cloud sources,
// each reports its matches or its error, and the completion comes after both.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "credentials/credential_store.h"
#include "support/cloud_app.h"

namespace kendrivel {
namespace {

using namespace std::chrono_literals;
using testing::CloudApp;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
using Events = std::vector<RecordedEvent>;

class CloudSearchEndToEnd : public testing::CloudAppTest {
 protected:
  // The cloud events of one search, once its completion has come.
  Events cloud_events_of(uint64_t search_id) {
    // Keeps one search's cloud events in order of arrival. Filtering by search id matters where a
    // test runs several searches in one application, as the last test does: an earlier completion
    // must not end the wait for a later one.
    auto of_search = [&](const Events& all) {
      Events mine;
      for (const auto& e : all) {
        if (e.name.starts_with("cloud-search-") && e.payload["search_id"] == search_id) {
          mine.push_back(e);
        }
      }
      return mine;
    };
    // EXPECT is used because ASSERT macros return without a value and cannot stand in a function
    // that returns one. After a time-out the caller still gets what has arrived, and its own count
    // check fails.
    EXPECT_TRUE(cloud_.events().wait_until(
        [&](const Events& all) {
          // The completion has to be the last event of this search, not merely present.
          Events mine = of_search(all);
          return !mine.empty() && mine.back().name == "cloud-search-complete";
        },
        20s))
        << cloud_.events().dump();
    return of_search(cloud_.events().sink().events());
  }
};

TEST_F(CloudSearchEndToEnd, FansOutToBothProvidersAndReportsEachThenCompletes) {
  auto& graph = cloud_.graph();
  // One item per page makes the search follow a continuation for each further hit.
  graph.set_page_size(1);
  graph.add_folder("/", "Budget plans");  // a folder never matches
  const std::string plan = graph.add_file("/Budget plans", "budget.xlsx", "numbers");
  graph.add_file("/", "notes.txt", "the budget for May");
  // The name matches the query, but pdf is not among the extensions asked for, so this file must
  // not appear in the results.
  graph.add_file("/", "budget.pdf", "x");
  cloud_.dropbox().add_file("/Work/Budget 2024.xlsx", "cells", "2024-03-05T10:00:00Z");
  cloud_.dropbox().add_file("/Work/other.txt", "nothing");
  cloud_.start(KENDRIVEL_EXECUTABLE);
  // The reply and the events carry source ids as strings, hence the conversion before comparing.
  const std::string od = std::to_string(cloud_.onedrive_source());
  const std::string db = std::to_string(cloud_.dropbox_source());

  // No sourceIds are given, and both cloud sources are searched nonetheless; the last two tests
  // name them explicitly.
  const Json reply = cloud_.result_of(
      "content_search",
      {{"query", "budget"}, {"scopePaths", Json::array()}, {"extensions", {"xlsx", "txt"}}});
  EXPECT_THAT(reply["cloud_providers"],
              UnorderedElementsAre(Json{{"provider", "OneDrive"}, {"source_id", od}},
                                   Json{{"provider", "Dropbox"}, {"source_id", db}}));
  const Events events = cloud_events_of(reply["search_id"]);
  // One event for each provider and the completion.
  ASSERT_EQ(events.size(), 3u) << cloud_.events().dump();
  EXPECT_EQ(events.back().name, "cloud-search-complete");

  std::map<std::string, Json> results;
  // The two providers may answer in either order, so their payloads are looked up by name, not by
  // position.
  for (size_t i = 0; i < 2; ++i) {
    ASSERT_EQ(events[i].name, "cloud-search-results") << events[i].payload.dump();
    results[events[i].payload["provider"]] = events[i].payload;
  }
  const Json& onedrive = results["OneDrive"];
  EXPECT_EQ(onedrive["source_id"], od);
  ASSERT_EQ(onedrive["results"].size(), 2u) << onedrive.dump();
  // The file matched by its name and the one matched by its text are told apart by match_type;
  // notes.txt has "budget" only in its content.
  EXPECT_EQ(onedrive["results"][0]["path"], "/Budget plans/budget.xlsx");
  EXPECT_EQ(onedrive["results"][0]["match_type"], "Filename");
  EXPECT_EQ(onedrive["results"][0]["remote_id"], plan);
  EXPECT_EQ(onedrive["results"][0]["modified_at"], 1704164645);
  EXPECT_EQ(onedrive["results"][1]["path"], "/notes.txt");
  EXPECT_EQ(onedrive["results"][1]["match_type"], "Content");

  const Json& dropbox = results["Dropbox"];
  EXPECT_EQ(dropbox["source_id"], db);
  ASSERT_EQ(dropbox["results"].size(), 1u) << dropbox.dump();
  EXPECT_EQ(dropbox["results"][0]["path"], "/Work/Budget 2024.xlsx");
  EXPECT_EQ(dropbox["results"][0]["match_type"], "Filename");
  // The size is that of the content "cells", five bytes.
  EXPECT_EQ(dropbox["results"][0]["size"], 5);

  // Graph's pages were followed; Dropbox was asked for the filter.
  size_t graph_searches = 0;
  for (const auto& request : graph.requests()) {
    // The comparison adds 1 for a match and 0 otherwise. Continuation requests repeat the search
    // path, so they are counted as well.
    graph_searches += request.target.find("/search(q='budget')") != std::string::npos;
  }
  // Four items hold "budget" in name or text: the folder, budget.xlsx, notes.txt and budget.pdf.
  // At one per page that takes four requests, although two results are reported, as the folder and
  // the pdf are dropped after Graph has returned them.
  EXPECT_EQ(graph_searches, 4u);
}

TEST_F(CloudSearchEndToEnd, AFailingSourceReportsItsErrorAndTheSearchStillCompletes) {
  // The stored token is refused from the first request on, so OneDrive fails while Dropbox works
  // normally.
  cloud_.graph().expire_token(std::string(CloudApp::kToken));
  cloud_.dropbox().add_file("/a.txt", "alpha");
  cloud_.start(KENDRIVEL_EXECUTABLE);

  const Json reply = cloud_.result_of(
      "content_search", {{"query", "alpha"},
                         {"scopePaths", Json::array()},
                         {"sourceIds", {cloud_.onedrive_source(), cloud_.dropbox_source()}}});
  // Cloud matches do not appear in the reply itself, which stays empty here; they arrive later as
  // events.
  EXPECT_TRUE(reply["results"].empty());
  const Events events = cloud_events_of(reply["search_id"]);
  ASSERT_EQ(events.size(), 3u);
  std::map<std::string, Json> by_provider;
  // Error and result payloads both name their provider, so one map can hold either kind.
  for (size_t i = 0; i < 2; ++i) by_provider[events[i].payload["provider"]] = events[i].payload;
  EXPECT_EQ(by_provider["OneDrive"]["error"], "Authentication required: Token expired");
  // The other source's failure does not cost Dropbox its match, found in the file's text.
  EXPECT_EQ(by_provider["Dropbox"]["results"].size(), 1u);
  EXPECT_EQ(events.back().name, "cloud-search-complete");
}

TEST_F(CloudSearchEndToEnd, EachFailureOfASourceReadsAsTheUserIsShownIt) {
  // OneDrive's search answers each case's status to the case's query; Dropbox has lost its
  // stored tokens.
  struct Case {
    std::string query;
    unsigned status;
    std::string body;
    std::string onedrive_error;
  };
  // Each query doubles as the key by which the interceptor picks the answer, so no state has to
  // change between searches. Throttling is shown as a fixed short text, while a server error keeps
  // the status in its message.
  const std::vector<Case> cases = {
      {"throttled", 429, R"({"error":{"code":"activityLimitReached","message":"Slow down"}})",
       "OneDrive rate limited"},
      {"broken", 500, R"({"error":{"code":"generalException","message":"Broken"}})",
       "API error: API error (500): "},
  };
  // Removed before the application starts, so Dropbox fails in both cases, whatever OneDrive
  // answers.
  credentials::delete_credential(CloudApp::kDropboxAccount);
  cloud_.graph().intercept([&](const testing::ServedRequest& request) -> std::optional<testing::Reply> {
    if (request.target.find("/search(") == std::string::npos) return std::nullopt;
    for (const Case& c : cases) {
      // The query is part of the search address, which is enough to recognise the case.
      if (request.target.find(c.query) == std::string::npos) continue;
      return testing::Reply{.status = c.status,
                            .headers = {{"Content-Type", "application/json"}, {"Retry-After", "1"}},
                            .body = c.body};
    }
    return std::nullopt;
  });
  cloud_.start(KENDRIVEL_EXECUTABLE);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const Json reply = cloud_.result_of(
        "content_search", {{"query", c.query},
                           {"scopePaths", Json::array()},
                           {"sourceIds", {cloud_.onedrive_source(), cloud_.dropbox_source()}}});
    const Events events = cloud_events_of(reply["search_id"]);
    // Even with both sources failing, the search still ends with its completion as the third
    // event.
    ASSERT_EQ(events.size(), 3u);
    std::map<std::string, std::string> errors;
    for (size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(events[i].name, "cloud-search-error");
      errors[events[i].payload["provider"]] = events[i].payload.value("error", "");
    }
    // Only the start is compared, since the server error goes on with details after the colon; the
    // Dropbox text is fixed and compared whole.
    EXPECT_THAT(errors["OneDrive"], ::testing::StartsWith(c.onedrive_error));
    EXPECT_EQ(errors["Dropbox"], "Authentication expired \u2014 reconnect your Dropbox account");
  }
}

}  // namespace
}  // namespace kendrivel
