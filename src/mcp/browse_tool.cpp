/*
 * Lists one level of a catalogued folder, or the members of an indexed archive, as one page of
 * JSON records. browse_tool reduces the input to a single container and hands it to browse_folder
 * or browse_archive. Both hold a read permit, fetch the complete listing and give it to page_of,
 * which cuts the requested slice and then trims it to the token budget. A missing or contradictory
 * container is answered as a tool error result, so the caller can correct its input.
 */
#include <algorithm>
#include <filesystem>

#include "mcp/read_gate.h"
#include "mcp/tools.h"
#include "persistence/files.h"
#include "persistence/folder_contents.h"
#include "persistence/sources.h"
#include "sources/archive_browsing.h"
#include "util/expected_macros.h"

namespace kendrivel::mcp {
namespace {

using models::FileEntry;

// ASCII letters folded, byte by byte; a prefix sorts first.
bool name_less(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto fold = [](char c) {
      // The cast to unsigned puts bytes above 0x7F, as in UTF-8 names, after ASCII even where char
      // is signed.
      return static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    };
    return fold(x) < fold(y);
  });
}

// The column, then the id: a unique last key, so that every page of a level cuts one order.
void sort_level(std::vector<FileEntry>& entries, models::SortColumn column, bool descending) {
  auto less = [column](const FileEntry& a, const FileEntry& b) {
    switch (column) {
      case models::SortColumn::kSize:
        if (a.size != b.size) return a.size < b.size;
        break;
      case models::SortColumn::kModifiedAt:
        if (a.modified_at != b.modified_at) return a.modified_at < b.modified_at;
        break;
      default:
        // Both directions are tested because names that differ only in ASCII case count as equal
        // here: "A.txt" and "a.TXT" fall through to the id.
        if (name_less(a.name, b.name)) return true;
        if (name_less(b.name, a.name)) return false;
    }
    return a.id < b.id;
  };
  std::sort(entries.begin(), entries.end(), [&](const FileEntry& a, const FileEntry& b) {
    // Descending swaps the arguments instead of negating the result: a negated less would call
    // equal elements smaller than each other, which std::sort does not allow. The ids run
    // backwards too, so one order is the exact reverse of the other.
    return descending ? less(b, a) : less(a, b);
  });
}

Result<std::vector<JsonValue>> generic_records(const persistence::Database& db,
                                               const std::vector<FileEntry>& entries) {
  ASSIGN_OR_RETURN(auto records, db.with_reader([&](persistence::Connection& conn) {
    return attach_tags_and_labels(conn, entries);
  }));
  std::vector<JsonValue> list;
  list.reserve(records.size());
  for (const auto& record : records) list.push_back(generic(record));
  return list;
}

// The page of a listing that the input asks for, as records, cut where the result would grow
// past its budget beside `other_tokens` of the rest of the reply.
struct RecordPage {
  JsonValue records = JsonValue::array();
  Page page;
};

// With 10 entries, offset 4 and limit 3, the slice is entries 4 to 6. If the budget keeps only two
// of them, the page reports that more follow and gives 6 as the next offset, so the dropped record
// opens the next page.
Result<RecordPage> page_of(const persistence::Database& db, std::vector<FileEntry> entries,
                           const BrowseInput& input, size_t other_tokens) {
  // An offset past the end is clamped to the size and gives an empty page.
  const size_t offset = std::min<uint64_t>(input.offset.value_or(0), entries.size());
  // The limit is compared with what remains, not added to the offset first, so a huge limit cannot
  // overflow.
  const size_t end =
      offset + std::min<uint64_t>(input.limit.value_or(entries.size()), entries.size() - offset);
  std::vector<FileEntry> asked(std::make_move_iterator(entries.begin() + offset),
                               std::make_move_iterator(entries.begin() + end));
  // Tags and labels are read for the slice only, not for the whole level.
  ASSIGN_OR_RETURN(auto records, generic_records(db, asked));
  const size_t kept = records_within_budget(records, other_tokens + kPageMembersTokens);
  RecordPage page;
  for (size_t i = 0; i < kept; ++i) page.records.push_back(std::move(records[i]));
  page.page = Page{end < entries.size() || kept < records.size(), offset + kept};
  return page;
}

