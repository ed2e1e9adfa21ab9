/*
 * Turns the JSON arguments of the MCP tools into typed inputs, and builds the JSON schemas that
 * describe those arguments to clients. The readers check that the arguments are an object, read
 * its members and stop at the first fault, which goes back as an invalid-argument error; unknown
 * member names are ignored. The schemas are built on first use and then shared. The two halves
 * have only the sort-key and sort-direction name lists in common, so a change to another member or
 * variant has to be made in both.
 */
#include "mcp/inputs.h"

#include <array>
#include <limits>
#include <span>
#include <string_view>

#include <fmt/format.h>

#include "util/expected_macros.h"

namespace kendrivel::mcp {
namespace {

// A refusal of the arguments, with the reader's message.
std::unexpected<Error> refusal(std::string message) {
  return fail(ErrorCode::kInvalidArgument, std::move(message));
}

// What a value is, in the reader's messages.
std::string describe(const JsonValue& value) {
  // Words the value for an error message, for example integer `-3`, string "abc" or null. Arrays
  // and objects are named by kind only, so a large argument is not echoed back.
  switch (value.type()) {
    case JsonValue::value_t::null:
      return "null";
    case JsonValue::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case JsonValue::value_t::number_integer:
    case JsonValue::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.dump());
    case JsonValue::value_t::number_float:
      return fmt::format("floating point `{}`", value.dump());
    case JsonValue::value_t::string:
      // dump() adds the quotes and escapes control characters, so the message stays on one line.
      return fmt::format("string {}", value.dump());
    case JsonValue::value_t::array:
      return "sequence";
    default:
      return "map";
  }
}

std::unexpected<Error> invalid_type(const JsonValue& value, std::string_view expected) {
  return refusal(fmt::format("invalid type: {}, expected {}", describe(value), expected));
}

std::unexpected<Error> missing_field(std::string_view name) {
  return refusal(fmt::format("missing field `{}`", name));
}

std::string expected_variants(std::span<const std::string_view> names) {
  // Two names read "`asc` or `desc`"; a longer list reads "one of `a`, `b`, `c`".
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string text = "one of ";
  for (size_t i = 0; i < names.size(); ++i) {
    text += fmt::format("{}`{}`", i == 0 ? "" : ", ", names[i]);
  }
  return text;
}

Result<uint64_t> read_u64(const JsonValue& value) {
  // The unsigned test comes first because is_number_integer is also true for unsigned values. The
  // JSON parser stores non-negative integers as unsigned, so what reaches the second test from
  // parsed text is negative. Neither 3.0 nor "3" is converted; both are refused as a wrong type.
  if (value.is_number_unsigned()) return value.get<uint64_t>();
  if (value.is_number_integer()) {
    return refusal(fmt::format("invalid value: integer `{}`, expected u64", value.dump()));
  }
  return invalid_type(value, "u64");
}

// A page size: a page of nothing would never move on.
Result<uint64_t> read_page_size(const JsonValue& value) {
  ASSIGN_OR_RETURN(const uint64_t size, read_u64(value));
  if (size == 0) return refusal("invalid value: integer `0`, expected a page size of at least 1");
  return size;
}

Result<int64_t> read_i64(const JsonValue& value) {
  // Negative integers are taken directly. A non-negative one arrives as unsigned and needs the
  // range check below: 9223372036854775807 passes, and one more is refused.
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<int64_t>();
  if (value.is_number_unsigned()) {
    if (value.get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX)) return value.get<int64_t>();
    return refusal(fmt::format("invalid value: integer `{}`, expected i64", value.dump()));
  }
  return invalid_type(value, "i64");
}

Result<std::string> read_string(const JsonValue& value) {
  if (!value.is_string()) return invalid_type(value, "a string");
  // No name, path or search term holds one, and the catalogue's text and the content index's
  // command line would both end the text there.
  if (value.get_ref<const std::string&>().find('\0') != std::string::npos) {
    return refusal("invalid value: a string with a NUL character, expected a string without one");
  }
  return value.get<std::string>();
}

Result<bool> read_bool(const JsonValue& value) {
  if (value.is_boolean()) return value.get<bool>();
  return invalid_type(value, "a boolean");
}

