// The orchestrator over a scripted backend: attribution of hits to source roots, merging of one
// path's hits, the three orders, the cut, and the deadline.
#include "search/orchestrator.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

namespace kendrivel::search {
namespace {

using models::ContentSearchMatch;
using models::MatchType;
using models::SortOrder;
using namespace std::chrono_literals;

// The defaults describe a content match with no time and no size, so a test names only the values
// it depends on.
ContentSearchMatch hit(std::string path, MatchType type = MatchType::kContent,
                       int64_t modified_at = 0, uint64_t size = 0) {
  ContentSearchMatch match;
  match.path = std::move(path);
  match.match_type = type;
  match.modified_at = modified_at;
  match.size = size;
  return match;
}

// Answers every search with its hits; can be held until released, and records its calls.
class ScriptedBackend : public SearchBackend {
 public:
  explicit ScriptedBackend(ContentSearchMatches hits = {}) : hits_(std::move(hits)) {}

  Status register_source(std::string_view id, std::string_view) override {
    calls.push_back(fmt::format("register {}", id));
    return {};
  }
  Status remove_source(std::string_view id) override {
    calls.push_back(fmt::format("remove {}", id));
    return {};
  }
  void paths_changed(std::string_view, const std::vector<std::string>&, bool) override {}
  // The same hits come back for any query and options, so attribution, merging, sorting and
  // cutting seen in a result are the work of the orchestrator.
  Result<ContentSearchMatches> search(std::string_view, const SearchOptions&) override {
    std::unique_lock lock(mutex_);
    released_.wait(lock, [this] { return !held_; });
    return hits_;
  }
  Result<SearchHealth> health() override { return SearchHealth{}; }

  // Takes effect for searches that have not passed the wait yet, so it is called before the search
  // that should block.
  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      held_ = false;
    }
    released_.notify_all();
  }

  // Written without the mutex, so sources have to be registered and removed from one thread.
  std::vector<std::string> calls;

 private:
  ContentSearchMatches hits_;
  std::mutex mutex_;
  std::condition_variable released_;
  bool held_ = false;
};

SearchOptions options(SortOrder order = SortOrder::kDateModified, uint64_t max = 50) {
  SearchOptions o;
  o.max_results = max;
  o.sort_order = order;
  return o;
}

std::vector<std::string> paths_of(const ContentSearchMatches& matches) {
  std::vector<std::string> paths;
  for (const auto& m : matches) paths.push_back(m.path);
  return paths;
}

TEST(SourceForPath, LongestTextPrefixWinsAndCaseMatters) {
  // "/data/A/B/f.txt" begins with both "/data/A" (7 characters) and "/data/A/B" (9), and the
  // longer one wins. Root 4 is empty and would be a prefix of every path, yet "/elsewhere/f.txt"
  // gets no source, so empty roots do not count.
  const SourceRoots roots{{"1", "/data/A"}, {"2", "/data/A/B"}, {"3", "/data/c"}, {"4", ""}};
  const std::vector<std::pair<std::string, std::string>> cases{
      {"/data/A/B/f.txt", "2"}, {"/data/A/f.txt", "1"},
      {"/data/AB/f.txt", "1"},  // a plain text prefix, no separator check
      {"/data/C/f.txt", ""},    {"/elsewhere/f.txt", ""},
  };
  for (const auto& [path, id] : cases) EXPECT_EQ(source_for_path(path, roots), id) << path;
}

