/*
 * Turns tool outcomes into replies, bounds their token cost and holds the schemas that describe
 * them. A value is serialized once: that text becomes the reply's text item and, for an object, is
 * parsed again as the structured content. File records leave attach_tags_and_labels as Json, which
 * keeps member order, and generic converts them for replies built as JsonValue. The paging members
 * are written by one template for both JSON types, and the listing schemas merge in matching
 * properties. Each schema is a static value built at first use and handed out by reference.
 */
#include "mcp/tool_results.h"

#include "persistence/color_labels.h"
#include "persistence/tags.h"
#include "util/expected_macros.h"

namespace kendrivel::mcp {
namespace {

// Parsing the dumped text again, rather than converting the value, lets one template serve both
// JSON types and keeps the structured content equal to the text. A null there means none, and
// call_tool then leaves the member out.
template <typename Value>
ToolReply text_result(const Value& value) {
  try {
    // dump() uses its strict default here, so a string that is not valid UTF-8 throws. The handler
    // below turns that into a JSON-RPC error instead of letting the exception leave the tool.
    std::string text = value.dump();
    // Structured content is an object; the text of any other value stands alone.
    JsonValue structured = value.is_object() ? JsonValue::parse(text) : JsonValue(nullptr);
    return ToolResult{std::move(text), false, std::move(structured)};
  } catch (const nlohmann::json::exception& error) {
    return std::unexpected(RpcError{kInternalError, std::string("serialization failed: ") + error.what()});
  }
}

}  // namespace

// Integer arithmetic does the rounding: 22 ASCII bytes give (110 + 10) / 11 = 10 tokens and 23
// give 125 / 11 = 11. A two-byte UTF-8 letter adds 2 more.
size_t token_bound(std::string_view text) {
  size_t ascii = 0;
  // Without the cast, bytes from 0x80 up would be negative where char is signed and would count as
  // ASCII, which lowers the bound.
  for (const char c : text) ascii += static_cast<unsigned char>(c) < 0x80 ? 1 : 0;
  // 2.2 ASCII bytes a token, rounded up; every other byte a token.
  return (ascii * 5 + 10) / 11 + (text.size() - ascii);
}

ToolReply json_text_result(const Json& record) { return text_result(record); }
ToolReply json_text_result(const JsonValue& value) { return text_result(value); }

// The reply holds a ToolResult, not an RpcError, so the client receives an ordinary JSON-RPC
// result with isError set and the assistant can read the message.
ToolReply tool_error_result(std::string message) {
  return ToolResult{std::move(message), true, nullptr};
}

namespace {

template <typename Value>
void put_page_members(Value& reply, std::string_view tool, const Page& page) {
  reply["has_more"] = page.has_more;
  if (!page.has_more) {
    // Null is written rather than leaving the member out, because list_facets_output_schema
    // requires next_offset on the last page too.
    reply["next_offset"] = nullptr;
    return;
  }
  reply["next_offset"] = page.next_offset;
  reply["note"] = fmt::format(
      "More entries follow: call {} again with the same arguments and offset {} for the next page.",
      tool, page.next_offset);
}

// The inner braces become an array, as their elements are not key and value pairs:
// nullable("string") gives {"type": ["string", "null"]}.
JsonValue nullable(std::string_view type) { return JsonValue{{"type", {type, "null"}}}; }
JsonValue typed(std::string_view type) { return JsonValue{{"type", type}}; }
JsonValue list_of(JsonValue items) { return JsonValue{{"type", "array"}, {"items", std::move(items)}}; }

// With no names in required the keyword is left out, which makes every property optional. Extra
// members are not forbidden either, so a reply may carry more than its schema lists.
JsonValue output_object(JsonValue properties, std::vector<std::string> required = {}) {
  JsonValue schema{{"type", "object"}, {"properties", std::move(properties)}};
  if (!required.empty()) schema["required"] = std::move(required);
  return schema;
}

JsonValue paging_properties() {
  return JsonValue{{"has_more", typed("boolean")},
                   {"next_offset", JsonValue{{"type", {"integer", "null"}}, {"minimum", 0}}},
                   {"note", typed("string")}};
}

JsonValue with_paging(JsonValue properties) {
  // update() overwrites members of the same name, so a listing schema cannot give has_more,
  // next_offset or note a meaning of its own.
  properties.update(paging_properties());
  return properties;
}

// A file record of search, browse and get_file; its members as the catalogue gives them.
JsonValue file_record_schema() {
  // The label type admits null because attach_tags_and_labels writes null for a file without one.
  // Renaming a member there means renaming it here.
  return output_object(
      {{"id", typed("integer")},
       {"sourceId", typed("integer")},
       {"name", typed("string")},
       {"path", typed("string")},
       {"extension", nullable("string")},
       {"size", typed("integer")},
       {"modifiedAt", nullable("integer")},
       {"archiveId", nullable("integer")},
       {"archivePath", nullable("string")},
       {"remoteId", nullable("string")},
       {"mimeType", nullable("string")},
       {"isBundle", typed("boolean")},
       {"tags", list_of(output_object({{"id", typed("integer")}, {"name", typed("string")}}))},
       {"label", JsonValue{{"type", {"object", "null"}}}},
       {"webLink", typed("string")}},
      {"id", "sourceId", "name", "path"});
}

}  // namespace

void add_page_members(Json& reply, std::string_view tool, const Page& page) {
  put_page_members(reply, tool, page);
}
void add_page_members(JsonValue& reply, std::string_view tool, const Page& page) {
  put_page_members(reply, tool, page);
}

const JsonValue& search_output_schema() {
  // One shape per result kind and mode: records with paging, a count, counts by source, or
  // content hits.
  static const JsonValue schema = output_object(with_paging(
      {{"records", list_of(file_record_schema())},
       {"count", typed("integer")},
       {"counts", list_of(output_object({{"source_id", typed("integer")},
                                         {"count", typed("integer")}}))},
       {"hits", list_of(typed("object"))},
       {"cloud_errors", list_of(typed("object"))}}));
  return schema;
}

// Folder and archive replies share this schema, so no member is required.
const JsonValue& browse_output_schema() {
  static const JsonValue schema = output_object(with_paging(
      {{"cloudSubfolders", JsonValue{{"type", {"array", "null"}},
                                     {"items", output_object({{"id", typed("string")},
                                                              {"name", typed("string")}})}}},
       {"files", list_of(file_record_schema())},
       {"subfolders", list_of(typed("string"))},
       {"archiveId", typed("integer")},
       {"members", list_of(file_record_schema())}}));
  return schema;
}

const JsonValue& file_record_output_schema() {
  static const JsonValue schema = file_record_schema();
  return schema;
}

const JsonValue& open_file_output_schema() {
  static const JsonValue schema =
      output_object({{"opened", typed("boolean")}, {"path", typed("string")}}, {"opened", "path"});
  return schema;
}

// Unlike search and browse, this schema requires has_more and next_offset, so a reply needs its
// paging members even when everything fits on one page. The note stays optional, as it is written
// only while more entries follow.
const JsonValue& list_facets_output_schema() {
  static const JsonValue schema =
      output_object(with_paging({{"tags", list_of(typed("object"))},
                                 {"labels", list_of(typed("object"))},
                                 {"extensions", list_of(typed("string"))}}),
                    {"tags", "labels", "extensions", "has_more", "next_offset"});
  return schema;
}

const JsonValue& index_overview_output_schema() {
  static const JsonValue schema = output_object(
      {{"total_files", typed("integer")},
       {"total_sources", typed("integer")},
       {"total_scopes", typed("integer")},
       {"app_version", typed("string")},
       {"sources", list_of(typed("object"))},
       {"scopes", list_of(typed("object"))}},
      {"total_files", "total_sources", "total_scopes", "app_version", "sources", "scopes"});
  return schema;
}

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
  // An empty listing returns before the database is touched, so the loaders are not called with an
  // empty id list.
  if (entries.empty()) return records;
  std::vector<int64_t> ids;
  ids.reserve(entries.size());
  for (const auto& entry : entries) ids.push_back(entry.id);
  // If either read fails, the whole call fails; records without their tags or labels are not
  // returned.
  ASSIGN_OR_RETURN(auto tags, persistence::load_tags_for_files(conn, ids));
  ASSIGN_OR_RETURN(auto labels, persistence::load_color_labels_for_files(conn, ids));
  records.reserve(entries.size());
  for (const auto& entry : entries) {
    Json record = entry;
    // A file without tags gets an empty array, not null, since the record schema allows null for
    // label but not for tags.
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

// Rebuilds the value level by level, and the target type sorts the members as they are inserted:
// {"name": "a", "id": 7} becomes {"id": 7, "name": "a"}. Arrays keep their order.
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
      // Strings, numbers, booleans and null have no children, so they cross between the two JSON
      // types as text.
      return JsonValue::parse(record.dump());
  }
}

}  // namespace kendrivel::mcp
