/*
 * Stores the color labels, their order and the links that give files a label. Names and color keys
 * from a caller are checked before anything is written, and a changed label is answered from the
 * row read before the write, with the new value put in. Reordering, seeding, labelling and
 * clearing touch several rows, so each does its writes in one transaction. Export and reapply
 * carry the links by file path instead of row id, so that they do not depend on the ids the files
 * had.
 */
#include "persistence/color_labels.h"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "persistence/id_lists.h"
#include "persistence/user_names.h"
#include "util/expected_macros.h"

namespace kendrivel::persistence {
namespace {

// The keys validate_color_key accepts. The default labels are inserted without that check, so a
// key taken out of here must also go from kDefaults.
constexpr std::array<std::string_view, 11> kColorKeys = {"red",  "amber",  "yellow", "green",
                                                         "teal", "blue",   "indigo", "purple",
                                                         "pink", "orange", "gray"};

// Shared by both refusals in reorder_color_labels: a repeated id, and a list that differs from the
// stored labels.
constexpr const char* kFullListMessage = "reorder_color_labels requires the full list of label IDs";

// The label in the columns id, name, color_key, sort_order, created_at from `first` on.
Result<models::ColorLabel> label_at(const Row& row, int first) {
  // Columns are read by position, so each query that ends here must select the five in this order.
  // `first` is 0 where the label opens the row and 1 in load_color_labels_for_files, where the
  // file id comes before it.
  ASSIGN_OR_RETURN(auto id, row.checked_int64(first));
  ASSIGN_OR_RETURN(auto name, row.checked_text(first + 1));
  ASSIGN_OR_RETURN(auto key, row.checked_text(first + 2));
  ASSIGN_OR_RETURN(auto sort_order, row.checked_int64(first + 3));
  ASSIGN_OR_RETURN(auto created_at, row.checked_int64(first + 4));
  return models::ColorLabel{id, std::move(name), std::move(key), sort_order, created_at};
}

// The form the query calls take as their row reader. Columns after the fifth are ignored, which
// lets list_color_labels_with_counts use it and read its count separately.
Result<models::ColorLabel> label_from_row(const Row& row) { return label_at(row, 0); }

std::unexpected<Error> label_not_found(int64_t label_id) {
  return fail(ErrorCode::kNotFound, "Color label {} not found", label_id);
}

// Reads the label, sets one column of it and answers the label as read with that column
// changed by `apply`.
template <typename Apply>
Result<models::ColorLabel> update_label(Connection& conn, int64_t label_id, std::string_view sql,
                                        std::string_view value, Apply apply) {
  // Reading the row first serves twice: it tells a missing label from a change, and it supplies
  // the columns the update does not touch. `sql` must take the new value as ?1 and the label id as
  // ?2.
  ASSIGN_OR_RETURN(
      auto label,
      conn.query_optional(
          "SELECT id, name, color_key, sort_order, created_at FROM color_labels WHERE id = ?1",
          label_from_row, label_id));
  if (!label) return label_not_found(label_id);
  RETURN_IF_ERROR(conn.execute(sql, value, label_id));
  // Runs only once the write has succeeded. `apply` must set the same column as `sql`, or the
  // answer would differ from the stored row.
  apply(*label);
  return std::move(*label);
}

}  // namespace

// Answers the trimmed name, so a caller must store the result and not the text it passed in.
Result<std::string> validate_label_name(std::string_view name) {
  const UserName checked = read_user_name(name);
  if (checked.empty()) return fail("Label name is required");
  if (checked.too_long()) {
    return fail(ErrorCode::kInvalidArgument, "Label name must be 100 characters or fewer");
  }
  return std::string(checked.trimmed);
}

// The match is exact: "red" passes, while "Red" and an empty key are refused.
Status validate_color_key(std::string_view key) {
  if (std::find(kColorKeys.begin(), kColorKeys.end(), key) == kColorKeys.end()) {
    return fail("Unknown color key: {}", key);
  }
  return {};
}

Result<std::vector<models::ColorLabel>> list_color_labels(Connection& conn) {
  return conn.query_rows(
      "SELECT id, name, color_key, sort_order, created_at FROM color_labels ORDER BY sort_order "
      "ASC, id ASC",
      label_from_row);
}

Result<models::ColorLabel> insert_color_label(Connection& conn, std::string_view name,
                                              std::string_view color_key, const Clock& clock) {
  ASSIGN_OR_RETURN(auto valid, validate_label_name(name));
  RETURN_IF_ERROR(validate_color_key(color_key));
  const int64_t now = clock.now_unix_seconds();
  // A new label goes last: with orders 0, 1 and 4 stored it gets 5, and the gap stays. In an empty
  // table MAX is null, COALESCE turns it into -1 and the first label gets 0.
  ASSIGN_OR_RETURN(
      auto next,
      conn.query_row("SELECT COALESCE(MAX(sort_order), -1) + 1 FROM color_labels", int64_column));
  RETURN_IF_ERROR(conn.execute(
      "INSERT INTO color_labels (name, color_key, sort_order, created_at) VALUES (?1, ?2, ?3, ?4)",
      valid, color_key, next, now));
  // The row id is that of the connection's latest insert, so no other insert may come between the
  // statement above and this line. `valid` can be moved from now that the insert has used it.
  return models::ColorLabel{conn.last_insert_rowid(), std::move(valid), std::string(color_key),
                            next, now};
}

Result<models::ColorLabel> update_color_label_name(Connection& conn, int64_t label_id,
                                                   std::string_view new_name) {
  ASSIGN_OR_RETURN(auto valid, validate_label_name(new_name));
  // Both the stored and the answered name are the trimmed one.
  return update_label(conn, label_id, "UPDATE color_labels SET name = ?1 WHERE id = ?2", valid,
                      [&](models::ColorLabel& label) { label.name = valid; });
}

Result<models::ColorLabel> update_color_label_color(Connection& conn, int64_t label_id,
                                                    std::string_view color_key) {
  // Checked before the label is looked up, so a bad key is the error reported even when the label
  // does not exist either.
  RETURN_IF_ERROR(validate_color_key(color_key));
  return update_label(conn, label_id, "UPDATE color_labels SET color_key = ?1 WHERE id = ?2",
                      color_key, [&](models::ColorLabel& label) { label.color_key = color_key; });
}

Status delete_color_label_by_id(Connection& conn, int64_t label_id) {
  ASSIGN_OR_RETURN(auto deleted, conn.execute("DELETE FROM color_labels WHERE id = ?1", label_id));
  // No row deleted means the id names no label, which is reported instead of passing as a success.
  if (deleted == 0) return label_not_found(label_id);
  return {};
}

Result<std::vector<models::ColorLabel>> reorder_color_labels(Connection& conn,
                                                             std::span<const int64_t> ordered_ids) {
  const std::unordered_set<int64_t> given(ordered_ids.begin(), ordered_ids.end());
  // A set drops repeats, so a smaller set betrays one: 3, 3, 5 leaves two ids out of three. A
  // repeated id would otherwise be given two positions, the later one winning.
  if (given.size() != ordered_ids.size()) return fail(kFullListMessage);
  ASSIGN_OR_RETURN(auto existing, conn.query_rows("SELECT id FROM color_labels", int64_column));
  // Equal sizes and every stored id among the given ones together mean the two sets are the same.
  // With 1, 2, 3 stored, the list 1, 2, 4 fails on the missing 3, and 1, 2, 3, 9 fails on size
  // alone. An empty list passes only when there are no labels.
  if (existing.size() != given.size() ||
      !std::all_of(existing.begin(), existing.end(),
                   [&](int64_t id) { return given.contains(id); })) {
    return fail(kFullListMessage);
  }
  // One transaction, so that a failure part-way cannot leave some labels with new positions and
  // others with old ones.
  RETURN_IF_ERROR(in_transaction(conn, [&]() -> Status {
    ASSIGN_OR_RETURN(auto update,
                     conn.prepare("UPDATE color_labels SET sort_order = ?1 WHERE id = ?2"));
    // The place in the list becomes the sort order: 7, 2, 5 stores 0 for label 7, 1 for label 2
    // and 2 for label 5. Gaps left by deleted labels close here.
    for (size_t position = 0; position < ordered_ids.size(); ++position) {
      if (auto bound = update.bind_all(static_cast<int64_t>(position), ordered_ids[position]);
          !bound) {
        return bound;
      }
      if (auto ran = update.run(); !ran) return ran;
    }
    return {};
  }));
  // Read back after the writes, so the labels come in their new order with their new positions.
  return list_color_labels(conn);
}

Status seed_default_color_labels(Connection& conn) {
  // The stored marker decides, not whether the table is empty: a user who deleted the default
  // labels does not get them back. Its presence is enough, whatever its value.
  ASSIGN_OR_RETURN(auto seeded, conn.query_optional(
                                    "SELECT value FROM settings WHERE key = 'color_labels_seeded'",
                                    text_column));
  if (seeded) return {};

  struct Label {
    const char* name;
    const char* color_key;
  };
  // The position in this array becomes the label's sort order, 0 for the first to 4 for the last.
  static constexpr std::array<Label, 5> kDefaults = {{{"Urgent", "red"},
                                                      {"In progress", "amber"},
                                                      {"Waiting", "blue"},
                                                      {"Done", "green"},
                                                      {"Archive", "gray"}}};
  return in_transaction(conn, [&]() -> Status {
    ASSIGN_OR_RETURN(auto insert, conn.prepare("INSERT INTO color_labels (name, color_key, "
                                               "sort_order, created_at) VALUES (?1, ?2, ?3, "
                                               "?4)"));
    const int64_t now = unix_now();
    for (size_t i = 0; i < kDefaults.size(); ++i) {
      auto bound =
          insert.bind_all(kDefaults[i].name, kDefaults[i].color_key, static_cast<int64_t>(i), now);
      if (!bound) return bound;
      if (auto ran = insert.run(); !ran) return ran;
    }
    // Written in the same transaction as the labels. If any insert fails the marker is not kept
    // either, and the next call starts over without leaving duplicates.
    RETURN_IF_ERROR(conn.execute(
        "INSERT OR REPLACE INTO settings (key, value) VALUES ('color_labels_seeded', 'true')"));
    return {};
  });
}

Status set_color_label_for_files(Connection& conn, std::span<const int64_t> file_ids,
                                 int64_t label_id, const Clock& clock) {
  // Looked up before the empty list is let through, so an unknown label is an error even when
  // there are no files to mark.
  ASSIGN_OR_RETURN(auto label, conn.query_optional("SELECT id FROM color_labels WHERE id = ?1",
                                                   int64_column, label_id));
  if (!label) return label_not_found(label_id);
  if (file_ids.empty()) return {};
  // Read once, so all links made by this call carry the same time.
  const int64_t now = clock.now_unix_seconds();
  Status labelled = in_transaction(conn, [&]() -> Status {
    // OR REPLACE lets a new link take the place of one it clashes with on a unique key, instead of
    // failing the whole call; the replaced row's created_at goes with it.
    ASSIGN_OR_RETURN(
        auto insert,
        conn.prepare(
            "INSERT OR REPLACE INTO file_color_labels (file_id, color_label_id, created_at) VALUES "
            "(?1, ?2, ?3)"));
    for (int64_t file_id : file_ids) {
      if (auto bound = insert.bind_all(file_id, label_id, now); !bound) return bound;
      if (auto ran = insert.run(); !ran) return ran;
    }
    return {};
  });
  // The label was found above: a foreign key refuses only a file that is not there.
  return name_missing_file(conn, std::move(labelled), file_ids);
}

Status clear_color_labels_for_files(Connection& conn, std::span<const int64_t> file_ids) {
  if (file_ids.empty()) return {};
  // Chunked, so that any number of ids stays under the limit on host parameters; one
  // transaction, so that a failure removes nothing.
  return in_transaction(conn, [&]() -> Status {
    return for_each_id_chunk(file_ids, [&](std::span<const int64_t> chunk) -> Status {
      // Prepared anew for each chunk, since the statement holds one placeholder per id and the
      // last chunk may be shorter.
      ASSIGN_OR_RETURN(auto stmt,
                       conn.prepare(with_id_list("DELETE FROM file_color_labels WHERE file_id IN ",
                                                 chunk.size())));
      if (auto bound = bind_ids(stmt, chunk); !bound) return bound;
      // Ids without a label match no row, which is not an error.
      return stmt.run();
    });
  });
}

Result<models::FileColorLabelMap> load_color_labels_for_files(Connection& conn,
                                                              std::span<const int64_t> file_ids) {
  models::FileColorLabelMap map;
  if (file_ids.empty()) return map;
  // The inner join gives rows for labelled files alone, so a file without a label is absent from
  // the map, and a caller must take a missing key as "no label".
  RETURN_IF_ERROR(for_each_row_of_ids(
      conn, file_ids,
      "SELECT fcl.file_id, cl.id, cl.name, cl.color_key, cl.sort_order, cl.created_at FROM "
      "file_color_labels fcl INNER JOIN color_labels cl ON cl.id = fcl.color_label_id WHERE "
      "fcl.file_id IN ",
      {}, [&](const Row& row) -> Status {
        // The file id is column 0, which is why the label is read from column 1 on.
        ASSIGN_OR_RETURN(auto file_id, row.checked_int64(0));
        ASSIGN_OR_RETURN(auto label, label_at(row, 1));
        map.files[file_id] = std::move(label);
        return {};
      }));
  return map;
}

// Counts links without looking the label up, so an id that names no label answers 0 and not an
// error.
Result<int64_t> count_color_label_files(Connection& conn, int64_t label_id) {
  return conn.query_row("SELECT COUNT(*) FROM file_color_labels WHERE color_label_id = ?1",
                        int64_column, label_id);
}

Result<std::vector<models::ColorLabelWithCount>> list_color_labels_with_counts(Connection& conn) {
  // The left join keeps labels no file carries. Such a label has one joined row with a null
  // file_id, which COUNT(fcl.file_id) skips, giving 0 where COUNT(*) would give 1.
  return conn.query_rows(
      "SELECT cl.id, cl.name, cl.color_key, cl.sort_order, cl.created_at, COUNT(fcl.file_id) AS "
      "file_count FROM color_labels cl LEFT JOIN file_color_labels fcl ON fcl.color_label_id = "
      "cl.id GROUP BY cl.id ORDER BY cl.sort_order ASC, cl.id ASC",
      [](const Row& row) -> Result<models::ColorLabelWithCount> {
        ASSIGN_OR_RETURN(auto label, label_from_row(row));
        // The count follows the five label columns, at index 5.
        ASSIGN_OR_RETURN(auto count, row.checked_int64(5));
        return models::ColorLabelWithCount{std::move(label), count};
      });
}

Result<std::vector<PathAssignment>> export_color_labels_by_path(Connection& conn,
                                                                int64_t source_id) {
  // Only labelled files of this source appear, in no set order, and archive members are among them
  // since nothing filters on archive_id. The label itself is carried by id, so an assignment means
  // something only while that label exists.
  return conn.query_rows(
      "SELECT f.path, fcl.color_label_id FROM file_color_labels fcl INNER JOIN files f ON f.id = "
      "fcl.file_id WHERE f.source_id = ?1",
      [](const Row& row) {
        return PathAssignment{row.text(0), row.int64(1)};
      },
      source_id);
}

Status reapply_color_labels_by_path(const Database& db, int64_t source_id,
                                    std::span<const PathAssignment> labels, const Clock& clock) {
  // The statement takes the file id, the label id and the time, as in set_color_label_for_files.
  // An exported assignment holds no time, so a restored link gets its created_at from `clock` and
  // not the one it had before.
  return reapply_by_path(db, source_id, labels,
                         "INSERT OR REPLACE INTO file_color_labels (file_id, color_label_id, "
                         "created_at) VALUES (?1, ?2, ?3)",
                         clock);
}

}  // namespace kendrivel::persistence
