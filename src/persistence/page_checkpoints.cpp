#include "persistence/page_checkpoints.h"

#include <fmt/format.h>

#include "persistence/db_error.h"
#include "persistence/files.h"
#include "util/expected_macros.h"

namespace kendrivel::persistence {

namespace {

// Listings beyond this many are forgotten all at once; each holds one key per stride rows.
constexpr size_t kMaxListings = 64;

// The rows at and after the key (?N, ?N+1) in the listing's order (before it, read backwards).
// The bound on the sort column alone is the one SQLite seeks the index with.
std::string from_key(const KeysetListing& listing, int first_parameter) {
  const std::string_view comparison = listing.descending ? "<=" : ">=";
  return fmt::format(" AND {} {} ?{} AND ({}, id) {} (?{}, ?{})", listing.sort_column, comparison,
                     first_parameter, listing.sort_column, comparison, first_parameter,
                     first_parameter + 1);
}

// Which catalogue state each open connection sees, as a number no other connection or state
// shares: a connection keeps its number while its data version stays, and gets a new one when
// the version shows a commit from elsewhere. A connection leaves the table when it closes.
class SnapshotNumbers {
 public:
  // Starts the connection's read transaction first.
  Result<uint64_t> number_of(Connection& conn) {
    // The first read of the transaction fixes its snapshot; the version is that snapshot's.
    ASSIGN_OR_RETURN(auto version, conn.query_row("PRAGMA data_version", int64_column));
    if (!known(conn.handle())) {
      // Dropped with the connection: a later connection at the same address starts afresh.
      // SQLite calls `forget` when the connection closes, or at once when this fails.
      const int rc = sqlite3_create_function_v2(conn.handle(), "kendrivel_snapshot_number", 0,
                                                SQLITE_UTF8, conn.handle(), nullptr, nullptr,
                                                nullptr, &SnapshotNumbers::forget);
      if (rc != SQLITE_OK) return std::unexpected(connection_error(conn.handle(), rc));
    }
    MutexLock lock(mutex_);
    auto [seen, added] = seen_.try_emplace(conn.handle(), Seen{version, 0});
    if (added || seen->second.version != version) seen->second = Seen{version, ++last_};
    return seen->second.number;
  }

 private:
  struct Seen {
    int64_t version;
    uint64_t number;
  };

  bool known(void* handle) {
    MutexLock lock(mutex_);
    return seen_.contains(handle);
  }
  static void forget(void* handle);