template <typename T, typename ReadElement>
Result<std::vector<T>> read_list(const JsonValue& value, ReadElement read_element) {
  // The first bad element refuses the whole list. An empty array gives an empty list, which stays
  // distinct from an absent member when the call is wrapped in optional.
  if (!value.is_array()) return invalid_type(value, "a sequence");
  std::vector<T> list;
  list.reserve(value.size());
  for (const JsonValue& element : value) {
    ASSIGN_OR_RETURN(auto read, read_element(element));
    list.push_back(std::move(read));
  }
  return list;
}

template <typename E, size_t N>
Result<E> read_enum(const JsonValue& value, const std::array<std::string_view, N>& names) {
  // The comparison below is exact, so "Files" does not match "files".
  if (!value.is_string()) return invalid_type(value, "string or map");
  const auto& text = value.get_ref<const std::string&>();
  for (size_t i = 0; i < N; ++i) {
    // The position in the array becomes the enumerator: "content" is at index 1 of kSearchModes
    // and gives the value 1.
    if (names[i] == text) return static_cast<E>(i);
  }
  return refusal(fmt::format("unknown variant `{}`, expected {}", text, expected_variants(names)));
}

// The order of these lists is part of their meaning, since read_enum casts the index to the enum.
// Each list must follow its enum's declaration, counted from 0; a name inserted in the middle
// would shift the meaning of those after it.
constexpr std::array<std::string_view, 2> kSearchModes{"files", "content"};
constexpr std::array<std::string_view, 3> kResultKinds{"records", "count", "count_by_source"};
constexpr std::array<std::string_view, 4> kSortKeys{"name", "size", "modified", "date_modified"};
constexpr std::array<std::string_view, 2> kSortDirs{"asc", "desc"};
constexpr std::array<std::string_view, 2> kTagModes{"or", "and"};
constexpr std::array<std::string_view, 3> kLabelKinds{"specific", "any", "none"};

// An optional member: null reads as absent.
template <typename T, typename Read>
Result<std::optional<T>> optional(const JsonValue& value, Read read) {
  // Tested before the reader runs, so the reader does not see null. Members read without this
  // wrapper, such as mode, result and include_web_link, refuse null instead.
  if (value.is_null()) return std::optional<T>();
  ASSIGN_OR_RETURN(auto read_value, read(value));
  return std::optional<T>(std::move(read_value));
}

Result<LabelFilterInput> read_label_filter(const JsonValue& value) {
  if (!value.is_object()) return invalid_type(value, "internally tagged enum LabelFilterInput");
  auto kind_member = value.find("kind");
  if (kind_member == value.end()) return missing_field("kind");
  // Checked here only for the wording: read_enum would also refuse a non-string, but with its own
  // text.
  if (!kind_member->is_string()) return invalid_type(*kind_member, "variant identifier");
  ASSIGN_OR_RETURN(auto kind, read_enum<LabelFilterInput::Kind>(*kind_member, kLabelKinds));
  LabelFilterInput filter{kind, {}};
  // For "any" and "none" a label_ids member is not looked at, even if it is malformed.
  if (kind != LabelFilterInput::Kind::kSpecific) return filter;
  auto ids = value.find("label_ids");
  if (ids == value.end()) return missing_field("label_ids");
  // A null label_ids is refused here, as it is not an array; an empty array is accepted.
  ASSIGN_OR_RETURN(auto list, read_list<int64_t>(*ids, read_i64));
  filter.label_ids = std::move(list);
  return filter;
}

// Assigns the read value to the member, or keeps the first fault.
template <typename T>
bool take(Result<T> read, T& member, std::optional<Error>& fault) {
  // On failure the member keeps its old value and the fault is set. Callers rely on this pairing:
  // they dereference the fault only after take has returned false.
  if (!read) {
    fault = std::move(read.error());
    return false;
  }
  member = std::move(*read);
  return true;
}

