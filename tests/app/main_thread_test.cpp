/*
 * Checks that run_on_main hands work from another thread to the thread that iterates the default
 * GLib context, in posting order, and runs it inline when called on that thread.
 */
#include "app/main_thread.h"

#include <gtest/gtest.h>
#include <glib.h>

#include <atomic>
#include <thread>

namespace kendrivel::app {
namespace {

TEST(RunOnMain, WorkFromAnotherThreadWaitsForTheLoopThreadEvenBeforeTheLoopRuns) {
  std::atomic<bool> ran = false;
  std::thread::id ran_on;
  std::thread poster([&] {
    run_on_main([&] {
      ran_on = std::this_thread::get_id();
      ran = true;
    });
  });
  // Joined before any iteration, so the work can only be waiting in the queue.
  poster.join();
  EXPECT_FALSE(ran) << "the work ran on the thread that posted it";
  while (!ran) g_main_context_iteration(nullptr, TRUE);
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST(RunOnMain, WorkFromTheLoopThreadRunsAtOnceAndPostedWorkKeepsItsOrder) {
  std::vector<int> order;
  bool done = false;
  std::thread poster([&] {
    run_on_main([&] { order.push_back(1); });
    run_on_main([&] {
      // Runs inline, before 3 is added; if it were queued instead, the order would be 1, 3, 2.
      run_on_main([&] { order.push_back(2); });
      order.push_back(3);
      done = true;
    });
  });
  poster.join();
  while (!done) g_main_context_iteration(nullptr, TRUE);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

}  // namespace
}  // namespace kendrivel::app
