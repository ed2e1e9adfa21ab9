// The catalogue's own structures beside its schema that make name search and the listing orders
// fast on millions of files: the distinct file names with a trigram index over them, covering
// indexes for the name, size and date orders, and a version of the file rows that tells whether
// the numbers of files per name kept in memory are current. They are built in the background once the
// catalogue is open, kept current by triggers inside every writer's own transaction, and dropped
// by the rebuild of `files`. Reads ask for them on their connection and take the plain plan
// while they are missing, so every answer is the same with them as without them.
#pragma once

#include "persistence/sqlite.h"
#include "persistence/store.h"
#include "util/result.h"

namespace kendrivel::persistence {

// True when every structure exists on this connection; reads take the plans that use them only
// then.
bool has_listing_indexes(Connection& conn);

// True when the distinct names with their trigram index and the version of the file rows exist:
// a name filter that is not scoped to a folder reads its count and its name-ordered pages
// through them, also while the listing orders are still being built after a first index.
bool has_name_lookup(Connection& conn);

// True when the per-source name order index exists: a first index keeps it while it drops the
// rest, so the source's pages in name order and its count read index entries alone meanwhile.
bool has_source_name_order(Connection& conn);

// True when the version of the file rows also counts the files moved to other paths.
bool file_rows_version_counts_moves(Connection& conn);

// Builds whatever is missing, one structure at a time, each in a transaction of its own, so a
// build stopped half-way leaves nothing of that structure and the next start builds it again;
// the name search and the version of the file rows first, so that name filters read by name
// while the listing orders are built.
// Builds nothing while a first index runs (begin_first_index). Logs what it built; reads answer
// meanwhile.
Status build_listing_indexes(const Database& db);

// Merges the trigram index's segments into one, a few pages per write transaction. FTS5 writes a
// segment per batch of new names and merges only some as it goes, and a word's lookup reads
// every segment: after an index run the lookups were several times slower than on one segment.
// Does nothing when the name search is missing or already in one segment.
Status compact_name_search(const Database& db);

// A first index writes all of its source's rows: the structures are built in bulk after it in a
// fraction of what keeping them row by row costs (all but the per-source name order, kept for the
// reads of the source meanwhile; the schema's index of each source's names, which repeats that
// order, goes and comes back with them), also for the files of the other sources, as long
// as those are few beside the new source's (at most kBulkBuildOtherFiles times its rows so far
// and the `rows_to_come` its walk found and has not written yet, so a build reads at most that
// many rows per row it saves keeping; an empty catalogue always
// qualifies). Then drops them and holds off every build of them until the run calls
// end_first_index, and answers true; the caller then calls it however its run ends, and reads of
// every source take the plain plans meanwhile, through the per-source name order where they can. Otherwise answers false and the caller asks again
// as its rows grow.
inline constexpr int64_t kBulkBuildOtherFiles = 4;
Result<bool> begin_first_index(const Database& db, int64_t source_id,
                               int64_t rows_to_come = 0);

// Ends what begin_first_index began, and builds the structures once no first index of the
// catalogue runs any more.
Status end_first_index(const Database& db);

// Whether a first index that began with begin_first_index runs on the catalogue.
bool first_index_runs(const Database& db);

// The statements that remove every structure, their triggers and tables with them; the rebuild
// of `files` runs them in its own transaction, and the structures are built again afterwards.
extern const std::string_view kDropListingIndexes;

// The covering indexes of the name and size orders over all sources.
inline constexpr std::string_view kNameOrderIndex = "idx_files_name_listing";
inline constexpr std::string_view kSizeOrderIndex = "idx_files_size_listing";
// The paths of each source with what a name filter asks of a file, for filters scoped to a folder.
inline constexpr std::string_view kFolderOrderIndex = "idx_files_source_path_listing";

}  // namespace kendrivel::persistence
