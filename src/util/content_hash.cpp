#include "util/content_hash.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

namespace kendrivel {

class ContentHasher::Algorithm {
 public:
  virtual ~Algorithm() = default;
  virtual void update(std::string_view data) = 0;
  virtual std::string finish() = 0;
};

namespace {

std::string lower_hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0x0f];
  }
  return out;
}

std::string base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                      reinterpret_cast<const unsigned char*>(bytes.data()),
                                      static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(written));
  return out;
}

// One OpenSSL digest; its raw bytes.
class Digest {
 public:
  explicit Digest(const EVP_MD* type) : context_(EVP_MD_CTX_new()) {
    if (context_ == nullptr || EVP_DigestInit_ex(context_, type, nullptr) != 1) {
      std::abort();  // only on allocation failure: nothing sensible can go on
    }
  }
  ~Digest() { EVP_MD_CTX_free(context_); }
  Digest(const Digest&) = delete;
  Digest& operator=(const Digest&) = delete;

  void update(std::string_view data) { EVP_DigestUpdate(context_, data.data(), data.size()); }
  // The digest so far; the context starts again for the next one.
  std::string finish() {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_, digest.data(), &length);
    EVP_DigestInit_ex(context_, nullptr, nullptr);
    return std::string(reinterpret_cast<const char*>(digest.data()), length);
  }

 private:
  EVP_MD_CTX* context_;
};

class PlainDigest final : public ContentHasher::Algorithm {
 public:
  explicit PlainDigest(const EVP_MD* type) : digest_(type) {}
  void update(std::string_view data) override { digest_.update(data); }
  std::string finish() override { return lower_hex(digest_.finish()); }

 private:
  Digest digest_;
};

// Dropbox's content hash: the file in blocks of 4 MiB, the SHA-256 of each, and the SHA-256 of
// their concatenation. An empty file has no block.
class DropboxContentHash final : public ContentHasher::Algorithm {
 public:
  static constexpr size_t kBlock = 4 * 1024 * 1024;

  DropboxContentHash() : block_(EVP_sha256()), overall_(EVP_sha256()) {}

  void update(std::string_view data) override {
    while (!data.empty()) {
      const size_t take = std::min(data.size(), kBlock - in_block_);
      block_.update(data.substr(0, take));
      in_block_ += take;
      data.remove_prefix(take);
      if (in_block_ == kBlock) close_block();
    }
  }

  std::string finish() override {
    if (in_block_ > 0) close_block();
    return lower_hex(overall_.finish());
  }

 private:
  void close_block() {
    overall_.update(block_.finish());
    in_block_ = 0;
  }

  Digest block_;
  Digest overall_;
  size_t in_block_ = 0;
};

// OneDrive's QuickXorHash: a 160-bit register into which byte n of the content is XORed at bit
// (11 n) mod 160, bits past the end wrapping round to the start; then the content's length as a
// 64-bit little-endian number XORed into the register's last 8 bytes. Bit k of the register is
// bit k % 8 of its byte k / 8, and the hash is those 20 bytes in Base64.
class QuickXorHash final : public ContentHasher::Algorithm {
 public:
  static constexpr unsigned kWidth = 160;
  static constexpr unsigned kShift = 11;
  // Bytes this far apart land on the same bit (11 * 160 is a multiple of 160).
  static constexpr size_t kPeriod = kWidth;

  void update(std::string_view data) override {
    length_ += data.size();
    // Whole periods are first XORed together a word at a time, and only their fold is spread
    // into the register bit by bit: a byte at a time throughout runs at a tenth of the speed.
    const size_t whole = data.size() - data.size() % kPeriod;
    if (whole > 0) {
      std::array<uint64_t, kPeriod / 8> folded{};
      for (size_t at = 0; at < whole; at += kPeriod) {
        for (size_t word = 0; word < folded.size(); ++word) {
          uint64_t value = 0;
          std::memcpy(&value, data.data() + at + 8 * word, sizeof value);
          folded[word] ^= value;
        }
      }
      std::array<char, kPeriod> bytes{};
      std::memcpy(bytes.data(), folded.data(), bytes.size());
      unsigned position = position_;
      spread(std::string_view(bytes.data(), bytes.size()), position);
    }
    spread(data.substr(whole), position_);
  }

