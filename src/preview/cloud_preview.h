// A cloud or network file made local for the previews: downloaded into the folder of remote
// copies under a name hashed from its source, its remote id and the size and time the catalogue
// holds for it, so that a second request answers at once without the network, and a file changed
// since gets a copy of its own.
#pragma once

#include <cstdint>
#include <string>

#include "network/registry.h"
#include "persistence/store.h"
#include "util/result.h"

namespace kendrivel::preview {

// The local copy's path. "Source not found", "Source has no account ID", "Session expired.
// Please re-authenticate.", "Download failed: <cause>", "Download verification failed: size
// mismatch (<catalogue's> != <downloaded>)", "Failed to copy temp file: <cause>", the texts of
// the preview folder and of the account's tokens, or a network source's resolution and download
// texts unchanged. A failure leaves nothing under the copy's name.
Result<std::string> download_cloud_file_for_preview(const persistence::Database& db,
                                                    const network::ConnectorRegistry& registry,
                                                    int64_t source_id, const std::string& remote_id,
                                                    const std::string& file_name);

}  // namespace kendrivel::preview
