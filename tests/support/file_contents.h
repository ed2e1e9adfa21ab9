// Test helpers for checking that file operations lose nothing: trees of files written from
// their bytes, read back, and listed as a catalogue lists them (files with sizes, and folders).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>

namespace kendrivel::testing {

using Contents = std::map<std::string, std::string>;  // relative path -> bytes

// Writes each file below root, creating its folders.
void write_files(const std::filesystem::path& root, const Contents& files);

// The file's bytes, or nullopt where no file can be read (an empty file gives "").
std::optional<std::string> read_bytes(const std::filesystem::path& path);

// Files with their sizes, and folders, by path.
struct Listing {
  std::map<std::string, int64_t> files;
  std::set<std::string> folders;
  bool operator==(const Listing&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Listing& listing);

// What a folder holds below root, each path written as prefix + its path below the root. Hidden
// entries (staging folders, a WebDAV server's own folders) and temporary upload names are
// skipped, as the catalogue skips them.
Listing disk_listing(const std::filesystem::path& root, const std::string& prefix);

}  // namespace kendrivel::testing
