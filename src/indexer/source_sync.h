// The index run of a local source: walks the source's folder into the catalogue, as a first
// index (rows inserted while the walk goes on) or as a refresh (rows stamped with a new
// generation, then stale rows swept), reconciles its folder rows and reports progress through
// "indexing-progress" and "indexing-complete".
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "indexer/walker.h"
#include "persistence/store.h"
#include "util/blocking_pool.h"
#include "util/cancellation.h"
#include "util/event_sink.h"
#include "util/result.h"

namespace kendrivel::indexer {

// The failure text of a cancelled run, whose code is ErrorCode::kCancelled.
inline constexpr const char* kCancelled = "Cancelled";

// A first index writes the walked entries in groups of this many, one transaction each (the last
// group holds what is left): a commit writes every page it touched anew, so few large
// transactions write far less than one per walked chunk; but the writer holds every page a
// transaction touched until it commits, and the name and date orders of a million files touch
// a page per row: groups of 16,000 held over 50 MiB, for about 10% less processor time than
// these. Progress is reported per chunk.
inline constexpr size_t kFirstIndexWriteGroup = 4 * kWalkChunkSize;

struct IndexRun {
  EventSink& events;
  const persistence::Database& db;
  BlockingPool& pool;  // runs the walk beside the run
  int64_t source_id = 0;
  std::string root;  // the source's folder as stored
  std::vector<std::string> ignore_patterns;
  CancellationToken token;  // the one register_task gave for this run
  bool refresh = false;
  // Called on the run's thread once the walk has ended well, before the folders and the
  // listing structures are brought up to date: work that needs the tree walked, not the
  // catalogue finished, overlaps them.
  std::function<void()> walked;
};

// Runs on the calling thread (a pool task of its own) until the run ends. Answers the source's
// file count, or the failure: kCancelled when the token was cancelled, the stall text
// when the walk stopped making progress, "Folder path not found" for a missing folder. The
// events, the database and the pool must outlive the walk the run started.
Result<uint64_t> index_local_source(const IndexRun& run);

}  // namespace kendrivel::indexer
