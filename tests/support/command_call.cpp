/*
 * Turns the callback-style invoker into a plain blocking call for tests. call_command starts the
 * command and sleeps on a condition variable until the callback, on whichever thread it runs, has
 * stored a reply; call_ok and call_error build on it and add the expectation of success or
 * failure.
 */
#include "support/command_call.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "util/json_write.h"

namespace kendrivel::testing {

commands::CommandReply call_command(commands::CommandInvoker& invoker, std::string_view command,
                                    Json arguments) {
  struct Pending {
    std::mutex mutex;
    std::condition_variable answered;
    std::optional<commands::CommandReply> reply;
    int replies = 0;
  };
  // Shared with the callback, because a reply that arrives after the 60 s have passed still needs
  // the mutex and the condition variable when this function has returned.
  auto pending = std::make_shared<Pending>();
  invoker.invoke(command, std::move(arguments), [pending](commands::CommandReply reply) {
    std::lock_guard lock(pending->mutex);
    // Further replies are counted but do not replace the first.
    if (++pending->replies == 1) pending->reply = std::move(reply);
    pending->answered.notify_all();
  });
  // Locked only after invoke has returned, so an invoker that answers at once on this thread can
  // take the mutex; the predicate then finds the reply without sleeping.
  std::unique_lock lock(pending->mutex);
  if (!pending->answered.wait_for(lock, std::chrono::seconds(60),
                                  [&] { return pending->reply.has_value(); })) {
    ADD_FAILURE() << command << ": no reply within 60 s";
    return fail("no reply");
  }
  EXPECT_EQ(pending->replies, 1) << command << " answered more than once";
  // As the page reads it: with the text a reply wrote ahead read back into values.
  if (*pending->reply) **pending->reply = with_written_json_read(std::move(**pending->reply));
  return *pending->reply;
}

std::string reply_text(const commands::CommandReply& reply) {
  return reply ? "<ok> " + reply->dump() : reply.error().message();
}

Json call_ok(commands::CommandInvoker& invoker, std::string_view command, Json arguments) {
  auto reply = call_command(invoker, command, std::move(arguments));
  EXPECT_TRUE(reply) << command << ": " << reply_text(reply);
  return reply ? *reply : Json();
}

std::string call_error(commands::CommandInvoker& invoker, std::string_view command,
                       Json arguments) {
  auto reply = call_command(invoker, command, std::move(arguments));
  EXPECT_FALSE(reply) << command << ": " << reply_text(reply);
  return reply ? std::string() : reply.error().message();
}

std::string repeat(std::string_view unit, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += unit;
  return text;
}

}  // namespace kendrivel::testing
