// Pages far down a long sorted listing. A page at offset N would step over N index entries;
// instead, for each listing read lately, the sort key of every stride-th row is remembered, and
// a deep page starts from the remembered row at or before its offset, so it steps over fewer
// than stride rows. The keys are trusted only on the connection that read them and only while it
// sees the catalogue as it was then: any commit from another connection (SQLite's data version)
// makes them stale. The rows are exactly those of the plain statement.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "models/file_entry.h"
#include "persistence/sqlite.h"
#include "util/mutex.h"
#include "util/result.h"
#include "util/thread_annotations.h"

namespace kendrivel::persistence {

// A listing whose order follows an index: "SELECT <columns> <from_where> ORDER BY <order_by>",
// where `from_where` takes the source id as ?1 and names the index whose order is the sort
// column's, then the row id's.
struct KeysetListing {
  std::string from_where;
  std::string sort_column;  // "size", "name COLLATE NOCASE"
  // The ORDER BY clause without its words: the sort column, then `id`, both ascending or both
  // descending.
  std::string order_by;
  bool descending = false;
  int64_t source_id = 0;
};

// The sort value and the row id of one row of a listing.
using ListingKeyValue = std::variant<int64_t, double, std::string>;
using ListingKey = std::vector<ListingKeyValue>;

// `limit` file entries of the listing from the row at `start` (or the first after it, when no
// row has that key) on, leaving out the first `skip` of them.
Result<std::vector<models::FileEntry>> read_page_from_key(Connection& conn,
                                                          const KeysetListing& listing,
                                                          const ListingKey& start, int64_t skip,
                                                          int64_t limit);

class PageCheckpoints {
 public:
  // A checkpoint every `stride` rows: a deep page steps over fewer than that many.
  explicit PageCheckpoints(int64_t stride = 4096) : stride_(stride) {}

  // `limit` file entries of the listing from `offset`, with the columns of file_entry_from_row.
  Result<std::vector<models::FileEntry>> read_page(Connection& conn, const KeysetListing& listing,
                                                   int64_t limit, int64_t offset);

 private:
  using KeyValue = ListingKeyValue;
  using Key = ListingKey;

  Result<std::vector<Key>> known_keys(Connection& conn, const KeysetListing& listing,
                                      const std::string& identity, uint64_t snapshot,
                                      size_t wanted);

  const int64_t stride_;
  Mutex mutex_;
  // By listing and the number of the catalogue state they were read from: keys[i] is the key
  // of the row at offset (i + 1) * stride.
  std::map<std::pair<std::string, uint64_t>, std::vector<Key>> walked_ GUARDED_BY(mutex_);
};

// The checkpoints of the catalogue's listings, one set for the process.
PageCheckpoints& listing_page_checkpoints();

}  // namespace kendrivel::persistence
