// The inputs of the MCP tools that take arguments: their records, the reading of a call's JSON
// arguments into them (JSON types, names and enumeration values only; limits and combinations
// are the tools' business), and the JSON Schema each tool publishes for its input.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/result.h"

namespace kendrivel::mcp {

// A generic JSON value: object members in ascending byte order of their names.
using JsonValue = nlohmann::json;

enum class SearchMode { kFiles, kContent };
enum class SearchResultKind { kRecords, kCount, kCountBySource };
enum class SearchSortInput { kName, kSize, kModified, kDateModified };
enum class SortDirInput { kAsc, kDesc };
enum class TagModeInput { kOr, kAnd };

struct LabelFilterInput {
  enum class Kind { kSpecific, kAny, kNone };
  Kind kind = Kind::kAny;
  std::vector<int64_t> label_ids;  // kSpecific only
};

struct FileFilterInput {
  std::optional<std::string> query;
  std::optional<std::vector<uint64_t>> source_ids;
  std::optional<std::vector<std::string>> extensions;
  std::optional<std::string> path_prefix;
  std::optional<bool> include_hidden;
  std::optional<std::vector<uint64_t>> tag_ids;
  std::optional<TagModeInput> tag_mode;
  std::optional<LabelFilterInput> label_filter;
};

struct SearchInput {
  SearchMode mode = SearchMode::kFiles;
  SearchResultKind result = SearchResultKind::kRecords;
  FileFilterInput filter;
  std::optional<uint64_t> scope_id;
  std::optional<uint64_t> limit;
  std::optional<uint64_t> offset;
  std::optional<SearchSortInput> sort_by;
  std::optional<SortDirInput> sort_dir;
  std::optional<uint64_t> max_results;
};

struct BrowseInput {
  std::optional<uint64_t> source_id;
  std::optional<std::string> folder_path;
  std::optional<uint64_t> archive_id;
  std::optional<bool> include_hidden;
  std::optional<SearchSortInput> sort_by;
  std::optional<SortDirInput> sort_dir;
  std::optional<uint64_t> limit;
  std::optional<uint64_t> offset;
};

struct GetFileInput {
  uint64_t file_id = 0;
  bool include_web_link = false;
};

struct OpenFileInput {
  uint64_t file_id = 0;
};

struct ListFacetsInput {
  std::optional<uint64_t> offset;
};

// An invalid argument on failure, with the reader's message, such as "missing field `file_id`"
// or "invalid type: string \"10\", expected u64". The first fault in member order is reported.

Result<SearchInput> read_search_input(const JsonValue& arguments);
Result<BrowseInput> read_browse_input(const JsonValue& arguments);
Result<GetFileInput> read_get_file_input(const JsonValue& arguments);
Result<OpenFileInput> read_open_file_input(const JsonValue& arguments);
Result<ListFacetsInput> read_list_facets_input(const JsonValue& arguments);

// The published schemas, built once per process.
const JsonValue& search_input_schema();
const JsonValue& browse_input_schema();
const JsonValue& get_file_input_schema();
const JsonValue& open_file_input_schema();
const JsonValue& list_facets_input_schema();
// {"properties": {}, "type": "object"}, for the tools without input.
const JsonValue& empty_input_schema();

}  // namespace kendrivel::mcp
