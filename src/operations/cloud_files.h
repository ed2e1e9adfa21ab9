// Cloud accounts as the transfers and their planner see them: how the provider names a
// receiving folder, the account a source belongs to, and what is already at a landing name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "models/destination.h"
#include "models/source.h"
#include "operations/remote_files.h"
#include "persistence/sources.h"
#include "persistence/store.h"
#include "util/result.h"

namespace kendrivel::operations {

// The receiving folder as its provider names it: OneDrive by item id, Dropbox by path.
std::string cloud_folder_ref(const models::Destination::Cloud& cloud);

// The account of the source; "Cloud source not found" when the source is no cloud source.
Result<persistence::CloudSourceInfo> cloud_source_of(const persistence::Database& db,
                                                     int64_t source_id);

// The item of that name in the folder (`folder_ref` as cloud_folder_ref gives it), none when
// there is none, or "Failed to check folder contents: <cause>".
Result<std::optional<RemoteEntry>> probe_cloud_entry(const std::string& account_id,
                                                     const std::string& folder_ref,
                                                     const std::string& name,
                                                     models::CloudProvider provider);

}  // namespace kendrivel::operations
