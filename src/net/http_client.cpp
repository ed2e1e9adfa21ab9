/*
 * Looks up headers and hashes a download's body on a worker thread, fed through one queue so that
 * a restart takes effect in order with the pieces around it.
 */
#include "net/http_client.h"

#include <strings.h>

#include <optional>

namespace kendrivel::net {

std::optional<std::string_view> find_header(const Headers& headers, std::string_view name) {
  for (const Header& header : headers) {
    // Equal sizes come first: strncasecmp alone would let "ETag" match "ETag-Old".
    if (header.name.size() == name.size() &&
        ::strncasecmp(header.name.data(), name.data(), name.size()) == 0) {
      return header.value;
    }
  }
  return std::nullopt;
}

// Pieces of up to 256 KiB (the client's read size): at most 4 MiB wait to be hashed.
constexpr size_t kPiecesAhead = 16;

HashingTap::HashingTap(std::span<const HashKind> kinds)
    : kinds_(kinds.begin(), kinds.end()), pieces_(kPiecesAhead), hasher_(kinds_) {
  worker_ = std::thread([this] {
    while (std::optional<Piece> piece = pieces_.receive()) {
      if (piece->restart) {
        hasher_ = ContentHasher(kinds_);
      } else {
        hasher_.update(piece->bytes);
      }
    }
  });
}

HashingTap::~HashingTap() {
  // Not joinable once finish() has joined the worker.
  if (!worker_.joinable()) return;
  pieces_.close_receiver();
  pieces_.close_senders();
  worker_.join();
}

void HashingTap::restart() { pieces_.send({{}, true}); }

// Copied, as the worker hashes the bytes after this call may have returned.
void HashingTap::take(std::string_view piece) { pieces_.send({std::string(piece), false}); }

std::vector<ContentHash> HashingTap::finish() {
  pieces_.close_senders();
  // Only after the join may this thread touch hasher_.
  worker_.join();
  return hasher_.finish();
}

}  // namespace kendrivel::net
