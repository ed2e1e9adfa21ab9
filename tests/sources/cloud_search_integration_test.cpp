// The cloud half of a content search on a real catalogue and task runner: whatever happens to
// each source's search, the interface is told when the whole search has finished.
#include "sources/cloud_search.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "persistence/sources.h"
#include "support/catalogue.h"
#include "util/task_runner.h"

namespace kendrivel::sources {
namespace {

using namespace std::chrono_literals;

// Records every event; the first of `failing` throws instead of arriving, as a task that ends
// abnormally midway does.
class FailingOnceSink final : public EventSink {
 public:
  explicit FailingOnceSink(std::string failing) : failing_(std::move(failing)) {}
  void emit(std::string_view name, const Json& payload) override {
    if (name == failing_ && !failed_.exchange(true)) throw std::runtime_error("emit refused");
    recorded.emit(name, payload);
  }
  RecordingEventSink recorded;

 private:
  const std::string failing_;
  std::atomic<bool> failed_{false};
};

TEST(CloudSearchFanOut, ASourceWhoseSearchEndsAbnormallyStillLetsTheSearchComplete) {
  testing::TestCatalogue catalogue;
  // A source the provider searches cannot serve: its search fails at once, without a network.
  std::vector<search::CloudSearchSource> targets;
  for (std::string_view name : {"First", "Second"}) {
    auto source = persistence::get_source(
        catalogue.db(), catalogue.add_remote_source("network", name, std::string(name)));
    ASSERT_TRUE(source && *source);
    targets.push_back({**source, "account"});
  }
  auto events = std::make_shared<FailingOnceSink>("cloud-search-error");
  {
    TaskRunner runner;
    spawn_cloud_search(events, runner, 42, "report", std::nullopt, 10, std::move(targets));
    ASSERT_TRUE(events->recorded.wait_for("cloud-search-complete", 60s));
  }
  EXPECT_EQ(events->recorded.names(),
            (std::vector<std::string>{"cloud-search-error", "cloud-search-complete"}));
  const auto errors = events->recorded.payloads_of("cloud-search-error");
  EXPECT_EQ(errors[0]["error"], "Authentication expired \u2014 reconnect your Unknown account");
  EXPECT_EQ(events->recorded.payloads_of("cloud-search-complete")[0]["search_id"], 42);
}

}  // namespace
}  // namespace kendrivel::sources
