// Reading tool arguments into their records, and the published schemas.
#include "mcp/inputs.h"

#include <gtest/gtest.h>

namespace kendrivel::mcp {
namespace {

// Arguments are built from text, as a client sends them, so each number keeps the kind it was
// written in: 2.0 stays a floating point number and -1 a negative integer.
JsonValue parse(const char* text) { return JsonValue::parse(text); }

TEST(ToolInputs, SearchDefaultsAndAccepts) {
  // An empty object is a complete search: mode and result fall back to their defaults, while
  // optional members stay unset and do not receive a default number here.
  auto empty = read_search_input(JsonValue::object());
  ASSERT_TRUE(empty) << empty.error().message();
  EXPECT_EQ(empty->mode, SearchMode::kFiles);
  EXPECT_EQ(empty->result, SearchResultKind::kRecords);
  EXPECT_FALSE(empty->limit);
  EXPECT_FALSE(empty->filter.source_ids);

  // Three rules in one input: unknown members such as "limt" are ignored, null on an optional
  // member equals leaving it out, and an empty list is kept as a list that is present. Reading
  // does not clamp either, so a limit of 100000 comes through whole.
  auto full = read_search_input(parse(R"({
      "limit": 100000, "limt": "ignored", "sort_by": "date_modified", "tag_mode": null,
      "source_ids": [], "extensions": null, "mode": "content", "offset": 0,
      "label_filter": {"label_ids": [-2], "kind": "specific"}})"));
  ASSERT_TRUE(full) << full.error().message();
  EXPECT_EQ(full->limit, 100000u);
  EXPECT_EQ(full->offset, 0u);
  EXPECT_EQ(full->sort_by, SearchSortInput::kDateModified);
  EXPECT_FALSE(full->filter.tag_mode);
  ASSERT_TRUE(full->filter.source_ids);
  EXPECT_TRUE(full->filter.source_ids->empty());
  EXPECT_FALSE(full->filter.extensions);
  ASSERT_TRUE(full->filter.label_filter);
  // Label ids are signed, so -2 is a valid one. The filter's "kind" is found although it comes
  // after the ids.
  EXPECT_EQ(full->filter.label_filter->label_ids, std::vector<int64_t>{-2});

  // The kind "any" carries no ids, so the [3] given beside it is dropped and the list ends up
  // empty.
  auto any = read_search_input(parse(R"({"label_filter": {"kind": "any", "label_ids": [3]}})"));
  ASSERT_TRUE(any) << any.error().message();
  EXPECT_EQ(any->filter.label_filter->kind, LabelFilterInput::Kind::kAny);
  EXPECT_TRUE(any->filter.label_filter->label_ids.empty());
}

TEST(ToolInputs, SearchRefusals) {
  struct Case {
    const char* arguments;
    const char* message;
  };
  // Messages are compared whole. Names match only in their exact case, nothing is converted ("10"
  // is not 10, and 2.0 is not an integer even though its value is whole), and null is refused for
  // "mode", which has a default but is not an optional member like "tag_mode".
  for (const Case& c : std::initializer_list<Case>{
           {R"({"mode": null})", "invalid type: null, expected string or map"},
           {R"({"mode": "Files"})", "unknown variant `Files`, expected `files` or `content`"},
           {R"({"limit": -1})", "invalid value: integer `-1`, expected u64"},
           {R"({"limit": 2.0})", "invalid type: floating point `2.0`, expected u64"},
           {R"({"limit": "10"})", "invalid type: string \"10\", expected u64"},
           {R"({"sort_by": "Modified"})",
            "unknown variant `Modified`, expected one of `name`, `size`, `modified`, "
            "`date_modified`"},
           {R"({"tag_mode": "AND"})", "unknown variant `AND`, expected `or` or `and`"},
           {R"({"include_hidden": "true"})", "invalid type: string \"true\", expected a boolean"},
           {R"({"label_filter": {"kind": "specific"}})", "missing field `label_ids`"},
           {R"({"label_filter": {"label_ids": [1]}})", "missing field `kind`"},
           {R"({"label_filter": "any"})",
            "invalid type: string \"any\", expected internally tagged enum LabelFilterInput"},
           // The record's own members come before those of its filter.
           {R"({"extensions": 1, "offset": -5})", "invalid value: integer `-5`, expected u64"},
           {R"({"extensions": 1, "tag_ids": 2})", "invalid type: integer `1`, expected a sequence"},
       }) {
    auto read = read_search_input(parse(c.arguments));
    ASSERT_FALSE(read) << c.arguments;
    EXPECT_EQ(read.error().code(), ErrorCode::kInvalidArgument) << c.arguments;
    EXPECT_EQ(read.error().message(), c.message) << c.arguments;
  }
}

TEST(ToolInputs, FileInputsNeedTheirId) {
  // Other members never stand in for the id: a "path" is ignored as unknown, and the message
  // speaks only of the missing field.
  EXPECT_EQ(read_get_file_input(JsonValue::object()).error().message(), "missing field `file_id`");
  EXPECT_EQ(read_open_file_input(parse(R"({"path": "/etc/passwd"})")).error().message(),
            "missing field `file_id`");
  // Null is not the same as absent here: the flag may be left out and then reads as false, but an
  // explicit null is refused, as it is for the id.
  EXPECT_FALSE(read_get_file_input(parse(R"({"file_id": 1, "include_web_link": null})")));
  EXPECT_FALSE(read_get_file_input(parse(R"({"file_id": null})")));
  // This is 2^64 - 1, the largest u64. A signed 64-bit integer or a double on the way could not
  // hold it exactly.
  auto read = read_get_file_input(parse(R"({"file_id": 18446744073709551615, "path": "x"})"));
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->file_id, UINT64_MAX);
  EXPECT_FALSE(read->include_web_link);
  auto browse = read_browse_input(JsonValue::object());
  ASSERT_TRUE(browse);
  // Reading accepts a browse that names no container. That exactly one must be given is checked
  // later, by the tool, which reports it as a tool error.
  EXPECT_FALSE(browse->source_id || browse->folder_path || browse->archive_id);
}

TEST(ToolInputs, ListFacetsTakesAnOffsetAlone) {
  // An absent offset and a null one both stay unset, so the tool can tell them from an explicit 0.
  EXPECT_EQ(read_list_facets_input(JsonValue::object())->offset, std::nullopt);
  EXPECT_EQ(read_list_facets_input(parse(R"({"offset": 12, "other": true})"))->offset, 12u);
  EXPECT_EQ(read_list_facets_input(parse(R"({"offset": null})"))->offset, std::nullopt);
  EXPECT_EQ(read_list_facets_input(parse(R"({"offset": -1})")).error().message(),
            "invalid value: integer `-1`, expected u64");
  // The arguments must be an object; even an empty array does not count as "no arguments".
  EXPECT_EQ(read_list_facets_input(parse(R"([])")).error().message(),
            "invalid type: sequence, expected struct ListFacetsInput");
}

TEST(ToolInputs, SchemasListTheirMembersAndDefinitions) {
  const JsonValue& search = search_input_schema();
  EXPECT_EQ(search["type"], "object");
  // Callers write "source_ids" or "label_filter" beside "limit", although the record groups them
  // under its filter, so the schema describes one flat object.
  EXPECT_EQ(search["properties"].size(), 16u);
  // Nothing is required, in step with the reader, which accepts an empty object.
  EXPECT_FALSE(search.contains("required"));
  std::vector<std::string> defs;
  // JsonValue keeps its keys sorted, so the names come out alphabetically, whatever order the
  // schema was built in.
  for (const auto& [name, _] : search["$defs"].items()) defs.push_back(name);
  EXPECT_EQ(defs, (std::vector<std::string>{"LabelFilterInput", "SearchMode", "SearchResultKind",
                                            "SearchSortInput", "SortDirInput", "TagModeInput"}));
  // In the raw string the \n is two characters, the JSON escape for a line break inside the
  // description.
  EXPECT_EQ(search["properties"]["mode"].dump(),
            R"({"$ref":"#/$defs/SearchMode","description":"Which backend to query: \"files\" )"
            R"((name/metadata, default) or \"content\"\n(inside file contents)."})");
  // The type admits null because the reader treats null like an absent limit.
  EXPECT_EQ(search["properties"]["limit"]["type"], JsonValue::parse(R"(["integer","null"])"));
  EXPECT_EQ(search["$defs"]["SortDirInput"].dump(),
            R"({"description":"Sort direction accepted by files-mode `search` and folder )"
            R"(`browse`.","enum":["asc","desc"],"type":"string"})");

  const JsonValue& get_file = get_file_input_schema();
  EXPECT_EQ(get_file["required"], JsonValue::parse(R"(["file_id"])"));
  EXPECT_FALSE(get_file.contains("$defs"));
  EXPECT_EQ(get_file["properties"]["file_id"]["type"], "integer");
  // The readers ignore unknown members, so the schema must not forbid them.
  EXPECT_EQ(get_file.dump().find("additionalProperties"), std::string::npos);
  EXPECT_EQ(empty_input_schema().dump(), R"({"properties":{},"type":"object"})");
}

}  // namespace
}  // namespace kendrivel::mcp
