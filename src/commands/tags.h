// Commands of tags: thin adapters from the commands' arguments to the tag store, one store
// operation each, writers under the writer lock and readers on a pooled connection.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "models/tag.h"
#include "persistence/store.h"
#include "util/result.h"

namespace kendrivel::commands {

Result<std::vector<models::Tag>> get_tags(const persistence::Database& db);
Result<std::vector<models::TagWithCount>> get_tags_with_counts(const persistence::Database& db);
Result<models::Tag> create_tag(std::string_view name, const persistence::Database& db);
// Tag and file ids come as the interface sends them, unsigned; an id beyond the catalogue's
// signed row ids names no row. An unknown id fails the writers with "Tag not found" or "File not
// found: id {id}"; the readers and remove_tags pass it over.
Result<models::RenameTagResult> rename_tag(uint64_t tag_id, std::string_view new_name,
                                           const persistence::Database& db);
Status delete_tag(uint64_t tag_id, const persistence::Database& db);
Result<models::FileTagMap> get_file_tags(const std::vector<uint64_t>& file_ids,
                                         const persistence::Database& db);
Status apply_tags(const std::vector<uint64_t>& file_ids, const std::vector<uint64_t>& tag_ids,
                  const persistence::Database& db);
Status remove_tags(const std::vector<uint64_t>& file_ids, const std::vector<uint64_t>& tag_ids,
                   const persistence::Database& db);
Result<std::string> get_tag_filter_mode(const persistence::Database& db);
Status set_tag_filter_mode(std::string_view mode, const persistence::Database& db);

}  // namespace kendrivel::commands