Result<FileFilterInput> read_filter(const JsonValue& members) {
  FileFilterInput filter;
  std::optional<Error> fault;
  for (const auto& [key, value] : members.items()) {
    // Starts as true so that a name matched by no branch passes without a fault. read_search_input
    // depends on this, since it hands over whatever it did not recognise itself.
    bool ok = true;
    if (key == "extensions") {
      ok = take(optional<std::vector<std::string>>(
                    value, [](const JsonValue& v) { return read_list<std::string>(v, read_string); }),
                filter.extensions, fault);
    } else if (key == "include_hidden") {
      ok = take(optional<bool>(value, read_bool), filter.include_hidden, fault);
    } else if (key == "label_filter") {
      ok = take(optional<LabelFilterInput>(value, read_label_filter), filter.label_filter, fault);
    } else if (key == "path_prefix") {
      ok = take(optional<std::string>(value, read_string), filter.path_prefix, fault);
    } else if (key == "query") {
      ok = take(optional<std::string>(value, read_string), filter.query, fault);
    } else if (key == "source_ids") {
      ok = take(optional<std::vector<uint64_t>>(
                    value, [](const JsonValue& v) { return read_list<uint64_t>(v, read_u64); }),
                filter.source_ids, fault);
    } else if (key == "tag_ids") {
      ok = take(optional<std::vector<uint64_t>>(
                    value, [](const JsonValue& v) { return read_list<uint64_t>(v, read_u64); }),
                filter.tag_ids, fault);
    } else if (key == "tag_mode") {
      ok = take(optional<TagModeInput>(
                    value, [](const JsonValue& v) { return read_enum<TagModeInput>(v, kTagModes); }),
                filter.tag_mode, fault);
    }
    // Returns at the first fault, so one call reports one problem even if several members are
    // wrong.
    if (!ok) return std::unexpected(std::move(*fault));
  }
  return filter;
}

template <typename E, size_t N>
auto optional_enum(const std::array<std::string_view, N>& names) {
  // Returns a reader bound to one name list. The list is held by reference, so it must outlive the
  // reader; the callers pass the constants above.
  return [&names](const JsonValue& value) {
    return optional<E>(value, [&names](const JsonValue& v) { return read_enum<E>(v, names); });
  };
}

Result<std::optional<uint64_t>> optional_u64(const JsonValue& value) {
  return optional<uint64_t>(value, read_u64);
}

Result<std::optional<uint64_t>> optional_page_size(const JsonValue& value) {
  return optional<uint64_t>(value, read_page_size);
}

// Object arguments only; `type_name` names the record in the refusal of anything else.
Result<const JsonValue*> arguments_object(const JsonValue& arguments, std::string_view type_name) {
  // The pointer leads into the caller's arguments and is valid only as long as they are. Arguments
  // of null are refused as well: a call without options has to send an empty object.
  if (arguments.is_object()) return &arguments;
  return invalid_type(arguments, fmt::format("struct {}", type_name));
}

}  // namespace

Result<SearchInput> read_search_input(const JsonValue& arguments) {
  ASSIGN_OR_RETURN(auto object, arguments_object(arguments, "SearchInput"));
  SearchInput input;
  // Collects the members that are not options of the search itself. The filter fields lie flat
  // beside limit and mode in the arguments, and are read together after the loop.
  JsonValue filter_members = JsonValue::object();
  std::optional<Error> fault;
  for (const auto& [key, value] : (object)->items()) {
    bool ok = true;
    if (key == "limit") {
      ok = take(optional_page_size(value), input.limit, fault);
    } else if (key == "max_results") {
      ok = take(optional_page_size(value), input.max_results, fault);
    } else if (key == "mode") {
      // Read without the optional wrapper: leaving mode out keeps the default of SearchInput,
      // while null is an error. The same holds for result.
      ok = take(read_enum<SearchMode>(value, kSearchModes), input.mode, fault);
    } else if (key == "offset") {
      ok = take(optional_u64(value), input.offset, fault);
    } else if (key == "result") {
      ok = take(read_enum<SearchResultKind>(value, kResultKinds), input.result, fault);
    } else if (key == "scope_id") {
      ok = take(optional_u64(value), input.scope_id, fault);
    } else if (key == "sort_by") {
      ok = take(optional_enum<SearchSortInput>(kSortKeys)(value), input.sort_by, fault);
    } else if (key == "sort_dir") {
      ok = take(optional_enum<SortDirInput>(kSortDirs)(value), input.sort_dir, fault);
    } else {
      // Unknown names land here too, and read_filter then ignores them.
      filter_members[key] = value;
    }
    if (!ok) return std::unexpected(std::move(*fault));
  }
  // Runs after the loop, so a fault in a search option is reported before one in a filter field.
  // With {"query": 5, "limit": 0} the message is about limit.
  if (!take(read_filter(filter_members), input.filter, fault)) {
    return std::unexpected(std::move(*fault));
  }
  return input;
}

