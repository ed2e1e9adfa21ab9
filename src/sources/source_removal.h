// Taking a source out of Kendrivel: its background work stopped, what it holds outside the
// catalogue released, the source marked "removing" and announced, and the deletion of its rows
// handed to a removal thread of the catalogue.
#pragma once

#include <cstdint>

#include "sources/local_sources.h"
#include "util/result.h"

namespace kendrivel::sources {

// Answers as soon as the removal thread has started; the rows go afterwards. Only local sources
// can be removed here: the releases of cloud accounts and network connections (tokens,
// connections, stored secrets) come with those subsystems.
Status remove_source(const SourceContext& context, int64_t source_id);

}  // namespace kendrivel::sources
