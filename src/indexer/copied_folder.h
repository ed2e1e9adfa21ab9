// Indexing a folder that was just copied or unpacked into a local source, without a refresh of
// the whole source: the folder, the folders below it and their files join the source that holds
// the folder, under the source's hidden-file setting.
#pragma once

#include <filesystem>

#include "persistence/store.h"

namespace kendrivel::indexer {

// Reports nothing: what it did, or why it did nothing (no source holds the folder, the walk or
// the catalogue failed), goes to the log.
void insert_copied_folder_to_db(const persistence::Database& db,
                                const std::filesystem::path& folder);

}  // namespace kendrivel::indexer