Result<BrowseInput> read_browse_input(const JsonValue& arguments) {
  ASSIGN_OR_RETURN(auto object, arguments_object(arguments, "BrowseInput"));
  // Only the type and range of single members are checked here. Whether the folder and archive
  // inputs fit together is decided later, by validate_browse_container.
  BrowseInput input;
  std::optional<Error> fault;
  for (const auto& [key, value] : (object)->items()) {
    bool ok = true;
    if (key == "archive_id") {
      ok = take(optional_u64(value), input.archive_id, fault);
    } else if (key == "folder_path") {
      ok = take(optional<std::string>(value, read_string), input.folder_path, fault);
    } else if (key == "include_hidden") {
      ok = take(optional<bool>(value, read_bool), input.include_hidden, fault);
    } else if (key == "limit") {
      ok = take(optional_page_size(value), input.limit, fault);
    } else if (key == "offset") {
      ok = take(optional_u64(value), input.offset, fault);
    } else if (key == "sort_by") {
      ok = take(optional_enum<SearchSortInput>(kSortKeys)(value), input.sort_by, fault);
    } else if (key == "sort_dir") {
      ok = take(optional_enum<SortDirInput>(kSortDirs)(value), input.sort_dir, fault);
    } else if (key == "source_id") {
      ok = take(optional_u64(value), input.source_id, fault);
    }
    if (!ok) return std::unexpected(std::move(*fault));
  }
  return input;
}

Result<GetFileInput> read_get_file_input(const JsonValue& arguments) {
  ASSIGN_OR_RETURN(auto object, arguments_object(arguments, "GetFileInput"));
  GetFileInput input;
  // Kept apart from the input so that a missing id can be told from an id of 0, which is accepted.
  std::optional<uint64_t> file_id;
  std::optional<Error> fault;
  for (const auto& [key, value] : (object)->items()) {
    bool ok = true;
    if (key == "file_id") {
      // Handled without take because the target is an optional and the reader returns a plain
      // number.
      auto id = read_u64(value);
      if (id) file_id = *id;
      ok = id.has_value();
      if (!ok) fault = id.error();
    } else if (key == "include_web_link") {
      ok = take(read_bool(value), input.include_web_link, fault);
    }
    if (!ok) return std::unexpected(std::move(*fault));
  }
  // Tested after the loop, so a bad include_web_link is reported before a missing file_id.
  if (!file_id) return missing_field("file_id");
  input.file_id = *file_id;
  return input;
}

Result<OpenFileInput> read_open_file_input(const JsonValue& arguments) {
  ASSIGN_OR_RETURN(auto object, arguments_object(arguments, "OpenFileInput"));
  auto member = (object)->find("file_id");
  if (member == (object)->end()) return missing_field("file_id");
  // A file_id of null is present but not a number, so it is refused as a wrong type, not as
  // missing.
  ASSIGN_OR_RETURN(auto file_id, read_u64(*member));
  return OpenFileInput{file_id};
}

Result<ListFacetsInput> read_list_facets_input(const JsonValue& arguments) {
  ASSIGN_OR_RETURN(auto object, arguments_object(arguments, "ListFacetsInput"));
  ListFacetsInput input;
  // No offset and an offset of null both leave the field empty.
  if (auto member = object->find("offset"); member != object->end()) {
    ASSIGN_OR_RETURN(input.offset, optional_u64(*member));
  }
  return input;
}

// ---- Published schemas ----

