/*
 * Runs the tag commands on the database's connections: listings and lookups go through
 * with_reader, changes to tags and their files through with_writer, each as one callback whose
 * result is the command's answer. Unsigned ids are cast to signed row ids on the way. The filter
 * mode is a setting, so it is read and written through the settings store.
 */
#include "commands/tags.h"

#include "persistence/settings.h"
#include "persistence/tags.h"

namespace kendrivel::commands {

using persistence::Connection;

namespace {

int64_t row_id(uint64_t id) { return static_cast<int64_t>(id); }

// Converts element by element, keeping order and duplicates: {3, 3, 7} stays three entries, and an
// empty list stays empty.
std::vector<int64_t> row_ids(const std::vector<uint64_t>& ids) {
  return std::vector<int64_t>(ids.begin(), ids.end());
}

}  // namespace

Result<std::vector<models::Tag>> get_tags(const persistence::Database& db) {
  return db.with_reader(persistence::list_tags);
}

Result<std::vector<models::TagWithCount>> get_tags_with_counts(const persistence::Database& db) {
  return db.with_reader(persistence::list_tags_with_counts);
}

Result<models::Tag> create_tag(std::string_view name, const persistence::Database& db) {
  // Runs on the writer connection even when the tag exists, since the lookup can end in an insert.
  return db.with_writer(
      [&](Connection& conn) { return persistence::get_or_create_tag(conn, name); });
}

Result<models::RenameTagResult> rename_tag(uint64_t tag_id, std::string_view new_name,
                                           const persistence::Database& db) {
  // The result has its own type because a rename can end as a merge; callers should read it rather
  // than assume the outcome.
  return db.with_writer([&](Connection& conn) {
    return persistence::rename_or_merge_tag(conn, row_id(tag_id), new_name);
  });
}

Status delete_tag(uint64_t tag_id, const persistence::Database& db) {
  return db.with_writer(
      [&](Connection& conn) { return persistence::delete_tag_by_id(conn, row_id(tag_id)); });
}

Result<models::FileTagMap> get_file_tags(const std::vector<uint64_t>& file_ids,
                                         const persistence::Database& db) {
  return db.with_reader(
      [&](Connection& conn) { return persistence::load_tags_for_files(conn, row_ids(file_ids)); });
}

Status apply_tags(const std::vector<uint64_t>& file_ids, const std::vector<uint64_t>& tag_ids,
                  const persistence::Database& db) {
  return db.with_writer([&](Connection& conn) {
    return persistence::apply_tags_to_files(conn, row_ids(file_ids), row_ids(tag_ids));
  });
}

Status remove_tags(const std::vector<uint64_t>& file_ids, const std::vector<uint64_t>& tag_ids,
                   const persistence::Database& db) {
  return db.with_writer([&](Connection& conn) {
    return persistence::remove_tags_from_files(conn, row_ids(file_ids), row_ids(tag_ids));
  });
}

Result<std::string> get_tag_filter_mode(const persistence::Database& db) {
  // The return type is spelled out so that the callback yields a Result even if the settings read
  // gives a plain string.
  return db.with_reader([](Connection& conn) -> Result<std::string> {
    return persistence::read_tag_filter_mode(conn);
  });
}

Status set_tag_filter_mode(std::string_view mode, const persistence::Database& db) {
  return persistence::write_tag_filter_mode(db, mode);
}

}  // namespace kendrivel::commands
