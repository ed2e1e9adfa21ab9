// The small fixed sets of values that cross the command interface, with their wire names in
// declaration order. Each is read and written as exactly these JSON strings.
#pragma once

#include <array>
#include <string_view>

#include "models/source.h"
#include "util/json_read.h"

namespace kendrivel::models {

enum class SortColumn { kName, kSize, kModifiedAt, kColorLabel };
enum class SortDirection { kAsc, kDesc };
enum class ViewMode { kFlat, kFolder, kColumn, kGrid };
enum class ConflictResolution { kReplace, kKeepBoth, kSkip };
enum class DatePreset {
  kLast7Days,
  kLast14Days,
  kLast30Days,
  kLastMonth,
  kLast3Months,
  kLast6Months,
  kLastYear,
  kThisMonth,
  kCustomRange,
};
enum class QueryState { kValid, kEmpty, kIncomplete, kMalformed };
enum class MatchType { kFilename, kContent };
// The order of content-search hits.
enum class SortOrder { kDateModified, kName, kSize };

}  // namespace kendrivel::models

namespace kendrivel {

template <>
struct EnumNames<models::SortColumn> {
  // Names pair with enumerators by position: kModifiedAt is third in SortColumn and "modified_at"
  // is third here. A value inserted into the enum needs its name at the same place.
  static constexpr std::array<std::string_view, 4> names{"name", "size", "modified_at",
                                                         "color_label"};
};
template <>
struct EnumNames<models::SortDirection> {
  static constexpr std::array<std::string_view, 2> names{"asc", "desc"};
};
template <>
struct EnumNames<models::ViewMode> {
  static constexpr std::array<std::string_view, 4> names{"flat", "folder", "column", "grid"};
};
template <>
struct EnumNames<models::ConflictResolution> {
  static constexpr std::array<std::string_view, 3> names{"replace", "keep_both", "skip"};
};
template <>
struct EnumNames<models::DatePreset> {
  // There is no underscore between "last" and the number. The array size has to follow the enum:
  // with a name too few the list still compiles and leaves an empty string at the end.
  static constexpr std::array<std::string_view, 9> names{
      "last7_days",   "last14_days", "last30_days", "last_month",  "last3_months",
      "last6_months", "last_year",   "this_month",  "custom_range"};
};
template <>
struct EnumNames<models::CloudProvider> {
  // CloudProvider is not declared in this header, so a change to the order of its values has to be
  // repeated here.
  static constexpr std::array<std::string_view, 2> names{"onedrive", "dropbox"};
};
template <>
struct EnumNames<models::QueryState> {
  static constexpr std::array<std::string_view, 4> names{"valid", "empty", "incomplete",
                                                         "malformed"};
};
template <>
struct EnumNames<models::MatchType> {
  // Capitalised, unlike the lower-case names above, and matched in that spelling.
  static constexpr std::array<std::string_view, 2> names{"Filename", "Content"};
};
template <>
struct EnumNames<models::SortOrder> {
  // Not interchangeable with SortColumn: the name order is "Name" here and "name" there, and the
  // date is "DateModified" instead of "modified_at".
  static constexpr std::array<std::string_view, 3> names{"DateModified", "Name", "Size"};
};

}  // namespace kendrivel
