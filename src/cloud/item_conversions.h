// Provider items as the catalogue's remote changes: OneDrive delta items and Dropbox listing
// entries become RemoteChange records, page by page, for the synchronisation engine. Also the
// address of a Dropbox item on the Dropbox website, and the content hashes an item carries.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cloud/dropbox_records.h"
#include "cloud/graph_records.h"
#include "persistence/remote_delta.h"
#include "util/content_hash.h"

namespace kendrivel::cloud {

inline constexpr std::string_view kDropboxWebHome = "https://www.dropbox.com/home";

// An item of a feed tracked by id: the parent's id in place of a path (Graph leaves the parent's
// path out of delta pages), the root marked. A size that cannot be read is unknown, and logged.
persistence::RemoteChange remote_change_from_drive_item(const DriveItem& item);

// The path is path_display, else path_lower, else "/" and the name; a deletion's remote id is
// that path in lower case, a file's MIME type comes from its extension.
persistence::RemoteChange remote_change_from_dropbox_entry(DropboxEntry entry);

// The hashes of a file's content that its record carries (Graph's QuickXorHash and SHA-1,
// Dropbox's content hash), hexadecimal ones in lower case; none for a folder.
std::vector<ContentHash> content_hashes_of(const DriveItem& item);
std::vector<ContentHash> content_hashes_of(const DropboxFileMetadata& file);

// The Dropbox home URL followed by the path, with a "/" put in front when it has none.
std::string dropbox_web_url(std::string_view path);

}  // namespace kendrivel::cloud
