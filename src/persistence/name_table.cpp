#include "persistence/name_table.h"

#include <string.h>

#ifdef __x86_64__
#include <immintrin.h>
#endif

#include <algorithm>
#include <chrono>
#include <future>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "persistence/filter_query.h"
#include "persistence/listing_indexes.h"
#include "util/blocking_pool.h"
#include "util/expected_macros.h"
#include "util/mutex.h"
#include "util/thread_annotations.h"
#include "util/utf8.h"

namespace kendrivel::persistence {

namespace {

// A table of sorted names is rebuilt once the names added since outnumber this, or a quarter of
// it: the added names are tested one by one, the sorted ones by a scan that stops at the page.
constexpr size_t kMostAddedNames = 65'536;

// The most catalogues whose names are kept at once (tests open many; the application one).
constexpr size_t kMostCatalogues = 4;

// The most bytes of names kept: past it, the names are left to SQLite.
constexpr size_t kMostNameBytes = std::numeric_limits<uint32_t>::max();

// Names one after the other, each followed by a NUL byte, which no name readable here holds.
// Their bytes stay below 4 GiB (kMostNameBytes), so each name's start takes four bytes.
class NameList {
 public:
  size_t size() const { return starts_.size() - 1; }
  std::string_view at(size_t i) const {
    return std::string_view(bytes_).substr(starts_[i], starts_[i + 1] - starts_[i] - 1);
  }
  void add(std::string_view name) {
    bytes_.append(name);
    bytes_.push_back('\0');
    starts_.push_back(static_cast<uint32_t>(bytes_.size()));
  }
  void reserve(size_t names, size_t bytes) {
    bytes_.reserve(bytes);
    starts_.reserve(names + 1);
  }
  const std::string& bytes() const { return bytes_; }
  // Sorts the names from `first` on and drops the repeats among them, beside a copy of those
  // names alone.
  void sort_from(size_t first) {
    const size_t count = size() - first;
    if (count < 2) return;
    const uint32_t begin = starts_[first];
    const std::string tail = bytes_.substr(begin);
    const std::vector<uint32_t> tail_starts(starts_.begin() + static_cast<long>(first),
                                            starts_.end());
    const auto name = [&](uint32_t i) {
      return std::string_view(tail).substr(tail_starts[i] - begin,
                                           tail_starts[i + 1] - tail_starts[i] - 1);
    };
    std::vector<uint32_t> order(count);
    std::iota(order.begin(), order.end(), 0u);
    std::sort(order.begin(), order.end(),
              [&](uint32_t a, uint32_t b) { return name(a) < name(b); });
    order.erase(std::unique(order.begin(), order.end(),
                            [&](uint32_t a, uint32_t b) { return name(a) == name(b); }),
                order.end());
    bytes_.resize(begin);
    starts_.resize(first + 1);
    for (const uint32_t i : order) add(name(i));
  }
  // The name that the byte at `offset` belongs to, looked for from name `from` on (at or before
  // it): in steps that double, since it is seldom far.
  size_t name_at(size_t offset, size_t from) const {
    size_t step = 1;
    size_t low = from;
    while (low + step < starts_.size() && starts_[low + step] <= offset) {
      low += step;
      step *= 2;
    }
    const auto end = starts_.begin() + static_cast<long>(std::min(low + step, starts_.size()));
    return static_cast<size_t>(std::upper_bound(starts_.begin() + static_cast<long>(low), end,
                                                offset) -
                               starts_.begin()) -
           1;
  }
  size_t start(size_t i) const { return starts_[i]; }
  // Where the name is in a sorted list.
  std::optional<size_t> find(std::string_view name) const {
    size_t low = 0;
    size_t high = size();
    while (low < high) {
      const size_t middle = low + (high - low) / 2;
      if (at(middle) < name) {
        low = middle + 1;
      } else {
        high = middle;
      }
    }
    if (low < size() && at(low) == name) return low;
    return std::nullopt;
  }

 private:
  std::string bytes_;
  std::vector<uint32_t> starts_{0};  // of each name, and one past the last name's NUL
};

// ASCII letters in lower case, as NOCASE and LIKE compare them; every other byte as it is.
void fold_into(std::string_view text, std::string& folded) {
  folded.assign(text);
  for (char& byte : folded) {
    if (byte >= 'A' && byte <= 'Z') byte = static_cast<char>(byte - 'A' + 'a');
  }
}

std::string fold(std::string_view text) {
  std::string folded;
  fold_into(text, folded);
  return folded;
}

// A byte substring of the folded text is what LIKE '%word%' finds in UTF-8 text: LIKE folds
// ASCII letters only, and no ASCII byte occurs inside another character's bytes.
bool readable(std::string_view text) {
  return text.find('\0') == std::string_view::npos && !find_invalid_utf8(text);
}

// The files outside archives of one source and hidden flag that carry a name. A catalogue has
// few sources: each is numbered by its place in `NameCounts::sources`.
struct FileCount {
  uint32_t files;
  uint16_t source;
  bool hidden;
  bool last;  // of its name's counts in `NameCounts::more`
};

// For each sorted name, its files counted by source and hidden flag, as of one version of the
// files' rows (`file_rows_version`). Not `counted` when the rows could not be counted here, so
// that the next count of the same version does not try again.
//
// Four bytes a name: nearly every name is carried by files of one source and hidden flag alone,
// whose count fits in the name's own cell beside them; only the others' cells point to their
// counts in `more`. Millions of names take a few megabytes less than a list of counts beside
// their positions, with nothing more to read.
struct NameCounts {
  // A cell holds one count when its top bit is set: the hidden flag, the source's number and
  // the number of files below it; otherwise the position in `more` of the name's first count.
  static constexpr uint32_t kOneCount = 1u << 31;
  static constexpr uint32_t kHidden = 1u << 30;
  static constexpr int kSourceShift = 24;
  static constexpr uint32_t kMostInlineSources = 1u << (30 - kSourceShift);
  static constexpr uint32_t kMostInlineFiles = (1u << kSourceShift) - 1;
  static constexpr uint32_t kNoFiles = kOneCount;  // a name that no file carries any more

  int64_t files_version = -1;
  bool counted = false;
  std::vector<int64_t> sources;  // the source ids that FileCount::source numbers
  std::vector<uint32_t> cells;   // one per sorted name
  std::vector<FileCount> more;   // the counts of the names that one cell cannot hold

