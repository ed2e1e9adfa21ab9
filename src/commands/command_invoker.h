// The seam between whoever delivers commands (the web view, the end-to-end bridge, tests) and
// the command dispatcher: a named command with a JSON object of arguments, answered exactly once
// with a JSON reply or an error, whose message is the text the caller shows.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "util/event_sink.h"
#include "util/result.h"

namespace kendrivel::commands {

using CommandReply = Result<Json>;
using ReplyCallback = std::function<void(CommandReply)>;

class CommandInvoker {
 public:
  virtual ~CommandInvoker() = default;
  // Runs the command (on the calling thread for the synchronous commands, on a worker
  // otherwise) and calls done exactly once, from any thread.
  virtual void invoke(std::string_view command, Json arguments, ReplyCallback done) = 0;
};

}  // namespace kendrivel::commands
