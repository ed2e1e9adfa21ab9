// Error values and their codes, the environment rule, the test hooks' switch and the recording
// event sink.
#include <gtest/gtest.h>

#include <thread>

#include "support/temp_dir.h"
#include "util/env.h"
#include "util/event_sink.h"
#include "util/result.h"
#include "util/test_hooks.h"

namespace kendrivel {
namespace {

using namespace std::chrono_literals;

TEST(ErrorTest, ContextPrefixesTheCause) {
  // No code is given, so the error gets kInternal, as checked below.
  Result<int> failed = fail("{} rows", 3);
  auto wrapped = with_context(failed, "Failed to delete files from database");
  ASSERT_FALSE(wrapped);
  EXPECT_EQ(wrapped.error().message(), "Failed to delete files from database: 3 rows");
  EXPECT_EQ(wrapped.error().code(), ErrorCode::kInternal);
  // A success passes through with its value, and the context is dropped.
  EXPECT_EQ(*with_context(Result<int>(5), "unused"), 5);

  Status missing = fail(ErrorCode::kNotFound, "Tag {} not found", 7);
  // Each context() puts its text in front of the message so far, so the one added last stands
  // first.
  Error outer = missing.error().context("Scope").context("Command");
  EXPECT_EQ(outer.code(), ErrorCode::kNotFound);
  EXPECT_EQ(outer.message(), "Command: Scope: Tag 7 not found");
  // A ready-made std::string is taken as it is, so braces in it are not treated as format
  // placeholders.
  EXPECT_EQ(fail(ErrorCode::kCancelled, std::string("{}")).error().message(), "{}");
}

TEST(EnvTest, EmptyValueCountsAsUnset) {
  testing::ScopedEnv empty("KENDRIVEL_TEST_VAR", "");
  EXPECT_FALSE(env_value("KENDRIVEL_TEST_VAR"));
  EXPECT_FALSE(env_flag("KENDRIVEL_TEST_VAR"));
  testing::ScopedEnv set("KENDRIVEL_TEST_VAR", "1");
  EXPECT_EQ(env_value("KENDRIVEL_TEST_VAR"), "1");
}

TEST(TestHooksTest, DelaysApplyOnlyInTestMode) {
  testing::ScopedEnv pause("KENDRIVEL_FOLDER_DEBUG_DELAY_MS", "60");
  testing::ScopedEnv hold("KENDRIVEL_REFRESH_PRESWEEP_DELAY_MS", "400");
  {
    // An absent variable switches test mode off, and both delays must then be ignored although
    // their own variables are set.
    testing::ScopedEnv off("KENDRIVEL_E2E", std::nullopt);
    EXPECT_FALSE(test_mode_enabled());
    EXPECT_FALSE(folder_batch_pause());
    EXPECT_FALSE(presweep_hold());
  }
  testing::ScopedEnv on("KENDRIVEL_E2E", "");
  EXPECT_TRUE(test_mode_enabled());
  EXPECT_EQ(folder_batch_pause(), 60ms);
  EXPECT_EQ(presweep_hold(), 400ms);
  // A delay of zero reads as no delay: the optional is empty rather than holding 0ms.
  testing::ScopedEnv unset("KENDRIVEL_REFRESH_PRESWEEP_DELAY_MS", "0");
  EXPECT_FALSE(presweep_hold());
}

TEST(RecordingEventSinkTest, KeepsOrderAndWakesWaiters) {
  RecordingEventSink sink;
  std::thread emitter([&] {
    // The pause lets the main thread normally be waiting before the first event is emitted.
    std::this_thread::sleep_for(20ms);
    sink.emit("a", Json{{"n", 1}});
    sink.emit("b", Json{{"n", 2}});
  });
  auto b = sink.wait_for("b", 2s);
  // The join comes before the assertion because ASSERT_TRUE returns from the test on failure, and
  // destroying a std::thread that is still joinable ends the program.
  emitter.join();
  ASSERT_TRUE(b);
  EXPECT_EQ((*b)["n"], 2);
  EXPECT_EQ(sink.names(), (std::vector<std::string>{"a", "b"}));
  // No such event is emitted, so the wait must end at its timeout with an empty result.
  EXPECT_FALSE(sink.wait_for("c", 10ms));
}

}  // namespace
}  // namespace kendrivel
