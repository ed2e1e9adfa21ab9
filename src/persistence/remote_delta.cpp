/*
 * Applies pages of remote changes to the files, folders and drive_items tables.
 * apply_cloud_delta_batch takes items that carry their own path, while apply_drive_delta_batch
 * takes items that name a parent id, keeps them in drive_items and works out the paths from there.
 * Both run a page in one writer transaction through PageWriter, which sums the change to the
 * source's file count until store_count_change writes it before the commit.
 * prune_missing_remote_ids and reconcile_folders then remove what a complete listing did not
 * report. upsert_cloud_file_row and insert_cloud_file write a single file in a transaction of its
 * own.
 */
#include "persistence/remote_delta.h"

#include <algorithm>
#include <map>
#include <vector>

#include <spdlog/spdlog.h>

#include "persistence/counts.h"
#include "persistence/files.h"
#include "persistence/paths.h"
#include "persistence/row_writers.h"
#include "util/expected_macros.h"
#include "util/text.h"
#include "util/utf8.h"

namespace kendrivel::persistence {
namespace {

// A prune statement binds one variable for each id and one for the source, so a full chunk uses
// 501, which stays below SQLite's default limit on variables in a statement.
constexpr size_t kPruneChunk = 500;
constexpr size_t kFolderChunk = 1000;

// Calls write with copies of consecutive slices: 2500 paths give calls with 1000, 1000 and 500,
// and an empty vector gives no call. The first failing call ends the loop, and what the calls
// before it did stands.
template <typename Write>
Status in_chunks(const std::vector<std::string>& paths, Write write) {
  for (size_t start = 0; start < paths.size(); start += kFolderChunk) {
    const auto first = paths.begin() + static_cast<std::ptrdiff_t>(start);
    const auto last =
        paths.begin() + static_cast<std::ptrdiff_t>(std::min(paths.size(), start + kFolderChunk));
    RETURN_IF_ERROR(write(std::vector<std::string>(first, last)));
  }
  return {};
}

// The unary plus keeps the planner on the remote id's index: offered source_id too, it takes the
// source's index and walks every row of the source for each item, and a first listing of n
// items costs n² row reads.
constexpr std::string_view kByRemoteId = "+source_id = ?1 AND remote_id = ?2";

// Statements built on this bind the source, the path itself, then the start and end of the range
// below it, in that order. The parentheses are needed because AND binds tighter than OR; without
// them the descendants of the same path in other sources would match too.
const std::string kSubtree =
    fmt::format("source_id = ?1 AND (path = ?2 OR {})", descendant_condition("path", 3));

// The statements of one page, prepared once and reused for every item.
struct CloudDeltaStatements {
  Statement by_remote_id;    // 1
  Statement by_path;         // 2
  Statement update_by_id;    // 3: a row found by remote id (it may have moved)
  Statement update_by_path;  // 4: a row found by path adopts the remote id
  Statement insert_file;     // 5
  Statement delete_by_id;    // 6
  Statement count_by_id;     // 7
  Statement delete_subtree;  // 8
  Statement count_subtree;   // 9
  Statement delete_folders;  // 10
  Statement upsert_folder;   // 11
  Statement adjust_count;    // 12

