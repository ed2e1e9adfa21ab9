// The shapes that the core's commands and events carry, shared by the bridge, the stores and the
// views. They sit below all of them and import nothing.

// A channel the page opens for the stream of messages of one command; it travels as its name.
export interface ChannelHandle {
  readonly id: number;
  toJSON(): string;
}

export type ViewMode = 'flat' | 'folder' | 'column' | 'grid';

export type SortColumn = 'name' | 'size' | 'modified_at' | 'color_label';

export type SortDirection = 'asc' | 'desc';

export type PaneId = 'left' | 'right';

export type SourceCheckResult =
  | { type: 'success'; source: Source }
  | { type: 'valid' }
  | { type: 'alreadyExists'; path: string }
  | { type: 'pathOverlap'; new_path: string; existing_source: Source; overlap_type: 'child' | 'parent' }
  | { type: 'permissionDenied'; path: string }
  | { type: 'notADirectory'; path: string }
  | { type: 'systemRootBlocked'; path: string }
  | { type: 'error'; message: string };

export type ConflictResolution = 'replace' | 'keep_both' | 'skip';

export type Destination =
  | { type: 'local'; path: string }
  | { type: 'network'; sourceId: number; folderPath: string }
  | { type: 'cloud'; accountId: string; folderId: string; folderPath: string; provider: string };

export interface ConnectorDescriptor {
  id: string;
  displayName: string;
  fields: ConnectorField[];
  capabilities: { atomicRename: boolean; serverSideCopy: boolean; cursorSync: boolean };
}

export interface ConnectionTestResult {
  displayEndpoint: string;
  message?: string;
}

export type BatchRenameResult =
  | { type: 'success'; filesProcessed: number; undoId: string | null }
  | { type: 'partial_success'; filesProcessed: number; failed: unknown[]; undoId: string | null }
  | { type: 'error'; message: string };

export interface ThemeSettings {
  mode: string;
  lightTheme: string;
  darkTheme: string;
  manualTheme: string;
}

export type BindingMap = Record<string, KeyDef>;

export interface HotkeyDef {
  key: string;
  modifiers: Modifier[];
}

export type RowDensity = 'compact' | 'comfortable' | 'spacious';

export interface CompactionEstimate {
  reclaimableBytes: number;
  liveBytes: number;
  availableBytes: number;
  neededBytes: number;
  fits: boolean;
}

export interface QueryValidity {
  state: 'empty' | 'valid' | 'incomplete' | 'malformed';
  message: string | null;
}

export type FontSize = 'small' | 'medium' | 'large' | 'xlarge';

export type SearchSortOrder = 'Name' | 'Size' | 'DateModified';

export interface ContentSearchMatch {
  path: string;
  source_id: string;
  match_type: 'Filename' | 'Content';
  modified_at: number;
  size: number;
  snippet: string | null;
  remote_id: string | null;
}

export interface SpreadsheetPreview {
  truncated: boolean;
  sheetName: string | null;
  headers: string[];
  rows: string[][];
  totalRows: number;
  totalCols: number;
}

export interface DocumentPreview {
  truncated: boolean;
  totalParagraphs: number;
  paragraphs: DocumentParagraph[];
}

export interface PresentationPreview {
  truncated: boolean;
  totalSlides: number;
  slides: PresentationSlide[];
}

export interface UpdateCheck {
  currentVersion: string;
  minorUpdate: MinorUpdateInfo | null;
  majorUpdate: UpdateInfo | null;
}

export interface Tag {
  id: number;
  name: string;
  createdAt?: number;
}

export interface TagWithCount extends Tag {
  fileCount: number;
}

export type TagFilterMode = 'or' | 'and';

export interface ColorLabel {
  id: number;
  name: string;
  colorKey: ColorKey;
  sortOrder: number;
  createdAt: number;
}

export interface ColorLabelWithCount extends ColorLabel {
  fileCount: number;
}

export interface FileEntry {
  id: number;
  sourceId: number;
  name: string;
  extension: string | null;
  path: string;
  size: number;
  modifiedAt: number;
  archiveId: number | null;
  archivePath: string | null;
  remoteId: string | null;
  mimeType: string | null;
  isBundle: boolean;
}

export interface FolderContents {
  files: FileEntry[];
  subfolders: string[];
  cloudSubfolders: { id: string; name: string }[] | null;
  bundles: FileEntry[];
}

export type SyncStatus = 'idle' | 'syncing' | 'error' | 'auth_required' | 'disconnected' | 'removing';
interface SourceBase {
  id: number;
  name: string;
  fileCount: number;
  lastSyncedAt: number | null;
  createdAt: number;
  ignorePatterns: string[];
  syncStatus: SyncStatus;
}
export interface LocalSource extends SourceBase {
  type: 'local';
  path: string;
  lastIndexDurationMs: number | null;
}
export interface CloudSource extends SourceBase {
  type: 'cloud';
  provider: 'onedrive' | 'dropbox';
  accountId: string;
  email: string | null;
}
export interface NetworkSource extends SourceBase {
  type: 'network';
  protocol: string;
  displayEndpoint: string;
}
export type Source = LocalSource | CloudSource | NetworkSource;

export type DateRangePreset =
  | 'last7_days'
  | 'last14_days'
  | 'last30_days'
  | 'last_month'
  | 'last3_months'
  | 'last6_months'
  | 'last_year'
  | 'this_month'
  | 'custom_range';
export interface FilterCriteria {
  sourceIds: number[];
  typeFilters: string[];
  dateRange?: { preset: DateRangePreset; startDate: number | null; endDate: number | null };
  searchText?: string;
  pathPrefixes?: string[];
  contentSearchQuery?: string;
  tagFilter?: { tagIds: number[]; mode: 'or' | 'and' };
  colorLabelFilter?: { kind: 'specific'; labelIds: number[] } | { kind: 'any' } | { kind: 'none' };
}


export interface Scope {
  id: number;
  name: string;
  createdAt: number;
  filters: FilterCriteria;
  view: ViewMode;
  displayOrder: number;
}

export interface ConnectorField {
  key: string;
  label: string;
  kind: FieldKind;
  required: boolean;
  placeholder?: string;
  secret: boolean;
  options?: { value: string; label: string }[];
  defaultValue?: string | number | boolean;
}

export type Modifier = 'shift' | 'ctrl' | 'alt' | 'meta' | 'cmdOrCtrl';

export interface KeyDef {
  key: string;
  modifiers?: Modifier[];
  ignoreShift?: boolean;
}

export interface DocumentParagraph {
  style: { type: string; level: number; ordered: boolean };
  runs: { text: string; formatting: { bold: boolean; italic: boolean; underline: boolean } }[];
}

export interface PresentationSlide {
  slideNumber: number;
  title: string | null;
  subtitle: string | null;
  body: { level: number; text: string }[];
  notes: string | null;
}

export interface MinorUpdateInfo {
  version: string;
  notes: string;
  pubDate: string;
}

export interface UpdateInfo extends MinorUpdateInfo {
  majorVersion: number;
}

export type ColorKey = 'red' | 'orange' | 'amber' | 'yellow' | 'green' | 'teal' | 'blue' | 'indigo' | 'purple' | 'pink' | 'gray';

export type FieldKind = 'text' | 'path' | 'number' | 'password' | 'select' | 'toggle';
