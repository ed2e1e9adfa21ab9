#include "mcp/tool_results.h"

#include "persistence/color_labels.h"
#include "persistence/tags.h"
#include "util/expected_macros.h"

namespace kendrivel::mcp {
namespace {

template <typename Value>
ToolReply text_result(const Value& value) {
  try {
    return ToolResult{value.dump(), false};
  } catch (const nlohmann::json::exception& error) {
    return std::unexpected(RpcError{kInternalError, std::string("serialization failed: ") + error.what()});
  }
}

}  // namespace

ToolReply json_text_result(const Json& record) { return text_result(record); }
ToolReply json_text_result(const JsonValue& value) { return text_result(value); }

ToolReply tool_error_result(std::string message) { return ToolResult{std::move(message), true}; }

RpcError database_error(const Error& error) { return database_error(error.message()); }

RpcError database_error(const std::string& text) {
  return RpcError{kInternalError, "database error: " + text};
}

RpcError invalid_params(const std::string& reader_message) {
  return RpcError{kInvalidParams, "failed to deserialize parameters: " + reader_message};
}

Result<std::vector<Json>> attach_tags_and_labels(persistence::Connection& conn,
                                                 const std::vector<models::FileEntry>& entries) {
  std::vector<Json> records;
  if (entries.empty()) return records;
  std::vector<int64_t> ids;
  ids.reserve(entries.size());
  for (const auto& entry : entries) ids.push_back(entry.id);
  ASSIGN_OR_RETURN(auto tags, persistence::load_tags_for_files(conn, ids));
  ASSIGN_OR_RETURN(auto labels, persistence::load_color_labels_for_files(conn, ids));
  records.reserve(entries.size());
  for (const auto& entry : entries) {
    Json record = entry;
    Json tag_records = Json::array();
    if (auto found = tags.files.find(entry.id); found != tags.files.end()) {
      for (const auto& tag : found->second) {
        tag_records.push_back(Json{{"id", tag.id}, {"name", tag.name}});
      }
    }
    record["tags"] = std::move(tag_records);
    if (auto found = labels.files.find(entry.id); found != labels.files.end()) {
      const auto& label = found->second;
      record["label"] = Json{{"id", label.id}, {"name", label.name}, {"colorKey", label.color_key}};
    } else {
      record["label"] = nullptr;
    }
    records.push_back(std::move(record));
  }
  return records;
}

JsonValue generic(const Json& record) {
  switch (record.type()) {
    case Json::value_t::object: {
      JsonValue object = JsonValue::object();
      for (const auto& [key, value] : record.items()) object[key] = generic(value);
      return object;
    }
    case Json::value_t::array: {
      JsonValue array = JsonValue::array();
      for (const auto& value : record) array.push_back(generic(value));
      return array;
    }
    default:
      return JsonValue::parse(record.dump());
  }
}

}  // namespace kendrivel::mcp
