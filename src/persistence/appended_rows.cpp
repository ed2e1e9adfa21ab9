/*
 * Keeps the listed and visible row counts of a source that is being appended to, with marks at
 * intervals in its name order, so that readers can be handed them without a count. A Keeping
 * registers the source and hooks row changes on the writer connection. begin_append brings the
 * run's figures in line with the stored rows, Append::finish folds the new rows in and publishes,
 * and the Append's end drops the figures unless it was committed. figures_in_view picks a
 * published set by the file count the reader sees. mutex_ guards shared_ and appending_, which
 * readers or the hook also use; working_ belongs to the writing side.
 */
#include "persistence/appended_rows.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "persistence/store.h"
#include "util/expected_macros.h"

namespace kendrivel::persistence {
namespace {

// Commits a reader may still be reading from once the run has made a newer one.
constexpr size_t kRecentCommits = 4;
// The rows of other writers' changes that the run looks up; beyond them it reads its figures
// again.
constexpr size_t kMaxChangedIds = 10'000;

// The source's name order, as the index keeps it: SQLite's NOCASE (ASCII letters folded, then
// the shorter first), then the row id.
int compare_names(std::string_view a, std::string_view b) {
  // Only the common length is compared here: "Abc" and "abcd" tie over 3 bytes, and the shorter
  // then sorts first.
  const int r =
      sqlite3_strnicmp(a.data(), b.data(), static_cast<int>(std::min(a.size(), b.size())));
  if (r != 0) return r;
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// Must agree with kNameOrder, because finish merges new rows against marks read in that order;
// another rule would leave marks with wrong counts. "A.txt" with id 7 and "a.txt" with id 3 tie by
// name, so id 3 comes first.
template <typename A, typename B>
bool before(const A& a, const B& b) {
  const int r = compare_names(a.name, b.name);
  return r != 0 ? r < 0 : a.id < b.id;
}

constexpr std::string_view kOrderedRows =
    "SELECT name, id, is_hidden FROM files INDEXED BY idx_files_source_name_listing "
    "WHERE source_id = ?1 AND archive_id IS NULL";
constexpr std::string_view kNameOrder = " ORDER BY name COLLATE NOCASE, id";

Result<int64_t> stored_file_count(Connection& conn, int64_t source_id) {
  return conn.query_row("SELECT file_count FROM sources WHERE id = ?1", int64_column, source_id);
}

// Walks `rows` rows of the name order from `from` (the first row when none), whose place is
// `base`, and adds a mark every stride rows after the first to `marks`. Answers the visible rows
// among those walked.
Result<int64_t> walk_gap(Connection& writer, int64_t source_id, const AppendedRows::Mark* from,
                         const AppendedRows::Mark& base, int64_t rows,
                         std::vector<AppendedRows::Mark>& marks) {
  // The bound is inclusive, so a walk from a mark meets the mark's own row at step 0, in line with
  // base.listed_before. The plain name condition follows from the pair's and excludes nothing
  // more.
  const std::string sql = from != nullptr
                              ? fmt::format("{} AND name COLLATE NOCASE >= ?3 AND (name COLLATE "
                                            "NOCASE, id) >= (?3, ?4){} LIMIT ?2",
                                            kOrderedRows, kNameOrder)
                              : fmt::format("{}{} LIMIT ?2", kOrderedRows, kNameOrder);
  ASSIGN_OR_RETURN(auto walk, writer.prepare(sql));
  if (from != nullptr) {
    RETURN_IF_ERROR(walk.bind_all(source_id, rows, from->name, from->id));
  } else {
    RETURN_IF_ERROR(walk.bind_all(source_id, rows));
  }
  int64_t visible = 0;
  for (int64_t step = 0;; ++step) {
    ASSIGN_OR_RETURN(auto has_row, walk.step());
    if (!has_row) break;
    const Row row = walk.row();
    // Step 0 is the row the walk starts from and gets no new mark. A mark is made before its own
    // row is counted, since its figures cover only the rows before it: from a base of 1000 listed,
    // the row at step kMarkStride gets 1000 + kMarkStride.
    if (step > 0 && step % AppendedRows::kMarkStride == 0) {
      marks.push_back({row.text(0), row.int64(1), base.listed_before + step,
                       base.visible_before + visible});
    }
    if (row.int64(2) == 0) ++visible;
  }
  return visible;
}

}  // namespace

AppendedRows::Keeping::Keeping(const Database& db, int64_t source_id)
    : db_(db), source_id_(source_id) {
  AppendedRows& rows = db_.appended_rows();
  db_.with_writer([&](Connection& writer) {
    MutexLock lock(rows.mutex_);
    // Tested before the entry is made below: the first source kept installs the hook, which then
    // serves every kept source, as a connection holds one update hook at a time.
    if (rows.shared_.empty()) sqlite3_update_hook(writer.handle(), &on_row_change, &rows);
    ++rows.shared_[source_id_].keepers;
    rows.working_.try_emplace(source_id_);
  });
}

AppendedRows::Keeping::~Keeping() {
  AppendedRows& rows = db_.appended_rows();
  db_.with_writer([&](Connection& writer) {
    MutexLock lock(rows.mutex_);
    auto shared = rows.shared_.find(source_id_);
    // Other keepers of the source still rely on its figures. The last one removes both entries,
    // and the hook goes with the last source.
    if (shared == rows.shared_.end() || --shared->second.keepers > 0) return;
    rows.shared_.erase(shared);
    rows.working_.erase(source_id_);
    if (rows.shared_.empty()) sqlite3_update_hook(writer.handle(), nullptr, nullptr);
  });
}

bool AppendedRows::keeps(int64_t source_id) const {
  MutexLock lock(mutex_);
  return shared_.contains(source_id);
}

void AppendedRows::on_row_change(void* self, int /*operation*/, const char* database,
                                 const char* table, sqlite3_int64 row_id) {
  // A removal lowers the stored count of the source it removed from, but a later commit of the
  // run may bring that count back to one it published: removals set the figures aside as well.
  if (std::strcmp(table, "files") != 0 || std::strcmp(database, "main") != 0) return;
  auto& rows = *static_cast<AppendedRows*>(self);
  MutexLock lock(rows.mutex_);
  // The run's own rows are counted by finish; noting them here would set the figures aside on
  // every append.
  if (rows.appending_) return;
  // SQLite forbids using the connection inside this hook, so the row's source cannot be looked up
  // here. Every kept source is set aside, and the id is noted for others_rows_only to look up
  // later.
  for (auto& [source_id, shared] : rows.shared_) {
    shared.set_aside = true;
    if (shared.changed_ids.size() >= kMaxChangedIds) {
      shared.too_many_changed = true;
    } else if (!shared.too_many_changed) {
      shared.changed_ids.push_back(row_id);
    }
  }
}

// Any failed query answers false, which makes begin_append read the figures again. An id whose row
// is gone does not count against the source here; begin_append compares the stored file count for
// that.
bool AppendedRows::others_rows_only(Connection& writer, int64_t source_id,
                                    const std::vector<int64_t>& changed_ids) {
  auto lookup = writer.prepare("SELECT source_id FROM files WHERE id = ?1");
  if (!lookup) return false;
  for (int64_t id : changed_ids) {
    if (!lookup->bind_all(id)) return false;
    auto found = lookup->step();
    if (!found) return false;
    if (*found && lookup->row().int64(0) == source_id) return false;
  }
  return true;
}

Status AppendedRows::read_again(Connection& writer, int64_t source_id, Working& working) {
  // Cleared first, so that an early return on a failed query leaves the figures unusable and the
  // next begin_append reads them again.
  working.current = false;
  working.marks.clear();
  ASSIGN_OR_RETURN(auto file_count, stored_file_count(writer, source_id));
  ASSIGN_OR_RETURN(auto listed, writer.query_row(fmt::format("SELECT COUNT(*) FROM ({})",
                                                             kOrderedRows),
                                                 int64_column, source_id));
  ASSIGN_OR_RETURN(auto visible,
                   walk_gap(writer, source_id, nullptr, Mark{}, listed, working.marks));
  working.file_count = file_count;
  working.listed = listed;
  working.visible = visible;
  working.current = true;
  return {};
}

Status AppendedRows::place_marks(Connection& writer, int64_t source_id, Working& working) {
  std::vector<Mark> placed;
  placed.reserve(working.marks.size() + 16);
  // Gap i runs from mark i - 1 (the first row for i = 0) to mark i (the end for the last).
  for (size_t i = 0; i <= working.marks.size(); ++i) {
    const Mark* from = i == 0 ? nullptr : &working.marks[i - 1];
    const Mark base = from != nullptr ? *from : Mark{};
    if (from != nullptr) placed.push_back(*from);
    const int64_t end = i < working.marks.size() ? working.marks[i].listed_before : working.listed;
    // Only gaps that have grown past two strides are walked: one of 2 * kMarkStride + 1 rows gets
    // marks one and two strides in. They go to a separate list because `from` points into the old
    // one.
    if (end - base.listed_before <= 2 * kMarkStride) continue;
    RETURN_IF_ERROR(walk_gap(writer, source_id, from, base, end - base.listed_before, placed));
  }
  working.marks = std::move(placed);
  return {};
}

void AppendedRows::publish(int64_t source_id, const Working& working) {
  // The marks are copied, so a reader holding these figures is not affected when a later finish
  // shifts the run's own marks.
  Figures figures{working.listed, working.visible,
                  std::make_shared<const std::vector<Mark>>(working.marks)};
  MutexLock lock(mutex_);
  auto shared = shared_.find(source_id);
  if (shared == shared_.end()) return;
  shared->second.recent.push_back({working.file_count, std::move(figures)});
  if (shared->second.recent.size() > kRecentCommits) shared->second.recent.pop_front();
}

void AppendedRows::drop(int64_t source_id) {
  if (auto working = working_.find(source_id); working != working_.end()) {
    working->second.current = false;
  }
  MutexLock lock(mutex_);
  if (auto shared = shared_.find(source_id); shared != shared_.end()) {
    shared->second.recent.clear();
  }
}

void AppendedRows::end_append() {
  MutexLock lock(mutex_);
  appending_ = false;
}

AppendedRows::Append AppendedRows::begin_append(Connection& writer, int64_t source_id) {
  auto working = working_.find(source_id);
  if (working == working_.end()) return Append(nullptr, source_id);
  Working& kept = working->second;

  bool set_aside = false;
  bool too_many_changed = false;
  std::vector<int64_t> changed_ids;
  {
    // The noted ids are taken over, but set_aside stays as it is until the check is done, so
    // readers get no figures from a set that is still in doubt.
    MutexLock lock(mutex_);
    Shared& shared = shared_[source_id];
    set_aside = shared.set_aside;
    too_many_changed = shared.too_many_changed;
    changed_ids = std::move(shared.changed_ids);
    shared.changed_ids.clear();
    shared.too_many_changed = false;
  }
  // No other writer runs now: the rows are those of the last commit.
  const auto file_count = stored_file_count(writer, source_id);
  bool unchanged = kept.current && file_count && *file_count == kept.file_count;
  // An equal count is not enough after a change by others: a rename keeps the count but can carry
  // a row past a mark.
  if (unchanged && set_aside) {
    unchanged = !too_many_changed && others_rows_only(writer, source_id, changed_ids);
  }
  if (!unchanged) {
    drop(source_id);
    if (auto read = read_again(writer, source_id, kept); !read) {
      spdlog::debug("source {}: its appended rows' figures not kept: {}", source_id,
                    read.error().message());
    }
  }
  MutexLock lock(mutex_);
  // If nothing relevant changed, the sets published earlier serve again; otherwise drop has
  // emptied them, even where the new read failed, so nothing stale comes back.
  shared_[source_id].set_aside = false;
  appending_ = true;
  return Append(this, source_id);
}

void AppendedRows::Append::finish(Connection& writer, std::vector<Appended> rows) {
  if (rows_ == nullptr) return;
  auto working = rows_->working_.find(source_id_);
  if (working == rows_->working_.end() || !working->second.current) return;
  Working& kept = working->second;
  std::sort(rows.begin(), rows.end(),
            [](const Appended& a, const Appended& b) { return before(a, b); });
  // Each mark moves down by the new rows before it.
  size_t passed = 0;
  int64_t visible_passed = 0;
  // Rows and marks are in the same order, so one pass is enough and `passed` runs on from mark to
  // mark. With marks at 1000 and 2000, 3 new rows before the first and 2 between them give 1003
  // and 2005.
  for (Mark& mark : kept.marks) {
    for (; passed < rows.size() && before(rows[passed], mark); ++passed) {
      if (!rows[passed].hidden) ++visible_passed;
    }
    mark.listed_before += static_cast<int64_t>(passed);
    mark.visible_before += visible_passed;
  }
  kept.listed += static_cast<int64_t>(rows.size());
  kept.visible += std::ranges::count_if(rows, [](const Appended& row) { return !row.hidden; });
  // The new rows must already be in the table: the walk reads them, and the count read next
  // becomes the key that figures_in_view looks for.
  auto placed = place_marks(writer, source_id_, kept);
  auto file_count = placed ? stored_file_count(writer, source_id_) : Result<int64_t>(0);
  if (!placed || !file_count) {
    spdlog::debug("source {}: its appended rows' figures not kept: {}", source_id_,
                  (placed ? file_count.error() : placed.error()).message());
    rows_->drop(source_id_);
    return;
  }
  kept.file_count = *file_count;
  rows_->publish(source_id_, kept);
}

AppendedRows::Append::~Append() {
  if (rows_ == nullptr) return;
  rows_->end_append();
  // finish may have published already, so an append that was not committed withdraws the source's
  // sets and has the next one read afresh.
  if (!committed_) rows_->drop(source_id_);
}

Result<std::optional<AppendedRows::Figures>> AppendedRows::figures_in_view(
    Connection& reader, int64_t source_id) const {
  if (!keeps(source_id)) return std::nullopt;
  ASSIGN_OR_RETURN(auto file_count,
                   reader.query_optional("SELECT file_count FROM sources WHERE id = ?1",
                                         int64_column, source_id));
  if (!file_count) return std::nullopt;
  MutexLock lock(mutex_);
  auto shared = shared_.find(source_id);
  if (shared == shared_.end() || shared->second.set_aside) return std::nullopt;
  // Searched from the newest back for the count in the reader's own view: with sets for 500 and
  // 520 files, a reader that still sees 500 gets the older one. Without a match it gets no
  // figures.
  for (auto published = shared->second.recent.rbegin(); published != shared->second.recent.rend();
       ++published) {
    if (published->file_count == *file_count) return published->figures;
  }
  return std::nullopt;
}

}  // namespace kendrivel::persistence
