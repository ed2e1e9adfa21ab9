// The content hashes that file services keep for what they store, computed here over content fed
// in pieces, so that a transfer can tell that what arrived is what it sent without reading it
// back: MD5 (an S3 single-part ETag), SHA-1 and QuickXorHash (OneDrive), and Dropbox's content
// hash (the SHA-256 of the SHA-256s of each 4 MiB block).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace kendrivel {

enum class HashKind { kMd5, kSha1, kQuickXor, kDropboxContent };

// A hash as its service writes it: lower-case hexadecimal, except QuickXorHash in Base64.
struct ContentHash {
  HashKind kind = HashKind::kMd5;
  std::string value;

  bool operator==(const ContentHash&) const = default;
};

// The hash's name in a message: "MD5", "SHA-1", "QuickXorHash", "content hash".
std::string_view hash_name(HashKind kind);

// Every hash of `kinds` over the same content, fed once in pieces of any size.
class ContentHasher {
 public:
  explicit ContentHasher(std::span<const HashKind> kinds);
  ~ContentHasher();
  ContentHasher(ContentHasher&&) noexcept;
  ContentHasher& operator=(ContentHasher&&) noexcept;

  void update(std::string_view data);
  // The hashes in the order of `kinds`; the hasher is spent.
  std::vector<ContentHash> finish();

  class Algorithm;

 private:
  std::vector<HashKind> kinds_;
  std::vector<std::unique_ptr<Algorithm>> algorithms_;
};

// The hashes of `kinds` over a file's content, read once; kCancelled soon after a stop is
// requested.
Result<std::vector<ContentHash>> hash_file(const std::filesystem::path& file,
                                           std::span<const HashKind> kinds,
                                           std::stop_token stop = {});

}  // namespace kendrivel
