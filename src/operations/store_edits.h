// A catalogued entry changed in place in its store, whatever kind of source holds it: the store
// makes the change (and holds whatever differs between services), the catalogue rows follow.
// Shared by the renames, the batch rename, the new folders and the deletes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "persistence/files.h"
#include "persistence/store.h"
#include "store/registry.h"
#include "util/event_sink.h"
#include "util/result.h"

namespace kendrivel::operations {

// The catalogue path of an entry given a new name in its folder: "/" separators, "/<name>" for
// an entry at a remote source's top.
std::string renamed_path(std::string_view path, std::string_view new_name);

// Renames the catalogued file in its store and answers its new catalogue path. A taken name is
// kAlreadyExists "A file named '<name>' already exists", a file gone from its store kNotFound
// "File not found: <path>"; other failures keep the store's code and text.
Result<std::string> rename_stored_file(const store::StoreRegistry& stores,
                                       const persistence::FileRecord& file,
                                       std::string_view new_name);

// The file's row after its rename: name, extension, path and parent path; a row whose remote id
// is its path (network storage) keeps it so.
Status write_renamed_row(const persistence::Database& db, const persistence::FileRecord& file,
                         std::string_view new_name, std::string_view new_path);

// "cloud-files-changed" once for each cloud account among the sources, in their order; the
// other sources announce nothing.
void announce_cloud_accounts(EventSink& events, const persistence::Database& db,
                             std::span<const int64_t> source_ids);

}  // namespace kendrivel::operations
