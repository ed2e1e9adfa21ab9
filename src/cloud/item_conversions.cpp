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

template <typename Metadata>
std::string chosen_path(const Metadata& metadata) {
  if (metadata.path_display) return *metadata.path_display;
  if (metadata.path_lower) return *metadata.path_lower;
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

persistence::RemoteChange remote_change_from_dropbox_entry(const DropboxEntry& entry) {
  persistence::RemoteChange change;
  if (const auto* file = std::get_if<DropboxFileMetadata>(&entry)) {
    change.size = as_size(file->size);
    change.modified_at = parse_rfc3339_unix_seconds(file->client_modified);
    change.remote_id = file->id;
    change.name = file->name;
    change.path = chosen_path(*file);
    change.mime_type = mime_type_of_name(file->name);
  } else if (const auto* folder = std::get_if<DropboxFolderMetadata>(&entry)) {
    change.remote_id = folder->id;
    change.name = folder->name;
    change.path = chosen_path(*folder);
    change.is_folder = true;
  } else {
    const auto& deleted = std::get<DropboxDeletedMetadata>(entry);
    change.path = chosen_path(deleted);
    change.remote_id = unicode_lower(change.path);
    change.name = deleted.name;
    change.deleted = true;
  }
  return change;
}

std::string dropbox_web_url(std::string_view path) {
  if (path.starts_with('/')) return fmt::format("{}{}", kDropboxWebHome, path);
  return fmt::format("{}/{}", kDropboxWebHome, path);
}

}  // namespace kendrivel::cloud
