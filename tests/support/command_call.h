// Test helper: calls a command through an invoker with JSON arguments and waits for its reply,
// checking that the call is answered exactly once.
#pragma once

#include <string_view>

#include "commands/command_invoker.h"

namespace kendrivel::testing {

// The one reply of the call; a call left unanswered for 10 s fails the test.
lib::CommandReply call_command(lib::CommandInvoker& invoker, std::string_view command,
                               Json arguments = Json::object());

// The reply's error text, or "<ok> " followed by the reply's JSON.
std::string reply_text(const lib::CommandReply& reply);

}  // namespace kendrivel::testing
