// Minisign signatures (Ed25519 through libsodium): the public key of the built-in configuration
// and the check of a downloaded file against a release's signature, both global and per file.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "util/result.h"

namespace kendrivel::updater {

struct PublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

// A minisign public key: the base64 of a whole public-key file (as the configuration keeps it),
// the file's text, or its one base64 key line. kInvalidArgument when it is none of these.
Result<PublicKey> parse_public_key(std::string_view text);

// Checks the file against the signature: the text of a .minisig file or its base64. Both the
// prehashed ("ED", BLAKE2b-512) and the legacy ("Ed") form are read; the key id must be the
// key's, and the trusted comment's signature must hold too. kDataLoss when the signature does
// not match or cannot be read, the file's own error when it cannot be read.
Status verify_file(const std::filesystem::path& file, std::string_view signature,
                   const PublicKey& key);

}  // namespace kendrivel::updater
