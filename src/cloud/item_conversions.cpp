/*
 * Converts OneDrive items and Dropbox entries into the catalogue's RemoteChange, and collects the
 * content hashes their records carry. The OneDrive conversion copies from an item it only borrows,
 * whereas the Dropbox one owns its entry and moves strings out of it, which makes the order of its
 * steps matter. In both, an unreadable size is logged and left empty while the rest of the change
 * is still filled in.
 */
#include "cloud/item_conversions.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "platform/mime_types.h"
#include "util/rfc3339.h"
#include "util/text.h"

namespace kendrivel::cloud {

namespace {

std::optional<int64_t> modified_at(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return parse_rfc3339_unix_seconds(*text);
}

// Takes the path out of the metadata, which the caller no longer needs.
template <typename Metadata>
std::string chosen_path(Metadata& metadata) {
  // Moves out one path at most. The last fallback reads `name`, so callers must run this before
  // they move the name away.
  if (metadata.path_display) return std::move(*metadata.path_display);
  if (metadata.path_lower) return std::move(*metadata.path_lower);
  return fmt::format("/{}", metadata.name);
}

// The text after the last dot is looked up: "a.tar.gz" gives "gz". A name without a dot is looked
// up whole.
std::optional<std::string> mime_type_of_name(std::string_view name) {
  const size_t dot = name.rfind('.');
  return platform::mime_type_for_extension(dot == std::string_view::npos ? name
                                                                         : name.substr(dot + 1));
}

}  // namespace

persistence::RemoteChange remote_change_from_drive_item(const DriveItem& item) {
  persistence::RemoteChange change;
  // The readers give no count of bytes beyond what the signed column holds.
  if (item.size) change.size = static_cast<int64_t>(*item.size);
  if (item.size_unreadable) {
    spdlog::warn("OneDrive item {}: its size is not a count of bytes; recorded as unknown",
                 item.id);
  }
  change.modified_at = modified_at(item.last_modified_date_time);
  change.remote_id = item.id;
  // A missing name becomes an empty one, so an empty name here can mean that Graph gave none.
  change.name = item.name.value_or("");
  if (item.parent_reference) change.parent_id = item.parent_reference->id;
  // Graph marks the root with its facet; any other item without a parent waits for one.
  change.is_root = item.root.has_value();
  if (item.file) change.mime_type = item.file->mime_type;
  change.deleted = item.deleted.has_value();
  change.is_folder = item.folder.has_value();
  return change;
}

persistence::RemoteChange remote_change_from_dropbox_entry(DropboxEntry entry) {
  persistence::RemoteChange change;
  if (auto* file = std::get_if<DropboxFileMetadata>(&entry)) {
    if (file->size_unreadable) {
      spdlog::warn("Dropbox file {}: its size is not a count of bytes; recorded as unknown",
                   file->id);
    } else {
      change.size = static_cast<int64_t>(file->size);
    }
    change.modified_at = parse_rfc3339_unix_seconds(file->client_modified);
    // The path and the MIME type both read the entry's name, so they come before the move of the
    // name below.
    change.path = chosen_path(*file);
    change.mime_type = mime_type_of_name(file->name);
    change.remote_id = std::move(file->id);
    change.name = std::move(file->name);
  } else if (auto* folder = std::get_if<DropboxFolderMetadata>(&entry)) {
    change.path = chosen_path(*folder);
    change.remote_id = std::move(folder->id);
    change.name = std::move(folder->name);
    change.is_folder = true;
  } else {
    auto& deleted = std::get<DropboxDeletedMetadata>(entry);
    change.path = chosen_path(deleted);
    // Derived from the path just stored, so the path must be set first: "/Docs/A.txt" gives the id
    // "/docs/a.txt".
    change.remote_id = unicode_lower(change.path);
    change.name = std::move(deleted.name);
    change.deleted = true;
  }
  return change;
}

std::string dropbox_web_url(std::string_view path) {
  if (path.starts_with('/')) return fmt::format("{}{}", kDropboxWebHome, path);
  return fmt::format("{}/{}", kDropboxWebHome, path);
}

std::vector<ContentHash> content_hashes_of(const DriveItem& item) {
  std::vector<ContentHash> hashes;
  if (!item.file || !item.file->hashes) return hashes;
  const FileHashes& given = *item.file->hashes;
  // QuickXorHash is Base64, where case carries meaning, so it is passed on unchanged; SHA-1 is
  // hexadecimal and can be lowered without altering its value.
  if (given.quick_xor_hash) hashes.push_back({HashKind::kQuickXor, *given.quick_xor_hash});
  if (given.sha1_hash) hashes.push_back({HashKind::kSha1, ascii_lower(*given.sha1_hash)});
  return hashes;
}

std::vector<ContentHash> content_hashes_of(const DropboxFileMetadata& file) {
  if (!file.content_hash) return {};
  return {{HashKind::kDropboxContent, ascii_lower(*file.content_hash)}};
}

}  // namespace kendrivel::cloud
