/*
 * Writes a saved scope as JSON, reads reorder instructions back and checks what a user may save.
 * Each function stands alone and keeps no state.
 */
#include "models/scope.h"

#include "util/expected_macros.h"
#include "util/text.h"

namespace kendrivel::models {

void to_json(Json& json, const Scope& scope) {
  json = Json{{"id", scope.id},
              {"name", scope.name},
              {"filters", scope.filters},
              {"view", enum_name(scope.view)},
              {"createdAt", scope.created_at},
              {"displayOrder", scope.display_order}};
}

Result<std::string> validate_scope_name(std::string_view name) {
  // Both checks and the result use the trimmed text, so 100 characters between spaces pass and 101
  // are refused.
  const std::string_view trimmed = trim_unicode_space(name);
  if (trimmed.empty()) return fail(ErrorCode::kInvalidArgument, "Scope name cannot be empty");
  if (utf8_length(trimmed) > 100) return fail(ErrorCode::kInvalidArgument, "Name too long: max 100 characters");
  return std::string(trimmed);
}

ViewMode parse_view_mode(std::string_view text) {
  auto view = enum_from_name<ViewMode>(text);
  return view.value_or(ViewMode::kFlat);
}

bool is_empty_filter(const FilterCriteria& filters) {
  // An empty text counts the same as an absent one, and a tag filter without ids the same as no
  // tag filter. A criterion that is missing from this test would make a filter holding only that
  // criterion look empty.
  auto blank = [](const std::optional<std::string>& text) { return !text || text->empty(); };
  return filters.source_ids.empty() && filters.type_filters.empty() &&
         filters.path_prefixes.empty() && !filters.date_range && blank(filters.search_text) &&
         blank(filters.content_search_query) &&
         (!filters.tag_filter || filters.tag_filter->tag_ids.empty()) &&
         !filters.color_label_filter;
}

}  // namespace kendrivel::models

namespace kendrivel {

Result<models::ScopeOrder> JsonReader<models::ScopeOrder>::read(const Json& value) {
  models::ScopeOrder order;
  // A failed read returns its error here, so a half-filled order never reaches the caller.
  RETURN_IF_ERROR(RecordReader("struct ScopeOrder")
                      .required("scopeId", order.scope_id)
                      .required("order", order.order)
                      .read(value));
  return order;
}

}  // namespace kendrivel
