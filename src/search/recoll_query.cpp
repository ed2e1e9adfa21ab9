/*
 * Builds the query string for one search from the typed words and the options, and turns the
 * answer back into file paths. build_recoll_query writes the scope and extension filters into the
 * string where it can; where it cannot, it drops that clause and clears restricted_in_query. The
 * caller must then pass the paths from read_recollq_paths through in_scope and has_extension. The
 * functions share no state.
 */
#include "search/recoll_query.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "search/match_names.h"

namespace kendrivel::search {
namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool is_ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A word Recoll turns into at least one term: some letter, digit or non-ASCII character.
bool has_term(std::string_view word) {
  return std::any_of(word.begin(), word.end(), [](char c) {
    return is_ascii_alnum(c) || static_cast<unsigned char>(c) >= 0x80;
  });
}

// Safe to write bare after "filename:*" or "ext:": no character the query language reads.
bool is_plain(std::string_view text) {
  // all_of holds for an empty range, so empty text is refused separately; otherwise a bare "ext:"
  // could be written.
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return is_ascii_alnum(c) || c == '_' || static_cast<unsigned char>(c) >= 0x80;
  });
}

// A folder Recoll can take in a quoted dir: clause (no quote, no control character).
bool quotable_path(std::string_view path) {
  return !path.empty() && path.front() == '/' && std::none_of(path.begin(), path.end(), [](char c) {
    return c == '"' || static_cast<unsigned char>(c) < 0x20;
  });
}

// The result is a view into the argument, which must outlive it. The size test keeps the root:
// "///" becomes "/", not an empty path.
std::string_view without_trailing_slashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

// Needs at least one clause, as an empty list would give "()". The parentheses keep the OR from
// reaching into the clauses written beside it.
std::string any_of(const std::vector<std::string>& clauses) {
  if (clauses.size() == 1) return clauses.front();
  return fmt::format("({})", fmt::join(clauses, " OR "));
}

// Decodes up to the first "=" and drops leftover bits that make no whole byte; a character outside
// the alphabet gives nullopt. For "Zm8=" the values 25, 38 and 60 make 18 bits: "f", "o" and two
// bits dropped.
std::optional<std::string> decode_base64(std::string_view text) {
  static constexpr std::array<int8_t, 256> kValues = [] {
    std::array<int8_t, 256> values{};
    values.fill(-1);
    constexpr std::string_view kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (size_t i = 0; i < kAlphabet.size(); ++i) {
      values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
    }
    return values;
  }();
  std::string out;
  uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=') break;
    const int8_t value = kValues[static_cast<unsigned char>(c)];
    if (value < 0) return std::nullopt;
    // At most 12 low bits are still unread here; older ones shift out of the unsigned buffer
    // harmlessly.
    buffer = (buffer << 6) | static_cast<uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  return out;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal reads as much of b as a is long.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

}  // namespace

Result<std::optional<RecollQuery>> build_recoll_query(std::string_view query,
                                                      const SearchOptions& options) {
  // Words as the user separated them; double quotes only separate, for a quote inside a phrase
  // cannot be written in Recoll's language.
  std::vector<std::string> words;
  std::string current;
  auto flush = [&] {
    if (has_term(current)) words.push_back(fmt::format("\"{}\"", current));
    current.clear();
  };
  for (char c : query) {
    if (is_space(c) || c == '"') {
      flush();
    } else {
      current.push_back(c);
    }
  }
  flush();
  // Counted after pieces without a term are dropped: 64 words pass, 65 are refused.
  if (words.size() > kMaxQueryWords) {
    return std::unexpected(search_query_error("Query too complex"));
  }
  if (words.empty()) return std::optional<RecollQuery>();

  RecollQuery built;
  std::string terms = fmt::format("{}", fmt::join(words, " "));
  // One plain word also finds the names that merely contain it.
  const std::string_view trimmed = [&] {
    std::string_view t = query;
    while (!t.empty() && is_space(t.front())) t.remove_prefix(1);
    while (!t.empty() && is_space(t.back())) t.remove_suffix(1);
    return t;
  }();
  // Tests the typed text, not the collected word: foo gives (("foo") OR filename:*foo*), while a
  // typed "foo" in quotes is not plain and stays a phrase only.
  if (words.size() == 1 && is_plain(trimmed)) {
    built.text = fmt::format("(({}) OR filename:*{}*)", terms, trimmed);
  } else {
    built.text = fmt::format("({})", terms);
  }

  std::vector<std::string> dirs;
  for (const std::string& scope : options.scope_paths) {
    const std::string_view folder = without_trailing_slashes(scope);
    // The root covers every other folder, so no dir clause is needed and the query still counts as
    // restricted.
    if (folder == "/") {
      dirs.clear();
      break;
    }
    // One folder that cannot be quoted drops all dir clauses, since a partial list would lose the
    // matches below that folder.
    if (!quotable_path(folder)) {
      built.restricted_in_query = false;
      dirs.clear();
      break;
    }
    dirs.push_back(fmt::format("dir:\"{}\"", folder));
  }
  if (!dirs.empty()) built.text += " " + any_of(dirs);

  if (options.extensions && !options.extensions->empty()) {
    std::vector<std::string> exts;
    for (const std::string& ext : *options.extensions) {
      // Likewise for extensions: "c++" is not plain, so the whole filter is left to has_extension.
      if (!is_plain(ext)) {
        built.restricted_in_query = false;
        exts.clear();
        break;
      }
      exts.push_back("ext:" + ext);
    }
    if (!exts.empty()) built.text += " " + any_of(exts);
  }
  return std::optional<RecollQuery>(std::move(built));
}

std::vector<std::string> read_recollq_paths(std::string_view answer) {
  std::vector<std::string> paths;
  while (!answer.empty()) {
    const size_t end = answer.find('\n');
    std::string_view line = answer.substr(0, end);
    // A last line without a newline is taken whole, and the loop then ends.
    answer.remove_prefix(end == std::string_view::npos ? answer.size() : end + 1);
    while (!line.empty() && is_space(line.back())) line.remove_suffix(1);
    // Result lines are one base64 field; the head lines have words and blanks.
    if (line.empty() || line.find(' ') != std::string_view::npos) continue;
    auto url = decode_base64(line);
    if (!url || !url->starts_with("file:///")) continue;
    paths.push_back(url->substr(7));
  }
  return paths;
}

bool in_scope(std::string_view path, const std::vector<std::string>& scope_paths) {
  if (scope_paths.empty()) return true;
  return std::any_of(scope_paths.begin(), scope_paths.end(), [path](const std::string& scope) {
    const std::string_view folder = without_trailing_slashes(scope);
    if (folder == "/") return path.starts_with('/');
    // "/home/a" takes in "/home/a" and "/home/a/x" but not "/home/ab". The size test comes first,
    // so the index stays inside the path.
    return path.starts_with(folder) && (path.size() == folder.size() || path[folder.size()] == '/');
  });
}

bool has_extension(std::string_view path, const std::optional<std::vector<std::string>>& exts) {
  if (!exts || exts->empty()) return true;
  const std::string_view name = file_name_of(path);
  const size_t dot = name.rfind('.');
  // A leading dot marks a hidden file, not an extension: ".bashrc" has none, "a.tar.gz" has "gz".
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view ext = name.substr(dot + 1);
  return std::any_of(exts->begin(), exts->end(), [ext](const std::string& wanted) {
    return equal_ignoring_ascii_case(ext, wanted);
  });
}

}  // namespace kendrivel::search
