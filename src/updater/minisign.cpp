/*
 * Reads minisign keys and signatures and checks a file against them. Both kinds of text may come
 * plain or wrapped in base64, and are unwrapped, split into lines and decoded into fixed byte
 * layouts. Verification then goes from the cheap checks of form and key id to the file's own
 * signature, and last to the signature over the trusted comment. Both public functions start
 * libsodium before anything else.
 */
#include "updater/minisign.h"

#include <sodium.h>

#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "util/expected_macros.h"

namespace kendrivel::updater {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
// The trailing space belongs to the prefix: its length is cut off before the comment is verified,
// and one byte more or less would make the signature fail.
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

bool sodium_ready() {
  // The static runs sodium_init once per process. It returns 1 when the library was already
  // started, so only a negative value is a failure.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Decoded bytes never outnumber the characters, so a buffer of the text's size is enough. Spaces
// and line ends are skipped. With no end pointer given, libsodium reports characters left
// undecoded as an error.
std::optional<std::string> decode_base64(std::string_view text) {
  std::string out(text.size(), '\0');
  size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), " \r\n", &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

// The lines are views into `text`, which must outlive them. Blank lines vanish and a final "\r" is
// cut, so "a\r\n\nb" gives "a" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// The text of a minisign file given as itself or as its base64.
std::string file_text(std::string_view text) {
  if (text.starts_with(kUntrustedPrefix)) return std::string(text);
  // Undecodable text becomes an empty string, which has no lines, so the callers report it as an
  // unreadable key or signature.
  return decode_base64(text).value_or(std::string());
}

std::optional<PublicKey> key_from_line(std::string_view line) {
  auto bytes = decode_base64(line);
  // The 42 bytes are 2 of algorithm, 8 of key id and 32 of Ed25519 key, hence the offsets 2 and 10
  // below.
  if (!bytes || bytes->size() != 42 || bytes->compare(0, 2, "Ed") != 0) return std::nullopt;
  PublicKey key;
  std::memcpy(key.key_id.data(), bytes->data() + 2, 8);
  std::memcpy(key.key.data(), bytes->data() + 10, 32);
  return key;
}

Result<std::string> read_whole(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail(ErrorCode::kNotFound, "cannot read {}", file.string());
  return std::string(std::istreambuf_iterator<char>(in), {});
}

Result<std::array<unsigned char, crypto_generichash_BYTES_MAX>> blake2b_of(
    const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail(ErrorCode::kNotFound, "cannot read {}", file.string());
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::vector<char> buffer(1 << 16);
  // The last read usually comes up short and sets the stream's end, but its gcount() bytes are
  // still hashed before the loop stops.
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(buffer.data()),
                              static_cast<size_t>(in.gcount()));
  }
  // Reaching the end also sets failbit, so only badbit tells a real read error.
  if (in.bad()) return fail(ErrorCode::kDataLoss, "cannot read {}", file.string());
  std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
  crypto_generichash_final(&state, digest.data(), digest.size());
  return digest;
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view text) {
  if (!sodium_ready()) return fail("libsodium cannot start");
  // A bare key line is tried first. A whole file, plain or in base64, fails this test because it
  // does not decode to 42 bytes starting with "Ed".
  if (auto key = key_from_line(text)) return *key;
  const std::string file = file_text(text);
  for (std::string_view line : lines_of(file)) {
    if (line.starts_with(kUntrustedPrefix)) continue;
    if (auto key = key_from_line(line)) return *key;
    // Only the first line after the comments may be the key; later lines are not searched.
    break;
  }
  return fail(ErrorCode::kInvalidArgument, "the update verification key is not a minisign key");
}

Status verify_file(const std::filesystem::path& file, std::string_view signature,
                   const PublicKey& key) {
  if (!sodium_ready()) return fail("libsodium cannot start");
  // `lines` below holds views into this string, so it must stay alive to the end of the function.
  const std::string text = file_text(signature);
  std::vector<std::string_view> lines = lines_of(text);
  if (lines.size() < 4 || !lines[0].starts_with(kUntrustedPrefix) ||
      !lines[2].starts_with(kTrustedPrefix)) {
    return fail(ErrorCode::kDataLoss, "the release's signature cannot be read");
  }
  auto signature_bytes = decode_base64(lines[1]);
  auto global_signature = decode_base64(lines[3]);
  // 74 bytes are 2 of algorithm, 8 of key id and a 64-byte signature. The global signature is the
  // bare 64 bytes.
  if (!signature_bytes || signature_bytes->size() != 74 || !global_signature ||
      global_signature->size() != crypto_sign_BYTES) {
    return fail(ErrorCode::kDataLoss, "the release's signature cannot be read");
  }
  const std::string_view algorithm = std::string_view(*signature_bytes).substr(0, 2);
  if (algorithm != "Ed" && algorithm != "ED") {
    return fail(ErrorCode::kDataLoss, "the release's signature uses an unknown algorithm");
  }
  // The id only tells which key was used, giving a clearer error for a different key; the proof is
  // the signature check below.
  if (std::memcmp(signature_bytes->data() + 2, key.key_id.data(), key.key_id.size()) != 0) {
    return fail(ErrorCode::kDataLoss, "the release is not signed with the update key");
  }
  const auto* file_signature = reinterpret_cast<const unsigned char*>(signature_bytes->data() + 10);

  int verified = -1;
  // "ED" signs the 64-byte digest, so the file is read in pieces. "Ed" signs the content itself,
  // which has to be in memory whole.
  if (algorithm == "ED") {
    ASSIGN_OR_RETURN(auto digest, blake2b_of(file));
    verified =
        crypto_sign_verify_detached(file_signature, digest.data(), digest.size(), key.key.data());
  } else {
    ASSIGN_OR_RETURN(std::string content, read_whole(file));
    verified = crypto_sign_verify_detached(file_signature,
                                           reinterpret_cast<const unsigned char*>(content.data()),
                                           content.size(), key.key.data());
  }
  if (verified != 0) return fail(ErrorCode::kDataLoss, "the release's signature does not match");

  // The trusted comment is signed together with the file's signature.
  std::string trusted(reinterpret_cast<const char*>(file_signature), crypto_sign_BYTES);
  // The signed message is the 64 raw signature bytes followed by the comment without its prefix,
  // which ties the comment to this one file signature.
  trusted += lines[2].substr(kTrustedPrefix.size());
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global_signature->data()),
                                  reinterpret_cast<const unsigned char*>(trusted.data()),
                                  trusted.size(), key.key.data()) != 0) {
    return fail(ErrorCode::kDataLoss, "the release's trusted comment does not match its signature");
  }
  return {};
}

}  // namespace kendrivel::updater
