#include "cloud/item_conversions.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "platform/mime_types.h"
#include "util/rfc3339.h"
#include "util/text.h"

namespace kendrivel::cloud {

namespace {

std::optional<int64_t> modified_at(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return parse_rfc3339_unix_seconds(*text);
}

// The catalogue counts bytes in a signed 64-bit column; no real file comes near its end.
int64_t as_size(uint64_t size) {
  return static_cast<int64_t>(std::min<uint64_t>(size, std::numeric_limits<int64_t>::max()));
}

std::string drive_item_path(const DriveItem& item, std::string_view name) {
  if (item.parent_reference && item.parent_reference->path) {
    std::string_view parent = *item.parent_reference->path;
    if (size_t marker = parent.find(":/"); marker != std::string_view::npos) {
      return fmt::format("{}/{}", parent.substr(marker + 1), name);
    }
  }
  return fmt::format("/{}", name);
}

// Takes the path out of the metadata, which the caller no longer needs.
template <typename Metadata>
std::string chosen_path(Metadata& metadata) {
  if (metadata.path_display) return std::move(*metadata.path_display);
  if (metadata.path_lower) return std::move(*metadata.path_lower);
  return fmt::format("/{}", metadata.name);
}

std::optional<std::string> mime_type_of_name(std::string_view name) {
  const size_t dot = name.rfind('.');
  return platform::mime_type_for_extension(dot == std::string_view::npos ? name
                                                                         : name.substr(dot + 1));
}

}  // namespace

persistence::RemoteChange remote_change_from_drive_item(const DriveItem& item) {
  persistence::RemoteChange change;
  if (item.size) change.size = as_size(*item.size);
  change.modified_at = modified_at(item.last_modified_date_time);
  change.remote_id = item.id;
  change.name = item.name.value_or("");
  change.path = drive_item_path(item, change.name);
  if (item.file) change.mime_type = item.file->mime_type;
  change.deleted = item.deleted.has_value();
  change.is_folder = item.folder.has_value();
  return change;
}

persistence::RemoteChange remote_change_from_dropbox_entry(DropboxEntry entry) {
  persistence::RemoteChange change;
  if (auto* file = std::get_if<DropboxFileMetadata>(&entry)) {
    change.size = as_size(file->size);
    change.modified_at = parse_rfc3339_unix_seconds(file->client_modified);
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

}  // namespace kendrivel::cloud