  // Calls `visit` with each of the name's counts until it answers false; answers whether it
  // did not.
  template <typename CountVisit>
  bool visit_name(size_t name, CountVisit&& visit) const {
    const uint32_t cell = cells[name];
    if ((cell & kOneCount) != 0) {
      const uint32_t files = cell & kMostInlineFiles;
      if (files == 0) return true;
      return visit(FileCount{files,
                             static_cast<uint16_t>((cell & ~(kOneCount | kHidden)) >> kSourceShift),
                             (cell & kHidden) != 0, true});
    }
    for (size_t i = cell;; ++i) {
      if (!visit(more[i])) return false;
      if (more[i].last) return true;
    }
  }
};

struct Table {
  std::string catalogue;
  int64_t schema_version = -1;
  int64_t last_id = 0;     // every name up to this row id is in
  bool readable = true;    // every name is UTF-8 without NUL bytes
  std::shared_ptr<const NameList> sorted;  // distinct, in NOCASE order
  std::shared_ptr<const NameList> added;   // added since `sorted` was made, in row id order
  std::shared_ptr<const NameCounts> counts;  // of `sorted`; none until a count asks
};

class Tables {
 public:
  // The table of the connection's catalogue, brought up to what the connection sees; with the
  // files counted as of `files_version` when one is given.
  Result<Table> current(Connection& conn, std::string_view catalogue,
                        std::optional<int64_t> files_version = std::nullopt) {
    ASSIGN_OR_RETURN(auto table, current_names(conn, catalogue, files_version.has_value()));
    if (!files_version || !table.readable ||
        (table.counts && table.counts->files_version == *files_version)) {
      return table;
    }
    // Counted outside the lock: a pass over a million rows must not hold up the pages' reads.
    ASSIGN_OR_RETURN(table.counts, count_files(conn, *table.sorted, *files_version));
    // The pass read the whole name index through this connection's cache, where it would stay
    // beside the next reads for nothing: they want a few of its pages at most.
    conn.release_cache_memory();
    MutexLock lock(mutex_);
    for (Table& kept : tables_) {
      if (kept.catalogue == catalogue && kept.sorted == table.sorted) kept.counts = table.counts;
    }
    return table;
  }

 private:
  // The names brought up to what the connection sees; only sorted ones when `for_counts`.
  Result<Table> current_names(Connection& conn, std::string_view catalogue, bool for_counts) {
    ASSIGN_OR_RETURN(auto last_id,
                     conn.query_row("SELECT COALESCE(MAX(id), 0) FROM file_names", int64_column));
    ASSIGN_OR_RETURN(auto schema_version,
                     conn.query_row("SELECT schema_version FROM pragma_schema_version",
                                    int64_column));
    MutexLock lock(mutex_);
    auto known = std::find_if(tables_.begin(), tables_.end(),
                              [&](const Table& table) { return table.catalogue == catalogue; });
    Table table;
    if (known != tables_.end()) table = *known;
    // The names as they were are let go before the new ones are read, so that the two are not
    // held at once (readers using the old ones keep them until they are done).
    Table* const kept = known != tables_.end() ? &*known : nullptr;
    const auto rebuild = [&]() -> Result<Table> {
      table = Table();
      if (kept != nullptr) {
        *kept = Table();
        kept->catalogue = catalogue;
      }
      return full_table(conn, catalogue, schema_version, last_id);
    };
    // A rebuilt `file_names` numbers its names afresh: only the schema's version tells. The
    // counts are kept for the sorted names alone: a count reads every file row anyway.
    if (table.schema_version != schema_version || !table.sorted ||
        (for_counts && (table.added->size() > 0 || table.last_id < last_id))) {
      ASSIGN_OR_RETURN(table, rebuild());
    } else if (table.last_id < last_id) {
      ASSIGN_OR_RETURN(auto more, names_between(conn, table.last_id, last_id));
      if (table.added->size() + more.size() > std::max(kMostAddedNames, table.sorted->size() / 4)) {
        more = {};
        ASSIGN_OR_RETURN(table, rebuild());
      } else {
        auto added = std::make_shared<NameList>(*table.added);
        for (const std::string& name : more) {
          table.readable = table.readable && readable(name);
          added->add(fold(name));
        }
        table.added = std::move(added);
        table.last_id = last_id;
      }
    }
    if (known != tables_.end()) {
      tables_.erase(known);
    } else if (tables_.size() == kMostCatalogues) {
      tables_.erase(tables_.begin());
    }
    tables_.push_back(table);
    return table;
  }

  static Result<std::vector<std::string>> names_between(Connection& conn, int64_t after,
                                                        int64_t last) {
    return conn.query_rows("SELECT name FROM file_names WHERE id > ?1 AND id <= ?2",
                           text_column, after, last);
  }

  // Read by their first byte as folded, from the names' unique index, each group appended to the
  // sorted list as read and sorted there beside a copy of its own names: one group is copied at
  // a time instead of all the names at once (which doubled the memory they take while they were
  // sorted), and no buffer of a group grows by doubling (which held the largest group up to
  // three times over while it grew). The list is sized from a count first, for the same reason.
  static Result<Table> full_table(Connection& conn, std::string_view catalogue,
                                  int64_t schema_version, int64_t last_id) {
    Table table{std::string(catalogue), schema_version, last_id, true, nullptr,
                std::make_shared<NameList>(), nullptr};
    ASSIGN_OR_RETURN(auto size, conn.query_row(
                                    "SELECT COUNT(*), COALESCE(SUM(LENGTH(CAST(name AS BLOB))), 0) "
                                    "FROM file_names WHERE id <= ?1",
                                    [](const Row& row) {
                                      return std::pair(row.int64(0), row.int64(1));
                                    },
                                    last_id));
    auto sorted = std::make_shared<NameList>();
    const auto [names, bytes] = size;
    // Only a size that fits is taken: past it the names are left to SQLite below anyway.
    if (names >= 0 && bytes >= 0 && static_cast<uint64_t>(names + bytes) <= kMostNameBytes) {
      sorted->reserve(static_cast<size_t>(names), static_cast<size_t>(names + bytes));
    }
    // The empty name comes before every other; then the names whose first byte is each byte in
    // turn, and with it its upper-case letter's.
    ASSIGN_OR_RETURN(auto empty, conn.prepare("SELECT name FROM file_names WHERE name = '' AND "
                                              "id <= ?1"));
    ASSIGN_OR_RETURN(auto between, conn.prepare("SELECT name FROM file_names WHERE name >= ?1 "
                                                "AND name < ?2 AND id <= ?3"));
    ASSIGN_OR_RETURN(auto from, conn.prepare("SELECT name FROM file_names WHERE name >= ?1 AND "
                                             "id <= ?2"));
    size_t group = 0;  // the first name of the group being read
    std::string folded;
    int64_t read = 0;
    const auto read_rows = [&](Statement& rows) -> Status {
      for (;;) {
        ASSIGN_OR_RETURN(auto has_row, rows.step());
        if (!has_row) return {};
        const std::string_view name = rows.row().text_view(0);
        table.readable = table.readable && readable(name) &&
                         sorted->bytes().size() + name.size() + 1 <= kMostNameBytes;
        if (!table.readable) return {};
        fold_into(name, folded);
        sorted->add(folded);
        ++read;
      }
    };
    const auto read_first_byte = [&](unsigned byte) -> Status {
      const std::string low(1, static_cast<char>(byte));
      if (byte == 0xFF) {
        RETURN_IF_ERROR(from.bind_all(low, last_id));
        RETURN_IF_ERROR(read_rows(from));
        from.reset();
        return {};
      }
      RETURN_IF_ERROR(between.bind_all(low, std::string(1, static_cast<char>(byte + 1)), last_id));
      RETURN_IF_ERROR(read_rows(between));
      between.reset();
      return {};
    };
    const auto add_group = [&] {
      sorted->sort_from(group);
      group = sorted->size();
    };
    RETURN_IF_ERROR(empty.bind_all(last_id));
    RETURN_IF_ERROR(read_rows(empty));
    empty.reset();
    add_group();
    for (unsigned byte = 0; byte <= 0xFF && table.readable; ++byte) {
      if (byte >= 'A' && byte <= 'Z') continue;  // with its lower-case letter
      RETURN_IF_ERROR(read_first_byte(byte));
      if (byte >= 'a' && byte <= 'z') RETURN_IF_ERROR(read_first_byte(byte - 'a' + 'A'));
      add_group();
    }
    // A name that no range holds (one kept as a blob, which sorts after every text) is left to
    // SQLite with the rest.
    table.readable = table.readable && read == names;
    table.sorted = std::move(sorted);
    return table;
  }

