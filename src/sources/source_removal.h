// Taking a source out of Kendrivel: its background work stopped, what it holds outside the
// catalogue released, the source marked "removing" and announced, and the deletion of its rows
// handed to a removal in the background, whose progress reaches the interface as events.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "persistence/maintenance.h"
#include "persistence/store.h"
#include "sources/catalogue_events.h"
#include "sources/local_sources.h"
#include "util/event_sink.h"
#include "util/result.h"
#include "util/task_runner.h"

namespace kendrivel::sources {

// Answers as soon as the removal is posted; the rows go afterwards. Only local sources
// can be removed here: the releases of cloud accounts and network connections (tokens,
// connections, stored secrets) come with those subsystems.
Status remove_source(const SourceContext& context, int64_t source_id);

// How a background removal runs; tests shorten the beat and hand in the free space.
struct RemovalOptions {
  std::chrono::milliseconds heartbeat_interval = kHeartbeatInterval;
  persistence::ReclaimOptions reclaim;
};

// Posts the catalogue's removal of the source to the runner, its progress sent as events. The
// task keeps its own copies of the handle and of the sink.
void start_source_removal(const persistence::Database& db, TaskRunner& runner,
                          std::shared_ptr<EventSink> events, int64_t source_id,
                          int64_t fallback_estimate, const RemovalOptions& options = {});

// At start-up: starts one removal per source that an earlier run left removing, in list order,
// with its stored file_count as the fallback estimate; answers how many were started. When the
// list cannot be read nothing is resumed this run (logged, answered as 0).
size_t resume_interrupted_removals(const persistence::Database& db, TaskRunner& runner,
                                   const std::shared_ptr<EventSink>& events,
                                   const RemovalOptions& options = {});

}  // namespace kendrivel::sources
