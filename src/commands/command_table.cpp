/*
 * Maps command names to the code that serves them. Each entry gives a name, a run mode, the JSON
 * argument names, a second list of names and a lambda that takes the AppState followed by one
 * typed parameter per argument. The lambdas hold little logic of their own: they adapt types,
 * settle a few defaults, pick the parts of the state that a service needs and pass its Result back
 * as the reply. The list is built once, on first use, sorted by name and then never changed, so
 * command_table and find_command share one table that lives as long as the program.
 */
#include "commands/command_table.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cloud/accounts.h"
#include "commands/color_labels.h"
#include "commands/command_definition.h"
#include "commands/file.h"
#include "commands/file_operations.h"
#include "commands/keyboard.h"
#include "commands/mcp_switch.h"
#include "commands/preview.h"
#include "commands/scope.h"
#include "commands/session.h"
#include "commands/settings.h"
#include "commands/source.h"
#include "commands/tags.h"
#include "commands/updates.h"
#include "operations/deletes.h"
#include "operations/file_transfer.h"
#include "operations/folder_transfer.h"
#include "operations/local_file_transfer.h"
#include "operations/renames.h"
#include "persistence/search_text.h"
#include "preview/app_bundles.h"
#include "preview/cloud_preview.h"
#include "preview/document_structure.h"
#include "preview/document_text.h"
#include "preview/presentation_text.h"
#include "preview/shell_thumbnail.h"
#include "preview/spreadsheet_preview.h"
#include "preview/temp_files.h"
#include "preview/text_file.h"
#include "search/content_search.h"
#include "search/query_validation.h"
#include "sources/cloud_browsing.h"
#include "sources/cloud_search.h"
#include "sources/network_sources.h"
#include "sources/remote_sync.h"
#include "store/registry.h"
#include "util/expected_macros.h"