  std::string finish() override {
    std::array<unsigned char, kWidth / 8> out = register_;
    for (size_t i = 0; i < 8; ++i) {
      out[out.size() - 8 + i] ^= static_cast<unsigned char>(length_ >> (8 * i));
    }
    return base64(std::string_view(reinterpret_cast<const char*>(out.data()), out.size()));
  }

 private:
  // XORs the bytes into the register from bit `position` on, which it leaves after them.
  void spread(std::string_view data, unsigned& position) {
    for (const char c : data) {
      const unsigned shifted = static_cast<unsigned>(static_cast<unsigned char>(c))
                              << (position % 8);
      const unsigned byte = position / 8;
      register_[byte] ^= static_cast<unsigned char>(shifted);
      register_[(byte + 1) % register_.size()] ^= static_cast<unsigned char>(shifted >> 8);
      position += kShift;
      if (position >= kWidth) position -= kWidth;
    }
  }

  std::array<unsigned char, kWidth / 8> register_{};
  unsigned position_ = 0;
  uint64_t length_ = 0;
};

std::unique_ptr<ContentHasher::Algorithm> algorithm_for(HashKind kind) {
  switch (kind) {
    case HashKind::kMd5:
      return std::make_unique<PlainDigest>(EVP_md5());
    case HashKind::kSha1:
      return std::make_unique<PlainDigest>(EVP_sha1());
    case HashKind::kQuickXor:
      return std::make_unique<QuickXorHash>();
    case HashKind::kDropboxContent:
      return std::make_unique<DropboxContentHash>();
  }
  std::abort();
}

}  // namespace

std::string_view hash_name(HashKind kind) {
  switch (kind) {
    case HashKind::kMd5:
      return "MD5";
    case HashKind::kSha1:
      return "SHA-1";
    case HashKind::kQuickXor:
      return "QuickXorHash";
    case HashKind::kDropboxContent:
      return "content hash";
  }
  return "hash";
}

ContentHasher::ContentHasher(std::span<const HashKind> kinds) {
  algorithms_.reserve(kinds.size());
  for (const HashKind kind : kinds) algorithms_.push_back(algorithm_for(kind));
  kinds_.assign(kinds.begin(), kinds.end());
}

ContentHasher::~ContentHasher() = default;
ContentHasher::ContentHasher(ContentHasher&&) noexcept = default;
ContentHasher& ContentHasher::operator=(ContentHasher&&) noexcept = default;

void ContentHasher::update(std::string_view data) {
  for (const auto& algorithm : algorithms_) algorithm->update(data);
}

std::vector<ContentHash> ContentHasher::finish() {
  std::vector<ContentHash> hashes;
  hashes.reserve(algorithms_.size());
  for (size_t i = 0; i < algorithms_.size(); ++i) {
    hashes.push_back({kinds_[i], algorithms_[i]->finish()});
  }
  algorithms_.clear();
  return hashes;
}

Result<std::vector<ContentHash>> hash_file(const std::filesystem::path& file,
                                           std::span<const HashKind> kinds, std::stop_token stop) {
  // Only a regular file is read: a pipe would hold the open until a writer came and the read
  // until it left. O_NONBLOCK keeps the open itself from waiting.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return fail("Failed to read {}: {}", file.string(), std::strerror(errno));
  const std::unique_ptr<const int, void (*)(const int*)> closer(
      &fd, [](const int* open) { ::close(*open); });
  struct stat info;
  if (::fstat(fd, &info) != 0) {
    return fail("Failed to read {}: {}", file.string(), std::strerror(errno));
  }
  if (!S_ISREG(info.st_mode)) {
    return fail(ErrorCode::kInvalidArgument, "Failed to read {}: neither a file nor a folder",
                file.string());
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return fail("Failed to read {}: {}", file.string(), std::strerror(errno));
  }
  ContentHasher hasher(kinds);
  std::string block(1 << 20, '\0');
  for (;;) {
    if (stop.stop_requested()) return fail(ErrorCode::kCancelled, "Cancelled");
    const ssize_t n = ::read(fd, block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("Failed to read {}: {}", file.string(), std::strerror(errno));
    if (n == 0) break;
    hasher.update(std::string_view(block.data(), static_cast<size_t>(n)));
  }
  return hasher.finish();
}

}  // namespace kendrivel
