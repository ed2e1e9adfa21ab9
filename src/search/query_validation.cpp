/*
 * Maps the search-text parser's outcome to the state and message of a QueryValidation.
 */
#include "search/query_validation.h"

namespace kendrivel::search {

models::QueryValidation check_search_query(const Result<persistence::SearchParse>& parse) {
  using models::QueryState;
  if (!parse) {
    // Only kUnsupported makes a query malformed; other parse errors count as incomplete.
    auto state = parse.error().code() == ErrorCode::kUnsupported ? QueryState::kMalformed
                                                                 : QueryState::kIncomplete;
    return {state, parse.error().message()};
  }
  // A parse without an expression is empty, not an error.
  if (std::holds_alternative<persistence::SearchExpr>(*parse)) return {QueryState::kValid, {}};
  return {QueryState::kEmpty, {}};
}

}  // namespace kendrivel::search
