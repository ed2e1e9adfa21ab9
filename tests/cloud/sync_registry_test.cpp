/*
 * Checks that registering, cancelling and unregistering sync runs by id affects only the newest
 * token.
 */
#include "cloud/sync_registry.h"

#include <gtest/gtest.h>

namespace kendrivel::cloud {
namespace {

TEST(SyncCancellationRegistry, ANewRunReplacesWithoutCancellingAndCancelSaysWhetherOneRan) {
  SyncCancellationRegistry registry;
  const CancellationToken first = registry.register_task(7);
  // Registers through a copy, which shares its entries with the original: the cancel below reaches
  // this token.
  const CancellationToken second = SyncCancellationRegistry(registry).register_task(7);
  EXPECT_FALSE(first.is_cancelled());  // replaced, still running to its end

  EXPECT_TRUE(registry.cancel(7));
  EXPECT_TRUE(second.is_cancelled());
  EXPECT_FALSE(first.is_cancelled());
  EXPECT_FALSE(registry.cancel(7));  // the entry went with the cancellation

  const CancellationToken third = registry.register_task(7);
  // Unregistering forgets the run without cancelling its token.
  registry.unregister(7);
  EXPECT_FALSE(registry.cancel(7));
  EXPECT_FALSE(third.is_cancelled());
}

}  // namespace
}  // namespace kendrivel::cloud
