#include "net/http_client.h"

#include <strings.h>

namespace kendrivel::net {

std::optional<std::string_view> find_header(const Headers& headers, std::string_view name) {
  for (const Header& header : headers) {
    if (header.name.size() == name.size() &&
        ::strncasecmp(header.name.data(), name.data(), name.size()) == 0) {
      return header.value;
    }
  }
  return std::nullopt;
}

HashingTap::HashingTap(std::span<const HashKind> kinds)
    : kinds_(kinds.begin(), kinds.end()), hasher_(kinds_) {}

void HashingTap::restart() { hasher_ = ContentHasher(kinds_); }

void HashingTap::take(std::string_view piece) { hasher_.update(piece); }

std::vector<ContentHash> HashingTap::finish() { return hasher_.finish(); }

}  // namespace kendrivel::net