  // The counts of the sorted names from one pass over the name index, whose rows come in the
  // names' order; without them when a file's name is not among the names (a catalogue whose
  // names the table cannot decide) or a row's source or hidden flag is not a number.
  static Result<std::shared_ptr<const NameCounts>> count_files(Connection& conn,
                                                               const NameList& sorted,
                                                               int64_t files_version) {
    auto uncounted = std::make_shared<NameCounts>();
    uncounted->files_version = files_version;
    ASSIGN_OR_RETURN(auto rows, conn.prepare(fmt::format(
                                    "SELECT name, source_id, is_hidden FROM files INDEXED BY {} "
                                    "WHERE archive_id IS NULL ORDER BY name COLLATE NOCASE",
                                    kNameOrderIndex)));
    auto counts = std::make_shared<NameCounts>();
    counts->files_version = files_version;
    counts->counted = true;
    counts->cells.reserve(sorted.size());
    // The counts of the name being read, put in its cell or in `more` once the next one begins.
    std::vector<FileCount> open;
    const auto close = [&]() -> bool {
      if (open.empty()) return true;
      const FileCount& only = open.front();
      if (open.size() == 1 && only.source < NameCounts::kMostInlineSources &&
          only.files <= NameCounts::kMostInlineFiles) {
        counts->cells.push_back(NameCounts::kOneCount | (only.hidden ? NameCounts::kHidden : 0) |
                                (static_cast<uint32_t>(only.source) << NameCounts::kSourceShift) |
                                only.files);
      } else {
        if (counts->more.size() >= NameCounts::kOneCount) return false;
        counts->cells.push_back(static_cast<uint32_t>(counts->more.size()));
        open.back().last = true;
        counts->more.insert(counts->more.end(), open.begin(), open.end());
      }
      open.clear();
      return true;
    };
    size_t opened = 0;  // names whose counts have begun
    std::string name;
    for (;;) {
      ASSIGN_OR_RETURN(auto has_row, rows.step());
      if (!has_row) break;
      const Row row = rows.row();
      if (row.type(1) != SQLITE_INTEGER || row.type(2) != SQLITE_INTEGER) return uncounted;
      fold_into(row.text_view(0), name);
      if (opened == 0 || sorted.at(opened - 1) != name) {
        if (!close()) return uncounted;
        while (opened < sorted.size() && sorted.at(opened) < name) {
          counts->cells.push_back(NameCounts::kNoFiles);
          ++opened;
        }
        if (opened == sorted.size() || sorted.at(opened) != name) return uncounted;
        ++opened;
      }
      const int64_t source_id = row.int64(1);
      auto known = std::find(counts->sources.begin(), counts->sources.end(), source_id);
      if (known == counts->sources.end()) {
        if (counts->sources.size() > std::numeric_limits<uint16_t>::max()) return uncounted;
        known = counts->sources.insert(known, source_id);
      }
      const auto source = static_cast<uint16_t>(known - counts->sources.begin());
      const bool hidden = row.int64(2) != 0;
      auto same = std::find_if(open.begin(), open.end(), [&](const FileCount& count) {
        return count.source == source && count.hidden == hidden;
      });
      if (same != open.end()) {
        if (same->files == std::numeric_limits<uint32_t>::max()) return uncounted;
        ++same->files;
      } else {
        open.push_back(FileCount{1, source, hidden, false});
      }
    }
    if (!close()) return uncounted;
    counts->cells.resize(sorted.size(), NameCounts::kNoFiles);
    return counts;
  }

