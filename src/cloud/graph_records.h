// The typed view of Microsoft Graph v1.0 answers about the signed-in user and the drive: drive
// items with their facets, change-feed pages, upload sessions and the account's identity. Only
// the identifying keys are required; unknown keys are skipped, optional ones are empty when
// absent or null, and a record key given twice fails the read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/event_sink.h"
#include "util/json_text.h"
#include "util/result.h"

namespace kendrivel::cloud {

struct ParentRef {
  std::optional<std::string> id{};
  std::optional<std::string> path{};  // as the service gives it: "/drive/root:/Docs"; never in a
                                      // delta page
};

// The hashes Graph keeps of a file's content (each "if available"); the others it may give are
// skipped.
struct FileHashes {
  std::optional<std::string> quick_xor_hash{};  // Base64
  std::optional<std::string> sha1_hash{};       // hexadecimal, in either case
};

struct FileInfo {
  std::optional<std::string> mime_type{};
  std::optional<FileHashes> hashes{};
};

// Present on folders; its members are skipped.
struct FolderInfo {};

// Present on items a delta page reports as deleted; its members are skipped.
struct DeletedInfo {};

// Present on the drive's root folder; its members are skipped.
struct RootInfo {};

struct DriveItem {
  std::string id{};
  std::optional<std::string> name{};
  // Absent when the answer gives none, and when it gives one that is not a whole number of
  // bytes from 0 to 2^63 - 1: then `size_unreadable` is set, and the item is read all the same.
  std::optional<uint64_t> size{};
  bool size_unreadable = false;
  std::optional<std::string> last_modified_date_time{};  // the text received
  std::optional<FileInfo> file{};
  std::optional<FolderInfo> folder{};
  std::optional<DeletedInfo> deleted{};
  std::optional<RootInfo> root{};
  std::optional<ParentRef> parent_reference{};
};

struct DeltaResponse {
  std::vector<DriveItem> value{};
  std::optional<std::string> next_link{};
  std::optional<std::string> delta_link{};
};

struct UploadSession {
  std::string upload_url{};
  std::optional<std::string> expiration_date_time{};
};

struct MeResponse {
  std::string id{};
  std::string display_name{};
  std::optional<std::string> user_principal_name{};
};

// Whole-body readers; the error's message is the reader's text.
Result<DriveItem> read_drive_item(std::string_view body);

// The path from the drive root of the item `name` in `parent`: "/My Docs/a.txt" for the
// percent-encoded parent path "/drive/root:/My%20Docs" that Graph gives; "/a.txt" in the root,
// or where the answer gives no parent path.
std::string drive_path(const std::optional<ParentRef>& parent, std::string_view name);
Result<DeltaResponse> read_delta_response(std::string_view body);
Result<UploadSession> read_upload_session(std::string_view body);
Result<MeResponse> read_me_response(std::string_view body);

// One already-parsed value of `document` (an element of a children page).
Result<DriveItem> read_drive_item(const JsonDocument& document, const Json& value);

}  // namespace kendrivel::cloud