// A level that lists nothing is an empty folder only where the folder is known: the root, a
// catalogued folder, a folder with catalogued files below it, or a local folder that is on disk
// inside the source.
Result<bool> folder_is_known(const ConnectionContext& context, const models::Source& source,
                             const std::string& folder) {
  if (folder == "/") return true;
  if (const auto* local = source.local()) {
    if (folder == local->path) return true;
    const std::filesystem::path root(local->path);
    // Normal form first, so that ".." cannot climb out of the source to probe the disk.
    const std::filesystem::path asked = std::filesystem::path(folder).lexically_normal();
    // The paths are compared component by component, so "/data/ab" is not taken to lie inside
    // "/data/a".
    auto [root_end, asked_at] = std::mismatch(root.begin(), root.end(), asked.begin(), asked.end());
    // With an error_code, a failed disk check does not throw; it counts as no folder and the
    // catalogue is asked next.
    std::error_code error;
    if (root_end == root.end() && std::filesystem::is_directory(asked, error)) return true;
  }
  ASSIGN_OR_RETURN(const bool catalogued,
                   persistence::folder_row_exists(context.db, source.id, folder));
  if (catalogued) return true;
  return persistence::has_files_under(context.db, source.id, folder);
}

ToolReply browse_folder(const ConnectionContext& context, const BrowseInput& input,
                        const FolderContainer& folder) {
  auto permit = mcp_read_gate().acquire();
  auto source = persistence::get_source(context.db, folder.source_id);
  // Two separate failures: the read itself failed, or it succeeded and found no such source.
  if (!source) return std::unexpected(database_error(source.error()));
  if (!*source) return tool_error_result(fmt::format("Source not found: id {}", folder.source_id));
  persistence::FolderQuery query;
  query.source_id = folder.source_id;
  query.folder = catalogue_folder(**source, folder.folder_path);
  switch (input.sort_by.value_or(SearchSortInput::kName)) {
    case SearchSortInput::kName:
      query.sort = models::SortColumn::kName;
      break;
    case SearchSortInput::kSize:
      query.sort = models::SortColumn::kSize;
      break;
    // Takes both names of the modification-time key, "modified" and "date_modified".
    default:
      query.sort = models::SortColumn::kModifiedAt;
  }
  // An absent sort_dir compares unequal to kDesc, so ascending is the default.
  const bool descending = input.sort_dir == SortDirInput::kDesc;
  query.direction = descending ? models::SortDirection::kDesc : models::SortDirection::kAsc;
  query.show_hidden = input.include_hidden.value_or(false);

  auto contents = persistence::query_folder_contents(context.db, query, std::nullopt, {});
  if (!contents) return tool_error_result(contents.error().message());
  // An empty result alone cannot tell an empty folder from a mistyped path, so only this case pays
  // for the extra lookups.
  if (contents->files.empty() && contents->bundles.empty() && contents->subfolders.empty()) {
    auto known = folder_is_known(context, **source, query.folder);
    if (!known) return std::unexpected(database_error(known.error()));
    if (!*known) {
      return tool_error_result(fmt::format("Folder not found: {} in source {}", folder.folder_path,
                                           folder.source_id));
    }
  }
  std::vector<FileEntry> entries = std::move(contents->files);
  entries.insert(entries.end(), std::make_move_iterator(contents->bundles.begin()),
                 std::make_move_iterator(contents->bundles.end()));
  // Appending the bundles behind the files breaks any order the query gave, so the joined list is
  // sorted again before it is cut into pages.
  sort_level(entries, query.sort, descending);

  // Stays null when the query returns no cloud subfolders at all; a present but empty list becomes
  // an empty array.
  JsonValue cloud_subfolders = nullptr;
  if (contents->cloud_subfolders) {
    cloud_subfolders = JsonValue::array();
    for (const auto& entry : *contents->cloud_subfolders) {
      cloud_subfolders.push_back(JsonValue{{"id", entry.id}, {"name", entry.name}});
    }
  }
  JsonValue subfolders = contents->subfolders;
  // Subfolders are not paged: they are repeated in full on each page, and their tokens are taken
  // from the budget before the files get theirs. They are measured here, before the reply below
  // moves them away.
  auto files = page_of(context.db, std::move(entries), input,
                       result_tokens(cloud_subfolders) + result_tokens(subfolders));
  if (!files) return std::unexpected(database_error(files.error()));
  JsonValue reply{{"cloudSubfolders", std::move(cloud_subfolders)},
                  {"files", std::move(files->records)},
                  {"subfolders", std::move(subfolders)}};
  add_page_members(reply, "browse", files->page);
  return json_text_result(reply);
}

