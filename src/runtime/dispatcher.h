// The command dispatcher: selects a command of the table by its exact name, runs the five
// synchronous ones on the calling thread, the short reads on a lane of their own and every other
// one as a task on its worker pool, and answers each call exactly once, even when a body fails
// unexpectedly.
#pragma once

#include <cstddef>
#include <string_view>

#include "commands/app_state.h"
#include "commands/command_invoker.h"
#include "commands/command_table.h"
#include "util/blocking_pool.h"

namespace kendrivel::runtime {

class CommandDispatcher final : public commands::CommandInvoker {
 public:
  // `worker_threads` 0 means one per core; the short reads' lane has threads of its own. The
  // state's event sink is wrapped so that every event a command emits is checked against the
  // event table.
  explicit CommandDispatcher(commands::AppState state, size_t worker_threads = 0);
  // Waits for the running commands to answer (the worker pools are destroyed first).
  ~CommandDispatcher() override = default;

  // Starts the command and answers true, or answers false without replying when the name is no
  // command. A synchronous command has replied when this returns.
  bool invoke_handler(std::string_view command, Json arguments, commands::ReplyCallback done);

  // As invoke_handler, answering a name that is no command with "Command <name> not found".
  void invoke(std::string_view command, Json arguments, commands::ReplyCallback done) override;

  const commands::AppState& state() const { return state_; }

 private:
  const commands::AppState state_;
  // The pools are declared last: drained before the state goes.
  BlockingPool workers_;      // at most `worker_threads` commands at once
  BlockingPool short_reads_;  // the short reads, never waiting for a worker a listing holds
};

// Runs one command's wrapper on the calling thread. An exception or an unwritable reply becomes
// a failure reply; a failure text is made valid UTF-8 so that it can always be delivered.
commands::CommandReply run_command(const commands::CommandSpec& spec,
                                   const commands::AppState& state, const Json& arguments);

}  // namespace kendrivel::runtime
