#include "search/search_types.h"

#include <fmt/format.h>

#include "models/replies.h"

namespace kendrivel::search {

std::string SearchError::message() const {
  switch (kind_) {
    case Kind::kBackendUnavailable:
      return fmt::format("Search backend unavailable: {}", detail_);
    case Kind::kQueryParse:
      return fmt::format("Query parse error: {}", detail_);
    case Kind::kTimeout:
      return fmt::format("Search timed out after {}s", seconds_);
    case Kind::kFailed:
      break;
  }
  return fmt::format("Search failed: {}", detail_);
}

void to_json(Json& json, const SearchHealth& health) {
  std::visit(
      [&json]<typename S>(const S& state) {
        if constexpr (std::is_same_v<S, SearchHealth::Ready>) {
          json = Json{{"status", "Ready"}};
        } else if constexpr (std::is_same_v<S, SearchHealth::Indexing>) {
          json = Json{{"status", "Indexing"},
                      {"files_indexed", state.files_indexed},
                      {"files_total", models::nullable(state.files_total)}};
        } else if constexpr (std::is_same_v<S, SearchHealth::Degraded>) {
          json = Json{{"status", "Degraded"}, {"reason", state.reason}};
        } else {
          json = Json{{"status", "Unavailable"}, {"reason", state.reason}};
        }
      },
      health.state);
}

}  // namespace kendrivel::search
