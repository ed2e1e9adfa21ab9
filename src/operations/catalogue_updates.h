// The catalogue rows that follow what a copy or move has just done on the local disk: a copy
// gets rows of its own, a moved file or folder keeps its rows (ids, tags and labels) at the new
// place when a local source holds it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "persistence/store.h"

namespace kendrivel::operations {

// The catalogue row of a file a copy or move has just written, when a local source holds it;
// the row's id, or none when no source holds it or the row could not be written (logged).
std::optional<int64_t> insert_copied_file_to_db(const persistence::Database& db,
                                                const std::filesystem::path& path);

// The entry's catalogue row follows it from `from` to `to`, keeping its id and with it its tags
// and labels. When no local source holds the new place, the row is removed instead. True when
// the row followed.
bool follow_moved_file(const persistence::Database& db, int64_t file_id, int64_t source_id,
                       const std::filesystem::path& to);

// How a moved folder reached its new place: renamed or copied there whole, or merged into a
// folder that was already there.
enum class FolderArrival { kWhole, kMerged };

// The catalogue after the folder went from `from` to `to` on disk and is gone from `from`: its
// rows follow it (ids, tags and labels kept); when they cannot, the old place's rows go and the
// new place is indexed afresh.
void follow_moved_folder(const persistence::Database& db, const std::filesystem::path& from,
                         const std::filesystem::path& to, FolderArrival arrival);

}  // namespace kendrivel::operations
