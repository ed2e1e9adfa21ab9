// Bringing one source up to date on demand: a refresh run of a local source, started in the
// background after the running one was cancelled, and the cancellation of a local source's run.
#pragma once

#include <cstdint>

#include "models/source.h"
#include "sources/local_sources.h"
#include "util/result.h"

namespace kendrivel::sources {

// Local: cancels the running run, sets the status idle, starts a refresh run. Network: the
// source is synchronised (refresh_network_source). Cloud: refuses a source that is syncing
// ("Sync already in progress"), else claims it and starts a synchronisation from its saved
// cursor. Answers the source as read after the start.
Result<models::Source> refresh_source(const SourceContext& context, int64_t source_id);

// For a local source the same as refresh_source (there is no cursor to clear); a remote source's
// cursor is cleared first, so that its synchronisation lists the whole remote side.
Result<models::Source> force_full_resync(const SourceContext& context, int64_t source_id);

// Asks the source's running index run, if any, to stop; answers at once.
void cancel_indexing(const SourceContext& context, int64_t source_id);

}  // namespace kendrivel::sources
