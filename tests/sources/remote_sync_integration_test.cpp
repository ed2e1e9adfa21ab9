// Runs of remote sources as the scheduler and the source commands start them, over a real
// catalogue, with a runner of the test's own in the seam each remote kind plugs into: one run of
// a source at a time, claimed with one conditional write; outcomes, cancellation and removal.
#include "sources/remote_sync.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "persistence/sources.h"
#include "sources/sync_scheduler.h"
#include "support/catalogue.h"

namespace kendrivel::sources {
namespace {

using namespace std::chrono_literals;
using models::SyncStatus;

// A runner that records each run and holds it until released or cancelled.
class ScriptedRunner {
 public:
  RemoteSyncKind kind() {
    RemoteSyncKind kind;
    kind.run = [this](const models::Source& source, const CancellationToken& token) {
      std::unique_lock lock(mutex_);
      runs_.push_back(source.id);
      changed_.notify_all();
      // A cancellation raises no notice: the held run looks at its token as engines do.
      while (hold_ && !token.is_cancelled()) changed_.wait_for(lock, 10ms);
      if (token.is_cancelled()) return RemoteSyncOutcome::cancelled();
      return outcome_;
    };
    return kind;
  }
  void hold(bool on) {
    std::lock_guard lock(mutex_);
    hold_ = on;
    changed_.notify_all();
  }
  void answer(RemoteSyncOutcome outcome) {
    std::lock_guard lock(mutex_);
    outcome_ = std::move(outcome);
  }
  bool wait_runs(size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return runs_.size() >= count; });
  }
  std::vector<int64_t> runs() {
    std::lock_guard lock(mutex_);
    return runs_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int64_t> runs_;
  bool hold_ = false;
  RemoteSyncOutcome outcome_ = RemoteSyncOutcome::completed({3, 2, 1});
};

class RemoteSyncTest : public ::testing::Test {
 protected:
  RemoteSyncTest() { runners->register_kind(models::SourceKind::kCloud, runner.kind()); }

  int64_t cloud(std::string_view name, std::string_view status = "idle") {
    const int64_t id = catalogue.add_remote_source("cloud", name, name);
    catalogue.exec("UPDATE sources SET sync_status = ?1 WHERE id = ?2", status, id);
    return id;
  }
  std::string status(int64_t id) {
    auto source = persistence::get_source(catalogue.db(), id);
    return std::string(models::sync_status_text((*source)->sync_status));
  }
  bool wait_status(int64_t id, std::string_view wanted) {
    for (int i = 0; i < 500; ++i) {
      if (status(id) == wanted) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  testing::TestCatalogue catalogue;
  ScriptedRunner runner;  // outlives the tasks that run it
  TaskRunner tasks;
  std::shared_ptr<RecordingEventSink> events = std::make_shared<RecordingEventSink>();
  std::shared_ptr<RemoteSyncRunners> runners = std::make_shared<RemoteSyncRunners>();
  cloud::SyncCancellationRegistry registry;
  RemoteSyncContext context{catalogue.db(), events, tasks, registry, runners};
};

TEST_F(RemoteSyncTest, SyncNowClaimsOnceAndRecordsEachOutcome) {
  const int64_t local = catalogue.add_local_source("Disk", "/disk");
  const int64_t id = cloud("Drive");
  struct Refusal {
    int64_t id;
    std::string message;
  };
  for (const Refusal& r :
       {Refusal{local, "Cannot sync a local source"}, Refusal{999, "Source not found"}}) {
    auto refused = sync_source(context, r.id);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), r.message);
  }

  runner.hold(true);
  ASSERT_TRUE(sync_source(context, id));
  EXPECT_EQ(status(id), "syncing");
  ASSERT_TRUE(runner.wait_runs(1));
  auto second = sync_source(context, id);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), "Sync already in progress");

  // cancel_sync stops the registered run; the task leaves the source idle and says so once.
  EXPECT_TRUE(cancel_sync(context, id));
  ASSERT_TRUE(events->wait_for("cloud-sync-cancelled", 5s));
  EXPECT_TRUE(wait_status(id, "idle"));
  EXPECT_EQ(events->payloads_of("cloud-sync-cancelled"), (std::vector<Json>{{{"sourceId", id}}}));
  EXPECT_FALSE(cancel_sync(context, id));

  // A failure: status error and the error event; a time-out: idle and zero counts.
  runner.hold(false);
  runner.answer(RemoteSyncOutcome::failed("API error (500): Internal Server Error", true));
  ASSERT_TRUE(sync_source(context, id));
  ASSERT_TRUE(events->wait_for("cloud-sync-error", 5s));
  EXPECT_TRUE(wait_status(id, "error"));
  runner.answer(RemoteSyncOutcome::timed_out());
  ASSERT_TRUE(sync_source(context, id));
  ASSERT_TRUE(events->wait_for("cloud-sync-completed", 5s));
  EXPECT_TRUE(wait_status(id, "idle"));
  const Json completed = events->payloads_of("cloud-sync-completed").back();
  EXPECT_EQ(completed["sourceId"], id);
  for (const char* count : {"filesAdded", "filesUpdated", "filesDeleted"}) {
    EXPECT_EQ(completed[count], 0) << count;
  }
}

