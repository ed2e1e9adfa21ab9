// The one description of a file filter that scopes save and that listings, folder browsing,
// search and the assistant's tools narrow the catalogue with: sources, file types, dates, a name
// query, folders, tags and colour labels. Read from and written as camelCase JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/interface_enums.h"
#include "util/json_read.h"

namespace kendrivel::models {

// "custom_range" is the range of the two dates; every other preset ignores them.
struct DateRange {
  DatePreset preset = DatePreset::kLast7Days;
  std::optional<int64_t> start_date;  // Unix seconds
  std::optional<int64_t> end_date;

  bool operator==(const DateRange&) const = default;
};

// kOr: a file carries any of the tags; kAnd: all of them.
enum class TagFilterMode { kOr, kAnd };

struct TagFilter {
  std::vector<uint64_t> tag_ids;
  TagFilterMode mode = TagFilterMode::kOr;

  bool operator==(const TagFilter&) const = default;
};

struct ColorLabelFilter {
  enum class Kind { kSpecific, kAny, kNone };

  Kind kind = Kind::kAny;
  std::vector<int64_t> label_ids;  // kSpecific only: files carrying one of these labels

  bool operator==(const ColorLabelFilter&) const = default;
};

// Lists are kept as given: order and repeats stay.
struct FilterCriteria {
  std::vector<uint64_t> source_ids;
  std::vector<std::string> type_filters;  // file extensions
  std::optional<DateRange> date_range;
  std::optional<std::string> search_text;  // a name query: words, "phrases", AND, OR, NOT, ( )
  std::vector<std::string> path_prefixes;  // folders inside sources, "/"-separated
  std::optional<std::string> content_search_query;  // carried only; no catalogue query reads it
  std::optional<TagFilter> tag_filter;
  std::optional<ColorLabelFilter> color_label_filter;

  bool operator==(const FilterCriteria&) const = default;

  // Compact JSON, keys in member order, absent members and an empty pathPrefixes left out.
  std::string serialize() const;
  // Stored text: one JSON value and nothing after it but white space; a repeated member is
  // refused.
  static Result<FilterCriteria> from_json(std::string_view text);
  // A parsed value (a command argument): an object, or an array of the members in order.
  static Result<FilterCriteria> from_value(const Json& value);
};

void to_json(Json& json, const DateRange& range);
void to_json(Json& json, const TagFilter& filter);
void to_json(Json& json, const ColorLabelFilter& filter);
void to_json(Json& json, const FilterCriteria& criteria);

}  // namespace kendrivel::models

namespace kendrivel {

template <>
struct EnumNames<models::TagFilterMode> {
  static constexpr std::array<std::string_view, 2> names{"or", "and"};
};
template <>
struct EnumNames<models::ColorLabelFilter::Kind> {
  static constexpr std::array<std::string_view, 3> names{"specific", "any", "none"};
};

template <>
struct JsonReader<models::DateRange> {
  static Result<models::DateRange> read(const Json& value);
};
template <>
struct JsonReader<models::TagFilter> {
  static Result<models::TagFilter> read(const Json& value);
};
template <>
struct JsonReader<models::ColorLabelFilter> {
  static Result<models::ColorLabelFilter> read(const Json& value);
};
template <>
struct JsonReader<models::FilterCriteria> {
  static Result<models::FilterCriteria> read(const Json& value) {
    return models::FilterCriteria::from_value(value);
  }
};

}  // namespace kendrivel
