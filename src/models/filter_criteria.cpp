/*
 * Writes a file filter and its nested records as JSON and reads them back. Stored text enters
 * through from_json, which parses it, looks for repeated members while the document is still at
 * hand, and passes the parsed value to from_value; a command argument is already parsed and starts
 * at from_value. The JsonReader specialisations at the end read the nested records. Each record
 * can arrive as an object or as an array of its members, so the order in which members are named
 * here is part of the format.
 */
#include "models/filter_criteria.h"

#include "util/expected_macros.h"
#include "util/json_text.h"

namespace kendrivel::models {

namespace {

// The position of a key is also its position in the array form, and first_repeated_member picks
// dateRange, tagFilter and colorLabelFilter as 2, 6 and 7. A key added or moved here has to be
// matched there and in the chain of from_value.
constexpr std::array<std::string_view, 8> kCriteriaKeys{
    "sourceIds",    "typeFilters",        "dateRange", "searchText",
    "pathPrefixes", "contentSearchQuery", "tagFilter", "colorLabelFilter"};
constexpr std::array<std::string_view, 3> kDateRangeKeys{"preset", "startDate", "endDate"};
constexpr std::array<std::string_view, 2> kTagFilterKeys{"tagIds", "mode"};
constexpr std::array<std::string_view, 1> kKindKey{"kind"};
// Kept apart from "kind" because labelIds is a member only when the kind is "specific"; beside
// another kind it counts as an unknown key.
constexpr std::array<std::string_view, 1> kLabelIdsKey{"labelIds"};

// A member of the record in either form: by key in an object, by position in an array.
const Json* criteria_member(const Json& criteria, size_t index) {
  if (criteria.is_object()) {
    auto found = criteria.find(std::string(kCriteriaKeys[index]));
    return found == criteria.end() ? nullptr : &*found;
  }
  // An array may stop early: with two elements there is no index 2, so the date range counts as
  // absent.
  if (criteria.is_array() && index < criteria.size()) return &criteria[index];
  return nullptr;
}

// JSON text can repeat a key that a parsed value holds once; the records refuse a repeated
// member of their own, while a repeated unknown key is skipped like any unknown key.
std::optional<std::string_view> first_repeated_member(const JsonDocument& document) {
  const Json& root = document.value();
  // The record's own keys come before those of its nested records, so a text with repeats at both
  // levels is refused for the outer one.
  if (auto key = document.repeated_key(root, kCriteriaKeys)) return key;
  if (const Json* range = criteria_member(root, 2)) {
    if (auto key = document.repeated_key(*range, kDateRangeKeys)) return key;
  }
  if (const Json* tags = criteria_member(root, 6)) {
    if (auto key = document.repeated_key(*tags, kTagFilterKeys)) return key;
  }
  if (const Json* labels = criteria_member(root, 7)) {
    if (auto key = document.repeated_key(*labels, kKindKey)) return key;
    // The null default makes a label filter without a kind compare unequal here; the reader
    // reports the missing field later.
    if (labels->is_object() && labels->value("kind", Json()) == "specific") {
      if (auto key = document.repeated_key(*labels, kLabelIdsKey)) return key;
    }
  }
  return std::nullopt;
}

}  // namespace

void to_json(Json& json, const DateRange& range) {
  json = Json::object();
  json["preset"] = enum_name(range.preset);
  // Dates are written whenever they are set, whatever the preset, and an absent date leaves its
  // key out instead of writing null.
  if (range.start_date) json["startDate"] = *range.start_date;
  if (range.end_date) json["endDate"] = *range.end_date;
}

void to_json(Json& json, const TagFilter& filter) {
  json = Json::object();
  json["tagIds"] = filter.tag_ids;
  json["mode"] = enum_name(filter.mode);
}

void to_json(Json& json, const ColorLabelFilter& filter) {
  json = Json::object();
  json["kind"] = enum_name(filter.kind);
  // An empty list is still written for kSpecific, because the reader refuses that kind without
  // labelIds.
  if (filter.kind == ColorLabelFilter::Kind::kSpecific) json["labelIds"] = filter.label_ids;
}

void to_json(Json& json, const FilterCriteria& criteria) {
  json = Json::object();
  // Both lists are written even when empty, unlike pathPrefixes, so a default filter serializes as
  // {"sourceIds":[],"typeFilters":[]}.
  json["sourceIds"] = criteria.source_ids;
  json["typeFilters"] = criteria.type_filters;
  if (criteria.date_range) json["dateRange"] = *criteria.date_range;
  if (criteria.search_text) json["searchText"] = *criteria.search_text;
  if (!criteria.path_prefixes.empty()) json["pathPrefixes"] = criteria.path_prefixes;
  if (criteria.content_search_query) json["contentSearchQuery"] = *criteria.content_search_query;
  if (criteria.tag_filter) json["tagFilter"] = *criteria.tag_filter;
  if (criteria.color_label_filter) json["colorLabelFilter"] = *criteria.color_label_filter;
}

std::string FilterCriteria::serialize() const {
  // Texts built in memory need not be UTF-8; the writer replaces what is not instead of failing.
  return Json(*this).dump(-1, ' ', false, Json::error_handler_t::replace);
}

Result<FilterCriteria> FilterCriteria::from_json(std::string_view text) {
  ASSIGN_OR_RETURN(auto document, parse_json_text(text));
  // Has to run on the document, since the parsed value no longer shows the repeat. It also means a
  // repeated member is reported ahead of a wrong type elsewhere in the text.
  if (auto key = first_repeated_member(document)) return std::unexpected(duplicate_field(*key));
  return from_value(document.value());
}

Result<FilterCriteria> FilterCriteria::from_value(const Json& value) {
  FilterCriteria criteria;
  // The calls follow the order of kCriteriaKeys, which is what gives array elements their meaning.
  RETURN_IF_ERROR(RecordReader("struct FilterCriteria")
                      .defaulted("sourceIds", criteria.source_ids)
                      .defaulted("typeFilters", criteria.type_filters)
                      .optional("dateRange", criteria.date_range)
                      .optional("searchText", criteria.search_text)
                      .defaulted("pathPrefixes", criteria.path_prefixes)
                      .defaulted("contentSearchQuery", criteria.content_search_query)
                      .defaulted("tagFilter", criteria.tag_filter)
                      .defaulted("colorLabelFilter", criteria.color_label_filter)
                      .read(value));
  return criteria;
}

}  // namespace kendrivel::models

