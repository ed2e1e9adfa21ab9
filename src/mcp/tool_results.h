// What every MCP tool call shares: the three shapes of its outcome (a success with one text
// item, a tool error the assistant reads, a JSON-RPC error), the file records with their tags
// and colour label, and the writing of replies as compact JSON.
#pragma once

#include <algorithm>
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

// The call result: one text item; is_error marks a tool error. A success also carries its
// record as structured content, the same JSON as the text.
struct ToolResult {
  std::string text;
  bool is_error = false;
  JsonValue structured = nullptr;
};

// A result, text and structured content together, stays within this many tokens as assistants
// count them, with a margin below the 25,000 that a widely used assistant client allows a tool
// result. Longer listings are cut at a page boundary.
inline constexpr size_t kMaxResultTokens = 20'000;

// Tokens of a text, from above. Measured with the o200k_base and cl100k_base encodings, JSON of
// file records takes 3 to 3.6 bytes a token where it is ASCII, and no less than 2.2 even for names
// of random punctuation; a byte of any other character may be a token of its own.
size_t token_bound(std::string_view text);

// The tokens of a value as a client reads it: once as JSON in the structured content and once as
// the text item, a JSON string whose quotes and backslashes are escaped.
template <typename Value>
size_t result_tokens(const Value& value) {
  const std::string text = value.dump();
  return token_bound(text) + token_bound(Value(text).dump());
}

// Room a listing reply keeps for its paging members, in tokens of both encodings.
inline constexpr size_t kPageMembersTokens = 200;

// How many of the records, from the first, fit in kMaxResultTokens beside `other_tokens` of the
// rest of the reply; at least one, so that paging always moves on.
template <typename Value>
size_t records_within_budget(const std::vector<Value>& records, size_t other_tokens) {
  size_t used = other_tokens;
  for (size_t i = 0; i < records.size(); ++i) {
    used += result_tokens(records[i]) + 2;  // and its comma in each encoding
    if (used > kMaxResultTokens) return std::max<size_t>(i, 1);
  }
  return records.size();
}

// The paging members of a listing reply: "has_more", "next_offset" (null on the last page) and,
// while more follow, a "note" telling the assistant how to ask for them.
struct Page {
  bool has_more = false;
  uint64_t next_offset = 0;
};
void add_page_members(Json& reply, std::string_view tool, const Page& page);
void add_page_members(JsonValue& reply, std::string_view tool, const Page& page);

// The output schemas the tools declare; each reply's structured content matches its tool's.
const JsonValue& search_output_schema();
const JsonValue& browse_output_schema();
const JsonValue& file_record_output_schema();
const JsonValue& open_file_output_schema();
const JsonValue& list_facets_output_schema();
const JsonValue& index_overview_output_schema();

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
