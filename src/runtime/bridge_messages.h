// The test bridge's readers of what its clients send: a command over the channel and the
// arguments of an invoke request. Apart from the server so that they are tried on any text.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "util/event_sink.h"

namespace kendrivel::runtime {

struct ChannelCommand {
  Json id;
  std::string command;
  Json arguments;  // an object
};

// One channel message, {"id", "command", "args": {...}} ("args" may be left out); else the
// refusal to send back, under the message's id when it had one.
std::expected<ChannelCommand, Json> read_channel_command(std::string_view text);

// The arguments of POST /invoke/<command>: the body's JSON object, an empty object for an empty
// body, nothing for any other body.
std::optional<Json> read_invoke_arguments(std::string_view body);

}  // namespace kendrivel::runtime
