// What every MCP tool call shares: the three shapes of its outcome (a success with one text
// item, a tool error the assistant reads, a JSON-RPC error), the file records with their tags
// and colour label, and the writing of replies as compact JSON.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "mcp/inputs.h"
#include "models/file_entry.h"
#include "persistence/db_error.h"
#include "persistence/sqlite.h"
#include "util/event_sink.h"

namespace kendrivel::mcp {

inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;

struct RpcError {
  int code = 0;
  std::string message;
};

// The call result: one text item; is_error marks a tool error.
struct ToolResult {
  std::string text;
  bool is_error = false;
};

using ToolReply = std::expected<ToolResult, RpcError>;

// Compact JSON of a record written directly (its members in their own order) ...
ToolReply json_text_result(const Json& record);
// ... or of a generic value (members in ascending byte order at every level).
ToolReply json_text_result(const JsonValue& value);
ToolReply tool_error_result(std::string message);
RpcError database_error(const Error& error);
RpcError database_error(const std::string& text);
// "failed to deserialize parameters: " + the reader's message.
RpcError invalid_params(const std::string& reader_message);

// The tool file records of the entries, in order: the entry's members, then "tags" ({id, name})
// and "label" ({id, name, colorKey} or null). Two batched reads on the caller's connection.
Result<std::vector<Json>> attach_tags_and_labels(persistence::Connection& conn,
                                                 const std::vector<models::FileEntry>& entries);

// The same value as a generic one.
JsonValue generic(const Json& record);

}  // namespace kendrivel::mcp
