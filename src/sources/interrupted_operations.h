// Start-up after file operations that the process did not live to finish: the folders their
// records name (persistence/operation_records.h) are read again into the catalogue, so that it
// shows what the disk holds, and the staging folders those operations left are removed; then
// the records are cleared. The folders of the local sources lose their abandoned staging folders
// too. Runs before anything else touches the catalogue's file rows.
#pragma once

#include <cstddef>
#include <vector>

#include "network/registry.h"
#include "persistence/pending_uploads.h"
#include "persistence/store.h"
#include "util/event_sink.h"

namespace kendrivel::sources {

// Answers how many recorded folders were read again. Failures go to the log; when a folder
// could not be brought back, the records stay for the next start.
size_t reconcile_interrupted_operations(const persistence::Database& db, EventSink& events);

// What interrupted transfers left outside the sources' own folders: the staging folders and
// downloads of ended processes in the private temporary folder, and on the network sources the
// temporary upload names that the catalogue recorded as pending when the process started
// (`pending`, read before any command could begin an upload). Removes them one by one and
// answers how many of the upload names are gone; a server that cannot be reached keeps its
// names, recorded, for the next start. Takes up to minutes: run it in the background.
size_t remove_transfer_leftovers(const persistence::Database& db,
                                 const network::ConnectorRegistry& registry,
                                 const std::vector<persistence::PendingUpload>& pending);

}  // namespace kendrivel::sources
