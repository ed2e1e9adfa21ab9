// Every command the core answers, with the arguments it reads and the reply it writes: the type
// of `invoke` in bridge.ts. The names, argument keys and reply shapes are the core's command
// table and reply records; an optional argument may be left out or sent as null. Commands that
// the core lists but does not carry out yet answer `unknown`, or what the page expects of them.
import type { FileEntry, FilterCriteria, FolderContents, Scope, Source, SortColumn, SortDirection, ViewMode, Tag, TagFilterMode, TagWithCount, ColorLabel, ColorLabelWithCount, SourceCheckResult, ConflictResolution, Destination, ConnectionTestResult, ConnectorDescriptor, BatchRenameResult, ThemeSettings, BindingMap, HotkeyDef, CompactionEstimate, RowDensity, QueryValidity, FontSize, ContentSearchMatch, SearchSortOrder, DocumentPreview, PresentationPreview, SpreadsheetPreview, UpdateCheck, ChannelHandle } from './bridgeTypes';

// ---- Reply records ----

export interface FileConflict {
  sourcePath: string;
  destinationPath: string;
  sourceSize: number;
  sourceModified: number;
  destinationSize: number;
  destinationModified: number;
  isFolder: boolean;
  canReplace: boolean;
}
export interface FailedItem {
  path: string;
  error: string;
}
export type OperationResult =
  | { type: 'success'; filesProcessed: number; newFileIds: number[] }
  | { type: 'partial_success'; filesProcessed: number; failed: FailedItem[]; newFileIds: number[] }
  | { type: 'conflicts'; conflicts: FileConflict[]; operationId: string }
  | { type: 'error'; message: string }
  | { type: 'cancelled'; filesProcessed: number; failed: FailedItem[]; newFileIds: number[] };
type SourceRootRefusal = { type: 'source_root'; sourceName: string; message: string };
type Refusal = { type: 'error'; message: string };
export type DeleteFolderResult = { type: 'success' | 'not_found' | 'not_a_directory' } | SourceRootRefusal | Refusal;
export type RenameResult = { type: 'success'; newPath: string } | { type: 'conflict'; existingPath: string } | SourceRootRefusal | Refusal;
export type CreateFolderResult = { type: 'success'; path: string } | { type: 'already_exists' } | Refusal;
export type CreateCloudFolderResult = { type: 'success'; folderId: string; path: string } | { type: 'already_exists' } | Refusal;
export type OpenFileResult =
  | { type: 'Success' }
  | { type: 'FileNotFound'; path: string }
  | { type: 'NoHandler'; path: string }
  | { type: 'ArchiveNotFound'; archive_path: string }
  | { type: 'ExtractionFailed'; archive_path: string; error: string }
  | { type: 'Error'; message: string };
export type ExtractArchiveResult =
  | { type: 'Success'; files_extracted: number; destination_path: string }
  | { type: 'ArchiveNotFound'; archive_path: string }
  | { type: 'ExtractionFailed'; error: string }
  | { type: 'Error'; message: string };
export type SharePathResult =
  | { type: 'Resolved'; path: string }
  | { type: 'FileNotFound'; path: string }
  | { type: 'ArchiveNotFound'; archive_path: string }
  | { type: 'ExtractionFailed'; archive_path: string; error: string }
  | { type: 'Error'; message: string };
export interface CrossSourceInfo {
  isCrossSource: boolean;
  sourceNames: string[];
  destinationType: 'local' | 'cloud' | 'network';
  destinationName: string;
}
// What the add-account form shows: the user's own app registration with the provider.
export interface CloudAppRegistration {
  clientId: string;
  fromEnvironment: boolean;
  redirectUri: string;
  registrationUrl: string;
}
export interface StartupSyncSummary {
  sourcesSynced: number;
  sourcesFailed: number;
  sourcesSkipped: number;
  durationMs: number;
}
export interface FileChangeSummary {
  created: number;
  modified: number;
  deleted: number;
  errors: number;
}
export interface TextFilePreview {
  content: string;
  truncated: boolean;
  totalSize: number;
}
export interface DocumentTextPreview {
  content: string;
  truncated: boolean;
  totalParagraphs: number;
}
export type SearchHealth =
  | { status: 'Ready' }
  | { status: 'Indexing'; files_indexed: number; files_total: number | null }
  | { status: 'Degraded' | 'Unavailable'; reason: string };
