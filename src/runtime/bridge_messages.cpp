/*
 * Parses and checks the two kinds of client message, turning malformed text into a return value: a
 * ready refusal for a channel command, nullopt for invoke arguments.
 */
#include "runtime/bridge_messages.h"

#include "util/json_text.h"

namespace kendrivel::runtime {

std::expected<ChannelCommand, Json> read_channel_command(std::string_view text) {
  // Text that does not parse becomes a null value, which fails the object test below and takes the
  // same refusal path.
  Json message = parse_json(text).value_or(Json());
  const bool well_formed = message.is_object() && message.contains("id") &&
                           message.contains("command") && message["command"].is_string() &&
                           (!message.contains("args") || message["args"].is_object());
  if (!well_formed) {
    Json refusal{{"ok", false},
                 {"error", "A message must be {\"id\", \"command\", \"args\": {...}}"}};
    // Without an id of its own the refusal carries none.
    if (message.is_object() && message.contains("id")) refusal["id"] = message["id"];
    return std::unexpected(std::move(refusal));
  }
  return ChannelCommand{message["id"], message["command"].get<std::string>(),
                        message.value("args", Json::object())};
}

std::optional<Json> read_invoke_arguments(std::string_view body) {
  if (body.empty()) return Json::object();
  auto parsed = parse_json(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return std::move(*parsed);
}

}  // namespace kendrivel::runtime
