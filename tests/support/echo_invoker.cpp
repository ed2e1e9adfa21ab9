/*
 * Answers each command on a thread of its own, and the destructor joins these threads, so the
 * callbacks have finished before the object and its reference to the event sink go away.
 */
#include "support/echo_invoker.h"

#include <fmt/format.h>

namespace kendrivel::testing {

EchoInvoker::~EchoInvoker() {
  std::lock_guard lock(mutex_);
  for (auto& worker : workers_) worker.join();
}

void EchoInvoker::invoke(std::string_view command, Json arguments, commands::ReplyCallback done) {
  std::lock_guard lock(mutex_);
  // The name is copied into the thread, because the caller's string_view may no longer be valid
  // when the thread runs.
  workers_.emplace_back([this, command = std::string(command), arguments = std::move(arguments),
                         done = std::move(done)] {
    if (command == "echo") return done(arguments);
    if (command == "fail") return done(fail(arguments.value("message", "")));
    if (command == "emit") {
      events_.emit(arguments.value("name", ""), arguments.value("payload", Json()));
      return done(Json(nullptr));
    }
    done(fail(ErrorCode::kNotFound, "Command {} not found", command));
  });
}

}  // namespace kendrivel::testing
