// Test helper: releases of the application as the update service offers them: a minisign key
// pair made by Debian's minisign, tar archives holding one executable, their signatures, and
// the release manifest that points at them.
#pragma once

#include <filesystem>
#include <string>

#include "util/event_sink.h"

namespace kendrivel::testing {

class ReleaseSigner {
 public:
  // Makes a key pair without a password in the folder.
  explicit ReleaseSigner(const std::filesystem::path& dir);

  // The public key as the configuration keeps it: the base64 of the key file.
  std::string public_key() const;
  // A gzip-compressed tar archive in the folder holding `name` (mode 0755) with the content.
  std::filesystem::path make_archive(const std::string& file_name, const std::string& name,
                                     const std::string& content) const;
  // The file's signature (prehashed, minisign's default) as a manifest carries it: the base64 of
  // the .minisig file, which is left beside the file.
  std::string sign(const std::filesystem::path& file) const;

 private:
  std::filesystem::path dir_;
};

// A manifest offering the version with a top-level download.
Json release_manifest(const std::string& version, const std::string& url,
                      const std::string& signature, const std::string& notes = "",
                      const std::string& pub_date = "");

std::string file_text(const std::filesystem::path& file);

}  // namespace kendrivel::testing
