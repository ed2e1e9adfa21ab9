// Tells the search box whether its text is a complete query: the outcome of the search-text
// parser as a QueryValidation.
#pragma once

#include "models/replies.h"
#include "persistence/search_text.h"

namespace kendrivel::search {

models::QueryValidation check_search_query(const Result<persistence::SearchParse>& parse);

}  // namespace kendrivel::search
