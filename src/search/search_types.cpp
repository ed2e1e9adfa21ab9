/*
 * Puts a fixed prefix before the detail of each search error, and writes a SearchHealth as a JSON
 * object whose "status" names the variant's current state.
 */
#include "search/search_types.h"

#include <fmt/format.h>

#include "models/replies.h"

namespace kendrivel::search {

Error search_backend_unavailable(std::string_view detail) {
  return Error(ErrorCode::kUnavailable, fmt::format("Search backend unavailable: {}", detail));
}

Error search_query_error(std::string_view detail) {
  return Error(ErrorCode::kInvalidArgument, fmt::format("Query parse error: {}", detail));
}

Error search_timed_out(uint64_t seconds) {
  return Error(ErrorCode::kDeadlineExceeded, fmt::format("Search timed out after {}s", seconds));
}

Error search_failed(std::string_view detail) {
  // No code is passed here, unlike in the three functions above, so the error gets the default
  // one.
  return Error(fmt::format("Search failed: {}", detail));
}

void to_json(Json& json, const SearchHealth& health) {
  std::visit(
      [&json]<typename S>(const S& state) {
        if constexpr (std::is_same_v<S, SearchHealth::Ready>) {
          json = Json{{"status", "Ready"}};
        } else if constexpr (std::is_same_v<S, SearchHealth::Indexing>) {
          // The files_total key is written even when the total is absent.
          json = Json{{"status", "Indexing"},
                      {"files_indexed", state.files_indexed},
                      {"files_total", models::nullable(state.files_total)}};
        } else if constexpr (std::is_same_v<S, SearchHealth::Degraded>) {
          json = Json{{"status", "Degraded"}, {"reason", state.reason}};
        } else {
          // Reached by whatever the branches above leave: a new state with a reason would be
          // reported as Unavailable until it gets its own branch.
          json = Json{{"status", "Unavailable"}, {"reason", state.reason}};
        }
      },
      health.state);
}

}  // namespace kendrivel::search
