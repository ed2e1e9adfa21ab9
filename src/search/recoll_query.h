// The text handed to Recoll's query language for one search, and the reading of its answer. The
// user's words always become quoted phrases: quotes, "-", "dir:", "ext:", parentheses and OR in
// what the user typed are search text, never operators or options.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "search/search_types.h"

namespace kendrivel::search {

// More words than this are refused as too complex: Recoll's query set-up grows faster than
// the number of terms.
inline constexpr size_t kMaxQueryWords = 64;

struct RecollQuery {
  std::string text;
  // Whether the scope and the extension filter are all in `text`; when not, the answer must be
  // filtered and may not be cut by Recoll.
  bool restricted_in_query = true;
};

// nullopt when the query holds no searchable word (only punctuation, say).
Result<std::optional<RecollQuery>> build_recoll_query(std::string_view query,
                                                      const SearchOptions& options);

// The paths of the file URLs in recollq's "-F url" answer (one base64 field a line), in order.
std::vector<std::string> read_recollq_paths(std::string_view answer);

// Whether the path is one of the folders or lies below one (at a "/" boundary); an empty list
// is everything.
bool in_scope(std::string_view path, const std::vector<std::string>& scope_paths);

// Whether the file name's extension is one of them, ASCII letter case aside; absent or empty
// keeps every path.
bool has_extension(std::string_view path, const std::optional<std::vector<std::string>>& exts);

}  // namespace kendrivel::search
