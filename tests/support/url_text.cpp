/*
 * Splits query strings and paths into their parts. parse_query() and split_path() both build on
 * split(), whose pieces are views, so the text passed in must outlive them; parse_query() returns
 * strings of its own.
 */
#include "support/url_text.h"

#include <cctype>

namespace kendrivel::testing {

std::map<std::string, std::string> parse_query(std::string_view query) {
  std::map<std::string, std::string> parameters;
  for (std::string_view pair : split(query, '&')) {
    if (pair.empty()) continue;
    // Without '=' the whole pair is the name and the value is empty: "a&b=1" gives {a: "", b:
    // "1"}.
    const size_t equals = pair.find('=');
    std::string name = percent_decode(pair.substr(0, equals));
    std::string value =
        equals == std::string_view::npos ? "" : percent_decode(pair.substr(equals + 1));
    // emplace keeps the first of repeated names: "a=1&a=2" gives a: 1.
    parameters.emplace(std::move(name), std::move(value));
  }
  return parameters;
}

// Keeps empty pieces: "a//b" split at '/' gives "a", "" and "b", and empty text gives one empty
// piece.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> names;
  for (std::string_view name : split(path, '/')) {
    if (!name.empty()) names.push_back(name);
  }
  return names;
}

bool same_name_folding_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace kendrivel::testing
