// The records every local content search shares: what is asked (SearchOptions), how it fails
// (SearchError), and whether it can work at all (SearchHealth).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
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

class SearchError {
 public:
  enum class Kind { kBackendUnavailable, kQueryParse, kTimeout, kFailed };

  static SearchError backend_unavailable(std::string detail) {
    return {Kind::kBackendUnavailable, std::move(detail), 0};
  }
  static SearchError query_parse(std::string detail) {
    return {Kind::kQueryParse, std::move(detail), 0};
  }
  static SearchError timeout(uint64_t seconds) { return {Kind::kTimeout, {}, seconds}; }
  static SearchError failed(std::string detail) { return {Kind::kFailed, std::move(detail), 0}; }

  Kind kind() const { return kind_; }
  // The text the user sees, e.g. "Search failed: <detail>".
  std::string message() const;

 private:
  SearchError(Kind kind, std::string detail, uint64_t seconds)
      : kind_(kind), detail_(std::move(detail)), seconds_(seconds) {}

  Kind kind_;
  std::string detail_;
  uint64_t seconds_;
};

template <typename T>
using SearchResult = std::expected<T, SearchError>;
using SearchStatus = SearchResult<void>;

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

// A search status as a command's status: the error's displayed text.
inline Status as_status(const SearchStatus& status) {
  if (!status) return fail(status.error().message());
  return {};
}

// {"status":"Ready"}, {"status":"Degraded","reason":"..."}, ...
void to_json(Json& json, const SearchHealth& health);

}  // namespace kendrivel::search