  Mutex mutex_;                                   // one refresh at a time, and the list of tables
  std::vector<Table> tables_ GUARDED_BY(mutex_);  // the one used last at the end
};

Tables& tables() {
  static Tables instance;
  return instance;
}

// The expression with its words folded; nullopt when a word cannot be decided here.
std::optional<SearchExpr> folded_expr(const SearchExpr& expr) {
  SearchExpr folded;
  folded.kind = expr.kind;
  switch (expr.kind) {
    case SearchExpr::Kind::kTerm:
    case SearchExpr::Kind::kPhrase:
      if (expr.text.find_first_of("%_") != std::string::npos || !readable(expr.text) ||
          expr.text.size() + 2 > kLongestLikePattern) {
        return std::nullopt;
      }
      folded.text = fold(expr.text);
      return folded;
    case SearchExpr::Kind::kAnd:
    case SearchExpr::Kind::kOr:
    case SearchExpr::Kind::kNot:
      break;
  }
  auto left = folded_expr(*expr.left);
  if (!left) return std::nullopt;
  folded.left = std::make_unique<SearchExpr>(std::move(*left));
  if (expr.right) {
    auto right = folded_expr(*expr.right);
    if (!right) return std::nullopt;
    folded.right = std::make_unique<SearchExpr>(std::move(*right));
  }
  return folded;
}

bool matches(const SearchExpr& expr, std::string_view name) {
  switch (expr.kind) {
    case SearchExpr::Kind::kTerm:
    case SearchExpr::Kind::kPhrase:
      return name.find(expr.text) != std::string_view::npos;
    case SearchExpr::Kind::kAnd:
      return matches(*expr.left, name) && matches(*expr.right, name);
    case SearchExpr::Kind::kOr:
      return matches(*expr.left, name) || matches(*expr.right, name);
    case SearchExpr::Kind::kNot:
      return !matches(*expr.left, name);
  }
  return false;
}

// Words of which every matching name holds one; nullopt when there are none (under a NOT). Of
// AND's sides, the one whose shortest word is longer: it is found in fewer names.
std::optional<std::vector<std::string_view>> required_words(const SearchExpr& expr) {
  switch (expr.kind) {
    case SearchExpr::Kind::kTerm:
    case SearchExpr::Kind::kPhrase:
      return std::vector<std::string_view>{expr.text};
    case SearchExpr::Kind::kAnd: {
      auto left = required_words(*expr.left);
      auto right = required_words(*expr.right);
      if (!left || !right) return left ? left : right;
      auto shortest = [](const std::vector<std::string_view>& words) {
        size_t length = std::string_view::npos;
        for (std::string_view word : words) length = std::min(length, word.size());
        return length;
      };
      return shortest(*left) >= shortest(*right) ? left : right;
    }
    case SearchExpr::Kind::kOr: {
      auto left = required_words(*expr.left);
      auto right = required_words(*expr.right);
      if (!left || !right) return std::nullopt;
      left->insert(left->end(), right->begin(), right->end());
      return left;
    }
    case SearchExpr::Kind::kNot:
      return std::nullopt;
  }
  return std::nullopt;
}

// How the names holding a word are found: the names' bytes are read in chunks of a few blocks of
// 64, and each block is compared at once, with AVX2, for the bytes of every word at their places
// and for the NUL bytes that end the names. A place where a word begins is numbered to its name by
// the NUL bytes before it, so that a common word's hundreds of thousands of names cost a few
// instructions each, and no search starts again for every name found.
constexpr size_t kBlockBytes = 64;
constexpr size_t kChunkBytes = 8 * kBlockBytes;

// The places of a word that a block's comparison tests: its first three bytes and its last (all
// of a word of four bytes or fewer); the bytes between, of a longer word, are compared only where
// those all are.
struct WordProbe {
  std::string_view word;
  size_t places = 0;
  size_t offsets[4] = {};
};

WordProbe probe_of(std::string_view word) {
  WordProbe probe{word};
  for (size_t offset : {size_t{0}, size_t{1}, size_t{2}, word.size() - 1}) {
    if (offset < word.size() &&
        std::find(probe.offsets, probe.offsets + probe.places, offset) ==
            probe.offsets + probe.places) {
      probe.offsets[probe.places++] = offset;
    }
  }
  return probe;
}

// The names of one chunk that hold a word beginning in it, numbered from the chunk's first name,
// in order: once for each block they hold a word in (one at most for each place found).
struct ChunkNames {
  size_t count = 0;
  uint16_t names[kChunkBytes];
};

#ifdef __x86_64__
// Chosen when the program runs: the build itself targets every x86-64. Every processor with AVX2
// (nearly every one since 2013) also counts bits in one instruction.
bool scans_by_blocks() {
  static const bool supported =
      __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
  return supported;
}

// One bit for each of the 64 bytes at `at` that is `byte`.
__attribute__((target("avx2"))) inline uint64_t bytes_equal(const char* at, char byte) {
  const __m256i wanted = _mm256_set1_epi8(byte);
  const auto low = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)), wanted)));
  const auto high = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 32)), wanted)));
  return uint64_t{low} | uint64_t{high} << 32;
}

constexpr size_t kChunkBlocks = kChunkBytes / kBlockBytes;

// Adds to `starts` a bit for each place of the chunk where the word begins. The number of bytes
// compared at once is the compiler's to know, so that it keeps the bytes wanted in registers
// across the blocks.
template <size_t kPlaces>
__attribute__((target("avx2"))) void add_places(const char* chunk, const WordProbe& probe,
                                                uint64_t (&starts)[kChunkBlocks]) {
  // Copies: the writes to `starts` could otherwise change them, for all the compiler knows.
  const std::string_view word = probe.word;
  size_t offsets[kPlaces];
  __m256i wanted[kPlaces];
  for (size_t k = 0; k < kPlaces; ++k) {
    offsets[k] = probe.offsets[k];
    wanted[k] = _mm256_set1_epi8(word[offsets[k]]);
  }
  for (size_t block = 0; block < kChunkBlocks; ++block) {
    const char* at = chunk + block * kBlockBytes;
    uint64_t places = 0;
    for (size_t half = 0; half < kBlockBytes; half += 32) {
      __m256i all = _mm256_cmpeq_epi8(
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + half + offsets[0])),
          wanted[0]);
      for (size_t k = 1; k < kPlaces; ++k) {
        all = _mm256_and_si256(
            all, _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(
                                       at + half + offsets[k])),
                                   wanted[k]));
      }
      places |= uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(all))} << half;
    }
    if (word.size() > 4) {
      for (uint64_t candidates = places; candidates != 0; candidates &= candidates - 1) {
        const auto place = static_cast<size_t>(__builtin_ctzll(candidates));
        if (memcmp(at + place + 3, word.data() + 3, word.size() - 4) != 0) {
          places &= ~(uint64_t{1} << place);
        }
      }
    }
    starts[block] |= places;
  }
}

// Fills `found` with the names of the chunk's first kChunkBytes bytes that hold a word; answers
// how many names end in those bytes, counted only where a word is (nullopt elsewhere: most of a
// rare word's chunks are compared for the words' bytes alone). The chunk's bytes go on for the
// longest word's length less one.
__attribute__((target("avx2,popcnt"))) std::optional<size_t> names_in_chunk(
    const char* chunk, const std::vector<WordProbe>& probes, ChunkNames& found) {
  uint64_t starts[kChunkBlocks] = {};
  for (const WordProbe& probe : probes) {
    switch (probe.places) {
      case 1: add_places<1>(chunk, probe, starts); break;
      case 2: add_places<2>(chunk, probe, starts); break;
      case 3: add_places<3>(chunk, probe, starts); break;
      default: add_places<4>(chunk, probe, starts); break;
    }
  }
  uint64_t any = 0;
  for (const uint64_t places : starts) any |= places;
  found.count = 0;
  if (any == 0) return std::nullopt;
  size_t names = 0;  // that end before the block
  for (size_t block = 0; block < kChunkBlocks; ++block) {
    const uint64_t ends = bytes_equal(chunk + block * kBlockBytes, '\0');
    for (uint64_t left = starts[block]; left != 0;) {
      const uint64_t before = ends & ((left & (0 - left)) - 1);
      found.names[found.count++] =
          static_cast<uint16_t>(names + static_cast<size_t>(__builtin_popcountll(before)));
      // The name's other places add nothing: on after its end (none in the block: the block's
      // other places are all in it).
      const uint64_t after = ends & ~before;
      const uint64_t end = after & (0 - after);
      left &= ~(end | (end - 1));
    }
    names += static_cast<size_t>(__builtin_popcountll(ends));
  }
  return names;
}
#else
bool scans_by_blocks() { return false; }
std::optional<size_t> names_in_chunk(const char*, const std::vector<WordProbe>&, ChunkNames&) {
  return std::nullopt;
}
#endif

