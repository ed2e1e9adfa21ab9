// Folders of cloud sources made and deleted: a new folder created at the provider and recorded
// in the catalogue, and folders deleted at the provider first, their rows after. Each runs under
// the file-operation lock, announces "cloud-files-changed" for the account when something
// changed, and (deletes) the source's file count once the lock is released.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "models/replies.h"
#include "operations/lock.h"
#include "persistence/store.h"
#include "util/event_sink.h"
#include "util/json_read.h"
#include "util/result.h"

namespace kendrivel::operations {

// One folder of a cloud listing: the provider's reference and the catalogue path.
struct CloudFolderRef {
  std::string folder_id;
  std::string folder_path;
};

// Fails only when the source is not a cloud source or cannot be read; a name already taken at
// the provider answers already_exists.
Result<models::CreateCloudFolderResult> create_cloud_folder(
    int64_t source_id, const std::string& parent_folder_id, const std::string& folder_name,
    EventSink& events, const persistence::Database& db, const LockManager& lock);

Result<models::DeleteFolderResult> delete_cloud_folder(int64_t source_id,
                                                       const CloudFolderRef& folder,
                                                       EventSink& events,
                                                       const persistence::Database& db,
                                                       const LockManager& lock);

// Every folder in turn, whatever the others gave, summarised in one reply; an empty list
// answers success without reading the source.
Result<models::OperationResult> delete_cloud_folders(int64_t source_id,
                                                     const std::vector<CloudFolderRef>& folders,
                                                     EventSink& events,
                                                     const persistence::Database& db,
                                                     const LockManager& lock);

}  // namespace kendrivel::operations

namespace kendrivel {

// {"folderId": ..., "folderPath": ...} or ["<id>", "<path>"].
template <>
struct JsonReader<operations::CloudFolderRef> {
  static Result<operations::CloudFolderRef> read(const Json& value);
};

}  // namespace kendrivel