  Mutex mutex_;
  std::map<void*, Seen> seen_ GUARDED_BY(mutex_);
  uint64_t last_ GUARDED_BY(mutex_) = 0;
};

// Never destroyed: connections may close at the process's exit after static destructors ran.
SnapshotNumbers& snapshot_numbers() {
  static auto* numbers = new SnapshotNumbers();
  return *numbers;
}

void SnapshotNumbers::forget(void* handle) {
  SnapshotNumbers& numbers = snapshot_numbers();
  MutexLock lock(numbers.mutex_);
  numbers.seen_.erase(handle);
}

}  // namespace

PageCheckpoints& listing_page_checkpoints() {
  static auto* checkpoints = new PageCheckpoints();
  return *checkpoints;
}

Result<std::vector<PageCheckpoints::Key>> PageCheckpoints::known_keys(Connection& conn,
                                                                      const KeysetListing& listing,
                                                                      const std::string& identity,
                                                                      uint64_t snapshot,
                                                                      size_t wanted) {
  std::vector<Key> keys;
  {
    MutexLock lock(mutex_);
    if (auto found = walked_.find({identity, snapshot}); found != walked_.end()) {
      keys = found->second;
    }
  }
  if (keys.size() >= wanted) return keys;

  // Walks the key alone from the last known row on, keeping every stride-th key.
  const bool resumed = !keys.empty();
  const auto rows = static_cast<int64_t>(wanted - keys.size()) * stride_ + 1;
  std::string sql =
      fmt::format("SELECT {}, id {}{} ORDER BY {} LIMIT ?2", listing.sort_column,
                  listing.from_where, resumed ? from_key(listing, 3) : "", listing.order_by);
  ASSIGN_OR_RETURN(auto walk, conn.prepare(sql));
  RETURN_IF_ERROR(walk.bind_all(listing.source_id, rows));
  if (resumed) {
    int index = 3;
    for (const KeyValue& value : keys.back()) {
      RETURN_IF_ERROR(std::visit([&](const auto& v) { return walk.bind(index++, v); }, value));
    }
  }
  // Counted from the last known row, which comes first, or from the first row of all.
  for (int64_t step = 0;; ++step) {
    ASSIGN_OR_RETURN(auto has_row, walk.step());
    if (!has_row) break;
    if (step == 0 || step % stride_ != 0) continue;
    const Row row = walk.row();
    Key key;
    for (int column = 0; column < row.column_count(); ++column) {
      switch (row.type(column)) {
        case SQLITE_INTEGER:
          key.emplace_back(row.int64(column));
          break;
        case SQLITE_FLOAT:
          key.emplace_back(row.real(column));
          break;
        case SQLITE_TEXT:
          key.emplace_back(row.text(column));
          break;
        default:  // a key that cannot be bound back as it was read: no checkpoints
          return std::vector<Key>();
      }
    }
    keys.push_back(std::move(key));
  }

  MutexLock lock(mutex_);
  if (walked_.size() >= kMaxListings) walked_.clear();
  auto& known = walked_[{identity, snapshot}];
  if (known.size() < keys.size()) known = keys;
  return keys;
}

Result<std::vector<models::FileEntry>> PageCheckpoints::read_page(Connection& conn,
                                                                  const KeysetListing& listing,
                                                                  int64_t limit, int64_t offset) {
  const auto plain = [&]() -> Result<std::vector<models::FileEntry>> {
    return conn.query_rows(fmt::format("SELECT {} {} ORDER BY {} LIMIT ?2 OFFSET ?3",
                                       kFileEntryColumns, listing.from_where, listing.order_by),
                           file_entry_from_row, listing.source_id, limit, offset);
  };
  if (offset < stride_ || limit == 0) return plain();

  // One snapshot for the keys and the page: the caller's transaction, or one of its own.
  std::optional<Transaction> transaction;
  if (sqlite3_get_autocommit(conn.handle()) != 0) {
    ASSIGN_OR_RETURN(auto begun, Transaction::begin(conn));
    transaction.emplace(std::move(begun));
  }
  ASSIGN_OR_RETURN(auto snapshot, snapshot_numbers().number_of(conn));

  const std::string identity =
      fmt::format("{}\n{}\n{}\n{}", listing.from_where, listing.sort_column, listing.order_by,
                  listing.source_id);
  const auto wanted = static_cast<size_t>(offset / stride_);
  ASSIGN_OR_RETURN(auto keys, known_keys(conn, listing, identity, snapshot, wanted));
  if (keys.empty()) return plain();
  // Fewer rows than the checkpoint's offset: the page is past the end.
  if (keys.size() < wanted) return std::vector<models::FileEntry>();

  return read_page_from_key(conn, listing, keys[wanted - 1],
                            offset - static_cast<int64_t>(wanted) * stride_, limit);
}

Result<std::vector<models::FileEntry>> read_page_from_key(Connection& conn,
                                                          const KeysetListing& listing,
                                                          const ListingKey& start, int64_t skip,
                                                          int64_t limit) {
  // The key's sort value and id: first the rows that share the value, from that row on, found
  // by the value and the id; then the rows after the value, found by the value. Both seek the
  // index; the row value alone would seek by the sort value only and step over every row that
  // shares it before the one of the key.
  const std::string tied =
      fmt::format("{} = ?4 AND id {} ?5", listing.sort_column, listing.descending ? "<=" : ">=");
  const auto read = [&](std::string_view select, std::string_view condition, size_t key_values,
                        int64_t rows, int64_t skipped) -> Result<Statement> {
    ASSIGN_OR_RETURN(auto statement, conn.prepare(fmt::format(
                                         "SELECT {} {} AND {} ORDER BY {} LIMIT ?2 OFFSET ?3",
                                         select, listing.from_where, condition, listing.order_by)));
    RETURN_IF_ERROR(statement.bind_all(listing.source_id, rows, skipped));
    for (size_t i = 0; i < key_values; ++i) {
      RETURN_IF_ERROR(std::visit(
          [&](const auto& v) { return statement.bind(4 + static_cast<int>(i), v); }, start[i]));
    }
    return statement;
  };
  auto mapper = &file_entry_from_row;
  ASSIGN_OR_RETURN(auto same_value, read(kFileEntryColumns, tied, 2, limit, skip));
  ASSIGN_OR_RETURN(auto rows, Connection::collect_rows(same_value, mapper));
  if (static_cast<int64_t>(rows.size()) == limit) return rows;
  // The rows of the value from the key's row on: the page's start among them, or all.
  int64_t tied_rows = skip + static_cast<int64_t>(rows.size());
  if (rows.empty()) {
    ASSIGN_OR_RETURN(auto counted, read("1", tied, 2, skip, 0));
    for (tied_rows = 0;; ++tied_rows) {
      ASSIGN_OR_RETURN(auto has_row, counted.step());
      if (!has_row) break;
    }
  }
  ASSIGN_OR_RETURN(
      auto after_value,
      read(kFileEntryColumns,
           fmt::format("{} {} ?4", listing.sort_column, listing.descending ? "<" : ">"), 1,
           limit - static_cast<int64_t>(rows.size()), std::max<int64_t>(0, skip - tied_rows)));
  ASSIGN_OR_RETURN(auto later, Connection::collect_rows(after_value, mapper));
  rows.insert(rows.end(), std::make_move_iterator(later.begin()),
              std::make_move_iterator(later.end()));
  return rows;
}

}  // namespace kendrivel::persistence
