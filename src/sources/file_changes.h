// The changes the file watcher reported for a local source, applied to its catalogue rows: the
// disk is read first, without any lock, then the rows are written in one transaction, and the
// interface is told the source's new count.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "models/file_changes.h"
#include "persistence/store.h"
#include "util/event_sink.h"
#include "util/result.h"

namespace kendrivel::sources {

// Applies the batch in one transaction and emits "source-counts-changed", also when nothing
// changed. A change that fails counts in `errors`, and so does a path that does not lie inside
// the source's folder (an unknown source has none). Only a failure of the transaction fails
// the call, and then nothing of the batch remains and nothing is emitted.
Result<models::FileChangeSummary> batch_sync_file_changes(
    const persistence::Database& db, EventSink& events, int64_t source_id,
    std::span<const models::FileChangeInput> changes);

// Applies one change; its first failure is the error. A deleted folder takes every row below
// it along. "dir_created" and a path that is no regular file emit nothing.
Status sync_file_change(const persistence::Database& db, EventSink& events, int64_t source_id,
                        std::string_view path, std::string_view change_type);

}  // namespace kendrivel::sources
