/*
 * Runs the SQL behind tags on a connection the caller supplies, turning rows into models and
 * returning at the first failed step. A name passes validate_tag_name before it is looked up or
 * written, so the database sees its trimmed form. Attaching and detaching share one pair loop and
 * its transaction, while the bulk read drops duplicate ids and then goes through the id-list
 * helper. Reading a tag depends on the column order id, name, created_at, so a SELECT list and the
 * row readers must change together.
 */
#include "persistence/tags.h"

#include <algorithm>
#include <unordered_set>

#include "persistence/id_lists.h"
#include "persistence/user_names.h"
#include "util/expected_macros.h"

namespace kendrivel::persistence {
namespace {

// The tag in the columns id, name, created_at from `first` on.
Result<models::Tag> tag_at(const Row& row, int first) {
  ASSIGN_OR_RETURN(auto id, row.checked_int64(first));
  ASSIGN_OR_RETURN(auto name, row.checked_text(first + 1));
  ASSIGN_OR_RETURN(auto created_at, row.checked_int64(first + 2));
  return models::Tag{id, std::move(name), created_at};
}

// Fits a SELECT whose first three columns are the tag's; columns after them, such as the count in
// list_tags_with_counts, are left to the caller.
Result<models::Tag> tag_from_row(const Row& row) { return tag_at(row, 0); }

// Runs one statement for every (file, tag) pair, files outermost, in one transaction.
template <typename... Extra>
Status for_each_pair(Connection& conn, std::string_view sql, std::span<const int64_t> file_ids,
                     std::span<const int64_t> tag_ids, const Extra&... extra) {
  // With either list empty there are no pairs, so the call succeeds without opening a transaction.
  if (file_ids.empty() || tag_ids.empty()) return {};
  return in_transaction(conn, [&]() -> Status {
    // Prepared once and bound anew for each pair: files {1, 2} with tags {7, 8} run as (1, 7), (1,
    // 8), (2, 7), (2, 8).
    ASSIGN_OR_RETURN(auto stmt, conn.prepare(sql));
    for (int64_t file_id : file_ids) {
      for (int64_t tag_id : tag_ids) {
        // The file takes ?1, the tag ?2 and the extra values follow from ?3, so the SQL must
        // number its parameters that way. An error returned here ends both loops and fails the
        // whole transaction.
        if (auto bound = stmt.bind_all(file_id, tag_id, extra...); !bound) return bound;
        if (auto ran = stmt.run(); !ran) return ran;
      }
    }
    return {};
  });
}

}  // namespace

Result<std::string> validate_tag_name(std::string_view name) {
  const UserName checked = read_user_name(name);
  if (checked.empty()) return fail(ErrorCode::kInvalidArgument, "Tag name must not be empty");
  if (checked.trimmed.find(',') != std::string_view::npos) {
    return fail(ErrorCode::kInvalidArgument, "Tag name must not contain commas");
  }
  // Counted after trimming: 100 characters between spaces pass, 101 do not.
  if (checked.too_long()) return fail(ErrorCode::kInvalidArgument, "Tag name exceeds maximum length of 100 characters");
  return std::string(checked.trimmed);
}

Result<models::Tag> get_or_create_tag(Connection& conn, std::string_view name, const Clock& clock) {
  ASSIGN_OR_RETURN(auto valid, validate_tag_name(name));
  ASSIGN_OR_RETURN(auto existing,
                   conn.query_optional("SELECT id, name, created_at FROM tags WHERE name = ?1",
                                       tag_from_row, valid));
  // The stored spelling and creation time win: asking for "Beach" when "beach" is stored returns
  // "beach".
  if (existing) return std::move(*existing);

  // Read once, so that the stored row and the returned model carry the same time.
  const int64_t now = clock.now_unix_seconds();
  RETURN_IF_ERROR(conn.execute("INSERT INTO tags (name, created_at) VALUES (?1, ?2)", valid, now));
  // The row id must be read before anything else is inserted on this connection, and the name may
  // be moved from only now that the insert has used it.
  return models::Tag{conn.last_insert_rowid(), std::move(valid), now};
}

Result<models::RenameTagResult> rename_or_merge_tag(Connection& conn, int64_t tag_id,
                                                    std::string_view new_name) {
  ASSIGN_OR_RETURN(auto name, validate_tag_name(new_name));
  ASSIGN_OR_RETURN(auto tag,
                   conn.query_optional("SELECT id, name, created_at FROM tags WHERE id = ?1",
                                       tag_from_row, tag_id));
  if (!tag) return fail(ErrorCode::kNotFound, "Tag not found");

  // Leaving out the tag's own id lets a mere change of case, "beach" to "Beach", reach the update
  // below instead of counting as a merge of the tag with itself.
  ASSIGN_OR_RETURN(
      auto holder,
      conn.query_optional("SELECT id, name, created_at FROM tags WHERE name = ?1 AND id != ?2",
                          tag_from_row, name, tag_id));
  if (!holder) {
    RETURN_IF_ERROR(conn.execute("UPDATE tags SET name = ?1 WHERE id = ?2", name, tag_id));
    return models::RenameTagResult{{tag_id, std::move(name), (tag)->created_at}, false};
  }

  const int64_t target = (holder)->id;
  // The order of the steps matters, since times can be compared only while both rows exist. Take a
  // file with the target attached at 50 and the merged tag at 20: the target's row is set to 20,
  // the move skips the other row, and the delete removes it. A file with only the merged tag has
  // its row moved, time included.
  RETURN_IF_ERROR(in_transaction(conn, [&]() -> Status {
    // A file that carries both tags keeps the earlier attachment time on the target.
    RETURN_IF_ERROR(conn.execute(
        "UPDATE file_tags AS kept SET created_at = moved.created_at FROM file_tags AS moved "
        "WHERE kept.tag_id = ?1 AND moved.tag_id = ?2 AND moved.file_id = kept.file_id "
        "AND moved.created_at < kept.created_at",
        target, tag_id));
    // A file that already carries the target keeps that row; its row of the merged tag stays
    // behind and goes with the next statement.
    RETURN_IF_ERROR(conn.execute("UPDATE OR IGNORE file_tags SET tag_id = ?1 WHERE tag_id = ?2",
                                 target, tag_id));
    // Assignments go before the tag they refer to.
    for (std::string_view sql :
         {"DELETE FROM file_tags WHERE tag_id = ?1", "DELETE FROM tags WHERE id = ?1"}) {
      RETURN_IF_ERROR(conn.execute(sql, tag_id));
    }
    return {};
  }));
  // The surviving tag is returned with its own spelling, not the requested one; true tells the
  // caller that a merge took place.
  return models::RenameTagResult{std::move(*holder), true};
}

Status delete_tag_by_id(Connection& conn, int64_t tag_id) {
  ASSIGN_OR_RETURN(auto deleted, conn.execute("DELETE FROM tags WHERE id = ?1", tag_id));
  // Deleting an unknown id is no error in SQL, so the count of deleted rows is what reveals it.
  if (deleted == 0) return fail(ErrorCode::kNotFound, "Tag not found");
  return {};
}

Status apply_tags_to_files(Connection& conn, std::span<const int64_t> file_ids,
                           std::span<const int64_t> tag_ids, const Clock& clock) {
  // The clock is read once, so all pairs attached by this call share one time. OR IGNORE passes
  // over a pair that is already there, but SQLite does not let it pass over a foreign key failure.
  Status attached = for_each_pair(
      conn, "INSERT OR IGNORE INTO file_tags (file_id, tag_id, created_at) VALUES (?1, ?2, ?3)",
      file_ids, tag_ids, clock.now_unix_seconds());
  // The foreign keys refuse a pair whose file or tag is not there; the reply names which.
  attached = name_missing_file(conn, std::move(attached), file_ids);
  // Only a failure that is still kFailedPrecondition goes on to the tag lookup. Files are looked
  // at first, so when both a file and a tag are missing, the file is reported.
  if (attached || attached.error().code() != ErrorCode::kFailedPrecondition) return attached;
  ASSIGN_OR_RETURN(auto missing_tag, first_missing_id(conn, "tags", tag_ids));
  if (missing_tag) return fail(ErrorCode::kNotFound, "Tag not found");
  // No tag is missing either, so the original failure is passed on unchanged.
  return attached;
}

Status remove_tags_from_files(Connection& conn, std::span<const int64_t> file_ids,
                              std::span<const int64_t> tag_ids) {
  // A pair that is not attached deletes nothing and still counts as success.
  return for_each_pair(conn, "DELETE FROM file_tags WHERE file_id = ?1 AND tag_id = ?2", file_ids,
                       tag_ids);
}

Result<models::FileTagMap> load_tags_for_files(Connection& conn,
                                               std::span<const int64_t> file_ids) {
  models::FileTagMap map;
  if (file_ids.empty()) return map;
  // An id given twice, even in two different chunks, gets its tags once.
  std::vector<int64_t> unique;
  unique.reserve(file_ids.size());
  std::unordered_set<int64_t> seen;
  for (int64_t id : file_ids) {
    // insert().second is true only at the first sight of an id, so {5, 3, 5} becomes {5, 3} with
    // the order kept.
    if (seen.insert(id).second) unique.push_back(id);
  }
  // The ORDER BY sorts within one chunk only. That is enough, because an id occurs once and so all
  // of a file's rows come from the same chunk.
  RETURN_IF_ERROR(for_each_row_of_ids(
      conn, unique,
      "SELECT ft.file_id, t.id, t.name, t.created_at FROM file_tags ft INNER JOIN tags t ON "
      "ft.tag_id = t.id WHERE ft.file_id IN ",
      " ORDER BY t.name COLLATE NOCASE", [&](const Row& row) -> Status {
        ASSIGN_OR_RETURN(auto file_id, row.checked_int64(0));
        // Column 0 is the file id, so the tag's columns start at 1.
        ASSIGN_OR_RETURN(auto tag, tag_at(row, 1));
        map.files[file_id].push_back(std::move(tag));
        return {};
      }));
  return map;
}

Result<std::vector<models::Tag>> list_tags(Connection& conn) {
  return conn.query_rows("SELECT id, name, created_at FROM tags ORDER BY name COLLATE NOCASE",
                         tag_from_row);
}

Result<std::vector<models::TagWithCount>> list_tags_with_counts(Connection& conn) {
  // The LEFT JOIN keeps tags that no file carries, and COUNT(ft.file_id) skips their NULL, giving
  // 0 where COUNT(*) would give 1.
  return conn.query_rows(
      "SELECT t.id, t.name, t.created_at, COUNT(ft.file_id) as file_count FROM tags t LEFT JOIN "
      "file_tags ft ON t.id = ft.tag_id GROUP BY t.id ORDER BY t.name COLLATE NOCASE",
      [](const Row& row) -> Result<models::TagWithCount> {
        ASSIGN_OR_RETURN(auto tag, tag_from_row(row));
        ASSIGN_OR_RETURN(auto count, row.checked_int64(3));
        return models::TagWithCount{tag.id, std::move(tag.name), tag.created_at, count};
      });
}

Result<std::vector<PathAssignment>> export_tags_by_path(Connection& conn, int64_t source_id) {
  // Files are identified by path but tags by id, so the pairs survive a change of file ids, not of
  // tag ids.
  return conn.query_rows(
      "SELECT f.path, ft.tag_id FROM file_tags ft INNER JOIN files f ON ft.file_id = f.id WHERE "
      "f.source_id = ?1",
      [](const Row& row) {
        return PathAssignment{row.text(0), row.int64(1)};
      },
      source_id);
}

Status reapply_tags_by_path(const Database& db, int64_t source_id,
                            std::span<const PathAssignment> tags, const Clock& clock) {
  // The export holds no attachment times, so a row put back gets its time from the clock.
  return reapply_by_path(
      db, source_id, tags,
      "INSERT OR IGNORE INTO file_tags (file_id, tag_id, created_at) VALUES (?1, ?2, ?3)", clock);
}

std::string read_tag_filter_mode(Connection& conn) {
  auto stored = conn.query_optional("SELECT value FROM settings WHERE key = 'tag_filter_mode'",
                                    [](const Row& row) { return row.checked_text(0); });
  // The first test covers a failed read, the second a missing row; the inner optional exists only
  // once the first has passed.
  if (!stored || !*stored) return "or";
  return std::move(**stored);
}

}  // namespace kendrivel::persistence