namespace kendrivel::commands {

namespace {

using definition::command;
using models::CloudProvider;
using models::ConflictResolution;
using models::Destination;
using models::FilterCriteria;
using models::GlobalHotkeyDef;
using models::KeybindingDef;
using models::ScopeOrder;
using models::SortColumn;
using models::SortDirection;
using models::SortOrder;
using models::ViewMode;
using persistence::PaneStateSnapshot;
using persistence::TabSnapshot;

// Runs on the calling thread, so the caller waits for the body. Entries of this mode should stay
// as brief as the present ones: presets, an id lookup, a query check and a constant answer.
constexpr CommandMode kSync = CommandMode::kSync;
// The body runs on a worker, so it may overlap with other commands on the same AppState. Nothing
// in this table orders two asynchronous commands; file operations that must not collide are handed
// s.lock for that.
constexpr CommandMode kAsync = CommandMode::kAsync;
// In this table the mode marks getters that take no arguments and read through the database. Reads
// that count, page or take ids use kAsync instead.
constexpr CommandMode kShortRead = CommandMode::kShortRead;

using Text = std::string;
using Path = LocalPath;
using I32 = int32_t;
using U32 = uint32_t;
using I64 = int64_t;
using U64 = uint64_t;
// An argument whose absence the body must deal with. Some bodies pass the empty optional on and
// leave the choice to the service; others settle it here with value_or.
template <typename T>
using Opt = std::optional<T>;
// A JSON array argument. Order and duplicates reach the body as sent, since nothing here sorts or
// filters them.
template <typename T>
using List = std::vector<T>;
// A JSON object with free keys, such as the conflict choices of a move or the key bindings. It
// holds one value per key and iterates in key order, not in the order sent.
template <typename T>
using Map = std::map<std::string, T>;
// Keeps a key and its value together inside a List, where, unlike in Map, the order is kept and a
// key may occur twice.
template <typename A, typename B>
using Pair = std::pair<A, B>;

// The texts of local paths, for the services that take them as text.
std::vector<std::string> texts(List<Path> paths) {
  // The list is taken by value so that its strings can be moved out instead of copied; callers
  // pass std::move(paths) and must not use their list afterwards. The result keeps order and
  // duplicates, and an empty list gives an empty vector.
  std::vector<std::string> out;
  out.reserve(paths.size());
  // The loop variable is a non-const reference because the move empties path.value in place; a
  // const reference would quietly turn this into a copy.
  for (Path& path : paths) out.push_back(std::move(path.value));
  return out;
}

// The reply of a body that answers every outcome with a record.
template <typename T>
Result<T> always(T value) {
  // Wrapping the record as a value makes the reply a success whatever the record says. A caller of
  // such a command therefore has to read the record to learn what failed, and must not take the
  // lack of an error as proof that the work was done.
  return Result<T>(std::move(value));
}

// Both pointers are dereferenced at once, so the database and the event sink must be set in the
// state before an account command runs.
cloud::AccountContext account_context(const AppState& state) { return {*state.db, *state.events}; }

// The database and the task service are dereferenced and so must be set. The event sink goes in as
// the handle that the state holds, unlike in account_context, because this context's field takes
// it in that form.
sources::NetworkSourceContext network_source_context(const AppState& state) {
  return {*state.db, state.events, state.sync_cancellation, state.connectors, *state.tasks};
}

// The store of every source, the network ones through the app's connectors.
store::StoreRegistry stores_of(const AppState& state) { return {*state.db, &state.connectors}; }

// The table in the order of the interface's subsystems: shell, browsing, sources, tags, labels
// and scopes, search, settings, move and copy, delete, rename and create, previews, network.
std::vector<CommandSpec> build_table() {
  // Argument names pair with lambda parameters by position, after the state. In get_files the
  // names sourceId, limit and offset fall to id, limit and offset, so a name and its parameter
  // must be moved together: swapping two parameters of the same type still compiles and feeds each
  // the other's value. The place of an entry in this list has no effect on lookup, because table()
  // sorts the result.
  return {
      command("get_rename_presets", kSync, {}, {"db"},
              [](const AppState& s) { return commands::load_rename_presets(*s.db); }),
      command("get_file_ids_by_paths_cmd", kSync, {"paths"}, {"db"},
              [](const AppState& s, List<Text> paths) {
                // The paths are taken as Text and not as LocalPath, so the lookup sees them as the
                // caller sent them.
                return commands::lookup_file_ids_by_paths(paths, *s.db);
              }),
      command("validate_search_query", kSync, {"query"}, {},
              [](const AppState&, Text query) -> Result<models::QueryValidation> {
                // The raw text is parsed first and the check works on the parsed form. No state is
                // involved, so the answer depends on the query text alone.
                return search::check_search_query(persistence::parse_search_query(query));
              }),
      command("save_rename_presets", kSync, {"presets"}, {"db"},
              [](const AppState& s, Text presets) {
                // The presets travel as one text, which this layer does not look into. Whatever
                // checks the format needs belong in store_rename_presets.
                return commands::store_rename_presets(presets, *s.db);
              }),
      command("share_available", kSync, {}, {},
              [](const AppState&) -> Result<bool> { return true; }),
      command("install_update", kAsync, {}, {"app"},
              [](const AppState& s) { return updater::install_update(*s.updates, *s.events); }),
      command("check_for_updates", kAsync, {}, {"app"},
              [](const AppState& s) { return updater::check_for_updates(*s.updates); }),
      command("get_eol_banner_state", kAsync, {"majorVersion"}, {"app"},
              [](const AppState& s, U32 major_version) {
                // The major version comes from the caller; this body does not find it out itself.
                // The reply depends on that number and on what the database holds.
                return commands::get_eol_banner_state(major_version, *s.db);
              }),
      command("dismiss_eol_banner", kAsync, {"majorVersion", "permanent"}, {"app"},
              [](const AppState& s, U32 major_version, bool permanent) {
                // Use the same major version here as in get_eol_banner_state, since that number is
                // what links the two commands. The permanent flag is required and has no default.
                return commands::dismiss_eol_banner(major_version, permanent, *s.db);
              }),
      command("start_native_drag", kAsync, {"paths", "icon", "onEvent"}, {"app"},
              [](const AppState& s, List<Path> paths, Text icon, Channel channel) {
                // The drag service takes plain texts, so the path list is emptied into strings
                // first. The third argument, onEvent, arrives as a Channel and is handed over with
                // the drag, which gives the service its way back to the caller while the drag goes
                // on.
                return s.drag->start_native_drag(texts(std::move(paths)), icon, channel);
              }),
      command(
          "get_files", kAsync,
          {"sourceId", "limit", "offset", "sortBy", "sortDir", "showHidden", "cancelGroup",
           "cancelGen"},
          {"db"},
          [](const AppState& s, U64 id, U64 limit, U64 offset, Opt<SortColumn> sort_by,
             Opt<SortDirection> sort_dir, Opt<bool> show_hidden, Opt<Text> group, Opt<U64> gen) {
            // The pair {group, gen} is the handle by which cancel_reads can reach this read, so
            // both values must come from the caller that may later cancel it. They are optional
            // and passed on even when empty. The sort arguments also go on as optionals, so the
            // default order is settled in get_files and not here, unlike in get_filtered_files.
            return commands::get_files(id, limit, offset, sort_by, sort_dir, show_hidden,
                                       {group, gen}, *s.db);
          }),
      command("get_file_count", kAsync, {"sourceId", "showHidden", "cancelGroup", "cancelGen"},
              {"db"},
              [](const AppState& s, U64 id, Opt<bool> show_hidden, Opt<Text> group, Opt<U64> gen) {
                // An absent showHidden stays absent here, as it does in get_files, so both
                // services get the same input when the caller sends the same flag. A caller that
                // pages through files should send equal flags to both, or the total may not fit
                // the pages.
                return commands::get_file_count(id, show_hidden, {group, gen}, *s.db);
              }),
      command("get_folder_contents", kAsync,
              {"sourceId", "folderPath", "sortBy", "sortDir", "showHidden", "filters", "limit",
               "cancelGroup", "cancelGen"},
              {"db"},
              [](const AppState& s, U64 id, Text folder, Opt<SortColumn> sort_by,
                 Opt<SortDirection> sort_dir, Opt<bool> show_hidden, Opt<FilterCriteria> filters,
                 Opt<U64> limit, Opt<Text> group, Opt<U64> gen) {
                // There is a limit but no offset, so a caller can cap this listing but not page
                // through it. The folder text is moved because the body has no further use for it;
                // the filters and the sort go on as optionals.
                return commands::get_folder_contents(id, std::move(folder), sort_by, sort_dir,
                                                     show_hidden, filters, limit, {group, gen},
                                                     *s.db);
              }),
      command("get_folder_sizes", kAsync, {"sourceId", "folderPaths", "cancelGroup", "cancelGen"},
              {"db"},
              [](const AppState& s, U64 id, List<Text> folders, Opt<Text> group, Opt<U64> gen) {
                // Takes many folders of one source in a single call, all under one cancel pair, so
                // they are cancelled together or not at all. Folders of two sources need two
                // commands.
                return commands::get_folder_sizes(id, folders, {group, gen}, *s.db);
              }),
      command("get_extensions", kAsync, {}, {"db"},
              [](const AppState& s) { return commands::get_extensions(*s.db); }),
      command("cancel_reads", kAsync, {"group", "belowGen"}, {"db"},
              [](const AppState& s, Text group, U64 below_gen) -> Status {
                // Works on reads started with the same group name. The bound is a generation
                // number, so a caller that raises its generation with each new request can cancel
                // the older ones and let the newest run. The reply is the same whether or not a
                // read was running.
                commands::cancel_reads(group, below_gen, *s.db);
                return {};
              }),
      command("sync_file_change", kAsync, {"sourceId", "filePath", "changeType"}, {"app", "db"},
              [](const AppState& s, U64 id, Text path, Text change_type) {
                // The kind of change is a plain text here and is passed on as it came, so its
                // meaning is settled in sync_file_change. The event sink goes along so that the
                // change can be announced.
                return commands::sync_file_change(id, path, change_type, *s.db, *s.events);
              }),
      command("batch_sync_file_changes", kAsync, {"sourceId", "changes"}, {"app", "db"},
              [](const AppState& s, U64 id, List<models::FileChangeInput> changes) {
                // One source id covers the whole list, so changes in two sources must be sent as
                // two batches. The entries are typed records, decoded before this body runs.
                return commands::batch_sync_file_changes(id, changes, *s.db, *s.events);
              }),
      command(
          "reveal_in_file_manager", kAsync, {"path"}, {},
          [](const AppState&, Path path) { return commands::reveal_in_file_manager(path.value); }),
      command("get_bundle_info", kAsync, {"bundlePath"}, {"app"},
              [](const AppState&, Path bundle_path) {
                // Works from the path alone and takes nothing from the state.
                return preview::get_bundle_info(bundle_path.value);
              }),
      command("browse_bundle_contents", kAsync, {"bundlePath", "subPath"}, {},
              [](const AppState&, Path bundle_path, Opt<Text> sub_path) {
                // An absent subPath goes on as an empty optional, so the browsing function can
                // tell "none given" from an empty text.
                return preview::browse_bundle_contents(bundle_path.value, sub_path);
              }),
      command("resolve_share_path", kAsync,
              {"path", "archiveId", "archivePath", "remoteId", "sourceId"}, {"db", "registry"},
              [](const AppState& s, Text path, Opt<U64> archive_id, Opt<Text> archive_path,
                 Opt<Text> remote_id, Opt<I64> source_id) {
                // A file is addressed by its path together with an optional archive pair
                // (archiveId, archivePath) and an optional remote pair (remoteId, sourceId). The
                // path is Text and not LocalPath because it need not name a file on this machine.
                // The database and the connectors go along so that such a file can be found and
                // fetched.
                return commands::resolve_share_path(std::move(path), archive_id,
                                                    std::move(archive_path), std::move(remote_id),
                                                    source_id, *s.db, s.connectors);
              }),
      command("get_cloud_file_link", kAsync, {"sourceId", "remoteId", "path"}, {"db"},
              [](const AppState& s, I64 source_id, Text remote_id, Text path) {
                // Nothing is optional here: the source, the remote id and the path are all needed.
                // The connectors are not passed, since cloud sources are reached without them.
                return sources::get_cloud_file_link(*s.db, source_id, remote_id, path);
              }),
      command("open_file", kAsync, {"path", "archiveId", "archivePath", "remoteId", "sourceId"},
              {"db", "registry"},
              [](const AppState& s, Text path, Opt<U64> archive_id, Opt<Text> archive_path,
                 Opt<Text> remote_id, Opt<I64> source_id) {
                // Takes the same five-part address as resolve_share_path, in the same order. A new
                // kind of address must be added to both commands, or a file could be opened but
                // not shared.
                return commands::open_file(std::move(path), archive_id, std::move(archive_path),
                                           std::move(remote_id), source_id, *s.db, s.connectors);
              }),
      command("extract_archive", kAsync, {"archiveId"}, {"db", "registry", "app"},
              [](const AppState& s, U64 id) {
                // The archive is named by its id alone, so it has to be known to the database
                // first; a bare path on disk cannot be given here.
                return commands::extract_archive(id, *s.db, s.connectors, *s.events);
              }),
      command("get_archive_contents", kAsync, {"archiveId"}, {"app", "db", "registry"},
              [](const AppState& s, U64 id) {
                // Needs the connectors although it is a read, as the archive itself may lie on a
                // network source. It also gets the event sink, which plain reads of the database
                // do not.
                return commands::get_archive_contents(id, *s.db, s.connectors, *s.events);
              }),
      command("list_sources", kShortRead, {}, {"db"},
              [](const AppState& s) { return commands::list_sources(*s.db); }),
      command("add_local_source", kAsync, {"path", "name", "ignorePatterns"},
              {"db", "watcher", "taskManager", "searchOrchestrator", "app"},
              [](const AppState& s, Text path, Opt<Text> name, Opt<List<Text>> patterns) {
                // An absent name or pattern list stays absent, so the defaults are chosen in
                // add_local_source. The source context bundles the parts of the state that the
                // source commands share, which keeps their signatures alike.
                return commands::add_local_source(path, name, patterns, source_context(s));
              }),
      command(
          "check_source_path", kAsync, {"path"}, {"db"},
          [](const AppState& s, Text path) { return commands::check_source_path(path, *s.db); }),
      command("is_system_drive_root", kAsync, {"path"}, {},
              [](const AppState&, Text path) -> Result<bool> {
                // Judges the path alone, without the database. check_source_path is the command
                // whose answer can depend on the sources already stored.
                return commands::is_system_drive_root(path);
              }),
      command(
          "source_has_user_metadata", kAsync, {"id"}, {"db"},
          [](const AppState& s, U64 id) { return commands::source_has_user_metadata(id, *s.db); }),
      command(
          "remove_source", kAsync, {"id"},
          {"app", "db", "watcher", "taskManager", "syncCancellation", "searchOrchestrator",
           "registry"},
          [](const AppState& s, U64 id) { return commands::remove_source(id, source_context(s)); }),
      command("sync_source", kAsync, {"id"}, {"app", "db", "syncCancellation", "registry"},
              [](const AppState& s, U64 id) {
                // Ids arrive unsigned, while the sync layer takes them signed. The cast keeps
                // every value up to 2^63 - 1; ids in the database stay within that range, because
                // its integers are signed too.
                return sources::sync_source(remote_sync_context(s), static_cast<int64_t>(id));
              }),
      command("cancel_sync", kAsync, {"id"}, {"app", "db", "syncCancellation"},
              [](const AppState& s, U64 id) -> Result<bool> {
                // The context is built from the same AppState as the one for sync_source, which is
                // how a cancel on one worker can reach a sync running on another. The id needs the
                // same cast, so that both commands name the same source.
                return sources::cancel_sync(remote_sync_context(s), static_cast<int64_t>(id));
              }),
      command("force_full_resync", kAsync, {"id"},
              {"app", "db", "watcher", "taskManager", "syncCancellation", "registry"},
              [](const AppState& s, U64 id) {
                // The functions in commands take the id unsigned, so no cast is needed here,
                // unlike for the sync layer above.
                return commands::force_full_resync(id, source_context(s));
              }),
      command("update_source_ignore_patterns", kAsync, {"id", "patterns"},
              {"app", "db", "watcher", "taskManager", "syncCancellation", "registry"},
              [](const AppState& s, U64 id, List<Text> patterns) {
                // The list is required, where add_local_source accepts none. An empty list is a
                // real value here, a source without patterns, and not the same as leaving the
                // argument out.
                return commands::update_source_ignore_patterns(id, patterns, source_context(s));
              }),
      command("startup_sync", kAsync, {}, {"db", "watcher", "taskManager", "app"},
              [](const AppState& s) { return commands::startup_sync(source_context(s)); }),
      command("cancel_indexing", kAsync, {"id"}, {"taskManager"},
              [](const AppState& s, U64 id) -> Result<bool> {
                // Stops the indexing of a source through the source context, while cancel_sync
                // goes to the remote sync layer. A caller that wants a source to be idle has to
                // pick by the work that is running.
                return commands::cancel_indexing(id, source_context(s));
              }),
      command("list_cloud_folders", kAsync, {"sourceId", "parentId"}, {"app", "db"},
              [](const AppState& s, I64 source_id, Opt<Text> parent_id) {
                // An absent parentId goes on as an empty optional, so the browsing code can tell a
                // request without a parent from one for a given folder.
                return sources::list_cloud_folders(*s.db, source_id, parent_id);
              }),
      command(
          "cancel_oauth", kAsync, {}, {},
          [](const AppState&) -> Result<bool> { return cloud::cancel_pending_authorization(); }),
      command("connect_onedrive", kAsync, {}, {"app", "db", "syncCancellation"},
              [](const AppState& s) {
                // The provider is fixed by the command name and is not an argument. Two contexts
                // go in: one for signing in and storing the account, the other for syncing the
                // source that comes of it.
                return sources::connect_cloud_source(CloudProvider::kOneDrive, account_context(s),
                                                     remote_sync_context(s));
              }),
      command("connect_dropbox", kAsync, {}, {"app", "db", "syncCancellation"},
              [](const AppState& s) {
                // Differs from connect_onedrive in the provider alone. Both run through
                // connect_cloud_source, so a change to that flow reaches both commands.
                return sources::connect_cloud_source(CloudProvider::kDropbox, account_context(s),
                                                     remote_sync_context(s));
              }),
      command("get_cloud_app_registration", kAsync, {"provider"}, {},
              [](const AppState&, CloudProvider provider) -> Result<Json> {
                // The record is turned into JSON by hand, so these camelCase keys are what the
                // caller reads. Renaming one breaks the caller without a compile error, and a new
                // field of the record stays unseen until it is added below.
                const cloud::AppRegistration registration = cloud::app_registration(provider);
                return Json{{"clientId", registration.client_id},
                            {"fromEnvironment", registration.from_environment},
                            {"redirectUri", registration.redirect_uri},
                            {"registrationUrl", registration.registration_url}};
              }),
      command("set_cloud_app_id", kAsync, {"provider", "clientId"}, {"db"},
              [](const AppState& s, CloudProvider provider, Text client_id) -> Status {
                // Saving needs the database, while get_cloud_app_registration passes none and asks
                // the cloud module by provider alone.
                return cloud::save_cloud_app_id(provider, client_id, *s.db);
              }),
      command("reauthenticate_source", kAsync, {"id"}, {"app", "db"},
              [](const AppState& s, U64 id) {
                // Hands over the account context but no sync context, so signing in again does not
                // by itself give the cloud code anything to sync with. The id is cast for the same
                // reason as in sync_source.
                return cloud::reauthenticate_source(static_cast<int64_t>(id), account_context(s));
              }),
      command("refresh_source", kAsync, {"id"},
              {"app", "db", "watcher", "taskManager", "syncCancellation", "registry"},
              [](const AppState& s, U64 id) {
                // Takes the full source context, where sync_source takes the narrower remote one,
                // so it has the means to deal with local sources as well as remote ones.
                return commands::refresh_source(id, source_context(s));
              }),
      command("rename_source", kAsync, {"id", "name"}, {"db"},
              [](const AppState& s, U64 id, Text name) {
                // No event sink is passed, unlike for the colour label changes below, so the
                // caller has the reply to go by when it updates the name on show.
                return commands::rename_source(id, name, *s.db);
              }),
      command("clear_file_color_label", kAsync, {"fileIds"}, {"app", "db"},
              [](const AppState& s, List<I64> file_ids) {
                // Here and in the next entries, label commands that change something get the event
                // sink as well as the database, and those that read get the database alone.
                // Clearing takes files and no label, so it works whichever label each file has.
                return commands::clear_file_color_label(file_ids, *s.db, *s.events);
              }),
      command("create_color_label", kAsync, {"name", "colorKey"}, {"app", "db"},
              [](const AppState& s, Text name, Text color_key) {
                // The colour is a key in text form and not a colour value. Its meaning lies with
                // the label code and the interface.
                return commands::create_color_label(name, color_key, *s.db, *s.events);
              }),
      command("delete_color_label", kAsync, {"labelId"}, {"app", "db"},
              [](const AppState& s, I64 label_id) {
                // Affects the label and so also the files that carry it.
                // get_color_label_file_count lets a caller say how many those are before it asks
                // for the deletion.
                return commands::delete_color_label(label_id, *s.db, *s.events);
              }),
      command("get_color_label_file_count", kAsync, {"labelId"}, {"db"},
              [](const AppState& s, I64 label_id) {
                return commands::get_color_label_file_count(label_id, *s.db);
              }),
      command("get_color_labels", kShortRead, {}, {"db"},
              [](const AppState& s) { return commands::get_color_labels(*s.db); }),
      command("get_color_labels_with_counts", kAsync, {}, {"db"},
              [](const AppState& s) { return commands::get_color_labels_with_counts(*s.db); }),
      command("get_file_color_labels", kAsync, {"fileIds"}, {"db"},
              [](const AppState& s, List<I64> file_ids) {
                // Takes a list so that a whole page of files can be looked up in one call instead
                // of one command per row.
                return commands::get_file_color_labels(file_ids, *s.db);
              }),
      command("recolor_color_label", kAsync, {"labelId", "colorKey"}, {"app", "db"},
              [](const AppState& s, I64 label_id, Text color_key) {
                // Changes the colour and leaves the name alone; rename_color_label is the
                // counterpart. A caller that edits both sends two commands, and one may succeed
                // while the other fails.
                return commands::recolor_color_label(label_id, color_key, *s.db, *s.events);
              }),
      command("rename_color_label", kAsync, {"labelId", "newName"}, {"app", "db"},
              [](const AppState& s, I64 label_id, Text new_name) {
                return commands::rename_color_label(label_id, new_name, *s.db, *s.events);
              }),
      command("reorder_color_labels", kAsync, {"orderedIds"}, {"app", "db"},
              [](const AppState& s, List<I64> ordered_ids) {
                // The order is the list itself: [7, 3, 5] asks for label 7 first, then 3, then 5.
                // A caller should send all labels and not just the one that moved. Scopes do this
                // differently, with ScopeOrder records.
                return commands::reorder_color_labels(ordered_ids, *s.db, *s.events);
              }),
      command("set_file_color_label", kAsync, {"fileIds", "labelId"}, {"app", "db"},
              [](const AppState& s, List<I64> file_ids, I64 label_id) {
                // One label goes to all the files of the call. The label id is required, so taking
                // a label away is the task of clear_file_color_label and not of a missing id here.
                return commands::set_file_color_label(file_ids, label_id, *s.db, *s.events);
              }),
      command("create_scope", kAsync, {"name", "filters", "view"}, {"db"},
              [](const AppState& s, Text name, FilterCriteria filters, Opt<ViewMode> view) {
                // Name and filters are required, the view is optional and goes on as given.
                // Compare update_scope, where the id alone is required.
                return commands::create_scope(name, filters, view, *s.db);
              }),
      command(
          "delete_scope", kAsync, {"scopeId"}, {"db"},
          [](const AppState& s, U64 scope_id) { return commands::delete_scope(scope_id, *s.db); }),
      command("get_filtered_counts_by_source", kAsync,
              {"filters", "showHidden", "cancelGroup", "cancelGen"}, {"db"},
              [](const AppState& s, FilterCriteria filters, Opt<bool> show_hidden,
                 Opt<Text> cancel_group, Opt<U64> cancel_gen) {
                // An absent showHidden becomes false before the call, so hidden files are left out
                // unless the caller asks for them. The four filtered commands share this default;
                // keep them alike, or the counts and the listed files would disagree for the same
                // arguments.
                return commands::get_filtered_counts_by_source(filters, show_hidden.value_or(false),
                                                               {cancel_group, cancel_gen}, *s.db);
              }),
      command("get_filtered_member_count", kAsync,
              {"filters", "showHidden", "cancelGroup", "cancelGen"}, {"db"},
              [](const AppState& s, FilterCriteria filters, Opt<bool> show_hidden,
                 Opt<Text> cancel_group, Opt<U64> cancel_gen) {
                // Takes the same arguments as get_filtered_file_count but counts members, so the
                // two numbers may differ and one must not stand in for the other.
                return commands::get_filtered_member_count(filters, show_hidden.value_or(false),
                                                           {cancel_group, cancel_gen}, *s.db);
              }),
      command("get_filtered_file_count", kAsync,
              {"filters", "showHidden", "cancelGroup", "cancelGen"}, {"db"},
              [](const AppState& s, FilterCriteria filters, Opt<bool> show_hidden,
                 Opt<Text> cancel_group, Opt<U64> cancel_gen) {
                // The total that belongs to get_filtered_files. Send both the same filters and the
                // same showHidden when paging.
                return commands::get_filtered_file_count(filters, show_hidden.value_or(false),
                                                         {cancel_group, cancel_gen}, *s.db);
              }),
      command("get_filtered_files", kAsync,
              {"filters", "limit", "offset", "sortBy", "sortDir", "showHidden", "cancelGroup",
               "cancelGen"},
              {"db"},
              [](const AppState& s, FilterCriteria filters, U64 limit, U64 offset,
                 Opt<SortColumn> sort_by, Opt<SortDirection> sort_dir, Opt<bool> show_hidden,
                 Opt<Text> cancel_group, Opt<U64> cancel_gen) {
                // The two sort defaults are settled apart: with neither given the page is by name
                // ascending, and with only a descending direction given it is by name descending.
                // Limit and offset are required. With limit 50 and offset 100 the page starts
                // after the first 100 matches and holds at most 50.
                commands::FilteredPage page{limit, offset, sort_by.value_or(SortColumn::kName),
                                            sort_dir.value_or(SortDirection::kAsc)};
                // The page is a separate object from the filters, so the filters can be shared
                // unchanged with the counting commands, which know no page.
                return commands::get_filtered_files(filters, page, show_hidden.value_or(false),
                                                    {cancel_group, cancel_gen}, *s.db);
              }),
      command("get_scopes", kShortRead, {}, {"db"},
              [](const AppState& s) { return commands::get_scopes(*s.db); }),
      command("reorder_scopes", kAsync, {"orders"}, {"db"},
              [](const AppState& s, List<ScopeOrder> orders) {
                // Each record carries its scope and its place, so the order of the list does not
                // matter here, unlike in reorder_color_labels.
                return commands::reorder_scopes(orders, *s.db);
              }),
      command("update_scope", kAsync, {"scopeId", "name", "filters", "view"}, {"db"},
              [](const AppState& s, U64 scope_id, Opt<Text> name, Opt<FilterCriteria> filters,
                 Opt<ViewMode> view) {
                // Everything but the id is optional. A call with scopeId 4 and just a name arrives
                // with empty filters and an empty view, which lets update_scope tell a field left
                // out from one that is set.
                return commands::update_scope(scope_id, name, filters, view, *s.db);
              }),
      command("apply_tags", kAsync, {"fileIds", "tagIds"}, {"db"},
              [](const AppState& s, List<U64> file_ids, List<U64> tag_ids) {
                // Both lists go in whole: three files and two tags ask for up to six links in one
                // call. Ids are unsigned here, while the label commands take file ids signed.
                return commands::apply_tags(file_ids, tag_ids, *s.db);
              }),
      command("create_tag", kAsync, {"name"}, {"db"},
              [](const AppState& s, Text name) { return commands::create_tag(name, *s.db); }),
      command("delete_tag", kAsync, {"tagId"}, {"db"},
              [](const AppState& s, U64 tag_id) { return commands::delete_tag(tag_id, *s.db); }),
      command("get_file_tags", kAsync, {"fileIds"}, {"db"},
              [](const AppState& s, List<U64> file_ids) {
                // Asks for many files at once, so a listing needs one command and not one per
                // file.
                return commands::get_file_tags(file_ids, *s.db);
              }),
      command("get_tag_filter_mode", kShortRead, {}, {"db"},
              [](const AppState& s) { return commands::get_tag_filter_mode(*s.db); }),
      command("get_tags", kShortRead, {}, {"db"},
              [](const AppState& s) { return commands::get_tags(*s.db); }),
      command("get_tags_with_counts", kAsync, {}, {"db"},
              [](const AppState& s) { return commands::get_tags_with_counts(*s.db); }),
      command("remove_tags", kAsync, {"fileIds", "tagIds"}, {"db"},
              [](const AppState& s, List<U64> file_ids, List<U64> tag_ids) {
                // The mirror of apply_tags, with the same two lists in the same order. It unlinks
                // tags from files; the tags themselves go with delete_tag.
                return commands::remove_tags(file_ids, tag_ids, *s.db);
              }),
      command("rename_tag", kAsync, {"tagId", "newName"}, {"db"},
              [](const AppState& s, U64 tag_id, Text new_name) {
                // Files refer to a tag by its id, so a rename needs no list of files.
                return commands::rename_tag(tag_id, new_name, *s.db);
              }),
      command(
          "set_tag_filter_mode", kAsync, {"mode"}, {"db"},
          [](const AppState& s, Text mode) { return commands::set_tag_filter_mode(mode, *s.db); }),
      command("content_search", kAsync,
              {"query", "scopePaths", "extensions", "sourceIds", "maxResults", "sortOrder"},
              {"orchestrator", "db", "app"},
              [](const AppState& s, Text query, List<Text> scope_paths, Opt<List<Text>> extensions,
                 Opt<List<I64>> source_ids, Opt<U64> max_results, Opt<SortOrder> sort_order) {
                // Passes the search orchestrator together with the database, the event sink and
                // the task service, since one query may need all of them. An absent limit, source
                // list or sort order is settled in run_content_search. The request in braces is
                // filled by position, so its values must stay in the order of the request's
                // fields; the lists and the text are moved into it, as the body does not need them
                // again.
                return sources::run_content_search(
                    s.search, *s.db, s.events, *s.tasks,
                    {std::move(query), std::move(scope_paths), std::move(extensions),
                     std::move(source_ids), max_results, sort_order});
              }),
      command("register_search_source", kAsync, {"sourceId", "rootPath"}, {"orchestrator"},
              [](const AppState& s, Text source_id, Path root) -> Status {
                // The source id is a text here, not a number as in the source commands, because
                // the search service names its sources by text. Removal must use the very same
                // text.
                return s.search.register_source(source_id, root.value);
              }),
      command("remove_search_source", kAsync, {"sourceId"}, {"orchestrator"},
              [](const AppState& s, Text source_id) -> Status {
                // Takes the source out of the search service alone. remove_source is the command
                // for the source as such.
                return s.search.remove_source(source_id);
              }),
      command("search_health", kAsync, {}, {"orchestrator"},
              [](const AppState& s) { return s.search.health(); }),
      command("clear_default_startup", kAsync, {}, {"db", "app"},
              [](const AppState& s) { return commands::clear_default_startup(*s.db, *s.events); }),
      command(
          "compact_database", kAsync, {}, {"app", "db"},
          [](const AppState& s) { return commands::compact_database(s.events, *s.db, *s.tasks); }),
      command("get_allow_system_drive_sources", kShortRead, {}, {"db"},
              [](const AppState& s) { return commands::get_allow_system_drive_sources(*s.db); }),
      command("get_compaction_estimate", kAsync, {}, {"db"},
              [](const AppState& s) { return commands::get_compaction_estimate(*s.db); }),
      command("get_default_sort", kShortRead, {}, {"db"},
              [](const AppState& s) { return commands::get_default_sort(*s.db); }),
      command("get_default_source_view", kShortRead, {}, {"db"},
              [](const AppState& s) { return commands::get_default_source_view(*s.db); }),
      command("get_default_startup", kShortRead, {}, {"db"},
              [](const AppState& s) { return commands::get_default_startup(*s.db); }),
      command("get_first_run_completed", kShortRead, {}, {"db"},
              [](const AppState& s) { return commands::get_first_run_completed(*s.db); }),
      command("get_font_size", kShortRead, {}, {"db"},
              [](const AppState& s) { return commands::get_font_size(*s.db); }),
      command("get_global_hotkey", kShortRead, {}, {"db"},
              [](const AppState& s) { return commands::get_global_hotkey(*s.db); }),
      command("get_grid_thumbnail_size", kShortRead, {}, {"db"},
              [](const AppState& s) { return commands::get_grid_thumbnail_size(*s.db); }),
      command("get_index_hidden_files", kShortRead, {}, {"db"},
              [](const AppState& s) { return commands::get_index_hidden_files(*s.db); }),
      command("get_keybindings", kShortRead, {}, {"db"},
              [](const AppState& s) { return commands::get_keybindings(*s.db); }),
      command("get_last_seen_release_notes", kShortRead, {}, {"db"},
              [](const AppState& s) { return commands::get_last_seen_release_notes(*s.db); }),
      command("get_mcp_server_enabled", kShortRead, {}, {"db"},
              [](const AppState& s) { return commands::get_mcp_server_enabled(*s.db); }),
      command("get_preview_pane_visible", kShortRead, {}, {"db"},
              [](const AppState& s) { return commands::get_preview_pane_visible(*s.db); }),
      command("get_preview_pane_width", kShortRead, {}, {"db"},
              [](const AppState& s) { return commands::get_preview_pane_width(*s.db); }),
      command("get_row_density", kShortRead, {}, {"db"},
              [](const AppState& s) { return commands::get_row_density(*s.db); }),
      command("get_show_hidden", kShortRead, {}, {"db"},
              [](const AppState& s) { return commands::get_show_hidden(*s.db); }),
      command("get_sidebar_width", kShortRead, {}, {"db"},
              [](const AppState& s) { return commands::get_sidebar_width(*s.db); }),
      command("get_sync_interval", kShortRead, {}, {"db"},
              [](const AppState& s) { return commands::get_sync_interval(*s.db); }),
      command("get_theme_settings", kShortRead, {}, {"db"},
              [](const AppState& s) { return commands::get_theme_settings(*s.db); }),
      command("get_system_color_scheme", kAsync, {}, {},
              [](const AppState&) { return commands::get_system_color_scheme(); }),
      command("get_walkthrough_status", kShortRead, {}, {"db"},
              [](const AppState& s) { return commands::get_walkthrough_status(*s.db); }),
      command("load_pane_state", kAsync, {}, {"db"},
              [](const AppState& s) { return commands::load_pane_state(*s.db); }),
      command("load_tab_session", kAsync, {}, {"db"},
              [](const AppState& s) { return commands::load_tab_session(*s.db); }),
      command("reset_global_hotkey", kAsync, {}, {"db", "app"},
              [](const AppState& s) {
                // Gets the hotkey service besides the database, because a reset has to reach the
                // hotkey that is registered now as well as the stored one.
                return commands::reset_global_hotkey(*s.db, *s.hotkey, *s.events);
              }),
      command("reset_keybindings", kAsync, {}, {"db", "app"},
              [](const AppState& s) { return commands::reset_keybindings(*s.db, *s.events); }),
      command("save_pane_state", kAsync, {"paneState"}, {"db"},
              [](const AppState& s, PaneStateSnapshot pane) {
                // Stores one snapshot that load_pane_state hands back. Fields added to the
                // snapshot must be readable when an older stored one lacks them.
                return commands::save_pane_state(pane, *s.db);
              }),
      command("save_tab_session", kAsync, {"tabs"}, {"db"},
              [](const AppState& s, List<TabSnapshot> tabs) {
                // The argument is the complete list of tabs and not a change to it; this table has
                // no command for a single tab. The caller therefore sends the whole session each
                // time.
                return commands::save_tab_session(tabs, *s.db);
              }),
      command("set_allow_system_drive_sources", kAsync, {"allow"}, {"db", "app"},
              [](const AppState& s, bool allow) {
                // Setters that are given the event sink can tell the rest of the interface about
                // the new value. Others, such as those for the widths, the thumbnail size and the
                // walkthrough, get the database alone, and the caller has to apply the value
                // itself.
                return commands::set_allow_system_drive_sources(allow, *s.db, *s.events);
              }),
      command("set_default_sort", kAsync, {"column", "direction"}, {"db", "app"},
              [](const AppState& s, Text column, Text direction) {
                // Column and direction are plain texts here, while the listing commands take them
                // as SortColumn and SortDirection. set_default_sort is therefore the place where
                // an unknown name has to be dealt with.
                return commands::set_default_sort(column, direction, *s.db, *s.events);
              }),
      command("set_default_source_view", kAsync, {"view"}, {"db", "app"},
              [](const AppState& s, Text view) {
                // The view is a text as well, unlike in the scope commands, which take a ViewMode.
                return commands::set_default_source_view(view, *s.db, *s.events);
              }),
      command("set_default_startup", kAsync, {"startupType", "id"}, {"db", "app"},
              [](const AppState& s, Text type, Opt<I64> id) {
                // The type says what to open and the id which one. The id is optional, as not
                // every kind of start needs one; whether the two fit together is for
                // set_default_startup to settle.
                return commands::set_default_startup(type, id, *s.db, *s.events);
              }),
      command("set_first_run_completed", kAsync, {}, {"db"},
              [](const AppState& s) { return commands::set_first_run_completed(*s.db); }),
      command("set_font_size", kAsync, {"value"}, {"db", "app"},
              [](const AppState& s, Text value) {
                // The size is a text and not a number, so it goes on without any range check in
                // this layer.
                return commands::set_font_size(value, *s.db, *s.events);
              }),
      command("set_global_hotkey", kAsync, {"hotkey"}, {"db", "app"},
              [](const AppState& s, GlobalHotkeyDef hotkey) {
                // Database, hotkey service and event sink go in together, so that the stored
                // hotkey, the registered one and the one on show can be kept in step.
                return commands::set_global_hotkey(hotkey, *s.db, *s.hotkey, *s.events);
              }),
      command("set_grid_thumbnail_size", kAsync, {"size"}, {"db"},
              [](const AppState& s, I32 size) {
                // A signed 32-bit number, passed on as given. Any limits on the size belong in the
                // function called.
                return commands::set_grid_thumbnail_size(size, *s.db);
              }),
      command("set_index_hidden_files", kAsync, {"value"}, {"db", "app"},
              [](const AppState& s, bool value) {
                // Decides what gets indexed, whereas set_show_hidden decides what is shown. A file
                // that was never indexed cannot be shown by the other setting.
                return commands::set_index_hidden_files(value, *s.db, *s.events);
              }),
      command("set_keybindings", kAsync, {"keybindings"}, {"db", "app"},
              [](const AppState& s, Map<KeybindingDef> keybindings) {
                // The map holds one definition per key, so a key cannot be bound twice in one
                // call. The whole map goes in at once.
                return commands::set_keybindings(keybindings, *s.db, *s.events);
              }),
      command("set_last_seen_release_notes", kAsync, {"version"}, {"db"},
              [](const AppState& s, Text version) {
                // The version is a text that the caller picks. It is stored so that
                // get_last_seen_release_notes can return it for comparison.
                return commands::set_last_seen_release_notes(version, *s.db);
              }),
      command("set_mcp_server_enabled", kAsync, {"value"},
              {"db", "app", "mcp", "orchestrator", "registry"},
              [](const AppState& s, bool value) {
                // Needs more than a plain setting does: the search service, the connectors and the
                // MCP server object go along, so that the switch can act on the server and not
                // just on the stored flag. All of them must outlive a server started this way.
                return commands::set_mcp_server_enabled(value, *s.db, s.search, s.connectors,
                                                        *s.mcp);
              }),
      command("set_preview_pane_visible", kAsync, {"visible"}, {"db", "app"},
              [](const AppState& s, bool visible) {
                // Visibility and width are separate settings, so hiding the pane does not touch
                // the width it will have when shown again.
                return commands::set_preview_pane_visible(visible, *s.db, *s.events);
              }),
      command("set_preview_pane_width", kAsync, {"width"}, {"db"},
              [](const AppState& s, U32 width) {
                // The width is unsigned here and signed in set_sidebar_width, so a common helper
                // for both would have to convert one of them.
                return commands::set_preview_pane_width(width, *s.db);
              }),
      command("set_row_density", kAsync, {"density"}, {"db", "app"},
              [](const AppState& s, Text density) {
                return commands::set_row_density(density, *s.db, *s.events);
              }),
      command("set_show_hidden", kAsync, {"show"}, {"db", "watcher", "app"},
              [](const AppState& s, bool show) {
                // Stores the general preference. The listing commands still take their own
                // showHidden argument, so a caller has to pass the new value along with its next
                // read.
                return commands::set_show_hidden(show, *s.db, *s.events);
              }),
      command(
          "set_sidebar_width", kAsync, {"width"}, {"db"},
          [](const AppState& s, I32 width) { return commands::set_sidebar_width(width, *s.db); }),
      command("set_sync_interval", kAsync, {"minutes"}, {"db", "intervalTx", "app"},
              [](const AppState& s, U32 minutes) {
                // The handle is dereferenced and the address taken again, which yields a plain
                // pointer and leaves ownership with the state. The handle must be set, as
                // dereferencing an empty one is undefined. With it the setter can pass the new
                // interval to the running timer, so no restart is needed. The unit is minutes.
                return commands::set_sync_interval(minutes, *s.db, &*s.interval_tx, *s.events);
              }),
      command("set_theme_dark", kAsync, {"themeId"}, {"db", "app"},
              [](const AppState& s, Text theme_id) {
                // Dark, light and manual each have a theme id of their own, and the mode is set
                // apart from them. Choosing a dark theme therefore does not switch the interface
                // to dark.
                return commands::set_theme_dark(theme_id, *s.db, *s.events);
              }),
      command("set_theme_light", kAsync, {"themeId"}, {"db", "app"},
              [](const AppState& s, Text theme_id) {
                return commands::set_theme_light(theme_id, *s.db, *s.events);
              }),
      command("set_theme_manual", kAsync, {"themeId"}, {"db", "app"},
              [](const AppState& s, Text theme_id) {
                // This id counts for the manual mode; the caller selects that mode with
                // set_theme_mode.
                return commands::set_theme_manual(theme_id, *s.db, *s.events);
              }),
      command("set_theme_mode", kAsync, {"mode"}, {"db", "app"},
              [](const AppState& s, Text mode) {
                // The mode is a text passed on as it came, so the accepted words are defined in
                // set_theme_mode and in what reads the value back.
                return commands::set_theme_mode(mode, *s.db, *s.events);
              }),
      command("set_walkthrough_status", kAsync, {"status"}, {"db"},
              [](const AppState& s, Text status) {
                return commands::set_walkthrough_status(status, *s.db);
              }),
      command("move_files", kAsync,
              {"fileIds", "destinationPath", "conflictResolutions", "crossSourceConfirmed"},
              {"app", "db", "lock", "registry"},
              [](const AppState& s, List<I64> file_ids, Path destination_path,
                 Opt<Map<ConflictResolution>> resolutions, Opt<bool> confirmed) {
                // This form knows local targets alone. Wrapping the path as a Destination lets it
                // share operations::move_files with move_files_to, so both follow the same rules
                // for conflicts and locking.
                const Destination into{Destination::Local{destination_path.value}};
                // A missing confirmation counts as false, so a move between sources is not taken
                // as agreed unless the caller says so. The registry from stores_of is a temporary
                // that lives until this call returns, and the operation must not keep it for
                // longer. s.lock is shared by the file operations and is also what
                // cancel_operation works through.
                return operations::move_files(
                    {file_ids, into, resolutions, confirmed.value_or(false)}, *s.events, *s.db,
                    stores_of(s), s.lock);
              }),
      command("move_files_to", kAsync,
              {"fileIds", "destination", "conflictResolutions", "crossSourceConfirmed"},
              {"app", "db", "lock", "registry"},
              [](const AppState& s, List<I64> file_ids, Destination destination,
                 Opt<Map<ConflictResolution>> resolutions, Opt<bool> confirmed) {
                // Takes a destination of any kind, local, cloud or network. Apart from that it is
                // the same call as in move_files, with the same default for the confirmation.
                return operations::move_files(
                    {file_ids, destination, resolutions, confirmed.value_or(false)}, *s.events,
                    *s.db, stores_of(s), s.lock);
              }),
      command(
          "move_folder_to", kAsync,
          {"folderPath", "sourceId", "destination", "isCloud", "cloudFolderId",
           "conflictResolutions"},
          {"app", "db", "lock", "registry"},
          [](const AppState& s, Text folder_path, I64 source_id, Destination destination,
             bool is_cloud, Opt<Text> cloud_folder_id, Opt<Map<ConflictResolution>> resolutions) {
            // The request is filled by position, so these six values must follow the order of its
            // fields. A cloud folder is known by its id besides its path, which is why isCloud and
            // cloudFolderId come along; for other folders the id stays empty.
            return operations::move_folder_to(
                {folder_path, source_id, destination, is_cloud, cloud_folder_id, resolutions},
                *s.events, *s.db, stores_of(s), s.lock);
          }),
      command("copy_files", kAsync, {"fileIds", "destinationPath", "conflictResolutions"},
              {"app", "db", "lock", "registry"},
              [](const AppState& s, List<I64> file_ids, Path destination_path,
                 Opt<Map<ConflictResolution>> resolutions) {
                // As in move_files, the local path is wrapped so that one copy routine serves both
                // copy commands.
                const Destination into{Destination::Local{destination_path.value}};
                // The final false fills the field that a move uses for its cross-source
                // confirmation. A copy leaves the original in place and has no such argument.
                return operations::copy_files({file_ids, into, resolutions, false}, *s.events,
                                              *s.db, stores_of(s), s.lock);
              }),
      command("copy_files_to", kAsync, {"fileIds", "destination", "conflictResolutions"},
              {"app", "db", "lock", "registry"},
              [](const AppState& s, List<I64> file_ids, Destination destination,
                 Opt<Map<ConflictResolution>> resolutions) {
                // Differs from copy_files in that the caller names the kind of destination itself.
                return operations::copy_files({file_ids, destination, resolutions, false},
                                              *s.events, *s.db, stores_of(s), s.lock);
              }),
      command(
          "copy_folder_to", kAsync,
          {"folderPath", "sourceId", "destination", "isCloud", "cloudFolderId",
           "conflictResolutions"},
          {"app", "db", "lock", "registry"},
          [](const AppState& s, Text folder_path, I64 source_id, Destination destination,
             bool is_cloud, Opt<Text> cloud_folder_id, Opt<Map<ConflictResolution>> resolutions) {
            // Takes the same six fields in the same order as move_folder_to, so a change to that
            // request has to be made in both entries.
            return operations::copy_folder_to(
                {folder_path, source_id, destination, is_cloud, cloud_folder_id, resolutions},
                *s.events, *s.db, stores_of(s), s.lock);
          }),
      command("check_cross_source", kAsync, {"fileIds", "destinationPath"}, {"db"},
              [](const AppState& s, List<I64> file_ids, Path destination_path) {
                // A check to be made before move_files: its answer tells the caller whether to ask
                // the user and then send crossSourceConfirmed. It takes a local destination and
                // changes no files, so it needs no lock.
                return operations::check_cross_source(file_ids, destination_path.value, *s.db);
              }),
      command(
          "resolve_conflicts", kAsync, {"operationId", "resolutions"}, {"app", "db"},
          [](const AppState&, Text operation_id, List<Pair<Text, ConflictResolution>> resolutions) {
            return always(commands::resolve_conflicts(operation_id, resolutions.size()));
          }),
      // Answers true once the operation of that id, running or waiting for the lock, was told
      // to stop (its own reply then says what it did), and null when none runs.
      command("cancel_operation", kAsync, {"operationId"}, {"lock"},
              [](const AppState& s, Text operation_id) -> Result<Json> {
                // Finds the operation through the lock that moves, copies, deletes and renames are
                // given. An operation run without s.lock could not be found here.
                return commands::cancel_operation(operation_id, s.lock);
              }),
      // Outside files dropped onto a local, cloud or network folder take one route: a drop into
      // a local or network folder replaces a file of its name, one into a cloud folder never
      // overwrites (that file fails). Neither a local nor a cloud folder needs the network
      // connectors.
      command("copy_external_files", kAsync, {"sourcePaths", "destinationPath"},
              {"app", "db", "lock"},
              [](const AppState& s, List<Path> source_paths, Path destination_path) {
                // The items are named by path because outside files have no id in the database.
                // The null connectors mean that this registry cannot open network stores, which a
                // local target does not need.
                return operations::copy_outside_items(
                    texts(std::move(source_paths)),
                    {models::Destination::Local{std::move(destination_path.value)}},
                    store::Replace::kYes, *s.events, *s.db, store::StoreRegistry(*s.db, nullptr),
                    s.lock);
              }),
      command("upload_external_files", kAsync,
              {"sourcePaths", "accountId", "folderId", "folderPath", "provider"},
              {"app", "db", "lock"},
              [](const AppState& s, List<Path> source_paths, Text account_id, Text folder_id,
                 Text folder_path, CloudProvider provider) {
                // Account id, folder id and folder path are three texts in a row, so a swapped
                // pair would still compile; keep them in the order of the Cloud fields.
                // Replace::kNo is what makes a name already taken fail for that file instead of
                // being overwritten.
                return operations::copy_outside_items(
                    texts(std::move(source_paths)),
                    {models::Destination::Cloud{std::move(account_id), std::move(folder_id),
                                                std::move(folder_path), provider}},
                    store::Replace::kNo, *s.events, *s.db, store::StoreRegistry(*s.db, nullptr),
                    s.lock);
              }),
      command("import_external_files_to_network", kAsync, {"sourcePaths", "sourceId", "folderPath"},
              {"app", "db", "lock", "registry"},
              [](const AppState& s, List<Path> source_paths, I64 source_id, Text folder_path) {
                // The argument is signed and the Network destination holds its id unsigned.
                // Positive ids keep their value; -1 would become 18446744073709551615, which names
                // no source. This is the one outside copy that needs the connectors, hence
                // stores_of.
                return operations::copy_outside_items(
                    texts(std::move(source_paths)),
                    {models::Destination::Network{static_cast<uint64_t>(source_id),
                                                  std::move(folder_path)}},
                    store::Replace::kYes, *s.events, *s.db, stores_of(s), s.lock);
              }),
      command("delete_files", kAsync, {"fileIds"}, {"app", "db", "lock", "registry"},
              [](const AppState& s, List<I64> file_ids) {
                // The ids may belong to sources of different kinds, so the full registry goes
                // along. The task service is passed to the deletes but not to the moves and
                // copies.
                return operations::delete_files(file_ids, *s.events, *s.db, stores_of(s), s.lock,
                                                *s.tasks);
              }),
      command("delete_folder", kAsync, {"folderPath"}, {"app", "db", "lock"},
              [](const AppState& s, Path folder_path) {
                // The operation returns a plain record, so it is wrapped. No stores are passed,
                // since this command is for local folders; cloud and network folders have commands
                // of their own.
                return always(operations::delete_folder(folder_path.value, *s.events, *s.db, s.lock,
                                                        *s.tasks));
              }),
      command("delete_folders", kAsync, {"folderPaths"}, {"app", "db", "lock"},
              [](const AppState& s, List<Path> folder_paths) {
                // One call for many folders gives one record for all of them, under one operation,
                // where repeated delete_folder calls would each take the lock anew.
                return always(operations::delete_folders(texts(std::move(folder_paths)), *s.events,
                                                         *s.db, s.lock, *s.tasks));
              }),
      command("delete_cloud_folder", kAsync, {"sourceId", "folderId", "folderPath"},
              {"app", "db", "lock"},
              [](const AppState& s, I64 source_id, Text folder_id, Text folder_path) {
                // The folder is named by id and path together, in that order. Both are texts, so
                // swapping them would compile and address the wrong folder.
                return operations::delete_cloud_folder(
                    source_id, {std::move(folder_id), std::move(folder_path)}, *s.events, *s.db,
                    s.lock, *s.tasks);
              }),
      command("delete_cloud_folders", kAsync, {"sourceId", "folders"}, {"app", "db", "lock"},
              [](const AppState& s, I64 source_id, List<operations::CloudFolderRef> folders) {
                // All folders must belong to the one source given. Each entry carries its own id
                // and path, as in delete_cloud_folder.
                return operations::delete_cloud_folders(source_id, folders, *s.events, *s.db,
                                                        s.lock, *s.tasks);
              }),
      command("create_folder", kAsync, {"parentPath", "folderName"}, {"db", "lock"},
              [](const AppState& s, Path parent_path, Text folder_name) {
                // No event sink is passed, so the caller relies on the record in the reply to show
                // the new folder.
                return always(
                    operations::create_folder(parent_path.value, folder_name, *s.db, s.lock));
              }),
      command("create_cloud_folder", kAsync,
              {"sourceId", "parentFolderId", "parentPath", "folderName"}, {"app", "db", "lock"},
              [](const AppState& s, I64 source_id, Text parent_folder_id, Text parent_path,
                 Text folder_name) {
                // The parent is given by id and by path, followed by the new name. These are three
                // texts in a row, so their order has to match the function's.
                return operations::create_cloud_folder(source_id, parent_folder_id, parent_path,
                                                       folder_name, *s.events, *s.db, s.lock);
              }),
      command("rename_file", kAsync, {"fileId", "newName"}, {"db", "lock", "registry"},
              [](const AppState& s, I64 file_id, Text new_name) {
                // The file may lie on any kind of source, so the stores go along, and the lock
                // keeps the rename from overlapping with a move or delete of the same file.
                return operations::rename_file(file_id, new_name, *s.db, stores_of(s), s.lock);
              }),
      command("rename_folder", kAsync, {"folderPath", "newName", "cloudFolderId", "sourceId"},
              {"db", "lock", "registry"},
              [](const AppState& s, Text folder_path, Text new_name, Opt<Text> cloud_folder_id,
                 I64 source_id) {
                // The cloud folder id comes before the source id and is the optional one of the
                // two: it is left out for folders that are not in a cloud source. The source id is
                // always required.
                return operations::rename_folder(folder_path, new_name, cloud_folder_id, source_id,
                                                 *s.db, stores_of(s), s.lock);
              }),
      command("batch_rename", kAsync, {"renames"}, {"app", "db", "lock", "registry"},
              [](const AppState& s, List<operations::RenameInstruction> renames) {
                // Wrapped because some renames of a batch can fail while others succeed; the
                // record tells them apart. Compare undo_batch_rename, which returns its Result as
                // it is.
                return always(
                    operations::rename_batch(renames, *s.events, *s.db, stores_of(s), s.lock));
              }),
      command("undo_batch_rename", kAsync, {"undoId"}, {"app", "db", "lock", "registry"},
              [](const AppState& s, Text undo_id) {
                // Undoing renames files again, so it needs the same event sink, stores and lock as
                // the batch did. The batch is named by its undo id alone; the caller does not list
                // the files.
                return operations::undo_rename_batch(undo_id, *s.events, *s.db, stores_of(s),
                                                     s.lock);
              }),
      command("take_cut_batch_rename", kAsync, {}, {"db"},
              [](const AppState& s) -> Result<Json> {
                // A failure leaves the body here and becomes the error reply. Past this line cut
                // may still be empty, which is a normal outcome.
                ASSIGN_OR_RETURN(const auto cut, operations::take_cut_batch_rename(*s.db));
                // Both branches must have the type Json, hence the explicit Json(nullptr). The
                // caller sees null when there is no such batch and the record otherwise.
                return cut ? Json(*cut) : Json(nullptr);
              }),
      command("extract_spreadsheet_preview", kAsync, {"path", "maxRows", "maxCols"}, {},
              [](const AppState&, Path path, Opt<U64> max_rows, Opt<U64> max_cols) {
                // The inner lambda captures the body's parameters by reference, so the task must
                // be finished with it before run_preview_task returns. The same holds for the
                // other preview tasks below. Absent limits go on as empty optionals, so the caps
                // are chosen in the preview code.
                return commands::run_preview_task("Spreadsheet", [&] {
                  return preview::preview_spreadsheet(path.value, max_rows, max_cols);
                });
              }),
      command("extract_document_text", kAsync, {"path", "maxBytes"}, {},
              [](const AppState&, Path path, Opt<U64> max_bytes) {
                // Gives the text alone, with an optional cap in bytes.
                // extract_enriched_document_text reads the same kind of file but keeps its
                // structure.
                return commands::run_preview_task(
                    "Document", [&] { return preview::extract_docx_text(path.value, max_bytes); });
              }),
      command("extract_enriched_document_text", kAsync, {"path", "maxBytes"}, {},
              [](const AppState&, Path path, Opt<U64> max_bytes) {
                // Carries the same task name as the plain text extraction, so whatever
                // run_preview_task reports under that name does not tell the two apart.
                return commands::run_preview_task("Document", [&] {
                  return preview::extract_docx_structure(path.value, max_bytes);
                });
              }),
      command("extract_presentation_text", kAsync, {"path", "maxSlides"}, {},
              [](const AppState&, Path path, Opt<U64> max_slides) {
                // The cap counts slides, not bytes as for documents.
                return commands::run_preview_task("Presentation", [&] {
                  return preview::extract_pptx_slides(path.value, max_slides);
                });
              }),
      command("read_text_file_preview", kAsync, {"path", "maxBytes"}, {},
              [](const AppState&, Path path, Opt<U64> max_bytes) {
                // Called directly and not through run_preview_task, so the function itself has to
                // turn its failures into a Result.
                return preview::read_text_file_preview(path.value, max_bytes);
              }),
      command("generate_shell_thumbnail", kAsync, {"path", "maxSize"}, {"app"},
              [](const AppState&, Path path, U32 max_size) {
                // Goes through run_task and not run_preview_task, unlike the document previews.
                // The largest size is required here, while the limits of the other previews are
                // optional.
                return commands::run_task("Thumbnail", [&] {
                  return preview::generate_shell_thumbnail(path.value, max_size);
                });
              }),
      command("cleanup_preview_temp_files", kAsync, {"paths"}, {},
              [](const AppState&, List<Path> paths) {
                // The caller names the files to remove, so it has to remember the paths that
                // earlier previews gave it.
                return preview::cleanup_preview_temp_files(texts(std::move(paths)));
              }),
      command(
          "download_cloud_file_for_preview", kAsync, {"sourceId", "remoteId", "fileName"}, {"app"},
          [](const AppState& s, I64 source_id, Text remote_id, Text file_name) {
            // The file is found by source and remote id; the name goes along as a separate text.
            // The connectors are passed so that a source reached over the network can be served
            // too.
            return preview::download_cloud_file_for_preview(*s.db, s.connectors, source_id,
                                                            remote_id, file_name);
          }),
      command("add_network_source", kAsync, {"protocol", "config", "secrets", "name"},
              {"app", "db", "syncCancellation", "registry"},
              [](const AppState& s, Text protocol, Json config, Json secrets, Opt<Text> name) {
                // Config and secrets come as two JSON values and stay apart on the way down. They
                // have the same type, so a swapped pair would compile and could put the secrets
                // where the config is kept; keep this order.
                return sources::add_network_source(network_source_context(s), protocol, config,
                                                   secrets, name);
              }),
      command("test_network_connection", kAsync, {"protocol", "config", "secrets"},
              {"app", "registry"},
              [](const AppState& s, Text protocol, Json config, Json secrets) -> Result<Json> {
                // Gets the connectors but not the database, so a test cannot add a source.
                // Protocol, config and secrets are the same as for add_network_source, which lets
                // a caller test exactly what it is about to save.
                ASSIGN_OR_RETURN(auto tested, sources::test_network_connection(
                                                  s.connectors, protocol, config, secrets));
                // The network module writes the JSON, so the keys of the reply are defined there
                // and not in this table.
                return network::connection_test_to_json(tested);
              }),
      command("list_network_protocols", kAsync, {}, {"app", "registry"},
              [](const AppState& s) -> Result<Json> {
                // Starts as an explicit array, since a default Json is null: with no protocols the
                // caller gets [] and can loop over it without a special case.
                Json descriptors = Json::array();
                for (const auto& descriptor : sources::list_network_protocols(s.connectors)) {
                  // The order of the reply is that of the connectors' list, as nothing is sorted
                  // here.
                  descriptors.push_back(network::descriptor_to_json(descriptor));
                }
                return descriptors;
              }),
      command("create_network_folder", kAsync, {"sourceId", "parentPath", "folderName"},
              {"app", "db", "lock", "registry"},
              [](const AppState& s, U64 source_id, Text parent_path, Text folder_name) {
                // The id is cast to the signed form that the operation takes. The record is
                // wrapped, as for local folders, but the stores are needed because the folder is
                // made on a remote machine.
                return always(operations::create_network_folder(static_cast<int64_t>(source_id),
                                                                parent_path, folder_name, *s.db,
                                                                stores_of(s), s.lock));
              }),
      command("delete_network_folder", kAsync, {"sourceId", "folderPath"},
              {"app", "db", "lock", "registry"},
              [](const AppState& s, U64 source_id, Text folder_path) {
                // Has the event sink and the task service in addition to what creation gets, as
                // the other delete commands do.
                return always(operations::delete_network_folder(static_cast<int64_t>(source_id),
                                                                folder_path, *s.events, *s.db,
                                                                stores_of(s), s.lock, *s.tasks));
              }),
  };
}

// Sorted by name, so that a lookup is a binary search over the fixed table.
const std::vector<CommandSpec>& table() {
  // A local static is initialised once even if several threads make the first call together, and
  // it is const afterwards, so lookups need no lock. The vector never grows or moves, which keeps
  // pointers to its entries valid.
  static const std::vector<CommandSpec> commands = [] {
    auto built = build_table();
    // Must use the same order as the search in find_command, or the binary search would miss
    // entries. Names have to be unique: std::sort does not keep equal names in their written
    // order, so with two entries of one name it would be open which of them answers.
    std::sort(built.begin(), built.end(),
              [](const CommandSpec& a, const CommandSpec& b) { return a.name < b.name; });
    return built;
  }();
  return commands;
}

}  // namespace

// The view points into the static table, so it stays valid for the rest of the program. Entries
// come in order of name, not in the order in which build_table lists them.
std::span<const CommandSpec> command_table() { return table(); }

// Returns a pointer into the shared table, which the caller must not delete, or null when no
// command has exactly this name. Upper and lower case count as different.
const CommandSpec* find_command(std::string_view name) {
  const auto& commands = table();
  auto it =
      std::lower_bound(commands.begin(), commands.end(), name,
                       [](const CommandSpec& spec, std::string_view n) { return spec.name < n; });
  // lower_bound gives the first entry not below the name, which may be another command: "get_tag"
  // lands on "get_tag_filter_mode", so the names are compared before it counts as found. The test
  // against end() comes first because a name past the last entry, such as "zzz", leaves nothing to
  // dereference.
  return it != commands.end() && it->name == name ? &*it : nullptr;
}

}  // namespace kendrivel::commands