// Calls `visit` (a callable taking the position and answering Result<bool>) with the positions of
// the sorted names from `first` to before `end` that hold any of the words, each once and in
// order, until it answers false; answers whether it did. A word's place lies inside one name,
// since no word holds the NUL between names. Needs scans_by_blocks() and words that are not
// empty.
template <typename VisitIndex>
Result<bool> for_each_name_holding(const NameList& names,
                                   const std::vector<std::string_view>& words, size_t first,
                                   size_t end, VisitIndex&& visit) {
  std::vector<WordProbe> probes;
  size_t longest = 0;
  for (std::string_view word : words) {
    probes.push_back(probe_of(word));
    longest = std::max(longest, word.size());
  }
  const std::string_view bytes = names.bytes();
  const size_t stop = names.start(end);
  const size_t readable_chunk = kChunkBytes + longest - 1;
  size_t at = names.start(first);
  size_t name = first;  // the one the chunk begins in, when known; else one before it
  bool name_known = true;
  size_t visited = std::string::npos;
  ChunkNames found;
  std::string last_chunk;  // the names' last bytes, with NUL bytes after them to read
  while (at < stop) {
    const char* chunk = bytes.data() + at;
    if (bytes.size() - at < readable_chunk) {
      last_chunk.assign(bytes.substr(at));
      last_chunk.resize(readable_chunk, '\0');
      chunk = last_chunk.data();
    }
    const auto ended = names_in_chunk(chunk, probes, found);
    if (!ended) {
      name_known = false;
      at += kChunkBytes;
      continue;
    }
    if (!name_known) {
      name = names.name_at(at, name);
      name_known = true;
    }
    for (size_t i = 0; i < found.count; ++i) {
      const size_t holder = name + found.names[i];
      if (holder >= end) return true;
      if (holder == visited) continue;  // found in the block before
      visited = holder;
      ASSIGN_OR_RETURN(auto more, visit(holder));
      if (!more) return false;
    }
    name += *ended;
    at += kChunkBytes;
  }
  return true;
}

// Whether a name that holds any of the required words matches: a word, or words joined by OR.
bool any_word_decides(const SearchExpr& expr) {
  switch (expr.kind) {
    case SearchExpr::Kind::kTerm:
    case SearchExpr::Kind::kPhrase:
      return true;
    case SearchExpr::Kind::kOr:
      return any_word_decides(*expr.left) && any_word_decides(*expr.right);
    case SearchExpr::Kind::kAnd:
    case SearchExpr::Kind::kNot:
      return false;
  }
  return false;
}

using Visit = std::function<Result<bool>(std::string_view)>;

// The positions of the sorted names from `first` to before `end` that match, in order, until
// `visit` (a callable taking the position and answering Result<bool>) answers false; answers
// whether it did. Only the names holding a required word are tested, where the processor scans
// by blocks; every name, one by one, where it does not.
template <typename VisitIndex>
Result<bool> for_each_match(const NameList& names, const SearchExpr& expr, VisitIndex&& visit,
                            size_t first = 0, size_t end = std::string::npos) {
  end = std::min(end, names.size());
  if (first >= end) return true;
  auto words = required_words(expr);
  const bool by_blocks = words && scans_by_blocks() &&
                         std::none_of(words->begin(), words->end(),
                                      [](std::string_view word) { return word.empty(); });
  if (!by_blocks) {
    for (size_t i = first; i < end; ++i) {
      if (!matches(expr, names.at(i))) continue;
      ASSIGN_OR_RETURN(auto more, visit(i));
      if (!more) return false;
    }
    return true;
  }
  const bool hit_decides = any_word_decides(expr);
  return for_each_name_holding(names, *words, first, end, [&](size_t name) -> Result<bool> {
    if (!hit_decides && !matches(expr, names.at(name))) return true;
    return visit(name);
  });
}

Result<bool> scan_forward(const NameList& names, const SearchExpr& expr, const Visit& visit) {
  return for_each_match(names, expr, [&](size_t i) { return visit(names.at(i)); });
}

Result<bool> scan(const NameList& names, const SearchExpr& expr, bool descending,
                  const Visit& visit) {
  if (!descending) return scan_forward(names, expr, visit);
  // Found forwards, visited backwards: the scan reads its blocks forwards only.
  std::vector<std::string_view> found;
  RETURN_IF_ERROR(scan_forward(names, expr, [&](std::string_view name) -> Result<bool> {
    found.push_back(name);
    return true;
  }));
  for (auto name = found.rbegin(); name != found.rend(); ++name) {
    ASSIGN_OR_RETURN(auto more, visit(*name));
    if (!more) return false;
  }
  return true;
}

}  // namespace

namespace {

// The catalogue's file, which tells its names from another catalogue's; none for one in memory.
std::optional<std::string_view> catalogue_file(Connection& conn) {
  const char* file = sqlite3_db_filename(conn.handle(), "main");
  if (file == nullptr || *file == '\0') return std::nullopt;
  return file;
}

// Names a word must be rarer than for its names to be asked of the trigram index, which answers
// a rare word faster than a pass over every name (a few milliseconds on a million).
constexpr size_t kFewNames = 2'048;

// The names that may hold the word, from the trigram index, when they are few; nullopt for a
// word too short for trigrams or held by many names. The index folds letter case beyond ASCII:
// it may answer names that the expression then refuses, never leave one out.
Result<std::optional<std::vector<std::string>>> few_names_holding(Connection& conn,
                                                                  std::string_view word) {
  using Names = std::optional<std::vector<std::string>>;
  const std::u32string characters = utf8_to_utf32(word);
  if (characters.size() < 3) return Names();
  // The index's row ids alone first: a common word's names would each be read from
  // `file_names` only to be dropped.
  ASSIGN_OR_RETURN(auto ids, conn.query_rows("SELECT rowid FROM file_name_trigrams WHERE "
                                             "file_name_trigrams MATCH ?1 LIMIT ?2",
                                             int64_column, trigram_query(characters),
                                             static_cast<int64_t>(kFewNames + 1)));
  if (ids.size() > kFewNames) return Names();
  ASSIGN_OR_RETURN(auto by_id, conn.prepare("SELECT name FROM file_names WHERE id = ?1"));
  std::vector<std::string> names;
  names.reserve(ids.size());
  auto mapper = &text_column;
  for (const int64_t id : ids) {
    by_id.reset();
    RETURN_IF_ERROR(by_id.bind_all(id));
    ASSIGN_OR_RETURN(auto found, Connection::collect_rows(by_id, mapper));
    std::move(found.begin(), found.end(), std::back_inserter(names));
  }
  return Names(std::move(names));
}

}  // namespace

