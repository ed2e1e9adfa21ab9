// The indexing task manager: registration supersedes, cancellation and unregistration by token.
#include <gtest/gtest.h>

#include "indexer/task_manager.h"

namespace kendrivel::indexer {
namespace {

TEST(IndexTaskManagerTest, RegisteringAgainCancelsTheOlderRunOnly) {
  IndexTaskManager manager;
  CancellationToken first = manager.register_task(1);
  CancellationToken other_source = manager.register_task(2);
  CancellationToken second = manager.register_task(1);
  EXPECT_TRUE(first.is_cancelled());
  EXPECT_FALSE(second.is_cancelled());
  EXPECT_FALSE(other_source.is_cancelled());
  EXPECT_FALSE(first.same_as(second));

  manager.cancel(1);
  EXPECT_TRUE(second.is_cancelled());
  EXPECT_FALSE(other_source.is_cancelled());
}

TEST(IndexTaskManagerTest, UnregisterForgetsWithoutCancelling) {
  IndexTaskManager manager;
  CancellationToken token = manager.register_task(5);
  manager.unregister(5, token);
  EXPECT_FALSE(token.is_cancelled());
  // The entry is gone: cancelling the source no longer reaches the finished run's token.
  manager.cancel(5);
  EXPECT_FALSE(token.is_cancelled());
}

TEST(IndexTaskManagerTest, ASupersededRunsUnregisterLeavesItsSuccessorInPlace) {
  IndexTaskManager manager;
  CancellationToken old_run = manager.register_task(3);
  CancellationToken new_run = manager.register_task(3);
  manager.unregister(3, old_run);  // the old run ends after its successor began
  manager.cancel(3);
  EXPECT_TRUE(new_run.is_cancelled());
}

TEST(IndexTaskManagerTest, SourcesWithoutAnEntryAreNoError) {
  IndexTaskManager manager;
  CancellationToken stray;
  manager.cancel(9);
  manager.unregister(9, stray);
  EXPECT_FALSE(stray.is_cancelled());
  // Copies share the map.
  IndexTaskManager copy = manager;
  CancellationToken token = copy.register_task(9);
  manager.cancel(9);
  EXPECT_TRUE(token.is_cancelled());
}

TEST(CancellationTokenTest, AChildFollowsItsParentButNotTheOtherWayRound) {
  CancellationToken parent;
  CancellationToken child = parent.child();
  child.cancel();
  EXPECT_TRUE(child.is_cancelled());
  EXPECT_FALSE(parent.is_cancelled());

  CancellationToken second_child = parent.child();
  parent.cancel();
  EXPECT_TRUE(second_child.is_cancelled());
}

}  // namespace
}  // namespace kendrivel::indexer
