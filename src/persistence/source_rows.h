// How a `sources` row becomes a source record: the columns every full-row query selects and the
// reader of one row.
#pragma once

#include "models/source.h"
#include "persistence/sqlite.h"

namespace kendrivel::persistence {

// The 16 columns every full-row query of `sources` selects, in the order source_from_row reads.
inline constexpr const char* kSourceColumns =
    "id, type, name, path, provider, account_id, email, delta_token, sync_status, file_count, "
    "last_synced_at, created_at, ignore_patterns, last_index_duration_ms, connector_config, "
    "credential_key";

// Builds a Source from a row of kSourceColumns. Unknown statuses read as idle, a cloud provider
// other than "dropbox" as OneDrive, unreadable pattern lists as empty and unreadable connector
// settings as null; a NULL in a required column or an unknown type fails the row.
Result<models::Source> source_from_row(const Row& row);

}  // namespace kendrivel::persistence
