/*
 * Turns a command name and its JSON arguments into one reply, passed to a callback. The lookup
 * yields a spec whose mode picks the calling thread or one of two pools; there run_command
 * produces the reply and deliver hands it over. Each of these two steps catches exceptions: a
 * throwing body becomes a failure reply, a throwing callback only a log line. Commands on
 * different threads share one constant state.
 */
#include "runtime/dispatcher.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <thread>

#include "runtime/event_table.h"
#include "util/json_read.h"
#include "util/log.h"

namespace kendrivel::runtime {

namespace {

// A short read holds its thread for a moment; two keep one slow read from holding up the rest.
constexpr size_t kShortReadThreads = 2;

commands::AppState with_checked_events(commands::AppState state) {
  // A sink that already checks is kept, so no event is checked twice.
  if (!std::dynamic_pointer_cast<CheckedEventSink>(state.events)) {
    state.events = std::make_shared<CheckedEventSink>(std::move(state.events));
  }
  return state;
}

// The caller's responder must not take a worker down or leave the call open.
void deliver(std::string_view command, const commands::ReplyCallback& done,
             commands::CommandReply reply) {
  try {
    // Called once, with no retry after a throw: the callback may already have sent part of its
    // answer.
    done(std::move(reply));
  } catch (const std::exception& e) {
    spdlog::error("invoke_handler: delivering the reply of {} failed: {}", command, e.what());
  } catch (...) {
    spdlog::error("invoke_handler: delivering the reply of {} failed", command);
  }
}

std::unexpected<Error> unexpected_failure(std::string_view command, std::string_view cause) {
  spdlog::error("{}: failed unexpectedly: {}", command, lossy_utf8(cause));
  return fail("{} failed unexpectedly: {}", command, lossy_utf8(cause));
}

}  // namespace

commands::CommandReply run_command(const commands::CommandSpec& spec,
                                   const commands::AppState& state, const Json& arguments) {
  try {
    commands::CommandReply reply = spec.run(state, arguments);
    // The error code is kept; only the text is rebuilt.
    if (!reply) return fail(reply.error().code(), lossy_utf8(reply.error().message()));
    if (auto reason = unwritable_json_reason(*reply)) return fail(std::move(*reason));
    return reply;
  } catch (const std::exception& e) {
    return unexpected_failure(spec.name, e.what());
  } catch (...) {
    return unexpected_failure(spec.name, "unknown exception");
  }
}

// hardware_concurrency() may return 0 when the count is unknown, hence the floor: 0 or 1 gives 2
// threads, 8 gives 8. An explicit worker_threads of 1 stays 1.
CommandDispatcher::CommandDispatcher(commands::AppState state, size_t worker_threads)
    : state_(with_checked_events(std::move(state))),
      workers_({.max_threads = worker_threads > 0
                                   ? worker_threads
                                   : std::max<size_t>(2, std::thread::hardware_concurrency())}),
      short_reads_({.max_threads = kShortReadThreads}) {}

bool CommandDispatcher::invoke_handler(std::string_view command, Json arguments,
                                       commands::ReplyCallback done) {
  const commands::CommandSpec* spec = commands::find_command(command);
  if (!spec) return false;
  if (spec->mode == commands::CommandMode::kSync) {
    deliver(spec->name, done, run_command(*spec, state_, arguments));
    return true;
  }
  BlockingPool& lane = spec->mode == commands::CommandMode::kShortRead ? short_reads_ : workers_;
  // The task outlives this call, so it owns the arguments and callback and takes the name from
  // spec: `command` is only a view of the caller's text.
  lane.post([this, spec, arguments = std::move(arguments), done = std::move(done)] {
    deliver(spec->name, done, run_command(*spec, state_, arguments));
  });
  return true;
}

void CommandDispatcher::invoke(std::string_view command, Json arguments,
                               commands::ReplyCallback done) {
  // Looked up before `done` is moved away below, while it can still carry the refusal.
  if (!commands::find_command(command)) {
    deliver(command, done, fail(ErrorCode::kNotFound, "Command {} not found", lossy_utf8(command)));
    return;
  }
  invoke_handler(command, std::move(arguments), std::move(done));
}

}  // namespace kendrivel::runtime
