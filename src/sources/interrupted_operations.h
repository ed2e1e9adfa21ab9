// Start-up after file operations that the process did not live to finish: the folders their
// records name (persistence/operation_records.h) are read again into the catalogue, so that it
// shows what the disk holds, and the staging folders those operations left are removed; then
// the records are cleared. The folders of the local sources lose their abandoned staging folders
// too. Runs before anything else touches the catalogue's file rows.
#pragma once

#include <cstddef>

#include "persistence/store.h"
#include "util/event_sink.h"

namespace kendrivel::sources {

// Answers how many recorded folders were read again. Failures go to the log; when a folder
// could not be brought back, the records stay for the next start.
size_t reconcile_interrupted_operations(const persistence::Database& db, EventSink& events);

}  // namespace kendrivel::sources
