// The embedded interface: a table of Brotli-compressed files by path, and get_asset, which
// answers every request of the page from it. A path that is not in the table receives the
// start page, so the interface's own routes always load.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "util/result.h"

namespace kendrivel::runtime {

struct AssetEntry {
  std::string_view path;  // begins with "/", e.g. "/index.html"
  std::span<const unsigned char> brotli;
};

class AssetTable {
 public:
  explicit AssetTable(std::span<const AssetEntry> entries);

  const AssetEntry* find(std::string_view path) const;
  size_t size() const { return by_path_.size(); }

 private:
  std::unordered_map<std::string_view, const AssetEntry*> by_path_;
};

struct Asset {
  std::string path;  // the table path that answered
  std::string bytes;
  std::string mime_type;
};

// Serves one request path (query and fragment are ignored). Fails with "asset not found: <path>"
// only when even the start page is missing.
Result<Asset> get_asset(const AssetTable& table, std::string_view request_path);

// Content sniffing first (except for ".svg"), then the extension of the path.
std::string mime_type_for(std::string_view path, std::string_view bytes);

// The type recognised from the leading bytes, or empty when nothing is recognised.
std::string_view sniff_mime_type(std::string_view bytes);

Result<std::string> brotli_decompress(std::span<const unsigned char> compressed);

}  // namespace kendrivel::runtime
