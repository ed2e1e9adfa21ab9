/*
 * Turns a map of bytes into files on disk, and reads a folder back as bytes or as a listing that
 * can be compared and printed.
 */
#include "support/file_contents.h"

#include <fstream>
#include <iterator>

#include "network/connector.h"

namespace kendrivel::testing {

namespace fs = std::filesystem;

void write_files(const fs::path& root, const Contents& files) {
  for (const auto& [name, bytes] : files) {
    fs::create_directories((root / name).parent_path());
    // The temporary stream closes at the end of the statement, so each file is flushed and closed
    // before the next one is opened.
    std::ofstream(root / name, std::ios::binary) << bytes;
  }
}

std::optional<std::string> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::ostream& operator<<(std::ostream& out, const Listing& listing) {
  for (const auto& [path, size] : listing.files) out << "\n  " << path << " " << size;
  for (const auto& folder : listing.folders) out << "\n  " << folder << "/";
  return out;
}

Listing disk_listing(const fs::path& root, const std::string& prefix) {
  Listing listing;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string name = it->path().filename().string();
    if (name.starts_with(".") || name.ends_with(network::kTemporaryUploadSuffix)) {
      // Without this the iterator would still go down into a skipped folder and list its children,
      // whose own names may be ordinary.
      it.disable_recursion_pending();
      continue;
    }
    const std::string path = prefix + fs::relative(it->path(), root).generic_string();
    if (it->is_directory()) {
      listing.folders.insert(path);
    } else if (it->is_regular_file()) {
      listing.files[path] = static_cast<int64_t>(it->file_size());
    }
  }
  return listing;
}

}  // namespace kendrivel::testing
