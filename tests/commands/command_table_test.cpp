/*
 * Holds the command table to the interface written out below as text, so a change to a command's
 * name, mode, arguments or state keys has to be made in both places. row() renders each
 * CommandSpec in the notation of that text, and lines_of() turns both texts into sets of trimmed
 * lines, which the first test compares in both directions. The second test works on names alone:
 * no two may be equal, their lengths stay within bounds, and find_command() must lead from a name
 * back to its own entry and refuse near misses.
 */
#include "commands/command_table.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

namespace kendrivel::commands {
namespace {

// Every command of the interface: name and mode | arguments in reading order (key, type, "?" for
// optional) | state keys in the order the wrapper takes them.
constexpr const char* kExpectedTable = R"(
get_rename_presets sync |  | db
get_file_ids_by_paths_cmd sync | paths list of text | db
validate_search_query sync | query text | 
save_rename_presets sync | presets text | db
share_available sync |  | 
install_update async |  | app
check_for_updates async |  | app
get_eol_banner_state async | majorVersion uint32 | app
dismiss_eol_banner async | majorVersion uint32; permanent bool | app
start_native_drag async | paths list of text; icon text; onEvent channel | app
get_files async | sourceId uint64; limit uint64; offset uint64; sortBy SortColumn?; sortDir SortDirection?; showHidden bool?; cancelGroup text?; cancelGen uint64? | db
get_file_count async | sourceId uint64; showHidden bool?; cancelGroup text?; cancelGen uint64? | db
get_folder_contents async | sourceId uint64; folderPath text; sortBy SortColumn?; sortDir SortDirection?; showHidden bool?; filters FilterCriteria?; limit uint64?; cancelGroup text?; cancelGen uint64? | db
get_folder_sizes async | sourceId uint64; folderPaths list of text; cancelGroup text?; cancelGen uint64? | db
get_extensions async |  | db
cancel_reads async | group text; belowGen uint64 | db
sync_file_change async | sourceId uint64; filePath text; changeType text | app, db
batch_sync_file_changes async | sourceId uint64; changes list of FileChangeInput | app, db
reveal_in_file_manager async | path text | 
get_bundle_info async | bundlePath text | app
browse_bundle_contents async | bundlePath text; subPath text? | 
resolve_share_path async | path text; archiveId uint64?; archivePath text?; remoteId text?; sourceId int64? | db, registry
get_cloud_file_link async | sourceId int64; remoteId text; path text | db
open_file async | path text; archiveId uint64?; archivePath text?; remoteId text?; sourceId int64? | db, registry
extract_archive async | archiveId uint64 | db, registry, app
get_archive_contents async | archiveId uint64 | app, db, registry
list_sources async |  | db
add_local_source async | path text; name text?; ignorePatterns list of text? | db, watcher, taskManager, searchOrchestrator, app
check_source_path async | path text | db
is_system_drive_root async | path text | 
source_has_user_metadata async | id uint64 | db
remove_source async | id uint64 | app, db, watcher, taskManager, syncCancellation, searchOrchestrator, registry
sync_source async | id uint64 | app, db, syncCancellation, registry
cancel_sync async | id uint64 | app, db, syncCancellation
force_full_resync async | id uint64 | app, db, watcher, taskManager, syncCancellation, registry
update_source_ignore_patterns async | id uint64; patterns list of text | app, db, watcher, taskManager, syncCancellation, registry
startup_sync async |  | db, watcher, taskManager, app
cancel_indexing async | id uint64 | taskManager
list_cloud_folders async | sourceId int64; parentId text? | app, db
cancel_oauth async |  | 
connect_onedrive async |  | app, db, syncCancellation
connect_dropbox async |  | app, db, syncCancellation
get_cloud_app_registration async | provider CloudProvider | 
set_cloud_app_id async | provider CloudProvider; clientId text | db
reauthenticate_source async | id uint64 | app, db
refresh_source async | id uint64 | app, db, watcher, taskManager, syncCancellation, registry
rename_source async | id uint64; name text | db
clear_file_color_label async | fileIds list of int64 | app, db
create_color_label async | name text; colorKey text | app, db
delete_color_label async | labelId int64 | app, db
get_color_label_file_count async | labelId int64 | db
get_color_labels async |  | db
get_color_labels_with_counts async |  | db
get_file_color_labels async | fileIds list of int64 | db
recolor_color_label async | labelId int64; colorKey text | app, db
rename_color_label async | labelId int64; newName text | app, db
reorder_color_labels async | orderedIds list of int64 | app, db
set_file_color_label async | fileIds list of int64; labelId int64 | app, db
create_scope async | name text; filters FilterCriteria; view ViewMode? | db
delete_scope async | scopeId uint64 | db
get_filtered_counts_by_source async | filters FilterCriteria; showHidden bool?; cancelGroup text?; cancelGen uint64? | db
get_filtered_member_count async | filters FilterCriteria; showHidden bool?; cancelGroup text?; cancelGen uint64? | db
get_filtered_file_count async | filters FilterCriteria; showHidden bool?; cancelGroup text?; cancelGen uint64? | db
get_filtered_files async | filters FilterCriteria; limit uint64; offset uint64; sortBy SortColumn?; sortDir SortDirection?; showHidden bool?; cancelGroup text?; cancelGen uint64? | db
get_scopes async |  | db
reorder_scopes async | orders list of ScopeOrder | db
update_scope async | scopeId uint64; name text?; filters FilterCriteria?; view ViewMode? | db
apply_tags async | fileIds list of uint64; tagIds list of uint64 | db
create_tag async | name text | db
delete_tag async | tagId uint64 | db
get_file_tags async | fileIds list of uint64 | db
get_tag_filter_mode async |  | db
get_tags async |  | db
get_tags_with_counts async |  | db
remove_tags async | fileIds list of uint64; tagIds list of uint64 | db
rename_tag async | tagId uint64; newName text | db
set_tag_filter_mode async | mode text | db
content_search async | query text; scopePaths list of text; extensions list of text?; sourceIds list of int64?; maxResults uint64?; sortOrder SortOrder? | orchestrator, db, app
register_search_source async | sourceId text; rootPath text | orchestrator
remove_search_source async | sourceId text | orchestrator
search_health async |  | orchestrator
clear_default_startup async |  | db, app
compact_database async |  | app, db
get_allow_system_drive_sources async |  | db
get_compaction_estimate async |  | db
get_default_sort async |  | db
get_default_source_view async |  | db
get_default_startup async |  | db
get_first_run_completed async |  | db
get_font_size async |  | db
get_global_hotkey async |  | db
get_grid_thumbnail_size async |  | db
get_index_hidden_files async |  | db
get_keybindings async |  | db
get_last_seen_release_notes async |  | db
get_mcp_server_enabled async |  | db
get_preview_pane_visible async |  | db
get_preview_pane_width async |  | db
get_row_density async |  | db
get_show_hidden async |  | db
get_sidebar_width async |  | db
get_sync_interval async |  | db
get_theme_settings async |  | db
get_system_color_scheme async |  | 
get_walkthrough_status async |  | db
load_pane_state async |  | db
load_tab_session async |  | db
reset_global_hotkey async |  | db, app
reset_keybindings async |  | db, app
save_pane_state async | paneState PaneStateSnapshot | db
save_tab_session async | tabs list of TabSnapshot | db
set_allow_system_drive_sources async | allow bool | db, app
set_default_sort async | column text; direction text | db, app
set_default_source_view async | view text | db, app
set_default_startup async | startupType text; id int64? | db, app
set_first_run_completed async |  | db
set_font_size async | value text | db, app
set_global_hotkey async | hotkey GlobalHotkeyDef | db, app
set_grid_thumbnail_size async | size int32 | db
set_index_hidden_files async | value bool | db, app
set_keybindings async | keybindings map of KeybindingDef | db, app
set_last_seen_release_notes async | version text | db
set_mcp_server_enabled async | value bool | db, app, mcp, orchestrator, registry
set_preview_pane_visible async | visible bool | db, app
set_preview_pane_width async | width uint32 | db
set_row_density async | density text | db, app
set_show_hidden async | show bool | db, watcher, app
set_sidebar_width async | width int32 | db
set_sync_interval async | minutes uint32 | db, intervalTx, app
set_theme_dark async | themeId text | db, app
set_theme_light async | themeId text | db, app
set_theme_manual async | themeId text | db, app
set_theme_mode async | mode text | db, app
set_walkthrough_status async | status text | db
move_files async | fileIds list of int64; destinationPath text; conflictResolutions map of ConflictResolution?; crossSourceConfirmed bool? | app, db, lock, registry
move_files_to async | fileIds list of int64; destination Destination; conflictResolutions map of ConflictResolution?; crossSourceConfirmed bool? | app, db, lock, registry
move_folder_to async | folderPath text; sourceId int64; destination Destination; isCloud bool; cloudFolderId text?; conflictResolutions map of ConflictResolution? | app, db, lock, registry
copy_files async | fileIds list of int64; destinationPath text; conflictResolutions map of ConflictResolution? | app, db, lock, registry
copy_files_to async | fileIds list of int64; destination Destination; conflictResolutions map of ConflictResolution? | app, db, lock, registry
copy_folder_to async | folderPath text; sourceId int64; destination Destination; isCloud bool; cloudFolderId text?; conflictResolutions map of ConflictResolution? | app, db, lock, registry
check_cross_source async | fileIds list of int64; destinationPath text | db
resolve_conflicts async | operationId text; resolutions list of (text, ConflictResolution) | app, db
cancel_operation async | operationId text | lock
copy_external_files async | sourcePaths list of text; destinationPath text | app, db, lock
upload_external_files async | sourcePaths list of text; accountId text; folderId text; folderPath text; provider CloudProvider | app, db, lock
import_external_files_to_network async | sourcePaths list of text; sourceId int64; folderPath text | app, db, lock, registry
delete_files async | fileIds list of int64 | app, db, lock, registry
delete_folder async | folderPath text | app, db, lock
delete_folders async | folderPaths list of text | app, db, lock
delete_cloud_folder async | sourceId int64; folderId text; folderPath text | app, db, lock
delete_cloud_folders async | sourceId int64; folders list of CloudFolderRef | app, db, lock
create_folder async | parentPath text; folderName text | db, lock
create_cloud_folder async | sourceId int64; parentFolderId text; parentPath text; folderName text | app, db, lock
rename_file async | fileId int64; newName text | db, lock, registry
rename_folder async | folderPath text; newName text; cloudFolderId text?; sourceId int64 | db, lock, registry
batch_rename async | renames list of RenameInstruction | app, db, lock, registry
undo_batch_rename async | undoId text | app, db, lock, registry
take_cut_batch_rename async |  | db
extract_spreadsheet_preview async | path text; maxRows uint64?; maxCols uint64? | 
extract_document_text async | path text; maxBytes uint64? | 
extract_enriched_document_text async | path text; maxBytes uint64? | 
extract_presentation_text async | path text; maxSlides uint64? | 
read_text_file_preview async | path text; maxBytes uint64? | 
generate_shell_thumbnail async | path text; maxSize uint32 | app
cleanup_preview_temp_files async | paths list of text | 
download_cloud_file_for_preview async | sourceId int64; remoteId text; fileName text | app
add_network_source async | protocol text; config JSON value; secrets JSON value; name text? | app, db, syncCancellation, registry
test_network_connection async | protocol text; config JSON value; secrets JSON value | app, registry
list_network_protocols async |  | app, registry
create_network_folder async | sourceId uint64; parentPath text; folderName text | app, db, lock, registry
delete_network_folder async | sourceId uint64; folderPath text | app, db, lock, registry
)";

// Joins the arguments with "; " and the state keys with ", " in the order the spec holds them.
// Whole lines are compared, so two swapped arguments fail the test just as a wrong type does. The
// entry of validate_search_query comes out as "validate_search_query sync | query text | ", with a
// space left after the last bar because it takes no state.
std::string row(const CommandSpec& spec) {
  std::string arguments;
  for (const auto& arg : spec.arguments) {
    // The separator goes in front of every argument but the first, so an empty list leaves nothing
    // between the bars and the row reads "get_tags async |  | db" with two spaces.
    if (!arguments.empty()) arguments += "; ";
    // Starting from a std::string makes each + a concatenation, and the conditional needs its
    // parentheses because + binds tighter than ?:. An optional sortBy gives "sortBy SortColumn?",
    // a required sourceId gives "sourceId uint64".
    arguments += std::string(arg.key) + " " + arg.type + (arg.optional ? "?" : "");
  }
  std::string state;
  // State keys have neither type nor optional mark, but their order counts: "app, db" for
  // sync_file_change and "db, app" for set_font_size are different texts.
  for (std::string_view key : spec.state) {
    if (!state.empty()) state += ", ";
    state += key;
  }
  // Every mode other than kSync is written as async, so a further CommandMode value would need its
  // own word here to be told apart.
  return fmt::format("{} {} | {} | {}", spec.name,
                     spec.mode == CommandMode::kSync ? "sync" : "async", arguments, state);
}

// Returns the lines as a set, which drops their order and folds equal lines into one. The order of
// commands is therefore not compared, and a repeated line can only be noticed through the counts
// the caller checks. Lines that are empty after trimming are left out, such as the one made by the
// newline right after the opening of the raw string.
std::set<std::string> lines_of(const std::string& text) {
  std::set<std::string> lines;
  std::istringstream in(text);
  // Trailing spaces go because a row without state ends in "| ", and the match should not hang on
  // whether the expected text kept that space. Spaces inside a line stay, so the double space of
  // an empty argument list still has to match.
  for (std::string line; std::getline(in, line);) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (!line.empty()) lines.insert(line);
  }
  return lines;
}