TEST(SearchOrchestrator, AttributesOnlyHitsWithoutASourceAndFollowsRegistrations) {
  auto backend = std::make_shared<ScriptedBackend>(
      ContentSearchMatches{hit("/photos/a.jpg"), hit("/docs/b.txt")});
  SearchOrchestrator orchestrator(backend);
  // Sorted by name so that the indexes below are fixed: a.jpg comes before b.txt.
  auto before = orchestrator.search("x", options(SortOrder::kName));
  ASSERT_TRUE(before);
  // No root is registered yet, so the hit keeps its empty source id.
  EXPECT_EQ((*before)[0].source_id, "");

  const SearchOrchestrator copy = orchestrator;  // copies share the map
  ASSERT_TRUE(copy.register_source("7", "/elsewhere"));
  // The same id again replaces its root: the hit under "/photos" is attributed to 7 afterwards.
  ASSERT_TRUE(copy.register_source("7", "/photos"));
  ASSERT_TRUE(orchestrator.register_source("8", "/docs"));
  auto after = orchestrator.search("x", options(SortOrder::kName));
  ASSERT_TRUE(after);
  EXPECT_EQ((*after)[0].path, "/photos/a.jpg");
  EXPECT_EQ((*after)[0].source_id, "7");
  EXPECT_EQ((*after)[1].source_id, "8");

  ASSERT_TRUE(orchestrator.remove_source("8"));
  // Removing an id that was not registered succeeds.
  ASSERT_TRUE(orchestrator.remove_source("never"));
  EXPECT_EQ(orchestrator.root_of("8"), std::nullopt);
  // Each call is passed on to the backend, including the repeated registration and the removal of
  // an unknown id.
  EXPECT_EQ(backend->calls, (std::vector<std::string>{"register 7", "register 7", "register 8",
                                                      "remove 8", "remove never"}));
}

TEST(SearchOrchestrator, MergesHitsOfOnePathAndANameMatchWins) {
  // The content hit comes before the name hit of the same path, and their times and sizes differ,
  // so the result shows which hit each field was taken from.
  ContentSearchMatch content = hit("/d/report.txt", MatchType::kContent, 100, 5);
  content.snippet = "first";
  auto backend = std::make_shared<ScriptedBackend>(ContentSearchMatches{
      hit("/d/z.txt"), content, hit("/d/report.txt", MatchType::kFilename, 999, 999)});
  auto found = SearchOrchestrator(backend).search("report", options());
  ASSERT_TRUE(found);
  ASSERT_EQ(found->size(), 2u);
  // Found by its path, so the test does not depend on how the two results are sorted.
  const ContentSearchMatch& merged =
      found->at(0).path == "/d/report.txt" ? found->at(0) : found->at(1);
  EXPECT_EQ(merged.match_type, MatchType::kFilename);
  EXPECT_EQ(merged.snippet, "first");
  // Time and size stay those of the first hit, 100 and 5 and not 999. Only the match type was
  // taken from the later one.
  EXPECT_EQ(merged.modified_at, 100);
  EXPECT_EQ(merged.size, 5u);
}

TEST(SearchOrchestrator, SortsByEachOrderStablyInPathOrderAndCuts) {
  const ContentSearchMatches hits{hit("/b/c.txt", MatchType::kContent, 30, 10),
                                  hit("/a/B.txt", MatchType::kContent, 10, 10),
                                  hit("/c/a.TXT", MatchType::kContent, 20, 99)};
  auto backend = std::make_shared<ScriptedBackend>(hits);
  SearchOrchestrator orchestrator(backend);
  // Dates run from newest to oldest: 30, 20, 10. Names are compared without folder and case,
  // giving a.TXT, B.txt, c.txt; by bytes "B" would come before "a". Sizes run from large to small,
  // and the two of 10 bytes end up in path order although the backend returned them the other way
  // round.
  const std::vector<std::pair<SortOrder, std::vector<std::string>>> cases{
      {SortOrder::kDateModified, {"/b/c.txt", "/c/a.TXT", "/a/B.txt"}},
      {SortOrder::kName, {"/c/a.TXT", "/a/B.txt", "/b/c.txt"}},
      {SortOrder::kSize, {"/c/a.TXT", "/a/B.txt", "/b/c.txt"}},  // equal sizes in path order
  };
  for (const auto& [order, expected] : cases) {
    auto found = orchestrator.search("x", options(order));
    ASSERT_TRUE(found);
    EXPECT_EQ(paths_of(*found), expected) << static_cast<int>(order);
  }
  auto two = orchestrator.search("x", options(SortOrder::kSize, 2));
  ASSERT_TRUE(two);
  EXPECT_EQ(two->size(), 2u);
  // A maximum of zero means no results and not an unlimited number.
  auto none = orchestrator.search("x", options(SortOrder::kSize, 0));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(SearchOrchestrator, AbandonsABackendPastTheDeadlineWithOneWarning) {
  auto backend = std::make_shared<ScriptedBackend>(ContentSearchMatches{hit("/a.txt")});
  backend->hold();
  // Keeps the last 16 messages in memory, so the warning can be read back without a log file.
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
  auto previous = spdlog::default_logger();
  spdlog::set_default_logger(std::make_shared<spdlog::logger>("test", sink));
  // Starts out as a success, so the failure checked below can only come from the search.
  Result<ContentSearchMatches> result = std::vector<ContentSearchMatch>{};
  {
    // The block ends the orchestrator before the log is read and the result is examined.
    SearchOrchestrator orchestrator(backend, 1s);
    result = orchestrator.search("budget \"q3\"", options(SortOrder::kName, 7));
    backend->release();  // the abandoned search may now finish and be dropped
  }
  // The default logger is shared by the whole process. It is put back before the first ASSERT, so
  // a failed check cannot leave the test's logger in place.
  spdlog::set_default_logger(previous);

  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "Search timed out after 1s");
  const auto lines = sink->last_formatted();
  ASSERT_EQ(lines.size(), 1u);
  // The query is written in quotes with its own quotes escaped, so the end of the query can be
  // told from the rest of the line.
  EXPECT_NE(lines[0].find("local search timed out after 1s for query \"budget \\\"q3\\\"\" "
                          "(max_results 7); continuing without local results"),
            std::string::npos)
      << lines[0];

  // A timeout becomes a success with a flag and no hits, which lets the caller go on without local
  // results.
  auto outcome = local_search_outcome(std::move(result));
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->timed_out);
  EXPECT_TRUE(outcome->matches.empty());
}

