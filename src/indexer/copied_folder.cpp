/*
 * Walks one folder and enters its files and folders into the local source that holds it, logging
 * the outcome instead of returning it. File rows are inserted chunk by chunk while the walk runs.
 * Folder rows follow in a single call, which is reached only when the walk and its inserts have
 * succeeded.
 */
#include "indexer/copied_folder.h"

#include <spdlog/spdlog.h>

#include "indexer/source_sync.h"
#include "indexer/walker.h"
#include "persistence/row_writers.h"
#include "persistence/settings.h"
#include "persistence/source_resolution.h"
#include "util/clock.h"
#include "util/expected_macros.h"

namespace kendrivel::indexer {
namespace {

Status insert_folder(const persistence::Database& db, int64_t source_id, const std::string& root) {
  // A setting that yields no value counts as false.
  const WalkOptions options{{}, persistence::read_index_hidden_files(db).value_or(false)};
  auto insert = [&](std::vector<WalkEntry> chunk) -> Status {
    RETURN_IF_ERROR(persistence::insert_new_file_batch(db, source_id, chunk));
    return {};
  };
  ASSIGN_OR_RETURN(auto walked,
                   walk_chunked(options, root, kWalkChunkSize, insert, CancellationToken()));
  // The root is put in front of the walk's own list so that the copied folder gets a row along
  // with the folders below it.
  std::vector<std::string> folders{root};
  for (uint32_t folder = 0; folder < walked.folders.size(); ++folder) {
    folders.push_back(walked.folders.path(folder));
  }
  RETURN_IF_ERROR(persistence::sync_folder_rows(db, source_id, folders, unix_now()));
  return {};
}

}  // namespace

void insert_copied_folder_to_db(const persistence::Database& db,
                                const std::filesystem::path& folder) {
  const std::string root = to_slash_path(folder.native());
  auto source_id = persistence::local_source_id_of(db, root);
  if (!source_id) {
    spdlog::info("insert_copied_folder_to_db: no source found for path {}", root);
    return;
  }
  if (auto inserted = insert_folder(db, *source_id, root); !inserted) {
    spdlog::warn("insert_copied_folder_to_db: failed to insert folder {}: {}", root,
                 inserted.error().message());
    return;
  }
  spdlog::info("insert_copied_folder_to_db: inserted folder {}", root);
}

}  // namespace kendrivel::indexer
