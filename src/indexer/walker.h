// The parallel directory walker of local sources: worker threads list a source's folder tree,
// apply its hidden-file setting and ignore patterns, and hand the files to a consumer in chunks
// while the walk goes on; the summary gives the folders and what could not be read.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "models/walk_types.h"
#include "util/bounded_queue.h"
#include "util/cancellation.h"
#include "util/event_sink.h"
#include "util/result.h"

namespace kendrivel::indexer {

inline constexpr size_t kWalkChunkSize = 1000;

struct WalkOptions {
  std::vector<std::string> ignore_patterns;  // the source's patterns, gitignore syntax
  bool index_hidden_files = false;           // the setting "index_hidden_files"
  // When set, every entry a worker looks at adds 1, so that a stall watchdog can tell a slow
  // walk (a large folder, a slow disk) from a hung one long before the next chunk is full.
  std::atomic<uint64_t>* progress = nullptr;
};

// Takes one chunk; an error stops the walk, which then fails with the error's text.
using WalkChunkConsumer = std::function<Status(std::vector<WalkEntry>)>;

// Walks root and hands every file to consume in chunks of chunk_size (the last one holds the
// rest and is not handed over when empty), on the calling thread, in order. A cancelled token
// stops the walk early: the summary then holds what was found before and the unfinished chunk
// is dropped, so callers look at their token.
Result<WalkSummary> walk_chunked(const WalkOptions& options, const std::string& root,
                                 size_t chunk_size, const WalkChunkConsumer& consume,
                                 const CancellationToken& cancel);

// The first index's consumer: passes each chunk to the index run's queue, waiting while it is
// full; fails with "Channel closed" once the run no longer receives.
using WalkChunkQueue = BoundedQueue<std::vector<WalkEntry>>;
Status forward_walk_chunk(WalkChunkQueue& queue, std::vector<WalkEntry> chunk);

// The refresh's consumer: gathers every entry for the run, beats the run's stall heartbeat and
// reports progress. Never fails.
struct WalkProgressContext {
  std::vector<WalkEntry>& entries;
  std::atomic<uint64_t>& heartbeat_ms;  // whole milliseconds since `reference`
  std::chrono::steady_clock::time_point reference;
  EventSink& events;
  int64_t source_id;
};
Status emit_walk_progress(WalkProgressContext& context, std::vector<WalkEntry> chunk);

// A folder whose extension is "app" in any case is a bundle: one entry, never walked into.
bool is_app_bundle(std::string_view path);

// The path as catalogue text: invalid UTF-8 becomes U+FFFD. "/" is already the only separator
// here and "\" is an ordinary character of names, so nothing else changes.
std::string to_slash_path(std::string_view path);

}  // namespace kendrivel::indexer
