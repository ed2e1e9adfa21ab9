// The writer for work that reads and sorts much of the catalogue beside the interface and index
// runs (the deferred migrations, the listing indexes built in bulk, the name search's merges):
// none of it is in a hurry, and with the writer's own settings it would keep as much of the
// tables it reads as the writer's cache holds, and every sort that outgrows the cache in memory
// too, beside the pages of an index run writing meanwhile.
#pragma once

#include <cstdint>
#include <type_traits>

#include <fmt/format.h>

#include "persistence/sqlite.h"
#include "persistence/store.h"
#include "util/expected_macros.h"
#include "util/result.h"

namespace kendrivel::persistence {

// The page cache of bulk work, in KiB.
inline constexpr int64_t kBulkCacheKib = 8 << 10;

namespace detail {

// Puts the writer's configured cache size and temporary storage back and empties the cache when
// a bulk use of it ends. A setting that cannot be put back (the pragmas do not touch the file)
// would only leave the writer leaner.
struct RestoreWriterSettings {
  Connection& writer;
  int64_t cache_size;
  int64_t temp_store;
  ~RestoreWriterSettings() {
    (void)writer.execute_batch(
        fmt::format("PRAGMA cache_size = {}; PRAGMA temp_store = {}", cache_size, temp_store));
    writer.release_cache_memory();
  }
};

}  // namespace detail

// Runs work(writer) with a small page cache and sorts spilled to a temporary file.
template <typename Work>
std::invoke_result_t<Work&, Connection&> with_bulk_writer(const Database& db, Work&& work) {
  return db.with_writer([&](Connection& writer) -> std::invoke_result_t<Work&, Connection&> {
    ASSIGN_OR_RETURN(auto cache_size, writer.query_row("PRAGMA cache_size", int64_column));
    ASSIGN_OR_RETURN(auto temp_store, writer.query_row("PRAGMA temp_store", int64_column));
    detail::RestoreWriterSettings restore{writer, cache_size, temp_store};
    RETURN_IF_ERROR(writer.execute_batch(
        fmt::format("PRAGMA cache_size = -{}; PRAGMA temp_store = FILE", kBulkCacheKib)));
    return work(writer);
  });
}

}  // namespace kendrivel::persistence