namespace {

JsonValue described(JsonValue schema, std::string_view description) {
  // The text may stand beside a "$ref", because the 2020-12 draft named in object_schema lets
  // other keywords apply next to a reference.
  schema["description"] = description;
  return schema;
}

// Gives a type list such as ["string", "null"], matching the readers that take null as absent.
JsonValue optional_type(std::string_view type) { return JsonValue{{"type", {type, "null"}}}; }

// The ranges of the integer types as bounds: "uint64" and "int64" are no formats of JSON Schema,
// and strict validators refuse a schema that names an unknown format.
JsonValue u64_range() {
  return JsonValue{{"type", "integer"},
                   {"minimum", 0},
                   {"maximum", std::numeric_limits<uint64_t>::max()}};
}

JsonValue u64_schema(bool required) {
  JsonValue schema = u64_range();
  // Only the type changes between the two forms. The bounds can stay in the nullable one, because
  // minimum and maximum apply to numbers and do not reject null.
  schema["type"] = required ? JsonValue("integer") : JsonValue{"integer", "null"};
  return schema;
}

// A page size: at least one item.
JsonValue page_size_schema() {
  JsonValue schema = u64_schema(false);
  // Raises the lower bound from 0 to 1, in step with read_page_size, which refuses 0.
  schema["minimum"] = 1;
  return schema;
}

JsonValue optional_u64_list() {
  // The list as a whole may be null, but its items may not: read_u64 refuses a null element.
  return JsonValue{{"type", {"array", "null"}},
                   {"items", u64_range()}};
}

JsonValue ref(std::string_view type_name) {
  // The reference resolves only if the same schema has this name under "$defs", so whoever uses it
  // must also add the definition to the defs given to object_schema.
  return JsonValue{{"$ref", fmt::format("#/$defs/{}", type_name)}};
}

JsonValue optional_ref(std::string_view type_name) {
  // A reference has no type list to which "null" could be added, so null is offered as a second
  // alternative.
  return JsonValue{{"anyOf", {ref(type_name), {{"type", "null"}}}}};
}

struct ValueText {
  std::string_view value;
  std::string_view text;
};

JsonValue one_of_strings(std::string_view description, std::initializer_list<ValueText> values) {
  JsonValue variants = JsonValue::array();
  for (const auto& [value, text] : values) {
    // Each value is a constant of its own, which gives it its own description; string_enum has one
    // text for the whole set.
    variants.push_back({{"type", "string"}, {"const", value}, {"description", text}});
  }
  return JsonValue{{"oneOf", variants}, {"description", description}};
}

template <size_t N>
JsonValue string_enum(std::string_view description, const std::array<std::string_view, N>& names) {
  JsonValue values = JsonValue::array();
  // Taken from the same arrays that read_enum uses, so the published names and the accepted ones
  // stay equal.
  for (auto name : names) values.push_back(name);
  return JsonValue{{"type", "string"}, {"enum", values}, {"description", description}};
}

JsonValue search_mode_def() {
  // The names are written out here and not taken from kSearchModes, so a new mode needs a change
  // in both places. The result kinds, tag modes and label kinds are repeated in the same way.
  return one_of_strings(
      "Which backend a `search` call queries.",
      {{"files", "Query the file index by name and metadata (default)."},
       {"content", "Search inside file contents via the platform/cloud content indexes."}});
}

JsonValue result_kind_def() {
  return one_of_strings("Which projection a files-mode `search` returns.",
                        {{"records", "Full file records (default)."},
                         {"count", "Total match count only."},
                         {"count_by_source", "Match count broken down per source."}});
}

JsonValue tag_mode_def() {
  return one_of_strings("How multiple tag ids combine in a tag filter.",
                        {{"or", "File carries any of the listed tags."},
                         {"and", "File carries all of the listed tags."}});
}

JsonValue sort_dir_def() {
  return string_enum("Sort direction accepted by files-mode `search` and folder `browse`.",
                     kSortDirs);
}

JsonValue sort_key_def() {
  return string_enum(
      "Sort key accepted by `search` (both modes) and folder `browse`. `modified`\nand "
      "`date_modified` are aliases mapping to the modification-time sort in\neach backend.",
      kSortKeys);
}

JsonValue label_variant(std::string_view kind, std::string_view description) {
  // The constant kind makes the variants exclude one another, so at most one branch of the oneOf
  // in label_filter_def can match.
  JsonValue properties{{"kind", {{"type", "string"}, {"const", kind}}}};
  // array() is spelled out because braces around a single string can be read as the string itself.
  JsonValue required = JsonValue::array({"kind"});
  // Only this variant has label_ids, and requires it, as read_label_filter does.
  if (kind == "specific") {
    properties["label_ids"] = {{"type", "array"}, {"items",
                                  {{"type", "integer"},
                                   {"minimum", std::numeric_limits<int64_t>::min()},
                                   {"maximum", std::numeric_limits<int64_t>::max()}}}};
    required.push_back("label_ids");
  }
  return JsonValue{{"type", "object"},
                   {"properties", properties},
                   {"required", required},
                   {"description", description}};
}

JsonValue label_filter_def() {
  return JsonValue{
      {"oneOf",
       {label_variant("specific", "Files carrying one of the listed label ids (see list_facets)."),
        label_variant("any", "Files carrying any color label."),
        label_variant("none", "Files carrying no color label.")}},
      {"description", "Color-label criterion, mirroring the app's three filter modes."}};
}

JsonValue object_schema(JsonValue properties, JsonValue defs, std::optional<JsonValue> required) {
  JsonValue schema{{"$schema", "https://json-schema.org/draft/2020-12/schema"},
                   {"type", "object"},
                   {"properties", std::move(properties)}};
  // Empty definitions and an absent list of required members are left out of the schema, not
  // written as empty values.
  if (!defs.empty()) schema["$defs"] = std::move(defs);
  if (required) schema["required"] = std::move(*required);
  return schema;
}

constexpr std::string_view kFileIdText = "Id of the indexed file (as returned by search or browse).";

}  // namespace

