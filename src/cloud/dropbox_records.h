// The typed view of Dropbox API v2 answers: listing pages and their entries, file and folder
// metadata, the signed-in account and the error body. Readers are lenient (unknown keys skipped,
// optional keys empty when absent or null) and strict where it matters (a record key given twice,
// a required key missing, a value of the wrong type fail the whole body with the JSON reader's
// wording). Every failure ends with " at line L column C", where in the body reading stopped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/event_sink.h"
#include "util/result.h"

namespace kendrivel::cloud {

struct DropboxFileMetadata {
  std::string id{};
  std::string name{};
  std::optional<std::string> path_lower{};
  std::optional<std::string> path_display{};
  uint64_t size = 0;
  std::string client_modified{};  // the text received; parsed by whoever needs the time
  std::string server_modified{};
  // Dropbox's hash of the content (64 hexadecimal digits), where it gives one.
  std::optional<std::string> content_hash{};
  // The answer's size was no count of bytes (negative, fractional, text, beyond 2^63 - 1):
  // `size` is 0 and the size is unknown.
  bool size_unreadable = false;
};

struct DropboxFolderMetadata {
  std::string id{};
  std::string name{};
  std::optional<std::string> path_lower{};
  std::optional<std::string> path_display{};
};

struct DropboxDeletedMetadata {
  std::string name{};
  std::optional<std::string> path_lower{};
  std::optional<std::string> path_display{};
};

// One listing item, told apart by its ".tag": "file", "folder" or "deleted".
using DropboxEntry =
    std::variant<DropboxFileMetadata, DropboxFolderMetadata, DropboxDeletedMetadata>;

struct DropboxListFolderResult {
  std::vector<DropboxEntry> entries{};
  std::string cursor{};  // passed to files/list_folder/continue
  bool has_more = false;
};

struct DropboxError {
  std::optional<Json> error{};  // kept unparsed; null and absent are both none
  std::string error_summary{};
};

struct DropboxName {
  std::string display_name{};
};

struct DropboxUserInfo {
  std::string account_id{};
  DropboxName name{};
  std::string email{};
};

struct CreateFolderResponse {
  DropboxFolderMetadata metadata{};
};

struct CopyResponse {
  DropboxFileMetadata metadata{};
};

// Each reads one whole response body; the error's message is the reader's text and its place.
Result<DropboxListFolderResult> read_dropbox_list_folder_result(std::string_view body);
Result<DropboxFileMetadata> read_dropbox_file_metadata(std::string_view body);
Result<DropboxError> read_dropbox_error(std::string_view body);
Result<DropboxUserInfo> read_dropbox_user_info(std::string_view body);
Result<CreateFolderResponse> read_create_folder_response(std::string_view body);
Result<CopyResponse> read_copy_response(std::string_view body);

}  // namespace kendrivel::cloud
