// The delete commands: catalogued files to the desktop trash, and local folders with everything
// below them, each followed by the catalogue rows, the file counts and the progress card.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "models/replies.h"
#include "operations/lock.h"
#include "persistence/store.h"
#include "util/event_sink.h"
#include "util/result.h"
#include "util/task_runner.h"

namespace kendrivel::commands {

// Local files go to the trash; files of cloud and network sources fail as not available yet.
// Fails only when a source's kind or the rows cannot be read or removed.
Result<models::OperationResult> delete_files(const std::vector<int64_t>& file_ids,
                                             EventSink& events, const persistence::Database& db,
                                             const operations::LockManager& lock,
                                             TaskRunner& runner);

models::DeleteFolderResult delete_folder(const std::string& folder_path, EventSink& events,
                                         const persistence::Database& db,
                                         const operations::LockManager& lock, TaskRunner& runner);

// Every folder in turn, whatever the others gave, summarised in one reply.
models::OperationResult delete_folders(const std::vector<std::string>& folder_paths,
                                       EventSink& events, const persistence::Database& db,
                                       const operations::LockManager& lock, TaskRunner& runner);

}  // namespace kendrivel::commands