  // The struct is filled by position, so the texts must stand in the order of the fields: the
  // first becomes by_remote_id, the twelfth adjust_count. A statement added in one place needs the
  // same position in the other, and one more take.
  static Result<CloudDeltaStatements> prepare(Connection& conn) {
    const std::string sql[] = {
        fmt::format("SELECT id FROM files WHERE {}", kByRemoteId),
        "SELECT id FROM files WHERE source_id = ?1 AND path = ?2",
        "UPDATE files SET name = ?1, path = ?2, size = ?3, modified_at = ?4, mime_type = ?5, "
        "is_hidden = ?6, parent_path = ?7 WHERE id = ?8",
        "UPDATE files SET remote_id = ?1, name = ?2, size = ?3, modified_at = ?4, mime_type = ?5, "
        "is_hidden = ?6 WHERE id = ?7",
        "INSERT INTO files (source_id, remote_id, name, extension, path, size, modified_at, "
        "mime_type, is_hidden, parent_path) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
        fmt::format("DELETE FROM files WHERE {}", kByRemoteId),
        count_files_where_sql(kByRemoteId),
        fmt::format("DELETE FROM files WHERE {}", kSubtree),
        count_files_where_sql(kSubtree),
        fmt::format("DELETE FROM folders WHERE {}", kSubtree),
        kFolderUpsertSql,
        "UPDATE sources SET file_count = file_count + ?1 WHERE id = ?2",
    };
    std::vector<Statement> prepared;
    for (const std::string& text : sql) {
      ASSIGN_OR_RETURN(auto stmt, conn.prepare(text));
      prepared.push_back(std::move(stmt));
    }
    auto take = [&](size_t i) { return std::move(prepared[i]); };
    return CloudDeltaStatements{take(0), take(1), take(2), take(3), take(4),  take(5),
                                take(6), take(7), take(8), take(9), take(10), take(11)};
  }
};

// A path of the source: "/" and catalogue names, none climbing above the root.
bool is_catalogue_path(std::string_view path) {
  if (!path.starts_with('/')) return false;
  size_t start = 1;
  for (;;) {
    const size_t slash = path.find('/', start);
    // Without a further slash the length is npos - start, which substr cuts at the end of the
    // path. A double or trailing slash gives an empty segment, so "/" and "/a//b" are refused,
    // while "/a/b" passes after "a" and "b".
    if (!is_catalogue_name(path.substr(start, slash - start))) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

// Reads the first column of the first row, or nothing when there is no row, and resets the
// statement so that it can be used for the next item. PageWriter::count uses it for counts as
// well.
template <typename... Args>
Result<std::optional<int64_t>> query_id(Statement& stmt, const Args&... args) {
  RETURN_IF_ERROR(stmt.bind_all(args...));
  ASSIGN_OR_RETURN(auto has_row, stmt.step());
  std::optional<int64_t> id;
  if (has_row) id = stmt.row().int64(0);
  stmt.reset();
  return id;
}

template <typename... Args>
Result<int> run(Connection& conn, Statement& stmt, const Args&... args) {
  RETURN_IF_ERROR(stmt.bind_all(args...));
  RETURN_IF_ERROR(stmt.run());
  // The connection remembers only its latest change count, so it has to be read before another
  // write runs on it.
  return conn.changes();
}

// Writes the files and folders rows of one page inside the caller's transaction. It holds
// references to the connection and the statements, so both must outlive it. The caller has to
// finish with store_count_change; otherwise file_count falls out of step with the rows.
class PageWriter {
 public:
  PageWriter(Connection& conn, CloudDeltaStatements& s, int64_t source_id)
      : conn_(conn), s_(s), source_id_(source_id) {}

  // The source's file count moves once per page, by the sum of its items' changes.
  void adjust(int64_t delta) { count_change_ += delta; }
  Status store_count_change() {
    if (count_change_ == 0) return {};
    RETURN_IF_ERROR(run(conn_, s_.adjust_count, count_change_, source_id_));
    // Cleared so that a second call does not add the same change again.
    count_change_ = 0;
    return {};
  }

  // A deleted item: by remote id first, else the path and everything below it.
  Status delete_item(const RemoteChange& item, DeltaCounts& counts) {
    ASSIGN_OR_RETURN(auto removed_by_id, delete_remote_id_rows(item.remote_id));
    if (removed_by_id) {
      ++counts.deleted;
      return {};
    }
    // An item without a usable path names no subtree; an empty path would take the whole source.
    if (!is_catalogue_path(item.path)) {
      spdlog::warn("apply_cloud_delta_batch: deleted item {} has no usable path; nothing removed",
                   lossy_utf8(item.remote_id));
      return {};
    }
    ASSIGN_OR_RETURN(auto removed, delete_remote_subtree_rows(item.path));
    counts.deleted += removed;
    // A failure here is logged and the page goes on with the next item, so the file rows already
    // deleted still commit with it.
    if (auto folders = delete_remote_folder_subtree(item.path); !folders) {
      spdlog::debug("apply_cloud_delta_batch: folder rows of {} not deleted: {}", item.path,
                    folders.error().message());
    }
    return {};
  }

  Result<bool> delete_remote_id_rows(std::string_view remote_id) {
    // The count has to come before the delete, while the rows are still there. The two figures
    // have different uses: the count moves file_count, and the rows the delete reports decide
    // whether the id was known.
    ASSIGN_OR_RETURN(auto removed, count(s_.count_by_id, source_id_, remote_id));
    ASSIGN_OR_RETURN(auto deleted, run(conn_, s_.delete_by_id, source_id_, remote_id));
    adjust(-removed);
    return deleted > 0;
  }

  Result<int> delete_remote_subtree_rows(std::string_view path) {
    // The range covers what lies below the path, and the statement matches the path itself
    // separately, so this works for a single file as well as for a folder. The file count moves
    // only after the delete succeeded.
    const DescendantRange below = descendant_range(path);
    ASSIGN_OR_RETURN(auto removed,
                     count(s_.count_subtree, source_id_, path, below.first, below.end));
    auto deleted = run(conn_, s_.delete_subtree, source_id_, path, below.first, below.end);
    if (!deleted) return deleted;
    adjust(-removed);
    return deleted;
  }

  Result<int> delete_remote_folder_subtree(std::string_view path) {
    const DescendantRange below = descendant_range(path);
    return run(conn_, s_.delete_folders, source_id_, path, below.first, below.end);
  }

  Result<bool> upsert_remote_folder_row(std::string_view path, std::string_view name,
                                        int64_t created_at) {
    ASSIGN_OR_RETURN(auto changed, run(conn_, s_.upsert_folder, source_id_, path, name, created_at,
                                       parent_path_of(path)));
    return changed > 0;
  }

  // True when an existing row was updated, false when one was inserted.
  Result<bool> upsert_remote_file_row(const RemoteChange& item) {
    // A size or time the feed does not give is stored as 0, also over a value the row had before.
    const int64_t size = item.size.value_or(0);
    const int64_t modified_at = item.modified_at.value_or(0);
    const int hidden = !item.name.empty() && item.name.front() == '.' ? 1 : 0;
    // The id is tried first because a file that was moved or renamed keeps its id but not its
    // path. The lookup by path comes second and catches a row that lacks this id, which then takes
    // the id over instead of getting a second row beside it.
    ASSIGN_OR_RETURN(auto by_id, query_id(s_.by_remote_id, source_id_, item.remote_id));
    if (by_id) {
      RETURN_IF_ERROR(run(conn_, s_.update_by_id, item.name, item.path, size, modified_at,
                          item.mime_type, hidden, parent_path_of(item.path), *by_id));
      return true;
    }
    ASSIGN_OR_RETURN(auto by_path, query_id(s_.by_path, source_id_, item.path));
    if (by_path) {
      RETURN_IF_ERROR(run(conn_, s_.update_by_path, item.remote_id, item.name, size, modified_at,
                          item.mime_type, hidden, *by_path));
      return true;
    }
    RETURN_IF_ERROR(run(conn_, s_.insert_file, source_id_, item.remote_id, item.name,
                        extension_of(item.name), item.path, size, modified_at, item.mime_type,
                        hidden, parent_path_of(item.path)));
    // Only an insert changes the number of rows; both updates leave the source's count alone.
    adjust(1);
    return false;
  }

 private:
  template <typename... Args>
  Result<int64_t> count(Statement& stmt, const Args&... args) {
    ASSIGN_OR_RETURN(auto value, query_id(stmt, args...));
    return value.value_or(0);
  }

  Connection& conn_;
  CloudDeltaStatements& s_;
  int64_t source_id_;
  int64_t count_change_ = 0;
};

bool usable(const RemoteChange& item) {
  // The rules for file names are checked on the path's segments; the separate name only has to be
  // valid UTF-8.
  return is_catalogue_path(item.path) && is_valid_utf8(item.name);
}

// What a remote name is refused for, or nothing.
std::optional<std::string_view> name_refusal(std::string_view name) {
  // The answer is a view of a string literal, so it stays valid after the call.
  if (!is_catalogue_name(name)) {
    return "its name cannot be a file name (empty, \".\", \"..\", or holding \"/\", NUL or "
           "bytes that are not UTF-8)";
  }
  return std::nullopt;
}

// An item kept by id, as stored.
struct DriveNode {
  std::optional<std::string> parent_id;
  std::string name;
  bool folder = false;
  bool root = false;
  std::optional<int64_t> size;
  std::optional<int64_t> modified_at;
  std::optional<std::string> mime_type;
  std::optional<std::string> path;  // where its rows are; "" for the root, none while waiting
};

// The statements on `drive_items` of one page, beside the catalogue's own.
struct DriveStatements {
  Statement store;
  Statement node;
  Statement set_path;
  Statement children;
  Statement forget;
  Statement clear_below;
  Statement move_folder;
  std::vector<Statement> rewrite_below;  // drive_items, files, folders

  static Result<DriveStatements> prepare(Connection& conn) {
    DriveStatements s;
    // The path column is left out on purpose of both the insert and the update list: an item sent
    // again keeps the path where its rows are now, and place() compares that with the new one to
    // notice a move. Overwriting it here would leave the rows below a moved folder at their old
    // paths.
    ASSIGN_OR_RETURN(
        s.store,
        conn.prepare("INSERT INTO drive_items (source_id, item_id, parent_id, name, is_folder, "
                     "is_root, size, modified_at, mime_type) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, "
                     "?8, ?9) ON CONFLICT(source_id, item_id) DO UPDATE SET parent_id = "
                     "excluded.parent_id, name = excluded.name, is_folder = excluded.is_folder, "
                     "is_root = excluded.is_root, size = excluded.size, modified_at = "
                     "excluded.modified_at, mime_type = excluded.mime_type"));
    ASSIGN_OR_RETURN(s.node, conn.prepare("SELECT parent_id, name, is_folder, is_root, size, "
                                          "modified_at, mime_type, path FROM drive_items WHERE "
                                          "source_id = ?1 AND item_id = ?2"));
    ASSIGN_OR_RETURN(s.set_path, conn.prepare("UPDATE drive_items SET path = ?3 WHERE source_id "
                                              "= ?1 AND item_id = ?2"));
    ASSIGN_OR_RETURN(s.children, conn.prepare("SELECT item_id FROM drive_items WHERE source_id = "
                                              "?1 AND parent_id = ?2"));
    ASSIGN_OR_RETURN(s.forget, conn.prepare("DELETE FROM drive_items WHERE source_id = ?1 AND "
                                            "item_id = ?2"));
    // Matches only what lies below the folder; drop_rows clears the folder's own path separately.
    ASSIGN_OR_RETURN(s.clear_below,
                     conn.prepare(fmt::format("UPDATE drive_items SET path = NULL WHERE source_id "
                                              "= ?1 AND {}",
                                              descendant_condition("path", 2))));
    ASSIGN_OR_RETURN(s.move_folder,
                     conn.prepare("UPDATE folders SET path = ?3, name = ?4, parent_path = ?5 "
                                  "WHERE source_id = ?1 AND path = ?2"));
    // In each text ?1 is the new prefix, ?2 the position in the old path where the kept tail
    // begins, and ?4 and ?5 the range below the old path. SQLite computes the right-hand sides
    // from the row as it was, so path and parent_path can change in one statement. The texts are
    // chosen at run time, hence fmt::runtime.
    for (const char* rewrite :
         {"UPDATE drive_items SET path = ?1 || SUBSTR(path, ?2) WHERE source_id = ?3 AND {}",
          "UPDATE files SET path = ?1 || SUBSTR(path, ?2), parent_path = ?1 || "
          "SUBSTR(parent_path, ?2) WHERE source_id = ?3 AND {}",
          "UPDATE folders SET path = ?1 || SUBSTR(path, ?2), parent_path = ?1 || "
          "SUBSTR(parent_path, ?2) WHERE source_id = ?3 AND {}"}) {
      ASSIGN_OR_RETURN(auto stmt, conn.prepare(fmt::format(fmt::runtime(rewrite),
                                                           descendant_condition("path", 4))));
      s.rewrite_below.push_back(std::move(stmt));
    }
    return s;
  }
};

// One page of a feed tracked by id: the items stored by id first, then placed, then the
// deletions, so that no order of the page changes the outcome.
class DriveTreeWriter {
 public:
  // One object serves one page, since its sets of ids are not emptied between calls. The
  // statements, the row writer and the counters are references that must outlive it, and ignore
  // may be null, which excludes nothing.
  DriveTreeWriter(DriveStatements& s, PageWriter& rows, int64_t source_id,
                  const IgnoreGlobs* ignore, int64_t now, DeltaCounts& counts)
      : s_(s), rows_(rows), source_id_(source_id), ignore_(ignore), now_(now), counts_(counts) {}

  // Storing before placing lets a child listed ahead of its parent find it. Deleting last spares
  // an item that the same page moves out of a deleted folder: by then its row has the new path and
  // its parent_id names the new folder, so remove() does not reach it.
  Status apply(std::span<const RemoteChange> items) {
    // The last occurrence of an item is the one that counts.
    std::map<std::string_view, const RemoteChange*> last;
    std::vector<const RemoteChange*> order;
    for (const RemoteChange& item : items) {
      // The item keeps the place of its first occurrence and takes the content of its last: for a,
      // b, a the order is a, b, and a is read from the third entry. The keys are views into items,
      // which outlives the map.
      auto [at, inserted] = last.try_emplace(item.remote_id, &item);
      if (inserted) {
        order.push_back(&item);
      } else {
        at->second = &item;
      }
    }
    std::vector<const RemoteChange*> deletions;
    std::vector<std::string_view> stored;
    for (const RemoteChange* first : order) {
      const RemoteChange& item = *last.at(first->remote_id);
      if (item.deleted) {
        deletions.push_back(&item);
        continue;
      }
      if (item.remote_id.empty() || !is_valid_utf8(item.remote_id)) {
        refuse(item.remote_id, "its id is empty or not UTF-8");
        continue;
      }
      // An item sent again as it stands (Graph repeats items) changes nothing to count.
      ASSIGN_OR_RETURN(auto before, node(item.remote_id));
      // This must compare with the stored row before store() overwrites it. An item without a path
      // is still waiting and is not marked, even when its fields are equal.
      if (before && before->path && before->parent_id == item.parent_id &&
          before->name == item.name && before->folder == item.is_folder &&
          before->size == item.size && before->modified_at == item.modified_at &&
          before->mime_type == item.mime_type) {
        unchanged_.insert(item.remote_id);
      }
      // A file the feed reports for the first time is new to the account even when its row is
      // there already: this application's own upload wrote it.
      if (!before) first_seen_.insert(item.remote_id);
      RETURN_IF_ERROR(store(item));
      stored.push_back(item.remote_id);
    }
    for (std::string_view id : stored) {
      // Placing a folder also places the items that waited below it, so an id later in the list
      // may be done already.
      if (placed_.contains(std::string(id))) continue;
      RETURN_IF_ERROR(place(std::string(id)));
    }
    for (const RemoteChange* item : deletions) RETURN_IF_ERROR(remove(item->remote_id));
    return {};
  }

 private:
  Status store(const RemoteChange& item) {
    RETURN_IF_ERROR(s_.store.bind_all(source_id_, item.remote_id, item.parent_id, item.name,
                                      item.is_folder ? 1 : 0, item.is_root ? 1 : 0, item.size,
                                      item.modified_at, item.mime_type));
    return s_.store.run();
  }

  Result<std::optional<DriveNode>> node(std::string_view id) {
    RETURN_IF_ERROR(s_.node.bind_all(source_id_, id));
    ASSIGN_OR_RETURN(auto has_row, s_.node.step());
    std::optional<DriveNode> found;
    if (has_row) {
      const Row row = s_.node.row();
      found = DriveNode{row.optional_text(0), row.text(1),           row.int64(2) != 0,
                        row.int64(3) != 0,    row.optional_int64(4), row.optional_int64(5),
                        row.optional_text(6), row.optional_text(7)};
    }
    s_.node.reset();
    return found;
  }

  // An empty optional stores NULL, which marks the item as waiting for its parent.
  Status set_path(std::string_view id, const std::optional<std::string>& path) {
    RETURN_IF_ERROR(s_.set_path.bind_all(source_id_, id, path));
    return s_.set_path.run();
  }

  // The ids are read out in full before returning, because the callers go on to change drive_items
  // and to call this again with the same statement.
  Result<std::vector<std::string>> children(std::string_view id) {
    RETURN_IF_ERROR(s_.children.bind_all(source_id_, id));
    std::vector<std::string> ids;
    for (;;) {
      ASSIGN_OR_RETURN(auto has_row, s_.children.step());
      if (!has_row) break;
      ids.push_back(s_.children.row().text(0));
    }
    s_.children.reset();
    return ids;
  }

  // A refusal is counted as skipped and logged, but it is not an error: the rest of the page still
  // applies.
  void refuse(std::string_view id, std::string_view reason) {
    ++counts_.skipped;
    spdlog::warn("apply_drive_delta_batch: item {} of source {} refused: {}", lossy_utf8(id),
                 source_id_, reason);
  }

  // Where an item belongs: a path, no path while its parent has not been placed, or refused
  // (logged).
  struct Placement {
    std::optional<std::string> path;
    bool refused = false;
  };

  Result<Placement> placement(std::string_view id, const DriveNode& n) {
    if (!n.parent_id) return Placement{};
    ASSIGN_OR_RETURN(auto parent, node(*n.parent_id));
    // A parent that is unknown, still waiting or not a folder makes the item wait too. The name
    // and depth are checked after this, so an item is not refused until its parent has a path.
    if (!parent || !parent->path || !parent->folder) return Placement{};
    if (auto refusal = name_refusal(n.name)) {
      refuse(id, *refusal);
      return Placement{.path = std::nullopt, .refused = true};
    }
    // The number of slashes in a path is its depth: 0 for the root's empty path, 2 for "/a/b". The
    // child lies one level deeper than its parent, so a path built here has at most
    // kMaxRemoteDepth levels.
    if (static_cast<size_t>(std::count(parent->path->begin(), parent->path->end(), '/')) >=
        kMaxRemoteDepth) {
      refuse(id, fmt::format("it lies more than {} folders deep", kMaxRemoteDepth));
      return Placement{.path = std::nullopt, .refused = true};
    }
    // The root's path is empty, so "docs" directly below it becomes "/docs" without a double
    // slash.
    return Placement{.path = fmt::format("{}/{}", *parent->path, n.name), .refused = false};
  }

  // The item's catalogue row at its path (a folder's row, or a file's by its remote id).
  Status write_row(std::string_view id, const DriveNode& n, const std::string& path) {
    // Marked before the exclusion test, so an ignored item counts as dealt with and is not tried
    // again in this page.
    placed_.insert(std::string(id));
    // An ignored folder gets no row but keeps its path in drive_items, so the items below it can
    // still be placed. Their paths contain its name, which excludes them in turn.
    if (ignore_ && is_excluded_remote_path(path, n.name, *ignore_)) return {};
    if (n.folder) {
      RETURN_IF_ERROR(rows_.upsert_remote_folder_row(path, n.name, now_));
      return {};
    }
    RemoteChange file;
    file.remote_id = std::string(id);
    file.name = n.name;
    file.path = path;
    file.size = n.size;
    file.modified_at = n.modified_at;
    file.mime_type = n.mime_type;
    ASSIGN_OR_RETURN(auto updated, rows_.upsert_remote_file_row(file));
    // Folders have returned by now, so only files are counted. An update of a row that was there
    // counts as added when drive_items did not know the id before this page, and as nothing when
    // the item came again unchanged.
    if (!updated || first_seen_.contains(std::string(id))) {
      ++counts_.added;
    } else if (!unchanged_.contains(std::string(id))) {
      ++counts_.updated;
    }
    return {};
  }

  // Rows below a folder and their items follow it to its new path.
  Status move_below(const std::string& from, const std::string& to) {
    const DescendantRange below = descendant_range(from);
    // SQLite's SUBSTR counts characters from 1, not bytes, so the offset is the length in
    // characters plus one. For "/é" that is 3: "/é/x.txt" keeps "/x.txt" behind the new prefix,
    // and the parent path "/é" keeps nothing and becomes the new prefix itself. A byte length
    // would cut one character too many here.
    const auto offset = static_cast<int64_t>(utf8_length(from)) + 1;
    for (Statement& rewrite : s_.rewrite_below) {
      RETURN_IF_ERROR(rewrite.bind_all(to, offset, source_id_, below.first, below.end));
      RETURN_IF_ERROR(rewrite.run());
    }
    return {};
  }

  // The rows at and below a catalogued path go; the items below it wait again.
  Status drop_rows(std::string_view id, const DriveNode& n) {
    // An item without a path, and the root with its empty one, are left as they are.
    if (!n.path || n.path->empty()) return {};
    if (n.folder) {
      ASSIGN_OR_RETURN(auto removed, rows_.delete_remote_subtree_rows(*n.path));
      counts_.deleted += removed;
      RETURN_IF_ERROR(rows_.delete_remote_folder_subtree(*n.path));
      // The items below stay in drive_items with their path cleared. If the folder is placed again
      // later, place() treats it as new and picks them up through their parent ids.
      const DescendantRange below = descendant_range(*n.path);
      RETURN_IF_ERROR(s_.clear_below.bind_all(source_id_, below.first, below.end));
      RETURN_IF_ERROR(s_.clear_below.run());
    } else {
      ASSIGN_OR_RETURN(auto removed, rows_.delete_remote_id_rows(id));
      if (removed) ++counts_.deleted;
    }
    return set_path(id, std::nullopt);
  }

  // Gives the item its path and rows; a folder newly placed takes the items waiting below it.
  Status place(std::string first) {
    // A work list in place of recursion, so the depth of the tree does not use up the stack.
    std::vector<std::string> pending = {std::move(first)};
    while (!pending.empty()) {
      const std::string id = std::move(pending.back());
      pending.pop_back();
      ASSIGN_OR_RETURN(auto found, node(id));
      if (!found) continue;
      const DriveNode& n = *found;
      Placement where{.path = std::string(), .refused = false};  // the root is the source itself
      if (!n.root) {
        ASSIGN_OR_RETURN(where, placement(id, n));
      }
      if (where.refused) {
        // A refused item counts as dealt with. The rows it had at its former place are dropped,
        // and what lies below it goes back to waiting.
        placed_.insert(id);
        RETURN_IF_ERROR(drop_rows(id, n));
        continue;
      }
      // A parent still to come leaves the rows where they are, to move once it arrives.
      if (!where.path) continue;
      const std::string& path = *where.path;
      // A folder that moves from "/a" to "/b/a" first takes along what is below it, so "/a/x"
      // becomes "/b/a/x"; then its own folders row is renamed, which the range below "/a" does not
      // cover. A moved file needs none of this, since write_row finds its row by remote id and
      // writes the new path.
      if (n.path && *n.path != path && n.folder) {
        RETURN_IF_ERROR(move_below(*n.path, path));
        RETURN_IF_ERROR(
            s_.move_folder.bind_all(source_id_, *n.path, path, n.name, parent_path_of(path)));
        RETURN_IF_ERROR(s_.move_folder.run());
      }
      // Taken from the item as read at the top of the loop, so it tells whether there was a path
      // before this step.
      const bool newly_placed = !n.path;
      RETURN_IF_ERROR(set_path(id, path));
      if (n.root) {
        placed_.insert(id);
      } else {
        RETURN_IF_ERROR(write_row(id, n, path));
      }
      // A folder that already had a path needs no visit to its children: those with a path were
      // carried along by move_below, and those stored in this page are placed by apply().
      if (!(newly_placed && n.folder)) continue;
      ASSIGN_OR_RETURN(auto below, children(id));
      for (std::string& child : below) {
        if (!placed_.contains(child)) pending.push_back(std::move(child));
      }
    }
    return {};
  }

  // A deleted item: its rows and the items below it go; one never kept by id goes by its id.
  Status remove(std::string_view id) {
    ASSIGN_OR_RETURN(auto found, node(id));
    if (!found) {
      ASSIGN_OR_RETURN(auto removed, rows_.delete_remote_id_rows(id));
      if (removed) ++counts_.deleted;
      return {};
    }
    // The rows go first, because drop_rows works from the path the item still has.
    RETURN_IF_ERROR(drop_rows(id, *found));
    // The items below are found by parent id and not by path, so those still waiting for a path
    // are forgotten as well.
    std::vector<std::string> doomed = {std::string(id)};
    while (!doomed.empty()) {
      const std::string next = std::move(doomed.back());
      doomed.pop_back();
      ASSIGN_OR_RETURN(auto below, children(next));
      for (std::string& child : below) doomed.push_back(std::move(child));
      RETURN_IF_ERROR(s_.forget.bind_all(source_id_, next));
      RETURN_IF_ERROR(s_.forget.run());
    }
    return {};
  }

  DriveStatements& s_;
  PageWriter& rows_;
  int64_t source_id_;
  const IgnoreGlobs* ignore_;
  int64_t now_;
  DeltaCounts& counts_;
  // The ids this page has finished with, whether written, ignored or refused; an item still
  // waiting is not among them.
  std::set<std::string> placed_;
  std::set<std::string> unchanged_;
  std::set<std::string> first_seen_;
};

// The items kept by id that a complete listing no longer reported.
Status forget_unseen_drive_items(Connection& conn, int64_t source_id,
                                 const std::set<std::string>& seen) {
  // The root is left out because the top-level items take their paths from it, whether or not the
  // listing named it.
  ASSIGN_OR_RETURN(auto stored, conn.query_rows("SELECT item_id FROM drive_items WHERE source_id "
                                                "= ?1 AND is_root = 0",
                                                text_column, source_id));
  std::erase_if(stored, [&](const std::string& id) { return seen.contains(id); });
  if (stored.empty()) return {};
  // Removes only the records kept by id; the matching files rows are left to
  // prune_missing_remote_ids.
  return in_transaction(conn, [&]() -> Status {
    ASSIGN_OR_RETURN(auto forget, conn.prepare("DELETE FROM drive_items WHERE source_id = ?1 AND "
                                               "item_id = ?2"));
    for (const std::string& id : stored) {
      RETURN_IF_ERROR(forget.bind_all(source_id, id));
      RETURN_IF_ERROR(forget.run());
    }
    return {};
  });
}

}  // namespace

bool is_catalogue_name(std::string_view name) {
  // The view is given its length of 2 because a plain string literal would end at the NUL, and
  // only "/" would be searched for.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos &&
         is_valid_utf8(name);
}

bool is_excluded_remote_path(std::string_view path, std::string_view name,
                             const IgnoreGlobs& globs) {
  // The name is tested by itself because it may differ from the last segment of the path.
  if (globs.matches(name)) return true;
  size_t start = 0;
  // Each folder on the way is tested too, so anything below an ignored folder is excluded with it.
  // For "/a/b" the segments are an empty one, which is skipped, then "a" and "b"; after that start
  // lies past the end and the loop stops.
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view segment = path.substr(start, slash - start);
    if (!segment.empty() && globs.matches(segment)) return true;
    start = slash + 1;
  }
  return false;
}

// Applies the items strictly in the order given, each one seeing what the earlier ones wrote, and
// all in a single transaction: an error in one item undoes the whole page. Items that cannot be
// stored are skipped and do not count as errors. Both seen sets may be null.
Status apply_cloud_delta_batch(const Database& db, int64_t source_id,
                               std::span<const RemoteChange> items, const IgnoreGlobs* ignore,
                               DeltaCounts& counts, int64_t now,
                               std::set<std::string>* seen_folder_paths,
                               std::set<std::string>* seen_remote_ids) {
  // Counters and sets change only when the page commits.
  DeltaCounts page;
  std::set<std::string> folders;
  std::set<std::string> remote_ids;
  auto applied = db.with_writer([&](Connection& conn) {
    return in_transaction(conn, [&]() -> Status {
      ASSIGN_OR_RETURN(auto statements, CloudDeltaStatements::prepare(conn));
      PageWriter writer(conn, statements, source_id);
      for (const RemoteChange& item : items) {
        if (item.deleted) {
          if (auto done = writer.delete_item(item, page); !done) return done;
          continue;
        }
        if (!usable(item)) {
          ++page.skipped;
          continue;
        }
        // An ignored item is not counted and does not enter the seen sets. A prune or
        // reconciliation given those sets therefore treats it as missing and removes a row stored
        // before the pattern applied.
        if (ignore && is_excluded_remote_path(item.path, item.name, *ignore)) continue;
        if (item.is_folder) {
          // The folder's name comes from its path, so the two agree in the row; the item's own
          // name serves only when the path yields none.
          const std::string name = final_component(item.path).value_or(item.name);
          RETURN_IF_ERROR(writer.upsert_remote_folder_row(item.path, name, now));
          folders.insert(item.path);
          continue;
        }
        ASSIGN_OR_RETURN(auto updated, writer.upsert_remote_file_row(item));
        ++(updated ? page.updated : page.added);
        remote_ids.insert(item.remote_id);
      }
      // Has to come after the last item and inside the transaction, so the new count commits with
      // the rows it describes.
      return writer.store_count_change();
    });
  });
  if (!applied) return applied;
  if (page.skipped > 0) {
    spdlog::warn(
        "apply_cloud_delta_batch: skipped {} items of source {} whose name or path the "
        "catalogue cannot hold",
        page.skipped, source_id);
  }
  counts.added += page.added;
  counts.updated += page.updated;
  counts.deleted += page.deleted;
  counts.skipped += page.skipped;
  if (seen_folder_paths) seen_folder_paths->merge(folders);
  if (seen_remote_ids) seen_remote_ids->merge(remote_ids);
  return {};
}

// Runs a page of items that name their parent by id, in one transaction. The tree writer decides
// on paths and passes rows to the same PageWriter that collects the file count, so both kinds of
// statements are prepared on one connection and the count is stored once at the end. The caller's
// counters and set change only after the commit.
Status apply_drive_delta_batch(const Database& db, int64_t source_id,
                               std::span<const RemoteChange> items, const IgnoreGlobs* ignore,
                               DeltaCounts& counts, int64_t now,
                               std::set<std::string>* seen_remote_ids) {
  DeltaCounts page;
  auto applied = db.with_writer([&](Connection& conn) {
    return in_transaction(conn, [&]() -> Status {
      ASSIGN_OR_RETURN(auto statements, CloudDeltaStatements::prepare(conn));
      ASSIGN_OR_RETURN(auto drive_statements, DriveStatements::prepare(conn));
      PageWriter rows(conn, statements, source_id);
      DriveTreeWriter tree(drive_statements, rows, source_id, ignore, now, page);
      RETURN_IF_ERROR(tree.apply(items));
      return rows.store_count_change();
    });
  });
  if (!applied) return applied;
  counts.added += page.added;
  counts.updated += page.updated;
  counts.deleted += page.deleted;
  counts.skipped += page.skipped;
  // Folders and items that were ignored, refused or are still waiting are taken as seen too,
  // unlike in apply_cloud_delta_batch. The listing did report them, so a prune with this set keeps
  // their records.
  if (seen_remote_ids) {
    for (const RemoteChange& item : items) {
      if (!item.deleted) seen_remote_ids->insert(item.remote_id);
    }
  }
  return {};
}

Result<bool> has_drive_items(const Database& db, int64_t source_id) {
  return db.with_reader([&](Connection& conn) {
    return conn.query_row(
        "SELECT EXISTS (SELECT 1 FROM drive_items WHERE source_id = ?1)",
        [](const Row& row) { return row.boolean(0); }, source_id);
  });
}

Result<std::set<std::string>> drive_folder_paths(const Database& db, int64_t source_id,
                                                 const std::set<std::string>& ids) {
  ASSIGN_OR_RETURN(auto rows, db.with_reader([&](Connection& conn) {
    // The root and folders still waiting for a path are left out.
    return conn.query_rows(
        "SELECT item_id, path FROM drive_items WHERE source_id = ?1 AND is_folder = 1 AND "
        "is_root = 0 AND path IS NOT NULL",
        [](const Row& row) { return std::make_pair(row.text(0), row.text(1)); }, source_id);
  }));
  std::set<std::string> paths;
  for (auto& [id, path] : rows) {
    // An id that belongs to a file or is not stored simply yields no path.
    if (ids.contains(id)) paths.insert(std::move(path));
  }
  return paths;
}

// Removes the files whose remote id is not in the set and answers how many rows went. The set must
// come from a complete listing: a partial one removes what it left out, and an empty one removes
// every file of the source that has a remote id. Files without a remote id stay.
Result<int64_t> prune_missing_remote_ids(const Database& db, int64_t source_id,
                                         const std::set<std::string>& seen_remote_ids) {
  return db.with_writer([&](Connection& conn) -> Result<int64_t> {
    // Commits in a transaction of its own before the files are looked at, so a later failure does
    // not bring the forgotten items back.
    RETURN_IF_ERROR(forget_unseen_drive_items(conn, source_id, seen_remote_ids));
    ASSIGN_OR_RETURN(
        auto stored,
        conn.query_rows(
            "SELECT remote_id FROM files WHERE source_id = ?1 AND remote_id IS NOT NULL",
            text_column, source_id));
    std::vector<std::string> missing;
    for (std::string& id : stored) {
      if (!seen_remote_ids.contains(id)) missing.push_back(std::move(id));
    }
    if (missing.empty()) return 0;

    // All chunks share one transaction, so a failure in a later chunk restores the rows of the
    // earlier ones.
    return in_transaction(conn, [&]() -> Result<int64_t> {
      int64_t total = 0;
      for (size_t start = 0; start < missing.size(); start += kPruneChunk) {
        const size_t count = std::min(kPruneChunk, missing.size() - start);
        std::string list;
        // The ids are numbered from 2 because ?1 is the source: three ids give "?2,?3,?4".
        for (size_t i = 0; i < count; ++i) list += fmt::format("{}?{}", i == 0 ? "" : ",", i + 2);
        const std::string condition = fmt::format("source_id = ?1 AND remote_id IN ({})", list);
        // The count and the delete are bound by the same code to the same condition, so they
        // concern the same rows.
        auto bind = [&](Statement& stmt) -> Status {
          if (auto bound = stmt.bind_all(source_id); !bound) return bound;
          for (size_t i = 0; i < count; ++i) {
            if (auto bound = stmt.bind(static_cast<int>(i + 2), missing[start + i]); !bound) {
              return bound;
            }
          }
          return {};
        };
        ASSIGN_OR_RETURN(auto counter, conn.prepare(count_files_where_sql(condition)));
        RETURN_IF_ERROR(bind(counter));
        RETURN_IF_ERROR(counter.step());
        const int64_t removed = counter.row().int64(0);

        ASSIGN_OR_RETURN(auto remover,
                         conn.prepare(fmt::format("DELETE FROM files WHERE {}", condition)));
        RETURN_IF_ERROR(bind(remover));
        RETURN_IF_ERROR(remover.run());
        // Read before adjust_file_count, whose own update would replace the connection's change
        // count.
        total += conn.changes();
        RETURN_IF_ERROR(adjust_file_count(conn, source_id, -removed));
      }
      return total;
    });
  });
}

Result<FolderReconciliation> reconcile_folders(const Database& db, int64_t source_id,
                                               const std::set<std::string>& remote_folders,
                                               int64_t now) {
  // With "/a" and "/b" stored and "/b" and "/c" remote, "/a" is stale and "/c" is written; "/b" is
  // written again only if its parent needs fixing. An empty remote set makes all stored folders
  // stale.
  ASSIGN_OR_RETURN(FolderPathSets stored, folder_paths_with_parents(db, source_id));
  std::vector<std::string> stale;
  for (const std::string& path : stored.all) {
    if (!remote_folders.contains(path)) stale.push_back(path);
  }
  std::vector<std::string> upserts;
  for (const std::string& path : remote_folders) {
    if (!stored.all.contains(path) || stored.needing_parent_fix.contains(path)) {
      upserts.push_back(path);
    }
  }
  // The deletions come before the writes, and each chunk is a database call of its own, so an
  // error leaves the finished chunks in place.
  RETURN_IF_ERROR(in_chunks(stale, [&](const std::vector<std::string>& chunk) {
    return delete_folder_rows(db, source_id, chunk);
  }));
  RETURN_IF_ERROR(in_chunks(upserts, [&](const std::vector<std::string>& chunk) -> Status {
    ASSIGN_OR_RETURN(auto written, upsert_folder_batch(db, source_id, chunk, now));
    (void)written;
    return {};
  }));
  // These are the numbers of paths chosen for each step, not of rows the database reported as
  // changed.
  return FolderReconciliation{static_cast<int64_t>(stale.size()),
                              static_cast<int64_t>(upserts.size())};
}

// Looks for an existing row by path alone, not by remote id as a page does, and answers the id of
// the row it updated or inserted. An update replaces the remote id as well. Lookup, write and
// count share one transaction, so no half of it remains after an error.
Result<int64_t> upsert_cloud_file_row(const Database& db, int64_t source_id, std::string_view path,
                                      std::string_view name,
                                      const std::optional<std::string>& extension, int64_t size,
                                      int64_t modified_at, std::string_view remote_id,
                                      const std::optional<std::string>& mime_type,
                                      std::string_view parent_path) {
  return db.with_writer([&](Connection& conn) {
    return in_transaction(conn, [&]() -> Result<int64_t> {
      ASSIGN_OR_RETURN(auto existing, conn.query_optional(
                                          "SELECT id FROM files WHERE source_id = ?1 AND path = ?2",
                                          int64_column, source_id, path));
      if (existing) {
        RETURN_IF_ERROR(conn.execute(
            "UPDATE files SET name = ?1, extension = ?2, size = ?3, modified_at = ?4, "
            "remote_id = ?5, mime_type = ?6, parent_path = ?7 WHERE id = ?8",
            name, extension, size, modified_at, remote_id, mime_type, parent_path, *existing));
        return *existing;
      }
      RETURN_IF_ERROR(conn.execute(
          "INSERT INTO files (source_id, name, extension, path, size, modified_at, remote_id, "
          "mime_type, parent_path) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
          source_id, name, extension, path, size, modified_at, remote_id, mime_type, parent_path));
      const int64_t id = conn.last_insert_rowid();
      // Only a new row raises the count; the update above has already returned.
      RETURN_IF_ERROR(adjust_file_count(conn, source_id, 1));
      return id;
    });
  });
}

// Derives the extension from the name and the parent from the path, and stores a missing time as
// 0. An empty path or text that is not UTF-8 is refused before the database is touched. If the
// path is already stored, its row is updated and its id returned.
Result<int64_t> insert_cloud_file(const Database& db, int64_t source_id, std::string_view remote_id,
                                  std::string_view name, std::string_view path, int64_t size,
                                  std::optional<int64_t> modified_at,
                                  const std::optional<std::string>& mime_type) {
  if (path.empty() || !is_valid_utf8(path) || !is_valid_utf8(name)) {
    return fail(ErrorCode::kInvalidArgument,
                "Failed to insert {}: the path or name is not valid UTF-8", lossy_utf8(path));
  }
  ASSIGN_OR_RETURN(
      auto id,
      upsert_cloud_file_row(db, source_id, path, name, extension_of(name), size,
                            modified_at.value_or(0), remote_id, mime_type, parent_path_of(path)),
      fmt::format("Failed to insert {}", path));
  spdlog::debug("insert_cloud_file: inserted/found cloud file {} with id {}", path, id);
  return id;
}

}  // namespace kendrivel::persistence