namespace {

// The version of the files' rows that the connection sees; none in a catalogue without it.
Result<std::optional<int64_t>> files_version(Connection& conn) {
  ASSIGN_OR_RETURN(auto kept, conn.query_row("SELECT COUNT(*) FROM sqlite_master WHERE type = "
                                             "'table' AND name = 'file_rows_version'",
                                             int64_column));
  if (kept == 0) return std::optional<int64_t>();
  ASSIGN_OR_RETURN(auto version,
                   conn.query_row("SELECT version FROM file_rows_version", int64_column));
  return std::optional<int64_t>(version);
}

// The distinct names that a rare word's expression matches, folded, in order, from the trigram
// index: `found` only for an expression of one required word that few names hold, `readable`
// only when none of them holds bytes the table cannot decide on.
struct RareNames {
  bool found = false;
  bool readable = true;
  std::vector<std::string> names;
};

Result<RareNames> rare_matching_names(Connection& conn, const SearchExpr& folded) {
  RareNames rare;
  auto words = required_words(folded);
  if (!words || words->size() != 1) return rare;
  ASSIGN_OR_RETURN(auto few, few_names_holding(conn, words->front()));
  if (!few) return rare;
  rare.found = true;
  for (const std::string& name : *few) {
    rare.readable = rare.readable && readable(name);
    if (std::string name_folded = fold(name); matches(folded, name_folded)) {
      rare.names.push_back(std::move(name_folded));
    }
  }
  std::sort(rare.names.begin(), rare.names.end());
  rare.names.erase(std::unique(rare.names.begin(), rare.names.end()), rare.names.end());
  return rare;
}

}  // namespace

Status load_name_table(Connection& conn) {
  const auto file = catalogue_file(conn);
  if (!file) return {};
  // The version and the rows counted of one state of the catalogue.
  auto load = [&]() -> Status {
    ASSIGN_OR_RETURN(auto version, files_version(conn));
    RETURN_IF_ERROR(tables().current(conn, *file, version));
    return {};
  };
  if (sqlite3_get_autocommit(conn.handle()) == 0) return load();
  return in_transaction(conn, load);
}

namespace {

// What a count of an expression reads: the names in memory with their counts, the expression
// folded, and the positions of a rare word's few names (none for any other expression, which
// is tested on every name).
struct CountSource {
  Table table;
  SearchExpr folded;
  std::optional<std::vector<size_t>> rare_names;
};

// Nullopt when the names in memory cannot decide (as count_matching_files).
Result<std::optional<CountSource>> count_source(Connection& conn, const SearchExpr& expr) {
  using Source = std::optional<CountSource>;
  auto folded = folded_expr(expr);
  const auto file = catalogue_file(conn);
  if (!folded || !file) return Source();
  ASSIGN_OR_RETURN(auto version, files_version(conn));
  if (!version) return Source();
  ASSIGN_OR_RETURN(auto table, tables().current(conn, *file, version));
  if (!table.readable || !table.counts || !table.counts->counted) return Source();
  ASSIGN_OR_RETURN(auto rare, rare_matching_names(conn, *folded));
  if (rare.found && !rare.readable) return Source();
  std::vector<size_t> rare_names;
  for (const std::string& name : rare.names) {
    const auto at = table.sorted->find(name);
    if (!at) break;
    rare_names.push_back(*at);
  }
  CountSource source{std::move(table), std::move(*folded), std::nullopt};
  if (rare.found && rare_names.size() == rare.names.size()) {
    source.rare_names = std::move(rare_names);
  }
  return Source(std::move(source));
}

// Calls `visit` with the files that carry each matching name among the sorted names from `first`
// to before `end` (a rare word's names wherever they are), counted by source and hidden flag (a
// callable taking the FileCount, whose source numbers one of `table.counts->sources`, answering
// bool), until it answers false. Called once per count of every matching name: a common word
// has hundreds of thousands.
template <typename CountVisit>
Status for_each_count(const CountSource& source, CountVisit&& visit, size_t first = 0,
                      size_t end = std::string::npos) {
  const NameCounts& counts = *source.table.counts;
  auto count_name = [&](size_t name) -> Result<bool> { return counts.visit_name(name, visit); };
  if (source.rare_names) {
    for (const size_t name : *source.rare_names) {
      ASSIGN_OR_RETURN(auto more, count_name(name));
      if (!more) break;
    }
    return {};
  }
  // A word's names lie anywhere among millions, and each one's counts are a read from memory
  // (two for a name whose cell points to more, the second at a place the first tells): they are
  // read a few dozen names at a time, each read asked for ahead of its use, so that the waits
  // for memory overlap instead of following each other.
  constexpr size_t kNamesAtOnce = 32;
  size_t found[kNamesAtOnce];
  size_t waiting = 0;
  auto count_found = [&]() -> Result<bool> {
    for (size_t i = 0; i < waiting; ++i) {
      const uint32_t cell = counts.cells[found[i]];
      if ((cell & NameCounts::kOneCount) == 0) __builtin_prefetch(&counts.more[cell]);
    }
    const size_t names = std::exchange(waiting, 0);
    for (size_t i = 0; i < names; ++i) {
      ASSIGN_OR_RETURN(auto more, count_name(found[i]));
      if (!more) return false;
    }
    return true;
  };
  ASSIGN_OR_RETURN(auto more, for_each_match(*source.table.sorted, source.folded,
                                             [&](size_t name) -> Result<bool> {
                                               __builtin_prefetch(&counts.cells[name]);
                                               found[waiting++] = name;
                                               if (waiting < kNamesAtOnce) return true;
                                               return count_found();
                                             },
                                             first, end));
  if (more) RETURN_IF_ERROR(count_found());
  return {};
}

// A count of a common word on millions of names tests them in slices side by side: the pass is
// bound by the processor, not by memory, and the slices share nothing but the names they read.
constexpr size_t kNamesPerSlice = 262'144;
constexpr size_t kMostSlices = 4;

size_t slice_count(size_t names) {
  const size_t cores = std::max<size_t>(1, std::thread::hardware_concurrency());
  return std::clamp<size_t>(names / kNamesPerSlice, 1, std::min(kMostSlices, cores));
}

// The threads that count the slices beside the caller's own.
BlockingPool& slice_pool() {
  static BlockingPool pool(BlockingPool::Options{kMostSlices - 1, std::chrono::seconds(10)});
  return pool;
}

}  // namespace