export interface ContentSearchResponse {
  results: ContentSearchMatch[];
  search_id: number;
  cloud_providers: { provider: string; source_id: string }[];
  local_timed_out: boolean;
}
export interface TabSnapshot {
  id: string;
  position: number;
  location_type: 'source' | 'scope';
  location_id: number;
  folder_path?: string | null;
  view_mode: ViewMode;
  sort_column: string;
  sort_direction: SortDirection;
  filter_criteria?: string | null;
  navigation_path?: string | null;
  is_active: boolean;
  pane_id?: string | null;
  column_path?: string | null;
  column_selections?: string | null;
  column_focus_index?: number | null;
}
export interface PaneStateSnapshot {
  split_enabled: boolean;
  active_pane: 'left' | 'right';
  divider_position: number;
}
export interface DefaultStartup {
  type: '' | 'source' | 'scope';
  id: number | null;
}
export type WalkthroughStatus = 'not_started' | 'completed' | 'skipped';
// The file ids of a reply map are written as decimal keys.
type ByFileId<T> = Record<string, T>;

// ---- The table ----

type Optional<T> = T | null;
type ReadCancel = { cancelGroup?: Optional<string>; cancelGen?: Optional<number> };
type Resolutions = { conflictResolutions?: Optional<Record<string, ConflictResolution>> };
// A remote file is named by its source and its remote id: two sources may hold the same remote id.
type Openable = {
  path: string;
  archiveId?: Optional<number>;
  archivePath?: Optional<string>;
  remoteId?: Optional<string>;
  sourceId?: Optional<number>;
};
type FolderTransfer = {
  folderPath: string;
  sourceId: number;
  destination: Destination;
  isCloud: boolean;
  cloudFolderId?: Optional<string>;
} & Resolutions;
type NoArgs = Record<string, never>;

interface Command<Args, Reply> {
  args: Args;
  reply: Reply;
}

