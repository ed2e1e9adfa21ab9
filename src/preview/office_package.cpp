/*
 * Opens a ZIP package and hands out its parts as bytes checked to be UTF-8. Reading goes through
 * one PartStream::State, shared by the stream and the sources made from it, so finish() carries on
 * where a parser stopped. The first failure is kept there and returned by later reads.
 */
#include "preview/office_package.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "util/expected_macros.h"

namespace kendrivel::preview {

namespace {

// Checks UTF-8 piece by piece: a character may be split between two pieces.
class Utf8Checker {
 public:
  // False at the first byte that cannot continue well-formed UTF-8.
  bool feed(std::string_view bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) {
      // Eight bytes of ASCII at a time between characters: most parts are mostly ASCII.
      if (pending_ == 0) {
        uint64_t word;
        // The mask tests the top bit of all eight bytes at once, and memcpy reads the word without
        // needing alignment.
        while (bytes.size() - i >= sizeof word &&
               (std::memcpy(&word, bytes.data() + i, sizeof word), (word & 0x8080808080808080) == 0)) {
          i += sizeof word;
          offset_ += sizeof word;
        }
        if (i == bytes.size()) break;
      }
      const auto c = static_cast<unsigned char>(bytes[i]);
      ++offset_;
      if (pending_ == 0) {
        if (c < 0x80) continue;
        // 0xC0 and 0xC1 are refused as first bytes because they could only begin overlong forms.
        if (c >= 0xC2 && c <= 0xDF) {
          pending_ = 1, low_ = 0x80, high_ = 0xBF;
        } else if (c >= 0xE0 && c <= 0xEF) {
          // The second byte's range is narrowed after 0xE0 to refuse overlong forms and after 0xED
          // to refuse surrogates.
          pending_ = 2, low_ = c == 0xE0 ? 0xA0 : 0x80, high_ = c == 0xED ? 0x9F : 0xBF;
        } else if (c >= 0xF0 && c <= 0xF4) {
          // Here the narrowing refuses overlong forms after 0xF0 and code points above U+10FFFF
          // after 0xF4.
          pending_ = 3, low_ = c == 0xF0 ? 0x90 : 0x80, high_ = c == 0xF4 ? 0x8F : 0xBF;
        } else {
          return false;
        }
        continue;
      }
      if (c < low_ || c > high_) return false;
      --pending_;
      // Only the first continuation byte has a special range. For E2 82 AC, `pending_` goes 2, 1,
      // 0.
      low_ = 0x80, high_ = 0xBF;
    }
    return true;
  }
  // False while a character is still waiting for bytes, which at the end of a part means that it
  // was cut short.
  bool complete() const { return pending_ == 0; }
  uint64_t offset() const { return offset_; }

 private:
  int pending_ = 0;
  unsigned char low_ = 0x80, high_ = 0xBF;
  uint64_t offset_ = 0;
};

Error invalid_utf8(uint64_t offset) {
  return Error(fmt::format("stream did not contain valid UTF-8 (at byte {})", offset));
}

}  // namespace

struct PartStream::State {
  indexer::ZipMemberStream stream;
  Utf8Checker checker;
  std::optional<Error> error;
  bool ended = false;

  Result<size_t> read(char* out, size_t capacity) {
    if (error) return std::unexpected(*error);
    if (ended) return 0;
    auto n = stream.read(out, capacity);
    if (!n) {
      error = n.error();
    } else if (!checker.feed({out, *n})) {
      // The checker has already counted the refused byte, so one less is its position from 0.
      error = invalid_utf8(checker.offset() - 1);
    } else if (*n == 0) {
      ended = true;
      // Each piece can pass the checker and the part still end inside a character, which shows
      // only here.
      if (!checker.complete()) error = invalid_utf8(checker.offset());
    }
    if (error) return std::unexpected(*error);
    return *n;
  }
};

Result<indexer::ZipReader> open_package(const std::string& path, std::string_view what) {
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return fail("Cannot open file: {}", std::strerror(errno));
  ASSIGN_OR_RETURN(auto package, indexer::ZipReader::open(std::move(fd)),
                   fmt::format("Cannot read {}", what));
  return package;
}

PartStream::PartStream(std::unique_ptr<State> state) : state_(std::move(state)) {}

Result<PartStream> PartStream::open(const indexer::ZipReader& package,
                                    const indexer::ZipMember& member) {
  ASSIGN_OR_RETURN(auto stream, package.open_member(member));
  return PartStream(std::make_unique<State>(State{std::move(stream), {}, {}, false}));
}

XmlSource PartStream::source() {
  // The source holds the state itself, so it stays usable when the PartStream is moved or
  // destroyed; the package must still be there.
  return [state = state_](char* out, size_t capacity) { return state->read(out, capacity); };
}

std::optional<Error> PartStream::finish() {
  std::vector<char> buffer(64 * 1024);
  while (!state_->error && !state_->ended) {
    (void)state_->read(buffer.data(), buffer.size());
  }
  return state_->error;
}

Result<std::string> PartStream::read_all() {
  std::string text;
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    ASSIGN_OR_RETURN(auto n, state_->read(buffer.data(), buffer.size()));
    if (n == 0) return text;
    text.append(buffer.data(), n);
  }
}

// Every failure gives the same empty result, so a caller cannot tell a damaged or oversized part
// from an absent one.
std::optional<std::string> read_optional_part(const indexer::ZipReader& package,
                                              std::string_view name) {
  // Parts read whole are small in real documents; a larger one is taken as unreadable rather
  // than inflated into memory.
  constexpr uint64_t kWholePartLimit = 64ull << 20;
  const indexer::ZipMember* member = package.find(name);
  if (!member || member->uncompressed_size > kWholePartLimit) return std::nullopt;
  auto part = PartStream::open(package, *member);
  if (!part) return std::nullopt;
  auto text = part->read_all();
  if (!text) return std::nullopt;
  return std::move(*text);
}

}  // namespace kendrivel::preview
