#include <algorithm>

#include "mcp/read_gate.h"
#include "mcp/tools.h"
#include "persistence/folder_contents.h"
#include "sources/archive_browsing.h"
#include "util/expected_macros.h"

namespace kendrivel::mcp {
namespace {

using models::FileEntry;

// ASCII letters folded, byte by byte; a prefix sorts first.
bool name_less(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto fold = [](char c) {
      return static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    };
    return fold(x) < fold(y);
  });
}

void sort_level(std::vector<FileEntry>& entries, models::SortColumn column, bool descending) {
  auto less = [column](const FileEntry& a, const FileEntry& b) {
    switch (column) {
      case models::SortColumn::kSize:
        return a.size < b.size;
      case models::SortColumn::kModifiedAt:
        return a.modified_at < b.modified_at;
      default:
        return name_less(a.name, b.name);
    }
  };
  std::stable_sort(entries.begin(), entries.end(), [&](const FileEntry& a, const FileEntry& b) {
    return descending ? less(b, a) : less(a, b);
  });
}

Result<JsonValue> generic_records(const persistence::Database& db,
                                  const std::vector<FileEntry>& entries) {
  ASSIGN_OR_RETURN(auto records, db.with_reader([&](persistence::Connection& conn) {
    return attach_tags_and_labels(conn, entries);
  }));
  JsonValue list = JsonValue::array();
  for (const auto& record : records) list.push_back(generic(record));
  return list;
}

ToolReply browse_folder(const ConnectionContext& context, const BrowseInput& input,
                        const FolderContainer& folder) {
  persistence::FolderQuery query;
  query.source_id = folder.source_id;
  query.folder = folder.folder_path;
  switch (input.sort_by.value_or(SearchSortInput::kName)) {
    case SearchSortInput::kName:
      query.sort = models::SortColumn::kName;
      break;
    case SearchSortInput::kSize:
      query.sort = models::SortColumn::kSize;
      break;
    default:
      query.sort = models::SortColumn::kModifiedAt;
  }
  const bool descending = input.sort_dir == SortDirInput::kDesc;
  query.direction = descending ? models::SortDirection::kDesc : models::SortDirection::kAsc;
  query.show_hidden = input.include_hidden.value_or(false);

  auto permit = mcp_read_gate().acquire();
  auto contents = persistence::query_folder_contents(context.db, query, std::nullopt, {});
  if (!contents) return tool_error_result(contents.error().message());
  std::vector<FileEntry> entries = std::move(contents->files);
  entries.insert(entries.end(), std::make_move_iterator(contents->bundles.begin()),
                 std::make_move_iterator(contents->bundles.end()));
  sort_level(entries, query.sort, descending);
  auto files = generic_records(context.db, entries);
  if (!files) return std::unexpected(database_error(files.error()));

  JsonValue cloud_subfolders = nullptr;
  if (contents->cloud_subfolders) {
    cloud_subfolders = JsonValue::array();
    for (const auto& entry : *contents->cloud_subfolders) {
      cloud_subfolders.push_back(JsonValue{{"id", entry.id}, {"name", entry.name}});
    }
  }
  return json_text_result(JsonValue{{"cloudSubfolders", std::move(cloud_subfolders)},
                                    {"files", std::move(*files)},
                                    {"subfolders", contents->subfolders}});
}

ToolReply browse_archive(const ConnectionContext& context, const ArchiveContainer& archive) {
  auto permit = mcp_read_gate().acquire();
  auto members = sources::list_archive_entries(context.db, archive.archive_id);
  if (!members) return tool_error_result(members.error().message());
  auto records = generic_records(context.db, *members);
  if (!records) return std::unexpected(database_error(records.error()));
  return json_text_result(
      JsonValue{{"archiveId", archive.archive_id}, {"members", std::move(*records)}});
}

}  // namespace

std::variant<FolderContainer, ArchiveContainer, std::string> validate_browse_container(
    const BrowseInput& input) {
  if (!input.source_id && !input.folder_path) {
    if (input.archive_id) return ArchiveContainer{static_cast<int64_t>(*input.archive_id)};
    return "specify exactly one container: a folder (source_id + folder_path) or an archive "
           "(archive_id)";
  }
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
  return browse_archive(context, std::get<ArchiveContainer>(container));
}

}  // namespace kendrivel::mcp
