// What the window asks of a cloud source's account directly, beside the catalogue: one level of
// its folders for the folder picker, and an item's address on the provider's web site.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/replies.h"
#include "persistence/store.h"
#include "util/result.h"

namespace kendrivel::sources {

// "Source not found" and "Source is not a cloud source" before any provider is asked.
Result<std::vector<models::CloudFolderEntry>> list_cloud_folders(
    const persistence::Database& db, int64_t source_id,
    const std::optional<std::string>& parent_id);

// "Source not found or not a cloud source: <cause>" when the id names no cloud source.
Result<std::string> get_cloud_file_link(const persistence::Database& db, int64_t source_id,
                                        const std::string& remote_id, const std::string& path);

}  // namespace kendrivel::sources
