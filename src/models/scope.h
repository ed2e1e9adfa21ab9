// Scopes: saved filters shown in the sidebar, each with the view its files open in and its place
// in the list; and the reorder instruction the interface sends for them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "models/filter_criteria.h"
#include "models/interface_enums.h"
#include "util/json_read.h"

namespace kendrivel::models {

struct Scope {
  int64_t id = 0;
  std::string name;
  FilterCriteria filters;
  ViewMode view = ViewMode::kFlat;
  int64_t created_at = 0;     // Unix seconds
  int32_t display_order = 0;  // ascending in the sidebar; neither unique nor contiguous
};

// {"id", "name", "filters", "view", "createdAt", "displayOrder"}
void to_json(Json& json, const Scope& scope);

// One element of a reorder: {"scopeId", "order"} or [scopeId, order].
struct ScopeOrder {
  uint64_t scope_id = 0;
  int32_t order = 0;
};

// The name without Unicode white space at its ends; refused when that leaves nothing or more
// than 100 characters (Unicode scalar values).
Result<std::string> validate_scope_name(std::string_view name);

// Exactly "folder", "column" or "grid"; every other text, whatever its letter case, is flat.
ViewMode parse_view_mode(std::string_view text);

// Whether the filter selects nothing at all and so cannot be saved: no source, type, path or
// tag, no date range or colour-label filter, and no search or content text.
bool is_empty_filter(const FilterCriteria& filters);

}  // namespace kendrivel::models

namespace kendrivel {

template <>
struct JsonReader<models::ScopeOrder> {
  static Result<models::ScopeOrder> read(const Json& value);
};

}  // namespace kendrivel
