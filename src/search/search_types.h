// The records every local content search shares: what is asked (SearchOptions), the errors it
// fails with, and whether it can work at all (SearchHealth).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "models/event_payloads.h"
#include "models/interface_enums.h"
#include "util/event_sink.h"
#include "util/result.h"

namespace kendrivel::search {

struct SearchOptions {
  std::vector<std::string> scope_paths;                // the folders to search, in request order
  std::optional<std::vector<std::string>> extensions;  // absent: no filter
  uint64_t max_results = 50;
  models::SortOrder sort_order = models::SortOrder::kDateModified;
};

// How a content search fails, each with the text the user sees as its message:
// "Search backend unavailable: <detail>" (unavailable), "Query parse error: <detail>" (invalid
// argument), "Search timed out after <n>s" (deadline exceeded), "Search failed: <detail>".
Error search_backend_unavailable(std::string_view detail);
Error search_query_error(std::string_view detail);
Error search_timed_out(uint64_t seconds);
Error search_failed(std::string_view detail);

using ContentSearchMatches = std::vector<models::ContentSearchMatch>;

struct SearchHealth {
  struct Ready {};
  struct Indexing {
    uint64_t files_indexed = 0;
    std::optional<uint64_t> files_total;
  };
  struct Degraded {
    std::string reason;
  };
  struct Unavailable {
    std::string reason;
  };
  std::variant<Ready, Indexing, Degraded, Unavailable> state;
};

// {"status":"Ready"}, {"status":"Degraded","reason":"..."}, ...
void to_json(Json& json, const SearchHealth& health);

}  // namespace kendrivel::search
