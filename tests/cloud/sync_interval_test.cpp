/*
 * Checks the channel that carries a changed sync interval from senders to a waiting receiver,
 * which keeps only the newest value.
 */
#include "cloud/sync_interval.h"

#include <gtest/gtest.h>

#include <thread>

namespace kendrivel::cloud {
namespace {

using std::chrono::milliseconds;

TEST(SyncIntervalChannel, ReceiverSeesTheNewestValueOnce) {
  auto [tx, rx] = SyncIntervalSender::channel(600);
  EXPECT_EQ(rx.current(), 600u);
  EXPECT_FALSE(rx.wait_changed(milliseconds(0)));
  EXPECT_TRUE(tx.send(900));
  // 900 is overwritten before it is read, so a single wait yields 1200.
  EXPECT_TRUE(tx.send(1200));
  EXPECT_EQ(rx.wait_changed(milliseconds(0)), 1200u);
  EXPECT_FALSE(rx.wait_changed(milliseconds(0)));

  std::thread later([&tx] {
    std::this_thread::sleep_for(milliseconds(20));
    tx.send(300);
  });
  EXPECT_EQ(rx.wait_changed(milliseconds(2000)), 300u);
  later.join();
}

TEST(SyncIntervalChannel, SendWithoutReceiverChangesNothing) {
  std::optional<SyncIntervalSender> tx;
  {
    auto [sender, receiver] = SyncIntervalSender::channel(600);
    // The copied sender outlives the block while the only receiver ends with it.
    tx = sender;
  }
  EXPECT_FALSE(tx->send(900));
  EXPECT_EQ(tx->subscribe().current(), 600u);
}

}  // namespace
}  // namespace kendrivel::cloud
