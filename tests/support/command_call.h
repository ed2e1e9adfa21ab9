// Test helper: calls a command through an invoker with JSON arguments and waits for its reply,
// checking that the call is answered exactly once.
#pragma once

#include <string>
#include <string_view>

#include "commands/command_invoker.h"

namespace kendrivel::testing {

// The one reply of the call; a call left unanswered for 60 s fails the test.
commands::CommandReply call_command(commands::CommandInvoker& invoker, std::string_view command,
                                    Json arguments = Json::object());

// The reply's error text, or "<ok> " followed by the reply's JSON.
std::string reply_text(const commands::CommandReply& reply);

// The reply of a call that must succeed (null JSON, and a failed test, when it does not).
Json call_ok(commands::CommandInvoker& invoker, std::string_view command,
             Json arguments = Json::object());

// The error text of a call that must fail (empty, and a failed test, when it succeeds).
std::string call_error(commands::CommandInvoker& invoker, std::string_view command, Json arguments);

// The unit repeated, for names of a given length.
std::string repeat(std::string_view unit, int times);

}  // namespace kendrivel::testing