Result<std::optional<std::map<int64_t, int64_t>>> count_matching_files(
    Connection& conn, const SearchExpr& expr, const std::set<int64_t>& source_ids,
    bool show_hidden) {
  using Counts = std::optional<std::map<int64_t, int64_t>>;
  ASSIGN_OR_RETURN(auto source, count_source(conn, expr));
  if (!source) return Counts();
  const size_t names = source->table.sorted->size();
  const size_t slices = source->rare_names ? 1 : slice_count(names);
  // Per slice, by the counts' number of the source: a sum per count, with no lookup of the
  // source.
  std::vector<std::vector<int64_t>> by_slice(slices);
  auto count_slice = [&](size_t slice) -> Status {
    std::vector<int64_t>& by_source = by_slice[slice];
    return for_each_count(
        *source,
        [&](const FileCount& count) {
          if (count.hidden && !show_hidden) return true;
          if (count.source >= by_source.size()) by_source.resize(count.source + 1u);
          by_source[count.source] += count.files;
          return true;
        },
        names * slice / slices, names * (slice + 1) / slices);
  };
  std::vector<std::future<Status>> others;
  for (size_t slice = 1; slice < slices; ++slice) {
    others.push_back(slice_pool().submit([&count_slice, slice] { return count_slice(slice); }));
  }
  Status counted = count_slice(0);
  // Every slice ends before the sums, which they write, go out of scope.
  for (auto& other : others) other.wait();
  for (auto& other : others) {
    Status slice = other.get();
    if (counted && !slice) counted = std::move(slice);
  }
  RETURN_IF_ERROR(counted);
  std::map<int64_t, int64_t> files;
  const std::vector<int64_t>& sources = source->table.counts->sources;
  for (const auto& by_source : by_slice) {
    for (size_t number = 0; number < by_source.size(); ++number) {
      if (by_source[number] > 0 && source_ids.contains(sources[number])) {
        files[sources[number]] += by_source[number];
      }
    }
  }
  return Counts(std::move(files));
}

Result<std::optional<bool>> more_matching_files_than(Connection& conn, const SearchExpr& expr,
                                                     int64_t most) {
  ASSIGN_OR_RETURN(auto source, count_source(conn, expr));
  if (!source) return std::optional<bool>();
  int64_t files = 0;
  RETURN_IF_ERROR(for_each_count(*source, [&](const FileCount& count) {
    files += count.files;
    return files <= most;
  }));
  return std::optional<bool>(files > most);
}

Result<bool> visit_matching_names(Connection& conn, const SearchExpr& expr, bool descending,
                                  const Visit& visit) {
  const auto folded = folded_expr(expr);
  const auto file = catalogue_file(conn);
  if (!folded || !file) return false;
  ASSIGN_OR_RETURN(auto rare, rare_matching_names(conn, *folded));
  if (rare.found) {
    if (!rare.readable) return false;
    if (descending) std::reverse(rare.names.begin(), rare.names.end());
    for (const std::string& name : rare.names) {
      ASSIGN_OR_RETURN(auto more, visit(name));
      if (!more) break;
    }
    return true;
  }
  ASSIGN_OR_RETURN(auto table, tables().current(conn, *file));
  if (!table.readable) return false;

  // The names added since the sorted ones, tested one by one, merged into their order.
  std::vector<std::string_view> added;
  for (size_t i = 0; i < table.added->size(); ++i) {
    if (matches(*folded, table.added->at(i))) added.push_back(table.added->at(i));
  }
  std::sort(added.begin(), added.end());
  added.erase(std::unique(added.begin(), added.end()), added.end());
  if (descending) std::reverse(added.begin(), added.end());
  auto before = [descending](std::string_view a, std::string_view b) {
    return descending ? a > b : a < b;
  };
  size_t next_added = 0;
  bool stopped = false;
  auto merged = [&](std::string_view name) -> Result<bool> {
    for (; next_added < added.size() && !before(name, added[next_added]); ++next_added) {
      if (added[next_added] == name) continue;  // a name twice is visited once
      ASSIGN_OR_RETURN(auto more, visit(added[next_added]));
      if (!more) {
        stopped = true;
        return false;
      }
    }
    ASSIGN_OR_RETURN(auto more, visit(name));
    stopped = !more;
    return more;
  };
  ASSIGN_OR_RETURN(auto finished, scan(*table.sorted, *folded, descending, merged));
  if (!finished || stopped) return true;
  for (; next_added < added.size(); ++next_added) {
    ASSIGN_OR_RETURN(auto more, visit(added[next_added]));
    if (!more) break;
  }
  return true;
}

namespace {

// The most files of one folder whose names are kept, and the most folders kept at once: the
// names of a folder this large take a few megabytes. A larger folder is left to the statements:
// most names that match lie in it, so its page is found name by name.
constexpr size_t kMostFolderFiles = 262'144;
constexpr size_t kMostFolders = 2;

// One folder's files outside archives as of one version of the file rows, sorted as the name
// listing orders them: by folded name, then row id. Without names when the folder holds more
// files than are kept (`too_large`), or a name or column the table cannot decide on.
struct FolderFiles {
  std::string catalogue;
  std::string folder;
  int64_t schema_version = -1;
  int64_t files_version = -1;
  bool decidable = false;
  bool too_large = false;
  NameList names;
  std::vector<int64_t> ids;
  std::vector<int64_t> sources;
  std::vector<bool> hidden;
};

class Folders {
 public:
  Result<std::shared_ptr<const FolderFiles>> current(Connection& conn, std::string_view catalogue,
                                                     std::string_view folder,
                                                     int64_t schema_version,
                                                     int64_t files_version) {
    {
      MutexLock lock(mutex_);
      for (const auto& kept : kept_) {
        if (kept->catalogue != catalogue || kept->folder != folder ||
            kept->schema_version != schema_version) {
          continue;
        }
        // A folder too large stays so while the catalogue's schema does: it is not read again
        // at every change to learn it once more.
        if (kept->files_version == files_version || kept->too_large) {
          return kept;
        }
      }
    }
    // Read outside the lock: other folders' pages need not wait for it.
    ASSIGN_OR_RETURN(auto read,
                     read_folder(conn, catalogue, folder, schema_version, files_version));
    MutexLock lock(mutex_);
    std::erase_if(kept_, [&](const auto& kept) {
      return kept->catalogue == catalogue && kept->folder == folder;
    });
    if (kept_.size() == kMostFolders) kept_.erase(kept_.begin());
    kept_.push_back(read);
    return read;
  }