// The cloud engine marks an account that needs the user and announces its failures itself; the
// task that ran it keeps that mark and announces only what the engine did not.
TEST_F(RemoteSyncTest, AFailedCloudRunKeepsTheEnginesMarkAndIsAnnouncedOnce) {
  const int64_t drive = cloud("Drive");
  const int64_t other = cloud("Other");
  runner.answer(RemoteSyncOutcome::failed("Authentication required", /*needs_announcing=*/false,
                                          models::SyncStatus::kAuthRequired));
  ASSERT_TRUE(sync_source(context, drive));
  ASSERT_TRUE(runner.wait_runs(1));
  runner.answer(RemoteSyncOutcome::failed("Credential error: no entry", /*needs_announcing=*/true));
  ASSERT_TRUE(wait_status(drive, "auth_required"));
  ASSERT_TRUE(sync_source(context, other));
  ASSERT_TRUE(events->wait_for("cloud-sync-error", 5s));
  EXPECT_TRUE(wait_status(other, "error"));
  EXPECT_EQ(status(drive), "auth_required");
  const auto errors = events->payloads_of("cloud-sync-error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]["sourceId"], other);
}

TEST_F(RemoteSyncTest, AStaleSyncingStatusIsRepairedByCancel) {
  const int64_t id = cloud("Drive", "syncing");
  EXPECT_FALSE(sync_source(context, id));
  EXPECT_TRUE(cancel_sync(context, id));
  EXPECT_EQ(status(id), "idle");
  EXPECT_EQ(events->payloads_of("cloud-sync-cancelled"), (std::vector<Json>{{{"sourceId", id}}}));
  EXPECT_FALSE(cancel_sync(context, 999));
}

TEST_F(RemoteSyncTest, ARemovalInProgressWinsOverRuns) {
  const int64_t id = cloud("Drive");
  runner.hold(true);
  ASSERT_TRUE(sync_source(context, id));
  ASSERT_TRUE(runner.wait_runs(1));
  // The removal marks the source, then cancels the run: the run's last write leaves the mark.
  ASSERT_TRUE(persistence::set_sync_status(catalogue.db(), id, SyncStatus::kRemoving));
  EXPECT_TRUE(registry.cancel(id));
  ASSERT_TRUE(events->wait_for("cloud-sync-cancelled", 5s));  // after the task's status write
  EXPECT_EQ(status(id), "removing");
  // A run that starts after it cannot claim the source; nor can a completed run reset it.
  auto refused = sync_source(context, id);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Source is being removed");
  ASSERT_TRUE(persistence::finish_remote_sync(catalogue.db(), id, "cursor"));
  EXPECT_EQ(status(id), "removing");
  auto claim =
      persistence::claim_source_for_sync(catalogue.db(), id, persistence::SyncClaimRule::kNotBusy);
  EXPECT_EQ(claim, persistence::SyncClaim::kRemoving);
}

TEST_F(RemoteSyncTest, TheSchedulerRunsIdleAndFailedSourcesAtOnceAndOnANewInterval) {
  const int64_t failed = cloud("A failed", "error");
  const int64_t idle = cloud("B idle");
  const int64_t waiting = cloud("C waiting", "auth_required");
  const int64_t busy = cloud("D busy", "syncing");
  catalogue.add_local_source("E local", "/local");
  auto [sender, receiver] = cloud::SyncIntervalSender::channel(600);
  SyncScheduler scheduler(context, receiver);
  scheduler.start();
  scheduler.start();  // only logs

  // The first cycle comes at once: a source whose last run failed is tried again, one waiting
  // for the user's sign-in and one whose run is going on are passed over.
  ASSERT_TRUE(runner.wait_runs(2));
  EXPECT_EQ(runner.runs(), (std::vector<int64_t>{failed, idle}));
  EXPECT_EQ(status(waiting), "auth_required");
  EXPECT_EQ(status(busy), "syncing");

  // A new interval starts a cycle at once; a run the user cancels ends idle and announced.
  runner.answer(RemoteSyncOutcome::failed("boom", true));
  runner.hold(true);
  catalogue.exec("UPDATE sources SET sync_status = 'idle'");
  ASSERT_TRUE(sender.send(300));
  ASSERT_TRUE(runner.wait_runs(3));
  EXPECT_TRUE(cancel_sync(context, failed));
  ASSERT_TRUE(runner.wait_runs(4));
  EXPECT_EQ(events->payloads_of("cloud-sync-cancelled"),
            (std::vector<Json>{{{"sourceId", failed}}}));
  runner.hold(false);
  ASSERT_TRUE(events->wait_for("cloud-sync-error", 5s));
  EXPECT_TRUE(wait_status(idle, "error"));
  EXPECT_EQ(status(failed), "idle");
}

}  // namespace
}  // namespace kendrivel::sources
