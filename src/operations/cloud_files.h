// Catalogued files of cloud accounts as every transfer route handles them: how the provider
// names a file and a receiving folder, the account a file's source belongs to, the item removed
// at the provider after a move, what is already at a landing name, and the row of a file the
// provider just stored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cloud/cloud_transfers.h"
#include "models/destination.h"
#include "models/source.h"
#include "operations/remote_files.h"
#include "persistence/files.h"
#include "persistence/sources.h"
#include "persistence/store.h"
#include "util/result.h"

namespace kendrivel::operations {

// The receiving folder as its provider names it: OneDrive by item id, Dropbox by path.
std::string cloud_folder_ref(const models::Destination::Cloud& cloud);

// The file as the provider's download and deletion name it: Dropbox by path, OneDrive by id.
std::string cloud_file_ref(const persistence::FileRecord& file, models::CloudProvider provider);

// The account of the file's source; "Cloud source not found" when the source is no cloud source.
Result<persistence::CloudSourceInfo> cloud_source_of(const persistence::Database& db,
                                                     const persistence::FileRecord& file);

// Deletes the file's item at the provider; "Failed to delete cloud item: <cause>".
Status delete_cloud_file(const persistence::CloudSourceInfo& source,
                         const persistence::FileRecord& file);

// The item of that name in the folder (`folder_ref` as cloud_folder_ref gives it), none when
// there is none, or "Failed to check folder contents: <cause>".
Result<std::optional<RemoteEntry>> probe_cloud_entry(const std::string& account_id,
                                                     const std::string& folder_ref,
                                                     const std::string& name,
                                                     models::CloudProvider provider);

// Writes the row of an uploaded file into the account's cloud source; its id, or none when the
// account has no catalogued source or the row could not be written (logged).
std::optional<int64_t> record_uploaded_cloud_file(const persistence::Database& db,
                                                  const std::string& account_id,
                                                  models::CloudProvider provider,
                                                  const cloud::UploadedCloudFile& uploaded);

}  // namespace kendrivel::operations
