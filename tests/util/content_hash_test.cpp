/*
 * Checks ContentHasher and hash_file against published digests and against digests computed here
 * directly with OpenSSL. Most tests go through hash_of, which makes a hasher for a single kind,
 * feeds it the content in pieces of a chosen size and returns the digest as text. Hashing the same
 * content with several piece sizes shows that the result does not depend on where the update()
 * calls cut it. The larger inputs come from patterned(), which gives the same bytes on each run.
 */
#include "util/content_hash.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace kendrivel {
namespace {

// Expects valid, padded Base64. EVP_DecodeBlock writes three bytes for each four characters and
// counts the padding as zero bytes, so these are cut off afterwards: "Sg==" decodes to 3 bytes,
// has 2 padding characters and leaves 1 byte.
std::string decoded_base64(std::string_view text) {
  std::string out(3 * (text.size() / 4), '\0');
  const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                     reinterpret_cast<const unsigned char*>(text.data()),
                                     static_cast<int>(text.size()));
  size_t padding = 0;
  // Counts the '=' characters from the end; the test on i stops the scan when the text is empty.
  for (size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) ++padding;
  out.resize(static_cast<size_t>(length) - padding);
  return out;
}

// Returns the 32 raw bytes, not hex, because the block digests are joined and hashed again as raw
// bytes.
std::string sha256_raw(std::string_view data) {
  std::array<unsigned char, 32> digest{};
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<const char*>(digest.data()), length);
}

std::string hex(std::string_view bytes) {
  std::string out;
  // Without the cast, a byte of 0x80 or more would be formatted as a negative number where char is
  // signed.
  for (const char c : bytes) out += fmt::format("{:02x}", static_cast<unsigned char>(c));
  return out;
}

// The hash of the content fed in pieces of `piece` bytes (0: in one piece).
std::string hash_of(HashKind kind, std::string_view content, size_t piece = 0) {
  const std::array<HashKind, 1> kinds = {kind};
  ContentHasher hasher(kinds);
  // The lower bound of 1 keeps the loop's step from being zero. Empty content then makes no
  // update() call at all, and finish() must still give a digest.
  if (piece == 0) piece = std::max<size_t>(content.size(), 1);
  for (size_t at = 0; at < content.size(); at += piece) hasher.update(content.substr(at, piece));
  return hasher.finish().front().value;
}

std::string patterned(size_t size) {
  std::string content(size, '\0');
  // The first term cycles every 256 bytes, and the second shifts that cycle by one every 977
  // bytes. Blocks of 4 MiB therefore differ from each other, so swapping or repeating one would
  // change the hash.
  for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 131 + i / 977) & 0xff);
  return content;
}