ToolReply browse_archive(const ConnectionContext& context, const BrowseInput& input,
                         const ArchiveContainer& archive) {
  auto permit = mcp_read_gate().acquire();
  auto row = context.db.with_reader([&](persistence::Connection& conn) {
    return persistence::get_file_entry(conn, archive.archive_id);
  });
  if (!row) return std::unexpected(database_error(row.error()));
  // A row with an archive_id is itself a member of an archive, and is refused as a container just
  // like an unknown id.
  if (!*row || (*row)->archive_id) {
    return tool_error_result(fmt::format("Archive not found: id {}", archive.archive_id));
  }
  auto members = sources::list_archive_entries(context.db, archive.archive_id);
  if (!members) return tool_error_result(members.error().message());
  // Members keep the order in which they were listed; the sort and hidden-file inputs have no
  // effect on archives.
  auto records = page_of(context.db, std::move(*members), input, 0);
  if (!records) return std::unexpected(database_error(records.error()));
  JsonValue reply{{"archiveId", archive.archive_id}, {"members", std::move(records->records)}};
  add_page_members(reply, "browse", records->page);
  return json_text_result(reply);
}

}  // namespace

// Maps the caller's folder to the path form used in the catalogue. For a local source rooted at
// "/home/u/docs", "/" becomes "/home/u/docs", "/a/" becomes "/home/u/docs/a", and "/home/u/docs/a"
// stays as it is. Folders of other sources lose only their trailing slashes.
std::string catalogue_folder(const models::Source& source, std::string_view folder) {
  while (folder.size() > 1 && folder.ends_with('/')) folder.remove_suffix(1);  // the same folder
  const auto* local = source.local();
  if (local == nullptr) return std::string(folder);
  std::string_view root = local->path;
  while (root.ends_with('/')) root.remove_suffix(1);  // "/" itself is the empty root
  // The slash after the prefix matters: with root "/data", the folder "/data2" is not inside it
  // and is read as relative to the root.
  if (folder == root || (folder.starts_with(root) && folder.substr(root.size()).starts_with('/'))) {
    return std::string(folder);
  }
  if (folder == "/") return root.empty() ? "/" : std::string(root);
  if (!folder.starts_with('/')) return std::string(folder);
  return std::string(root) + std::string(folder);
}

std::variant<FolderContainer, ArchiveContainer, std::string> validate_browse_container(
    const BrowseInput& input) {
  if (!input.source_id && !input.folder_path) {
    if (input.archive_id) return ArchiveContainer{static_cast<int64_t>(*input.archive_id)};
    return "specify exactly one container: a folder (source_id + folder_path) or an archive "
           "(archive_id)";
  }
  // Reached when at least one folder input is present, so an archive id beside even half a folder
  // pair is refused.
  if (input.archive_id) {
    return "specify exactly one container: a folder (source_id + folder_path) or an archive "
           "(archive_id), not both";
  }
  if (!input.folder_path) return "folder browse requires folder_path together with source_id";
  if (!input.source_id) return "folder browse requires source_id together with folder_path";
  return FolderContainer{static_cast<int64_t>(*input.source_id), *input.folder_path};
}

ToolReply browse_tool(const ConnectionContext& context, const BrowseInput& input) {
  auto container = validate_browse_container(input);
  if (auto* message = std::get_if<std::string>(&container)) return tool_error_result(*message);
  if (auto* folder = std::get_if<FolderContainer>(&container)) {
    return browse_folder(context, input, *folder);
  }
  // The other two alternatives are ruled out above, so std::get cannot throw.
  return browse_archive(context, input, std::get<ArchiveContainer>(container));
}

}  // namespace kendrivel::mcp
