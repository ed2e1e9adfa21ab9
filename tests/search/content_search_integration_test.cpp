// The content_search body over a real catalogue and a scripted backend: when the local search
// runs, a backend past the deadline, local failures, search ids, and the choice of cloud sources.
#include "search/content_search.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "persistence/sources.h"
#include "support/catalogue.h"

namespace kendrivel::search {
namespace {

using namespace std::chrono_literals;

// Counts its searches; answers one hit, an error, or (while held) nothing at all.
class CountingBackend : public SearchBackend {
 public:
  Status register_source(std::string_view, std::string_view) override { return {}; }
  Status remove_source(std::string_view) override { return {}; }
  void paths_changed(std::string_view, const std::vector<std::string>&, bool) override {}
  Result<ContentSearchMatches> search(std::string_view query, const SearchOptions&) override {
    // Counted before the wait, so a search that is being held is included.
    ++searches;
    std::unique_lock lock(mutex);
    // The condition is checked before sleeping and after each wake-up, so a release that came
    // first is not missed.
    released.wait(lock, [this] { return !held; });
    if (query == "broken") return std::unexpected(search_failed("Execute failed: x"));
    models::ContentSearchMatch hit;
    hit.path = "/a.txt";
    return ContentSearchMatches{hit};
  }
  Result<SearchHealth> health() override { return SearchHealth{}; }

  void release() {
    {
      // The flag changes under the mutex so that a search cannot check it and then fall asleep
      // past the notification.
      std::lock_guard lock(mutex);
      held = false;
    }
    released.notify_all();
  }

  // Atomic because a search runs on a thread other than the test's: the orchestrator can give up
  // on it while it is still blocked.
  std::atomic<int> searches = 0;
  std::mutex mutex;
  std::condition_variable released;
  // Guarded by the mutex as soon as a search can run. A test may set it directly only before that.
  bool held = false;
};

// No ids means that no sources were chosen, which is different from an empty list. The fields
// without a parameter are left unset.
ContentSearchRequest request(std::string query, std::vector<std::string> scopes,
                             std::optional<std::vector<int64_t>> ids = std::nullopt) {
  return {std::move(query), std::move(scopes), std::nullopt,
          std::move(ids),   std::nullopt,      std::nullopt};
}

TEST(ContentSearch, SearchesLocallyUnlessSourcesWereChosenWithoutFolders) {
  testing::TestCatalogue catalogue;
  auto backend = std::make_shared<CountingBackend>();
  SearchOrchestrator orchestrator(backend);

  auto first = content_search(orchestrator, catalogue.db(), request("x", {}));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->results.size(), 1u);
  // Source 3 is chosen but no folder, so the local search is skipped. That is neither an error nor
  // a timeout, and the call still takes a search id.
  auto skipped = content_search(orchestrator, catalogue.db(), request("x", {}, {{3}}));
  ASSERT_TRUE(skipped);
  EXPECT_TRUE(skipped->results.empty());
  EXPECT_FALSE(skipped->local_timed_out);
  EXPECT_EQ(skipped->search_id, first->search_id + 1);
  auto scoped = content_search(orchestrator, catalogue.db(), request("x", {"/a"}, {{3}}));
  ASSERT_TRUE(scoped);
  // Only the first and the scoped request reached the backend; the skipped one did not.
  EXPECT_EQ(backend->searches, 2);

  // A failed local search takes no id.
  auto failed = content_search(orchestrator, catalogue.db(), request("broken", {}));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "Search failed: Execute failed: x");
  auto next = content_search(orchestrator, catalogue.db(), request("x", {}));
  ASSERT_TRUE(next);
  // The next id follows the scoped request directly, so the failed call in between used none.
  EXPECT_EQ(next->search_id, scoped->search_id + 1);
  // The whole text is compared, which fixes the field names, their order and the nulls. The
  // source_id is empty because no source root was registered with the orchestrator.
  EXPECT_EQ(Json(*next).dump(),
            fmt::format(R"({{"results":[{{"path":"/a.txt","source_id":"","match_type":"Filename",)"
                        R"("modified_at":0,"size":0,"snippet":null,"remote_id":null}}],)"
                        R"("search_id":{},"cloud_providers":[],"local_timed_out":false}})",
                        next->search_id));
}

TEST(ContentSearch, ABackendPastTheDeadlineAnswersEmptyAndTimedOut) {
  testing::TestCatalogue catalogue;
  auto backend = std::make_shared<CountingBackend>();
  // Set before the orchestrator exists, so no search can be reading the flag yet.
  backend->held = true;
  {
    SearchOrchestrator orchestrator(backend, 1s);
    auto answer = content_search(orchestrator, catalogue.db(), request("x", {"/a"}));
    // Released ahead of the first ASSERT, which could otherwise leave the block with the search
    // still waiting.
    backend->release();
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->local_timed_out);
    EXPECT_TRUE(answer->results.empty());
    // Unlike a failed search, one that timed out is a normal answer and takes an id.
    EXPECT_GT(answer->search_id, 0u);
  }
}

TEST(CloudSourcesForSearch, KeepsSearchableCloudSourcesInNameOrder) {
  testing::TestCatalogue catalogue;
  const auto& db = catalogue.db();
  // The sources are added out of name order, so a result in insertion order would fail below.
  auto zed = persistence::insert_cloud_source(db, "zed", models::CloudProvider::kDropbox, "z@x",
                                              std::nullopt);
  auto alpha = persistence::insert_cloud_source(db, "Alpha", models::CloudProvider::kOneDrive,
                                                "a@x", std::nullopt);
  auto locked = persistence::insert_cloud_source(db, "mid", models::CloudProvider::kOneDrive, "m@x",
                                                 std::nullopt);
  ASSERT_TRUE(zed && alpha && locked);
  // A source that needs a new sign-in cannot be searched. It is left out of the full list and also
  // when it is asked for by id, as the second call shows.
  ASSERT_TRUE(persistence::set_sync_status(db, locked->id, models::SyncStatus::kAuthRequired));
  catalogue.add_local_source("local", "/data");

  auto all = cloud_sources_for_search(db, std::nullopt);
  ASSERT_TRUE(all);
  // Two of four sources remain: the locked one and the local one are dropped.
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ(all->at(0).source.id, alpha->id);
  EXPECT_EQ(all->at(0).account_id, "a@x");
  EXPECT_EQ(all->at(1).source.id, zed->id);

  auto chosen = cloud_sources_for_search(db, std::vector<int64_t>{zed->id, locked->id});
  ASSERT_TRUE(chosen);
  ASSERT_EQ(chosen->size(), 1u);
  EXPECT_EQ(chosen->at(0).source.id, zed->id);
  // An empty list chooses nothing, while nullopt above chooses every searchable source.
  auto none = cloud_sources_for_search(db, std::vector<int64_t>{});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace kendrivel::search
