// The MCP side of one connection: the registry of the six tools, the server information of the
// initialisation, the tool list, and the JSON-RPC session that turns each message line into its
// answer. No sockets here: the server hands it lines and writes what it gives back.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/tools.h"

namespace kendrivel::mcp {

inline constexpr std::string_view kServerProtocolVersion = "2025-11-25";

class McpToolServer {
 public:
  explicit McpToolServer(ConnectionContext context);

  // The "initialize" result for the version the client asked for.
  JsonValue server_info(const JsonValue& initialize_params) const;
  // The "tools/list" result: every tool, by name.
  JsonValue list_tools() const;
  // The "tools/call" result, or its JSON-RPC error.
  std::expected<JsonValue, RpcError> call_tool(const JsonValue& params) const;

 private:
  struct Route {
    std::string_view name;
    std::string_view description;
    const JsonValue* input_schema;
    const JsonValue* output_schema;
    std::function<ToolReply(const ConnectionContext&, const JsonValue&)> handler;
  };
  ConnectionContext context_;
  std::vector<Route> routes_;  // in the order of registration
};

// The JSON-RPC exchange of one connection: the initialisation first, then any requests.
class McpSession {
 public:
  explicit McpSession(ConnectionContext context) : tools_(std::move(context)) {}

  struct Step {
    std::optional<std::string> reply;  // a line to send now (without its line feed)
    // A tool call to run away from the network loop; its result is the line to send.
    std::function<std::string()> work;
  };
  Step on_message(std::string_view line);

  // The answer to a line longer than the server accepts, under the id found in it (a JSON
  // string or integer, or null).
  static std::string too_large_reply(const JsonValue& id);

 private:
  McpToolServer tools_;
  bool initialized_ = false;
};

}  // namespace kendrivel::mcp