// MD5 from RFC 1321's test suite, SHA-1 from FIPS 180's examples.
TEST(ContentHash, DigestsMatchTheirStandardsVectors) {
  struct Case {
    HashKind kind;
    std::string input;
    std::string hash;
  };
  const Case cases[] = {
      {HashKind::kMd5, "", "d41d8cd98f00b204e9800998ecf8427e"},
      {HashKind::kMd5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
      {HashKind::kMd5, "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {HashKind::kSha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {HashKind::kSha1, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(hash_of(c.kind, c.input), c.hash);
    // A piece size of 1 makes one update() call per byte, so the hasher has to carry partial input
    // over between calls.
    EXPECT_EQ(hash_of(c.kind, c.input, 1), c.hash);
  }
}

// The vectors published with rclone's OneDrive backend (input and hash in Base64), which
// reproduce Microsoft's sample code: lengths across the register's 160-bit wrap.
TEST(ContentHash, QuickXorHashMatchesThePublishedVectors) {
  const std::pair<std::string_view, std::string_view> vectors[] = {
      {"", "AAAAAAAAAAAAAAAAAAAAAAAAAAA="},
      {"Sg==", "SgAAAAAAAAAAAAAAAQAAAAAAAAA="},
      {"tbQ=", "taAFAAAAAAAAAAAAAgAAAAAAAAA="},
      {"qaApEj66lw==", "qQBFCiTgA11cAgAABwAAAAAAAAA="},
      {"2fuxhBJXtpWFe8dOfdGeHw==", "O9tHLAghgSvYohKFyMMxnNCHaHg="},
      {"T6LYJIfDh81JrAK309H2JMJTXis=", "zBTHrspn3mEcohlJdIUAbjGNaNg="},
      {"DWAAX5/CIfrmErgZa8ot6ZraeSbu", "LR2Z0PjuRYGKQB/mhQAuMrAGZbQ="},
      {"Mb7EGva2rEE5fENDL85P+BsapHEEjv2/siVhKjvAQe02feExVOQSkfmuYzU/kTF1MaKjPmKF/w+cbvwfdWL8aQ==",
       "n1anP5NfvD4XDYWIeRPW3ZkPv1Y="},
      {"PfxMcUd0vIW6VbHG/uj/Y0W6qEoKmyBD0nYebEKazKaKG+UaDqBEcmQjbfQeVnVLuodMoPp7P7TR1htX5n2VnkHh"
       "22xDyoJ8C/ZQKiSNqQfXvh83judf4RVr9exJCud8Uvgip6aVZTaPrJHVjQhMCp/dEnGvqg0oN5OVkM2qqAXvA0te"
       "KUDhgNM71sDBVBCGXxNOR2bpbD1iM4dnuT0ey4L+loXEHTL0fqMeUcEi2asgImnlNakwenDzz0x57aBwyq3AspCF"
       "GB1ncX4yYCr/OaCcS5OKi/00WH+wNQU3",
       "QX/YEpG0gDsmhEpCdWhsxDzsfVE="},
  };
  for (const auto& [input, hash] : vectors) {
    const std::string content = decoded_base64(input);
    // The content is binary, so a failure is labelled with its length.
    SCOPED_TRACE(content.size());
    EXPECT_EQ(hash_of(HashKind::kQuickXor, content), hash);
    EXPECT_EQ(hash_of(HashKind::kQuickXor, content, 1), hash);
    // Pieces of 7 bytes do not divide the 20-byte period, so longer inputs have pieces that run
    // across its wrap.
    EXPECT_EQ(hash_of(HashKind::kQuickXor, content, 7), hash);
  }
  // Long content is folded a period of 160 bytes at a time: byte by byte gives the same.
  const std::string long_content = patterned(70'001);
  // 70,001 bytes are 3,500 whole periods of 20 bytes and one byte more, so the whole-piece run
  // also has a remainder to handle.
  const std::string whole = hash_of(HashKind::kQuickXor, long_content);
  EXPECT_EQ(hash_of(HashKind::kQuickXor, long_content, 1), whole);
  // 333 is 16 periods and 13 bytes, so successive pieces start at different positions within the
  // period.
  EXPECT_EQ(hash_of(HashKind::kQuickXor, long_content, 333), whole);
}

// Dropbox's content hash is the SHA-256 of the SHA-256s of the 4 MiB blocks: an empty file has
// no block, a file of exactly one block no empty second one, and pieces that straddle a block's
// end change nothing.
TEST(ContentHash, DropboxContentHashIsTheHashOfItsBlocksHashes) {
  constexpr size_t kBlock = 4 * 1024 * 1024;
  EXPECT_EQ(hash_of(HashKind::kDropboxContent, ""),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hash_of(HashKind::kDropboxContent, "Photo Beaver"),
            hex(sha256_raw(sha256_raw("Photo Beaver"))));
  const std::string one_block = patterned(kBlock);
  EXPECT_EQ(hash_of(HashKind::kDropboxContent, one_block), hex(sha256_raw(sha256_raw(one_block))));
  // Two full blocks and a tail of 5 bytes give three digests, so the outer hash runs over 96
  // bytes.
  const std::string content = patterned(2 * kBlock + 5);
  const std::string expected = hex(sha256_raw(sha256_raw(content.substr(0, kBlock)) +
                                              sha256_raw(content.substr(kBlock, kBlock)) +
                                              sha256_raw(content.substr(2 * kBlock))));
  EXPECT_EQ(hash_of(HashKind::kDropboxContent, content), expected);
  // No block ends where a piece does: the fifth piece covers bytes 4,000,012 to 5,000,014 and so
  // contains the first block's end at 4,194,304.
  EXPECT_EQ(hash_of(HashKind::kDropboxContent, content, 1'000'003), expected);
}

TEST(ContentHash, AFileIsHashedOnceForEveryKindAsked) {
  testing::TempDir dir;
  const std::string content = patterned(3 * 1024 * 1024 + 11);
  testing::write_file(dir.path() / "a.bin", content);
  const std::array<HashKind, 3> kinds = {HashKind::kQuickXor, HashKind::kSha1, HashKind::kMd5};
  auto hashes = hash_file(dir.path() / "a.bin", kinds);
  ASSERT_TRUE(hashes) << hashes.error().message();
  // The vectors are compared element by element, so the hashes must come back in the order in
  // which the kinds were asked for.
  EXPECT_EQ(*hashes,
            (std::vector<ContentHash>{{HashKind::kQuickXor, hash_of(HashKind::kQuickXor, content)},
                                      {HashKind::kSha1, hash_of(HashKind::kSha1, content)},
                                      {HashKind::kMd5, hash_of(HashKind::kMd5, content)}}));
  // A file that cannot be opened gives an error, not an empty list of hashes.
  EXPECT_FALSE(hash_file(dir.path() / "missing.bin", kinds));
}

}  // namespace
}  // namespace kendrivel
