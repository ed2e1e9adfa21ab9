// The figures of a source whose rows a first index appends: how many files it lists with and
// without the hidden ones and, every kMarkStride places or so of its name order, the row there
// with its place among all listed files and among the visible ones. The run's own write
// transactions keep them and publish them with each commit, under the source's stored file
// count, which each of those commits changes and which a reader reads in its own view of the
// catalogue: a reader finds the figures of exactly the rows it can read, or none. The source's
// count is then a lookup and a page far down its name order starts from the row at or before
// it, instead of a pass over every index entry before it.
//
// Any other change of a file row (another writer's insert, update or removal) sets the figures
// aside at once, until the run's next transaction has looked:
// a change of another source's rows leaves them as they were, a change of this source's has
// them read again from the index. Without figures a read takes the plain query.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "persistence/sqlite.h"
#include "util/mutex.h"
#include "util/result.h"
#include "util/thread_annotations.h"

namespace kendrivel::persistence {

class Database;

class AppendedRows {
 public:
  // A row of the source's name order ("name COLLATE NOCASE, id") and how many listed files, and
  // how many of them visible, come before it.
  struct Mark {
    std::string name;
    int64_t id = 0;
    int64_t listed_before = 0;
    int64_t visible_before = 0;
  };
  // The figures of one state of the source.
  struct Figures {
    int64_t listed = 0;   // files outside archives
    int64_t visible = 0;  // of them, those not hidden
    std::shared_ptr<const std::vector<Mark>> marks;  // in name order
  };
  // A row the run inserted.
  struct Appended {
    std::string name;
    int64_t id = 0;
    bool hidden = false;
  };

  // Rows between two marks, at most twice this many once the run's transaction ends.
  static constexpr int64_t kMarkStride = 1024;

  AppendedRows() = default;
  AppendedRows(const AppendedRows&) = delete;
  AppendedRows& operator=(const AppendedRows&) = delete;

  // Keeps the figures of the source while it lives: made by a first index for its run.
  class Keeping {
   public:
    Keeping(const Database& db, int64_t source_id);
    Keeping(const Keeping&) = delete;
    Keeping& operator=(const Keeping&) = delete;
    ~Keeping();

   private:
    const Database& db_;
    int64_t source_id_;
  };

  bool keeps(int64_t source_id) const;

  // The run's side, on the writer connection under the writer lock. `begin_append` comes
  // before the run's transaction: it checks the figures, or reads them again, and has the watch
  // on other writers leave the run's inserts alone. `finish`, inside the transaction once the
  // source's stored count was raised, takes the inserted rows and publishes the figures, before
  // the commit, so that a reader who sees the commit finds them; `committed` follows a commit
  // that succeeded. An append that ends without it drops the figures, since those it published
  // name rows that never were. A figure that cannot be kept is dropped, never an error of the run.
  class Append {
   public:
    Append(Append&& other) noexcept
        : rows_(std::exchange(other.rows_, nullptr)),
          source_id_(other.source_id_),
          committed_(other.committed_) {}
    Append& operator=(Append&&) = delete;
    ~Append();
    bool keeps() const { return rows_ != nullptr; }
    void finish(Connection& writer, std::vector<Appended> rows);
    void committed() { committed_ = true; }

   private:
    friend class AppendedRows;
    Append(AppendedRows* rows, int64_t source_id) : rows_(rows), source_id_(source_id) {}
    AppendedRows* rows_;
    int64_t source_id_;
    bool committed_ = false;
  };
  [[nodiscard]] Append begin_append(Connection& writer, int64_t source_id);

  // The figures of the rows this connection sees, inside a read transaction: none when the
  // source is not kept, or not for this view.
  Result<std::optional<Figures>> figures_in_view(Connection& reader, int64_t source_id) const;

 private:
  struct Published {
    int64_t file_count;
    Figures figures;
  };
  // What the run keeps of a source; touched only by the holder of the catalogue's writer lock.
  struct Working {
    bool current = false;  // the figures are those of the rows as the run last left them
    int64_t file_count = 0;
    int64_t listed = 0;
    int64_t visible = 0;
    std::vector<Mark> marks;
  };
  // What the readers and the watch on other writers share with the run.
  struct Shared {
    int keepers = 0;
    bool set_aside = false;  // another writer inserted or updated file rows since the run looked
    std::vector<int64_t> changed_ids;  // those rows, up to kMaxChangedIds
    bool too_many_changed = false;
    std::deque<Published> recent;  // the last few commits' figures, oldest first
  };

  static void on_row_change(void* self, int operation, const char* database, const char* table,
                            sqlite3_int64 row_id);
  // Whether the rows other writers changed are all another source's.
  static bool others_rows_only(Connection& writer, int64_t source_id,
                               const std::vector<int64_t>& changed_ids);
  static Status read_again(Connection& writer, int64_t source_id, Working& working);
  static Status place_marks(Connection& writer, int64_t source_id, Working& working);
  void publish(int64_t source_id, const Working& working) EXCLUDES(mutex_);
  void drop(int64_t source_id) EXCLUDES(mutex_);
  void end_append() EXCLUDES(mutex_);

  std::map<int64_t, Working> working_;  // under the writer lock
  mutable Mutex mutex_;
  std::map<int64_t, Shared> shared_ GUARDED_BY(mutex_);
  bool appending_ GUARDED_BY(mutex_) = false;  // the run's own inserts are under way
};

}  // namespace kendrivel::persistence
