/*
 * Masks the secrets of URLs inside free text. redact_urls goes from one "://" to the next, copies
 * the text up to and including it, and hands the rest of that URL to append_masked, which adds the
 * masked form to the same output.
 */
#include "net/redact.h"

namespace kendrivel::net {

namespace {

bool ends_url(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' || c == '"' ||
         c == '\'' || c == ')';
}

// The part of a URL after its "://", masked.
void append_masked(std::string& out, std::string_view rest) {
  // The authority ends where the path, query or fragment begins.
  size_t authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  // The last "@" ends the user information, so of "u:p@q@host" only "host" remains after the mask.
  size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    out += "<redacted>@";
    rest.remove_prefix(at + 1);
  }
  size_t query = rest.find('?');
  out += rest.substr(0, query);
  if (query != std::string_view::npos) out += "?<redacted>";
}

}  // namespace

std::string redact_urls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (;;) {
    size_t marker = text.find("://");
    if (marker == std::string_view::npos) break;
    size_t start = marker + 3;
    size_t end = start;
    while (end < text.size() && !ends_url(text[end])) ++end;
    out += text.substr(0, start);
    append_masked(out, text.substr(start, end - start));
    text.remove_prefix(end);
  }
  out += text;
  return out;
}

}  // namespace kendrivel::net
