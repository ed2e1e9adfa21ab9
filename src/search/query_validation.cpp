#include "search/query_validation.h"

namespace kendrivel::search {

models::QueryValidation check_search_query(const SearchParse& parse) {
  using models::QueryState;
  if (std::holds_alternative<SearchExpr>(parse)) return {QueryState::kValid, {}};
  if (std::holds_alternative<NoSearchTerms>(parse)) return {QueryState::kEmpty, {}};
  auto error = std::get<QueryParseError>(parse);
  auto state = error == QueryParseError::kQueryTooComplex ? QueryState::kMalformed
                                                                       : QueryState::kIncomplete;
  return {state, std::string(query_parse_error_message(error))};
}

}  // namespace kendrivel::search