namespace kendrivel {

using models::ColorLabelFilter;

namespace {

Result<ColorLabelFilter::Kind> read_label_kind(const Json& value) {
  // The type is checked first because get_ref throws when the value is not a string.
  if (!value.is_string()) return std::unexpected(invalid_type(value, "variant identifier"));
  const auto& name = value.get_ref<const std::string&>();
  auto kind = enum_from_name<ColorLabelFilter::Kind>(name);
  if (!kind) {
    return std::unexpected(unknown_variant(name, EnumNames<ColorLabelFilter::Kind>::names));
  }
  return *kind;
}

}  // namespace

Result<models::DateRange> JsonReader<models::DateRange>::read(const Json& value) {
  models::DateRange range;
  // Only the preset is required; a range without dates is accepted even for "custom_range".
  RETURN_IF_ERROR(RecordReader("struct DateRange")
                      .required("preset", range.preset)
                      .optional("startDate", range.start_date)
                      .optional("endDate", range.end_date)
                      .read(value));
  return range;
}

Result<models::TagFilter> JsonReader<models::TagFilter>::read(const Json& value) {
  models::TagFilter filter;
  // Both members are required, so the kOr default of the struct never stands in for a missing
  // mode.
  RETURN_IF_ERROR(RecordReader("struct TagFilter")
                      .required("tagIds", filter.tag_ids)
                      .required("mode", filter.mode)
                      .read(value));
  return filter;
}

// Tagged by its member "kind", which may stand anywhere; in the array form the kind comes first
// and the kind's own members follow in order.
Result<ColorLabelFilter> JsonReader<ColorLabelFilter>::read(const Json& value) {
  // The expected part of the length error. Its one element is labelIds alone, because the kind is
  // taken off before counting.
  constexpr std::string_view kSpecific = "struct variant ColorLabelFilter::Specific with 1 element";
  ColorLabelFilter filter;
  if (value.is_object()) {
    auto kind = value.find("kind");
    if (kind == value.end()) return std::unexpected(missing_field("kind"));
    ASSIGN_OR_RETURN(auto read_kind, read_label_kind(*kind));
    filter.kind = read_kind;
    // Returns before labelIds is looked at, so {"kind":"any","labelIds":[1]} is accepted and the
    // ids are dropped.
    if (filter.kind != ColorLabelFilter::Kind::kSpecific) return filter;
    auto ids = value.find("labelIds");
    if (ids == value.end()) return std::unexpected(missing_field("labelIds"));
    ASSIGN_OR_RETURN(auto label_ids, read_json<std::vector<int64_t>>(*ids));
    filter.label_ids = std::move(label_ids);
    return filter;
  }
  if (value.is_array()) {
    // Also protects the subtraction below, where an empty array would wrap the unsigned size
    // around.
    if (value.empty()) return std::unexpected(missing_field("kind"));
    ASSIGN_OR_RETURN(auto read_kind, read_label_kind(value[0]));
    filter.kind = read_kind;
    const size_t members = value.size() - 1;
    if (filter.kind != ColorLabelFilter::Kind::kSpecific) {
      // Stricter than the object form: ["any",[1]] has one member too many and is refused.
      if (members > 0) return std::unexpected(invalid_length(members, "0 elements in sequence"));
      return filter;
    }
    // ["specific",[3,5]] has size 2 and so one member; ["specific"] has none and is refused.
    if (members != 1) return std::unexpected(invalid_length(members, kSpecific));
    ASSIGN_OR_RETURN(auto label_ids, read_json<std::vector<int64_t>>(value[1]));
    filter.label_ids = std::move(label_ids);
    return filter;
  }
  // A bare string such as "any" ends up here too; the kind has to be wrapped in an object or an
  // array.
  return std::unexpected(invalid_type(value, "internally tagged enum ColorLabelFilter"));
}

}  // namespace kendrivel