export interface Commands {
  // shell
  get_rename_presets: Command<NoArgs, string>;
  get_file_ids_by_paths_cmd: Command<{ paths: string[] }, { id: number; source_id: number; path: string }[]>;
  validate_search_query: Command<{ query: string }, QueryValidity>;
  save_rename_presets: Command<{ presets: string }, null>;
  share_available: Command<NoArgs, boolean>;
  install_update: Command<NoArgs, null>;
  check_for_updates: Command<NoArgs, UpdateCheck>;
  get_eol_banner_state: Command<{ majorVersion: number }, boolean>;
  dismiss_eol_banner: Command<{ majorVersion: number; permanent: boolean }, null>;
  start_native_drag: Command<{ paths: string[]; icon: string; onEvent: ChannelHandle }, null>;
  // browsing
  get_files: Command<
    { sourceId: number; limit: number; offset: number; sortBy?: Optional<SortColumn>; sortDir?: Optional<SortDirection>; showHidden?: Optional<boolean> } & ReadCancel,
    FileEntry[]
  >;
  get_file_count: Command<{ sourceId: number; showHidden?: Optional<boolean> } & ReadCancel, number>;
  get_folder_contents: Command<
    {
      sourceId: number;
      folderPath: string;
      sortBy?: Optional<SortColumn>;
      sortDir?: Optional<SortDirection>;
      showHidden?: Optional<boolean>;
      filters?: Optional<FilterCriteria>;
      // The most files and bundles listed, the first in the sort order; subfolders all listed.
      limit?: Optional<number>;
    } & ReadCancel,
    FolderContents
  >;
  get_folder_sizes: Command<{ sourceId: number; folderPaths: string[] } & ReadCancel, Record<string, { totalSize: number; fileCount: number }>>;
  get_extensions: Command<NoArgs, string[]>;
  cancel_reads: Command<{ group: string; belowGen: number }, null>;
  sync_file_change: Command<{ sourceId: number; filePath: string; changeType: string }, null>;
  batch_sync_file_changes: Command<{ sourceId: number; changes: { path: string; changeType: string }[] }, FileChangeSummary>;
  reveal_in_file_manager: Command<{ path: string }, null>;
  get_bundle_info: Command<{ bundlePath: string }, { iconUrl: string | null; displayName: string | null }>;
  browse_bundle_contents: Command<{ bundlePath: string; subPath?: Optional<string> }, FolderContents>;
  resolve_share_path: Command<Openable, SharePathResult>;
  // Answers the file's address at the provider.
  get_cloud_file_link: Command<{ sourceId: number; remoteId: string; path: string }, string>;
  open_file: Command<Openable, OpenFileResult>;
  extract_archive: Command<{ archiveId: number }, ExtractArchiveResult>;
  get_archive_contents: Command<{ archiveId: number }, FileEntry[]>;
  // sources
  list_sources: Command<NoArgs, Source[]>;
  add_local_source: Command<{ path: string; name?: Optional<string>; ignorePatterns?: Optional<string[]> }, SourceCheckResult>;
  check_source_path: Command<{ path: string }, SourceCheckResult>;
  is_system_drive_root: Command<{ path: string }, boolean>;
  source_has_user_metadata: Command<{ id: number }, boolean>;
  remove_source: Command<{ id: number }, null>;
  sync_source: Command<{ id: number }, null>;
  cancel_sync: Command<{ id: number }, boolean>;
  force_full_resync: Command<{ id: number }, Source>;
  update_source_ignore_patterns: Command<{ id: number; patterns: string[] }, Source>;
  startup_sync: Command<NoArgs, StartupSyncSummary>;
  cancel_indexing: Command<{ id: number }, boolean>;
  list_cloud_folders: Command<{ sourceId: number; parentId?: Optional<string> }, unknown>;
  cancel_oauth: Command<NoArgs, boolean>;
  // Answer the source they added.
  connect_onedrive: Command<NoArgs, Source>;
  connect_dropbox: Command<NoArgs, Source>;
  get_cloud_app_registration: Command<{ provider: 'onedrive' | 'dropbox' }, CloudAppRegistration>;
  set_cloud_app_id: Command<{ provider: 'onedrive' | 'dropbox'; clientId: string }, null>;
  reauthenticate_source: Command<{ id: number }, null>;
  refresh_source: Command<{ id: number }, Source>;
  rename_source: Command<{ id: number; name: string }, Source>;
  // color labels
  clear_file_color_label: Command<{ fileIds: number[] }, null>;
  create_color_label: Command<{ name: string; colorKey: string }, ColorLabel>;
  delete_color_label: Command<{ labelId: number }, null>;
  get_color_label_file_count: Command<{ labelId: number }, number>;
  get_color_labels: Command<NoArgs, ColorLabel[]>;
  get_color_labels_with_counts: Command<NoArgs, ColorLabelWithCount[]>;
  get_file_color_labels: Command<{ fileIds: number[] }, ByFileId<ColorLabel>>;
  recolor_color_label: Command<{ labelId: number; colorKey: string }, ColorLabel>;
  rename_color_label: Command<{ labelId: number; newName: string }, { label: ColorLabel }>;
  reorder_color_labels: Command<{ orderedIds: number[] }, ColorLabel[]>;
  set_file_color_label: Command<{ fileIds: number[]; labelId: number }, null>;
  // scopes
  create_scope: Command<{ name: string; filters: FilterCriteria; view?: Optional<ViewMode> }, Scope>;
  delete_scope: Command<{ scopeId: number }, null>;
  // The file counts by source id.
  get_filtered_counts_by_source: Command<{ filters: FilterCriteria; showHidden?: Optional<boolean> } & ReadCancel, Record<string, number>>;
  get_filtered_file_count: Command<{ filters: FilterCriteria; showHidden?: Optional<boolean> } & ReadCancel, number>;
  get_filtered_member_count: Command<{ filters: FilterCriteria; showHidden?: Optional<boolean> } & ReadCancel, number>;
  get_filtered_files: Command<
    { filters: FilterCriteria; limit: number; offset: number; sortBy?: Optional<SortColumn>; sortDir?: Optional<SortDirection>; showHidden?: Optional<boolean> } & ReadCancel,
    FileEntry[]
  >;
  get_scopes: Command<NoArgs, Scope[]>;
  reorder_scopes: Command<{ orders: { scopeId: number; order: number }[] }, null>;
  update_scope: Command<{ scopeId: number; name?: Optional<string>; filters?: Optional<FilterCriteria>; view?: Optional<ViewMode> }, Scope>;
  // tags
  apply_tags: Command<{ fileIds: number[]; tagIds: number[] }, null>;
  create_tag: Command<{ name: string }, Tag>;
  delete_tag: Command<{ tagId: number }, null>;
  get_file_tags: Command<{ fileIds: number[] }, ByFileId<Tag[]>>;
  get_tag_filter_mode: Command<NoArgs, TagFilterMode>;
  get_tags: Command<NoArgs, Tag[]>;
  get_tags_with_counts: Command<NoArgs, TagWithCount[]>;
  remove_tags: Command<{ fileIds: number[]; tagIds: number[] }, null>;
  rename_tag: Command<{ tagId: number; newName: string }, { tag: Tag; merged: boolean }>;
  set_tag_filter_mode: Command<{ mode: TagFilterMode }, null>;
  // search
  content_search: Command<
    {
      query: string;
      scopePaths: string[];
      extensions?: Optional<string[]>;
      sourceIds?: Optional<number[]>;
      maxResults?: Optional<number>;
      sortOrder?: Optional<SearchSortOrder>;
    },
    ContentSearchResponse
  >;
  register_search_source: Command<{ sourceId: string; rootPath: string }, null>;
  remove_search_source: Command<{ sourceId: string }, null>;
  search_health: Command<NoArgs, SearchHealth>;
  // settings
  clear_default_startup: Command<NoArgs, null>;
  compact_database: Command<NoArgs, null>;
  get_allow_system_drive_sources: Command<NoArgs, boolean>;
  get_compaction_estimate: Command<NoArgs, CompactionEstimate>;
  get_default_sort: Command<NoArgs, { column: SortColumn; direction: SortDirection }>;
  get_default_source_view: Command<NoArgs, ViewMode>;
  get_default_startup: Command<NoArgs, DefaultStartup>;
  get_first_run_completed: Command<NoArgs, boolean>;
  get_font_size: Command<NoArgs, FontSize>;
  get_global_hotkey: Command<NoArgs, HotkeyDef>;
  get_grid_thumbnail_size: Command<NoArgs, number>;
  get_index_hidden_files: Command<NoArgs, boolean>;
  get_keybindings: Command<NoArgs, BindingMap>;
  get_last_seen_release_notes: Command<NoArgs, string | null>;
  get_mcp_server_enabled: Command<NoArgs, boolean>;
  get_preview_pane_visible: Command<NoArgs, boolean>;
  get_preview_pane_width: Command<NoArgs, number>;
  get_row_density: Command<NoArgs, RowDensity>;
  get_show_hidden: Command<NoArgs, boolean>;
  get_sidebar_width: Command<NoArgs, number>;
  get_sync_interval: Command<NoArgs, number>;
  get_theme_settings: Command<NoArgs, ThemeSettings>;
  get_system_color_scheme: Command<NoArgs, { prefersDark: boolean }>;
  get_walkthrough_status: Command<NoArgs, WalkthroughStatus>;
  load_pane_state: Command<NoArgs, PaneStateSnapshot | null>;
  load_tab_session: Command<NoArgs, TabSnapshot[]>;
  reset_global_hotkey: Command<NoArgs, HotkeyDef>;
  reset_keybindings: Command<NoArgs, null>;
  save_pane_state: Command<{ paneState: PaneStateSnapshot }, null>;
  save_tab_session: Command<{ tabs: TabSnapshot[] }, null>;
  set_allow_system_drive_sources: Command<{ allow: boolean }, null>;
  set_default_sort: Command<{ column: SortColumn; direction: SortDirection }, null>;
  set_default_source_view: Command<{ view: ViewMode }, null>;
  set_default_startup: Command<{ startupType: 'source' | 'scope'; id?: Optional<number> }, null>;
  set_first_run_completed: Command<NoArgs, null>;
  set_font_size: Command<{ value: FontSize }, null>;
  set_global_hotkey: Command<{ hotkey: HotkeyDef }, null>;
  set_grid_thumbnail_size: Command<{ size: number }, null>;
  set_index_hidden_files: Command<{ value: boolean }, null>;
  set_keybindings: Command<{ keybindings: BindingMap }, null>;
  set_last_seen_release_notes: Command<{ version: string }, null>;
  set_mcp_server_enabled: Command<{ value: boolean }, null>;
  set_preview_pane_visible: Command<{ visible: boolean }, null>;
  set_preview_pane_width: Command<{ width: number }, null>;
  set_row_density: Command<{ density: RowDensity }, null>;
  set_show_hidden: Command<{ show: boolean }, null>;
  set_sidebar_width: Command<{ width: number }, null>;
  set_sync_interval: Command<{ minutes: number }, null>;
  set_theme_dark: Command<{ themeId: string }, null>;
  set_theme_light: Command<{ themeId: string }, null>;
  set_theme_manual: Command<{ themeId: string }, null>;
  set_theme_mode: Command<{ mode: 'follow-os' | 'manual' }, null>;
  set_walkthrough_status: Command<{ status: WalkthroughStatus }, null>;
  // move and copy
  move_files: Command<{ fileIds: number[]; destinationPath: string; crossSourceConfirmed?: Optional<boolean> } & Resolutions, OperationResult>;
  move_files_to: Command<{ fileIds: number[]; destination: Destination; crossSourceConfirmed?: Optional<boolean> } & Resolutions, OperationResult>;
  move_folder_to: Command<FolderTransfer, OperationResult>;
  copy_files: Command<{ fileIds: number[]; destinationPath: string } & Resolutions, OperationResult>;
  copy_files_to: Command<{ fileIds: number[]; destination: Destination } & Resolutions, OperationResult>;
  copy_folder_to: Command<FolderTransfer, OperationResult>;
  check_cross_source: Command<{ fileIds: number[]; destinationPath: string }, CrossSourceInfo>;
  resolve_conflicts: Command<{ operationId: string; resolutions: [string, ConflictResolution][] }, OperationResult>;
  cancel_operation: Command<{ operationId: string }, true | null>;
  copy_external_files: Command<{ sourcePaths: string[]; destinationPath: string }, OperationResult>;
  upload_external_files: Command<
    { sourcePaths: string[]; accountId: string; folderId: string; folderPath: string; provider: 'onedrive' | 'dropbox' },
    unknown
  >;
  import_external_files_to_network: Command<{ sourcePaths: string[]; sourceId: number; folderPath: string }, unknown>;
  // delete
  delete_files: Command<{ fileIds: number[] }, OperationResult>;
  delete_folder: Command<{ folderPath: string }, DeleteFolderResult>;
  delete_folders: Command<{ folderPaths: string[] }, OperationResult>;
  delete_cloud_folder: Command<{ sourceId: number; folderId: string; folderPath: string }, unknown>;
  delete_cloud_folders: Command<{ sourceId: number; folders: { folderId: string; folderPath: string }[] }, OperationResult>;
  // rename and create
  create_folder: Command<{ parentPath: string; folderName: string }, CreateFolderResult>;
  create_cloud_folder: Command<{ sourceId: number; parentFolderId: string; parentPath: string; folderName: string }, CreateCloudFolderResult>;
  rename_file: Command<{ fileId: number; newName: string }, RenameResult>;
  rename_folder: Command<{ folderPath: string; newName: string; cloudFolderId?: Optional<string>; sourceId: number }, RenameResult>;
  batch_rename: Command<{ renames: { fileId: number; newName: string }[] }, BatchRenameResult>;
  undo_batch_rename: Command<{ undoId: string }, BatchRenameResult>;
  take_cut_batch_rename: Command<NoArgs, { undoId: string; files: number } | null>;
  // previews
  extract_spreadsheet_preview: Command<{ path: string; maxRows?: Optional<number>; maxCols?: Optional<number> }, SpreadsheetPreview>;
  extract_document_text: Command<{ path: string; maxBytes?: Optional<number> }, DocumentTextPreview>;
  extract_enriched_document_text: Command<{ path: string; maxBytes?: Optional<number> }, DocumentPreview>;
  extract_presentation_text: Command<{ path: string; maxSlides?: Optional<number> }, PresentationPreview>;
  read_text_file_preview: Command<{ path: string; maxBytes?: Optional<number> }, TextFilePreview>;
  generate_shell_thumbnail: Command<{ path: string; maxSize: number }, { thumbnailPath: string }>;
  // The number of files removed.
  cleanup_preview_temp_files: Command<{ paths: string[] }, number>;
  // Answers the path of the local copy.
  download_cloud_file_for_preview: Command<{ sourceId: number; remoteId: string; fileName: string }, string>;
  // network
  add_network_source: Command<{ protocol: string; config: unknown; secrets: unknown; name?: Optional<string> }, SourceCheckResult>;
  test_network_connection: Command<{ protocol: string; config: unknown; secrets: unknown }, ConnectionTestResult>;
  list_network_protocols: Command<NoArgs, ConnectorDescriptor[]>;
  create_network_folder: Command<{ sourceId: number; parentPath: string; folderName: string }, CreateFolderResult>;
  delete_network_folder: Command<{ sourceId: number; folderPath: string }, DeleteFolderResult>;
  // the framework's own operations
  'plugin:app|name': Command<NoArgs, string>;
  'plugin:app|version': Command<NoArgs, string>;
  'plugin:app|identifier': Command<NoArgs, string>;
  'plugin:opener|open_url': Command<{ url: string }, null>;
  'plugin:window|inner_size': Command<NoArgs, { width: number; height: number }>;
  'plugin:window|scale_factor': Command<NoArgs, number>;
  'plugin:path|resolve_directory': Command<{ directory: number; path?: string }, string>;
  // Answers the chosen path, or null when the dialog was closed.
  'plugin:dialog|open': Command<{ options: { directory?: boolean; multiple?: boolean; title?: string } }, string | string[] | null>;
  'plugin:autostart|is_enabled': Command<NoArgs, boolean>;
  'plugin:autostart|enable': Command<NoArgs, null>;
  'plugin:autostart|disable': Command<NoArgs, null>;
  'plugin:sharekit|share_file': Command<
    { url: string; title?: string; mimeType?: string; position?: { x: number; y: number; preferredEdge: 'top' | 'bottom' | 'left' | 'right' } },
    null
  >;
}

export type CommandName = keyof Commands;
export type CommandArgs<K extends CommandName> = Commands[K]['args'];
export type CommandReply<K extends CommandName> = Commands[K]['reply'];
// The commands whose arguments may all be left out.
export type CommandWithoutRequiredArgs = { [K in CommandName]: {} extends CommandArgs<K> ? K : never }[CommandName];