const JsonValue& search_input_schema() {
  // The function-local static is built once, on the first call, and its initialisation is
  // thread-safe. The returned reference stays valid for later callers, who all share the one
  // object. The other schema functions work in the same way.
  static const JsonValue schema = [] {
    JsonValue p;
    p["query"] = described(optional_type("string"),
                           "Boolean search over file names: AND/OR/NOT, parentheses, and "
                           "\"quoted\nphrases\" (e.g. `invoice AND (pdf OR docx) NOT draft`). "
                           "Plain words are\nAND-combined. In content mode this is the text "
                           "searched inside files.");
    p["source_ids"] = described(
        optional_u64_list(),
        "Restrict to these source ids (see index_overview). Empty/omitted = all sources.");
    p["extensions"] = described(
        JsonValue{{"type", {"array", "null"}}, {"items", {{"type", "string"}}}},
        "Restrict to these file extensions, without the dot (e.g. [\"pdf\", \"docx\"]).");
    p["path_prefix"] = described(
        optional_type("string"),
        "Restrict to files under this path prefix (e.g. \"/Documents/Projects\"). Files mode only.");
    p["include_hidden"] = described(
        optional_type("boolean"),
        "Include hidden files (default false, matching the app's default view). Files mode only.");
    p["tag_ids"] = described(optional_u64_list(),
                             "Restrict to files carrying these tag ids (see list_facets), "
                             "combined\nper tag_mode. Empty/omitted = no tag criterion. Files "
                             "mode only.");
    // Nullable, as tag_mode is read through optional; mode and result further down use a plain
    // ref, because their readers refuse null.
    p["tag_mode"] = described(optional_ref("TagModeInput"),
                              "How multiple tag_ids combine: \"or\" (any tag) or \"and\" (all "
                              "tags).\nDefault \"or\". Ignored when tag_ids is empty/omitted. "
                              "Files mode only.");
    p["label_filter"] = described(optional_ref("LabelFilterInput"),
                                  "Color-label criterion (see list_facets): "
                                  "{\"kind\":\"specific\",\n\"label_ids\":[...]}, "
                                  "{\"kind\":\"any\"}, or {\"kind\":\"none\"}.\nOmitted = no "
                                  "label criterion. Files mode only.");
    p["mode"] = described(ref("SearchMode"),
                          "Which backend to query: \"files\" (name/metadata, default) or "
                          "\"content\"\n(inside file contents).");
    p["result"] = described(ref("SearchResultKind"),
                            "Files mode only: which projection to return \u2014 \"records\" "
                            "(default),\n\"count\", or \"count_by_source\".");
    p["scope_id"] = described(u64_schema(false),
                              "Files mode only: apply a saved Scope's filters (see "
                              "index_overview),\nAND-combined with the other filters. Pass alone "
                              "to run the scope verbatim.");
    // The cap of 500 stands in the text only. The schema sets no such maximum and
    // read_search_input does not test for it, so a limit of 5000 passes both. The cap of
    // max_results is likewise only text.
    p["limit"] = described(page_size_schema(),
                           "Files mode only: max records to return (at least 1, default 50, capped "
                           "at 500); a page holds fewer when more would pass the 20,000-token "
                           "budget of a result.");
    p["offset"] = described(u64_schema(false),
                            "Result offset for paging (default 0); a reply with has_more gives "
                            "the next offset.\nIn content mode the pages reach the first 1000 "
                            "hits.");
    p["sort_by"] = described(
        optional_ref("SearchSortInput"),
        "Sort key (default: name in files mode, date_modified in content mode).");
    p["sort_dir"] = described(optional_ref("SortDirInput"),
                              "Files mode only: sort direction (default ascending).");
    p["max_results"] = described(
        page_size_schema(), "Content mode only: max results to return (at least 1, default 50, "
                            "capped at 200); a page holds fewer when more would pass the "
                            "20,000-token budget of a result.");
    // Has to name each type that the properties above refer to through ref or optional_ref; a
    // missing one would leave a dangling reference.
    JsonValue defs{{"LabelFilterInput", label_filter_def()}, {"SearchMode", search_mode_def()},
                   {"SearchResultKind", result_kind_def()}, {"SearchSortInput", sort_key_def()},
                   {"SortDirInput", sort_dir_def()},        {"TagModeInput", tag_mode_def()}};
    // No member is required, so an empty object is a valid search.
    return object_schema(std::move(p), std::move(defs), std::nullopt);
  }();
  return schema;
}

