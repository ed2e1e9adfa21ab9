/*
 * Holds what the stores have in common: name checks, the comparison of sizes after a transfer,
 * path helpers and the answers of a store that overrides no optional call. The path helpers work
 * on text alone and never ask a store whether an entry exists.
 */
#include "store/store.h"

#include <array>
#include <string>

#include <fmt/format.h>

#include "util/expected_macros.h"
#include "util/text.h"

namespace kendrivel::store {

// A store that declares no refused characters passes an empty set, which matches nothing, so only
// the general rules apply.
Status check_name(const Capabilities& capabilities, std::string_view name) {
  const bool refused = name.empty() || name == "." || name == ".." ||
                       name.find('/') != std::string_view::npos ||
                       name.find('\0') != std::string_view::npos ||
                       name.find_first_of(capabilities.refused_name_characters) !=
                           std::string_view::npos;
  if (refused) return fail(ErrorCode::kInvalidArgument, "The name '{}' is not allowed here", name);
  return {};
}

bool is_system_file_name(std::string_view name) {
  if (name.size() < 2) return false;
  if (name.starts_with("~$")) return true;
  // Entries must be lower case, because the name is lowered before the comparison. The "\r" is
  // part of the name of the macOS folder icon file.
  static constexpr std::array<std::string_view, 6> kSystemNames = {
      "desktop.ini", "thumbs.db", ".ds_store", ".dropbox", ".dropbox.attr", "icon\r"};
  const std::string lowered = ascii_lower(name);
  for (std::string_view system : kSystemNames) {
    if (lowered == system) return true;
  }
  return false;
}

// The values swap places between the two messages so that the store's side comes first: an upload
// of 10 bytes stored as 7 reads "size mismatch (7 != 10)".
Error arrival_mismatch(Arrival arrival, std::string_view what, std::string_view expected,
                       std::string_view arrived) {
  if (arrival == Arrival::kDownload) {
    return Error(ErrorCode::kDataLoss,
                 fmt::format("Download verification failed: {} mismatch ({} != {})", what, expected,
                             arrived));
  }
  return Error(
      ErrorCode::kDataLoss,
      fmt::format("Upload verification failed: {} mismatch ({} != {})", what, arrived, expected));
}

Status check_arrived_size(Arrival arrival, uint64_t expected, std::optional<uint64_t> arrived) {
  if (!arrived || *arrived == expected) return {};
  return std::unexpected(
      arrival_mismatch(arrival, "size", std::to_string(expected), std::to_string(*arrived)));
}

// A store that declares server_side_copy has to override this.
Result<Entry> Store::copy(const ItemRef& item, const ItemRef&, std::string_view) const {
  return fail(ErrorCode::kUnsupported, "This storage cannot copy '{}' by itself", item.path);
}

Result<Entry> Store::move(const ItemRef& item, const ItemRef&, std::string_view) const {
  return fail(ErrorCode::kUnsupported, "This storage cannot move '{}' by itself", item.path);
}

std::optional<std::filesystem::path> Store::local_file(const ItemRef&) const {
  return std::nullopt;
}

// The tap lives on this stack frame, so `fetch` must not keep the pointer after it returns. The
// hashes are finished only once the fetch has succeeded.
Result<Download> download_hashed(
    std::span<const HashKind> hashes,
    const std::function<Result<std::filesystem::path>(net::BodyTap*)>& fetch) {
  if (hashes.empty()) {
    ASSIGN_OR_RETURN(std::filesystem::path path, fetch(nullptr));
    return Download{std::move(path)};
  }
  net::HashingTap tap(hashes);
  ASSIGN_OR_RETURN(std::filesystem::path path, fetch(&tap));
  return Download{std::move(path), tap.finish()};
}

// "" with "a" gives "/a", and "/a/" with "b" gives "/a/b" without a doubled slash. The name is not
// checked here.
std::string child_path(std::string_view folder_path, std::string_view name) {
  std::string path(folder_path);
  if (!path.ends_with('/')) path += '/';
  path += name;
  return path;
}

std::string parent_path(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  return std::string(path.substr(0, slash));
}

// The result points into `path` and lives no longer than its text. A path ending in "/" gives an
// empty name.
std::string_view base_name(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace kendrivel::store