 private:
  static Result<std::shared_ptr<const FolderFiles>> read_folder(Connection& conn,
                                                                std::string_view catalogue,
                                                                std::string_view folder,
                                                                int64_t schema_version,
                                                                int64_t files_version) {
    auto files = std::make_shared<FolderFiles>();
    files->catalogue = catalogue;
    files->folder = folder;
    files->schema_version = schema_version;
    files->files_version = files_version;
    // The filter's own test of the folder's paths, through the folder index; the files of
    // sources that exist, as the filter's join has it.
    ASSIGN_OR_RETURN(auto rows,
                     conn.prepare(fmt::format(
                         "SELECT f.id, f.name, f.source_id, f.is_hidden FROM files f INDEXED BY "
                         "{} WHERE f.source_id IN (SELECT id FROM sources) AND f.archive_id IS "
                         "NULL AND f.path >= ?1 AND f.path < ?2 AND (f.path = ?3 OR f.path >= "
                         "?4) LIMIT ?5",
                         kFolderOrderIndex)));
    const std::string path(folder);
    RETURN_IF_ERROR(rows.bind_all(path, path + "0", path, path + "/",
                                  static_cast<int64_t>(kMostFolderFiles + 1)));
    NameList read;
    std::vector<int64_t> ids;
    std::vector<int64_t> sources;
    std::vector<bool> hidden;
    std::string folded;
    for (;;) {
      ASSIGN_OR_RETURN(auto has_row, rows.step());
      if (!has_row) break;
      const Row row = rows.row();
      if (ids.size() == kMostFolderFiles) {
        files->too_large = true;
        return files;
      }
      if (row.type(0) != SQLITE_INTEGER || row.type(2) != SQLITE_INTEGER ||
          row.type(3) != SQLITE_INTEGER || !readable(row.text_view(1))) {
        return files;
      }
      fold_into(row.text_view(1), folded);
      read.add(folded);
      ids.push_back(row.int64(0));
      sources.push_back(row.int64(2));
      hidden.push_back(row.int64(3) != 0);
    }
    std::vector<uint32_t> order(ids.size());
    std::iota(order.begin(), order.end(), 0u);
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
      const int compared = read.at(a).compare(read.at(b));
      return compared != 0 ? compared < 0 : ids[a] < ids[b];
    });
    files->names.reserve(order.size(), read.bytes().size());
    files->ids.reserve(order.size());
    files->sources.reserve(order.size());
    files->hidden.reserve(order.size());
    for (const uint32_t i : order) {
      files->names.add(read.at(i));
      files->ids.push_back(ids[i]);
      files->sources.push_back(sources[i]);
      files->hidden.push_back(hidden[i]);
    }
    files->decidable = true;
    return files;
  }

  Mutex mutex_;  // the list
  std::vector<std::shared_ptr<const FolderFiles>> kept_ GUARDED_BY(mutex_);
};

Folders& folders() {
  static Folders instance;
  return instance;
}

// The folder's files as the connection sees them; null when the names in memory cannot decide.
Result<std::shared_ptr<const FolderFiles>> folder_files(Connection& conn, std::string_view folder) {
  const auto file = catalogue_file(conn);
  if (!file || !file_rows_version_counts_moves(conn)) return nullptr;
  ASSIGN_OR_RETURN(auto version, files_version(conn));
  if (!version) return nullptr;
  ASSIGN_OR_RETURN(
      auto schema_version,
      conn.query_row("SELECT schema_version FROM pragma_schema_version", int64_column));
  ASSIGN_OR_RETURN(auto files, folders().current(conn, *file, folder, schema_version, *version));
  if (!files->decidable) return nullptr;
  return files;
}

// Calls `visit` with the row id and source of every file of the folder that the scope shows and
// the expression matches, in the names' order, until it answers false; false, having called
// nothing, when the names in memory cannot decide.
Result<bool> for_each_folder_match(Connection& conn, const SearchExpr& expr,
                                   const FolderNameScope& scope,
                                   const std::function<bool(int64_t id, int64_t source)>& visit) {
  const auto folded = folded_expr(expr);
  if (!folded) return false;
  ASSIGN_OR_RETURN(auto files, folder_files(conn, scope.folder));
  if (!files) return false;
  RETURN_IF_ERROR(for_each_match(files->names, *folded, [&](size_t i) -> Result<bool> {
    if (files->hidden[i] && !scope.show_hidden) return true;
    if (!scope.source_ids.contains(files->sources[i])) return true;
    return visit(files->ids[i], files->sources[i]);
  }));
  return true;
}

}  // namespace

Result<std::optional<std::vector<int64_t>>> folder_page_ids(Connection& conn,
                                                            const SearchExpr& expr,
                                                            const FolderNameScope& scope,
                                                            bool descending, uint64_t offset,
                                                            uint64_t limit) {
  using Ids = std::optional<std::vector<int64_t>>;
  const uint64_t wanted = offset > std::numeric_limits<uint64_t>::max() - limit
                              ? std::numeric_limits<uint64_t>::max()
                              : offset + limit;
  std::vector<int64_t> found;
  // A descending page is the end of the ascending order, reversed.
  ASSIGN_OR_RETURN(auto decided, for_each_folder_match(conn, expr, scope, [&](int64_t id, int64_t) {
                     found.push_back(id);
                     return descending || found.size() < wanted;
                   }));
  if (!decided) return Ids();
  if (descending) std::reverse(found.begin(), found.end());
  if (offset >= found.size()) return Ids(std::vector<int64_t>());
  const auto first = found.begin() + static_cast<long>(offset);
  const auto last = found.begin() + static_cast<long>(std::min<uint64_t>(wanted, found.size()));
  return Ids(std::vector<int64_t>(first, last));
}

Result<std::optional<std::map<int64_t, int64_t>>> folder_counts(Connection& conn,
                                                                const SearchExpr& expr,
                                                                const FolderNameScope& scope) {
  using Counts = std::optional<std::map<int64_t, int64_t>>;
  // Sources are few: a short list beats a map per matching file.
  std::vector<std::pair<int64_t, int64_t>> by_source;
  ASSIGN_OR_RETURN(
      auto decided, for_each_folder_match(conn, expr, scope, [&](int64_t, int64_t source) {
        auto same = std::find_if(by_source.begin(), by_source.end(),
                                 [&](const auto& entry) { return entry.first == source; });
        if (same == by_source.end()) {
          by_source.emplace_back(source, 1);
        } else {
          ++same->second;
        }
        return true;
      }));
  if (!decided) return Counts();
  return Counts(std::map<int64_t, int64_t>(by_source.begin(), by_source.end()));
}

}  // namespace kendrivel::persistence
