// The colour label store: the labels with their names, colour keys and user order, the five
// defaults every catalogue starts with, and which label each file carries. Writers run on the
// writer connection under its lock, readers on a pooled connection.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "models/color_label.h"
#include "persistence/path_assignments.h"
#include "persistence/sqlite.h"
#include "util/clock.h"
#include "util/result.h"

namespace kendrivel::persistence {

// The name without Unicode white space at its ends; refused when that leaves nothing or more
// than 100 characters (Unicode scalar values).
Result<std::string> validate_label_name(std::string_view name);
// One of the eleven colour keys, exactly (letter case counts, nothing is trimmed).
Status validate_color_key(std::string_view key);

// Every label by sort order, then id.
Result<std::vector<models::ColorLabel>> list_color_labels(Connection& conn);
// A new label after the last one in the order; names need not be unique.
Result<models::ColorLabel> insert_color_label(Connection& conn, std::string_view name,
                                              std::string_view color_key,
                                              const Clock& clock = system_clock());
Result<models::ColorLabel> update_color_label_name(Connection& conn, int64_t label_id,
                                                   std::string_view new_name);
Result<models::ColorLabel> update_color_label_color(Connection& conn, int64_t label_id,
                                                    std::string_view color_key);
// The label's file assignments go with it; the other labels keep their sort orders.
Status delete_color_label_by_id(Connection& conn, int64_t label_id);
// `ordered_ids` must hold every label exactly once; the labels get sort orders 0 to n-1 in that
// order, in one transaction. Answers every label in the new order.
Result<std::vector<models::ColorLabel>> reorder_color_labels(Connection& conn,
                                                             std::span<const int64_t> ordered_ids);

// Inserts the five default labels once per catalogue, all or none, and records it in the
// setting "color_labels_seeded".
Status seed_default_color_labels(Connection& conn);

// Puts the label on every file in one transaction, replacing whatever label a file carried: all
// or, at the first failure, none. "Color label {id} not found" for a label that does not exist,
// "File not found: id {id}" for a file (both kNotFound).
Status set_color_label_for_files(Connection& conn, std::span<const int64_t> file_ids,
                                 int64_t label_id, const Clock& clock = system_clock());
// Takes the labels off the files, in IN lists of bounded size inside one transaction.
Status clear_color_labels_for_files(Connection& conn, std::span<const int64_t> file_ids);
// The label of every file among the ids that carries one, read in IN lists of bounded size
// inside one read transaction.
Result<models::FileColorLabelMap> load_color_labels_for_files(Connection& conn,
                                                              std::span<const int64_t> file_ids);
// The files that carry the label; 0 for an id that names no label.
Result<int64_t> count_color_label_files(Connection& conn, int64_t label_id);
// Every label in label order with its number of files.
Result<std::vector<models::ColorLabelWithCount>> list_color_labels_with_counts(Connection& conn);

// The (path, label) of every labelled file of the source, for putting back after a re-index.
Result<std::vector<PathAssignment>> export_color_labels_by_path(Connection& conn,
                                                                int64_t source_id);
// Puts the exported labels back on the source's files that have the same paths now, replacing
// what they carry; paths not in the catalogue are skipped. All or none, in one transaction.
Status reapply_color_labels_by_path(const Database& db, int64_t source_id,
                                    std::span<const PathAssignment> labels,
                                    const Clock& clock = system_clock());

}  // namespace kendrivel::persistence
