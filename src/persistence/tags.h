// The tag store: tag names and their rule, creating, renaming (merging into the tag that already
// holds the new name), deleting, attaching to and detaching from files, and reading tags back.
// Writers run on the writer connection under its lock, readers on a pooled connection.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "models/tag.h"
#include "persistence/path_assignments.h"
#include "persistence/sqlite.h"
#include "util/clock.h"
#include "util/result.h"

namespace kendrivel::persistence {

// The name without Unicode white space at its ends; refused when that leaves nothing, holds a
// comma or has more than 100 characters (Unicode scalar values), checked in that order.
Result<std::string> validate_tag_name(std::string_view name);

// The tag of that name (ASCII letters compared without case) as stored, or a new one.
Result<models::Tag> get_or_create_tag(Connection& conn, std::string_view name,
                                      const Clock& clock = system_clock());

// Renames in place, or, when another tag already holds the name, moves the tag's files to that
// tag and deletes it, in one transaction. A file that carried both keeps the earlier of its two
// attachment times.
Result<models::RenameTagResult> rename_or_merge_tag(Connection& conn, int64_t tag_id,
                                                    std::string_view new_name);

// "Tag not found" when no tag has the id; the tag's assignments go with it.
Status delete_tag_by_id(Connection& conn, int64_t tag_id);

// Every (file, tag) pair in one transaction: all attached or, at the first failure, none. A
// pair already attached keeps its time. A file that does not exist fails with "File not found:
// id {id}", a tag with "Tag not found" (both kNotFound).
Status apply_tags_to_files(Connection& conn, std::span<const int64_t> file_ids,
                           std::span<const int64_t> tag_ids, const Clock& clock = system_clock());
Status remove_tags_from_files(Connection& conn, std::span<const int64_t> file_ids,
                              std::span<const int64_t> tag_ids);

// The tags of every file among the ids that carries any, each list in NOCASE name order. Ids
// are read once each, in IN lists of at most kIdListChunk inside one read transaction.
Result<models::FileTagMap> load_tags_for_files(Connection& conn, std::span<const int64_t> file_ids);

// Every tag in NOCASE name order.
Result<std::vector<models::Tag>> list_tags(Connection& conn);
Result<std::vector<models::TagWithCount>> list_tags_with_counts(Connection& conn);

// The (path, tag) of every tag on a file of the source, for putting back after a re-index.
Result<std::vector<PathAssignment>> export_tags_by_path(Connection& conn, int64_t source_id);
// Puts the exported tags back on the source's files that have the same paths now; a tag a file
// already carries keeps its time, paths not in the catalogue are skipped. All or none, in one
// transaction.
Status reapply_tags_by_path(const Database& db, int64_t source_id,
                            std::span<const PathAssignment> tags,
                            const Clock& clock = system_clock());

// The stored `tag_filter_mode` text exactly as stored; "or" for a missing or unreadable value.
std::string read_tag_filter_mode(Connection& conn);

}  // namespace kendrivel::persistence