const JsonValue& browse_input_schema() {
  static const JsonValue schema = [] {
    JsonValue p;
    p["source_id"] = described(u64_schema(false),
                               "Folder container: the source to browse within (see "
                               "index_overview).\nRequired together with `folder_path`.");
    p["folder_path"] = described(optional_type("string"),
                                 "Folder container: the folder path to list one level of. Use "
                                 "\"/\" for the\nsource root.");
    p["archive_id"] = described(u64_schema(false),
                                "Archive container: the archive file's id (from a "
                                "`search`/`browse`\nrecord whose name is an archive). Mutually "
                                "exclusive with the folder inputs.");
    p["include_hidden"] = described(optional_type("boolean"),
                                    "Folder container only: include hidden files (default false).");
    p["sort_by"] =
        described(optional_ref("SearchSortInput"), "Folder container only: sort key for files.");
    p["sort_dir"] = described(optional_ref("SortDirInput"), "Folder container only: sort direction.");
    p["limit"] = described(page_size_schema(),
                           "Max files (or archive members) to return in this page (at least 1; "
                           "default: as many as fit in one result of 20,000 tokens).");
    p["offset"] = described(u64_schema(false),
                            "Files (or archive members) to skip, for paging (default 0); a reply "
                            "with has_more gives the next offset.");
    // Only the two types that browse refers to.
    JsonValue defs{{"SearchSortInput", sort_key_def()}, {"SortDirInput", sort_dir_def()}};
    // Nothing is marked as required, since a folder call and an archive call need different
    // members. An empty object passes the schema and is then refused by validate_browse_container.
    return object_schema(std::move(p), std::move(defs), std::nullopt);
  }();
  return schema;
}

const JsonValue& get_file_input_schema() {
  static const JsonValue schema = [] {
    JsonValue p;
    // The required form leaves out null, in line with read_get_file_input, which refuses it.
    p["file_id"] = described(u64_schema(true), kFileIdText);
    p["include_web_link"] = described(
        JsonValue{{"type", "boolean"}, {"default", false}},
        "For cloud files, also resolve the provider's shareable web URL. This\nperforms a "
        "provider API call that may refresh stored OAuth tokens\n(GUI-equivalent). Ignored for "
        "non-cloud files. Default false.");
    return object_schema(std::move(p), JsonValue::object(), JsonValue::array({"file_id"}));
  }();
  return schema;
}

const JsonValue& open_file_input_schema() {
  static const JsonValue schema = [] {
    JsonValue p;
    p["file_id"] = described(u64_schema(true),
                             "Id of the indexed file to open, as returned by search or "
                             "browse.\n(Content-mode hits carry paths, not ids \u2014 look the "
                             "file up with a\nfiles-mode search first.)");
    // file_id is listed as required, matching the missing-field refusal of read_open_file_input.
    return object_schema(std::move(p), JsonValue::object(), JsonValue::array({"file_id"}));
  }();
  return schema;
}

const JsonValue& list_facets_input_schema() {
  static const JsonValue schema = [] {
    JsonValue p;
    p["offset"] = described(u64_schema(false),
                            "Facets to skip, for paging (default 0): the tags come first, then the "
                            "labels,\nthen the extensions; a reply with has_more gives the next "
                            "offset.");
    // The offset may be left out, and the listing then starts at the first facet.
    return object_schema(std::move(p), JsonValue::object(), std::nullopt);
  }();
  return schema;
}

const JsonValue& empty_input_schema() {
  // For tools without arguments: any object is accepted, since extra members are not forbidden.
  // Built directly, without object_schema, so it has no "$schema" member.
  static const JsonValue schema{{"type", "object"}, {"properties", JsonValue::object()}};
  return schema;
}

}  // namespace kendrivel::mcp