// The comparison runs both ways because one direction would miss half: the first loop finds
// commands that are absent or changed, the second those added to the table but not written down.
// One changed argument therefore shows up twice, as the missing old line and as the unexpected new
// one.
TEST(CommandTable, HoldsEveryCommandWithItsArgumentsAndState) {
  std::string actual;
  for (const auto& spec : command_table()) actual += row(spec) + "\n";
  auto expected = lines_of(kExpectedTable);
  auto built = lines_of(actual);
  // Both sizes are pinned because the sets fold equal lines: a line repeated in the expected text
  // adds nothing to its set, while an entry repeated in the table raises command_table().size()
  // and leaves the set of built lines as it was. A new command needs one more line above and both
  // numbers raised by one.
  EXPECT_EQ(expected.size(), 171u);
  EXPECT_EQ(command_table().size(), 171u);
  for (const auto& line : expected) EXPECT_TRUE(built.count(line)) << "missing: " << line;
  for (const auto& line : built) EXPECT_TRUE(expected.count(line)) << "unexpected: " << line;
}

TEST(CommandTable, NamesAreUniqueAndFindableExactly) {
  std::set<std::string_view> names;
  for (const auto& spec : command_table()) {
    // insert() tells in second whether the name was new, so a repeated name fails here and is
    // printed. The set holds views, not copies, and relies on the names in the table outliving the
    // loop.
    EXPECT_TRUE(names.insert(spec.name).second) << spec.name;
    // The bounds are the lengths of the shortest and longest names in the expected text: get_tags
    // has 8 characters, import_external_files_to_network has 32. A command named outside them
    // needs the limits changed here.
    EXPECT_GE(spec.name.size(), 8u);
    EXPECT_LE(spec.name.size(), 32u);
    // Compares addresses, not contents: find_command() has to point into the same table that
    // command_table() hands out. An entry found in a copy would fail even with equal fields.
    EXPECT_EQ(find_command(spec.name), &spec);
  }
  // One of these names is a prefix of the other, so a lookup that compared only as far as the
  // shorter one could return the wrong entry.
  EXPECT_EQ(find_command("get_tags")->name, "get_tags");
  EXPECT_EQ(find_command("get_tags_with_counts")->name, "get_tags_with_counts");
  using namespace std::string_view_literals;
  // These names miss a real one by little. The sv suffix matters for "get_tags\0": it keeps the
  // NUL and gives a view of 9 characters, where a conversion from const char* would stop at the
  // NUL and yield get_tags, which exists. get_tag with 7 characters is one short of the shortest
  // name, and the last literal with 33 is one past the longest.
  for (std::string_view name :
       {"Get_tags"sv, "get_Tags"sv, "get_tag"sv, "get_tagss"sv, ""sv, " get_tags"sv, "get_tags "sv,
        "get_tags\0"sv, "import_external_files_to_networks"sv}) {
    EXPECT_EQ(find_command(name), nullptr) << name;
  }
}

}  // namespace
}  // namespace kendrivel::commands
