#include "search/query_validation.h"

namespace kendrivel::search {

models::QueryValidation check_search_query(const persistence::SearchParse& parse) {
  using models::QueryState;
  if (std::holds_alternative<persistence::SearchExpr>(parse)) return {QueryState::kValid, {}};
  if (std::holds_alternative<persistence::NoSearchTerms>(parse)) return {QueryState::kEmpty, {}};
  auto error = std::get<persistence::QueryParseError>(parse);
  auto state = error == persistence::QueryParseError::kQueryTooComplex ? QueryState::kMalformed
                                                                       : QueryState::kIncomplete;
  return {state, std::string(persistence::query_parse_error_message(error))};
}

}  // namespace kendrivel::search