TEST(LocalSearchOutcome, PassesHitsAndTurnsOtherErrorsIntoTheirText) {
  auto hits = local_search_outcome(ContentSearchMatches{hit("/a")});
  ASSERT_TRUE(hits);
  EXPECT_FALSE(hits->timed_out);
  EXPECT_EQ(hits->matches.size(), 1u);
  // Only this error is turned into a flag. The query error below stays an error and keeps its code
  // and text.
  auto timed_out = local_search_outcome(std::unexpected(search_timed_out(3)));
  ASSERT_TRUE(timed_out);
  EXPECT_TRUE(timed_out->timed_out);
  auto failed =
      local_search_outcome(std::unexpected(search_query_error("Query must not be empty")));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code(), ErrorCode::kInvalidArgument);
  EXPECT_EQ(failed.error().message(), "Query parse error: Query must not be empty");
}

TEST(SearchErrors, CarryTheirCodeAndDisplayedText) {
  struct Case {
    Error error;
    ErrorCode code;
    const char* message;
  };
  // Each function puts its own fixed prefix before the detail and sets the code that callers can
  // branch on. The timeout takes a number of seconds instead of a text.
  const Case cases[] = {
      {search_backend_unavailable("x"), ErrorCode::kUnavailable, "Search backend unavailable: x"},
      {search_query_error("x"), ErrorCode::kInvalidArgument, "Query parse error: x"},
      {search_timed_out(15), ErrorCode::kDeadlineExceeded, "Search timed out after 15s"},
      {search_failed("x"), ErrorCode::kInternal, "Search failed: x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.code(), c.code) << c.message;
    EXPECT_EQ(c.error.message(), c.message);
  }
}

TEST(SearchHealth, WritesItsJsonForms) {
  // Every form names its state under "status", and the other fields depend on that state: Ready
  // has none, and an unknown total is written as null instead of being left out.
  const std::vector<std::pair<SearchHealth, std::string>> cases{
      {{SearchHealth::Ready{}}, R"({"status":"Ready"})"},
      {{SearchHealth::Indexing{4, std::nullopt}},
       R"({"status":"Indexing","files_indexed":4,"files_total":null})"},
      {{SearchHealth::Degraded{"Index recovering"}},
       R"({"status":"Degraded","reason":"Index recovering"})"},
      {{SearchHealth::Unavailable{"gone"}}, R"({"status":"Unavailable","reason":"gone"})"},
  };
  for (const auto& [health, json] : cases) EXPECT_EQ(Json(health).dump(), json);
}

}  // namespace
}  // namespace kendrivel::search
