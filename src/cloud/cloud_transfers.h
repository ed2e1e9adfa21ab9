// File contents between the local disk and a connected cloud account: a cloud file downloaded
// to a private temporary file (for opening, previews, archives and local copies) or to a local
// destination, and a local file uploaded into a cloud folder. Downloads and uploads stream, so
// memory stays flat whatever the size. Failures are one text for the user, whose code says why.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/cloud_error.h"
#include "cloud/dropbox_records.h"
#include "cloud/graph_records.h"
#include "models/source.h"
#include "net/http_client.h"
#include "util/content_hash.h"
#include "util/result.h"

namespace kendrivel::cloud {

// Downloads one cloud file (the Graph item id, or the Dropbox path) into a new file of this
// user only in the private temporary folder, named "kendrivel_cloud_<6 random characters>_
// <name>" so that it keeps its extension and never collides with another download. The caller
// owns the file and removes it; every failure leaves none. Failure texts: "Cloud authentication
// expired. Please reconnect.", "File no longer exists in cloud storage", a missing permission's
// own text, or "Failed to download cloud file: <cause>"; the credential failures of
// get_fresh_credentials pass unchanged. `tap`, if any, takes the content as it is written
// (restarted with each attempt).
Result<std::filesystem::path> download_cloud_file_to_temp(std::string_view account_id,
                                                          std::string_view remote_id,
                                                          std::string_view name,
                                                          models::CloudProvider provider,
                                                          net::BodyTap* tap = nullptr);

// What the provider stored for an upload.
struct UploadedCloudFile {
  std::optional<int64_t> modified_at;  // Unix seconds
  std::string id;
  std::string name;
  std::string path;  // from the account's root, "/Docs/a.txt"
  std::optional<std::string> mime_type;
  uint64_t size = 0;
  // The provider's hashes of the stored content, where it gave them.
  std::vector<ContentHash> hashes;
};

// The record of a file the provider just stored: Dropbox metadata (the path sent when it names
// none; a MIME type guessed from the name), or a Graph item (the name asked for when it has none;
// its path from the account's root).
UploadedCloudFile cloud_file_from(DropboxFileMetadata metadata, std::string sent_path);
UploadedCloudFile cloud_file_from(DriveItem item, std::string_view requested_name);

// The file's content (`remote_ref`: Dropbox's path or id, OneDrive's item id) in a new file of
// the private temporary folder under `name`, with the one retry policy; the provider's failure
// as it came, for callers that word it themselves. `tap`, if any, takes the content as it is
// written.
Result<Result<std::filesystem::path>> fetch_to_temp(models::CloudProvider provider,
                                                    std::string_view account_id,
                                                    std::string_view remote_ref,
                                                    std::string_view name,
                                                    net::BodyTap* tap = nullptr);

// Dropbox takes a file of up to this size in one request, and larger ones in an upload session.
inline constexpr uint64_t kDropboxSingleUploadLimit = 157'286'400;
// OneDrive takes a file of up to this size in one PUT, and larger ones in an upload session.
inline constexpr uint64_t kGraphSimpleUploadLimit = 4'194'304;
// The piece of a OneDrive upload session (a multiple of 320 KiB, as Graph asks).
inline constexpr uint64_t kGraphSessionChunk = 10'485'760;
// The piece of a Dropbox upload session (a multiple of 4 MiB, as Dropbox asks).
inline constexpr uint64_t kDropboxSessionChunk = 2 * 4'194'304;

// Uploads a local file as `name` into a cloud folder: for Dropbox its path ("", "/" and "root"
// are the root), for OneDrive the root, a path beginning with "/" or a folder item id. With
// `fail_if_exists` an item of that name stays untouched and the upload fails (409); without it
// the item is replaced, and only once the whole new content has reached the provider (one
// request, or a session whose last piece commits it). A file sent whole is streamed from disk;
// a session holds one piece in memory at a time.
// "Failed to upload file to cloud: <cause>"; the credential failures pass unchanged.
Result<UploadedCloudFile> upload_file_to_cloud(models::CloudProvider provider,
                                               const std::filesystem::path& local_file,
                                               std::string_view account_id,
                                               std::string_view folder_ref, std::string_view name,
                                               bool fail_if_exists);

}  // namespace kendrivel::cloud
