// Records shared by the stores: what the core answers, and what a tab remembers.
import type { SortColumn, SortDirection, ViewMode } from './viewState';
import type { PaneId } from './reads';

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

export type Location = { type: 'source'; sourceId: number; folderPath?: string } | { type: 'scope'; scopeId: number };

export type NavigationSegment =
  | { type: 'folder'; name: string; path: string }
  | { type: 'source-root'; name: string; path: string; sourceId: number }
  | { type: 'cloud-folder'; name: string; path: string; cloudFolderId: string; cloudAccountId: string }
  | { type: 'archive'; name: string; path: string; archiveId: number; internalPath: '' }
  | { type: 'archive-folder'; name: string; path: string; archiveId: number; internalPath: string }
  | { type: 'bundle'; name: string; path: string }
  | { type: 'bundle-folder'; name: string; path: string; bundleSubPath: string };

export interface HistorySnapshot {
  location: Location;
  navigationPath: NavigationSegment[];
  viewMode: ViewMode;
  filters?: FilterCriteria;
  scrollPosition: number;
  selection: Set<string>;
  selectionTruncated?: boolean;
  selectedDisplayIndex: number;
  lastSelectedIndex: number;
  expandedArchives: Set<string>;
  columnPath: unknown[];
  columnSelections: unknown[];
  columnFocusIndex: number;
}

export interface LoadedRange {
  start: number;
  end: number;
}

export interface TabError {
  type: 'source_unavailable' | 'scope_deleted';
  message: string;
}

export interface TabState {
  location: Location;
  viewMode: ViewMode;
  sortColumn: SortColumn;
  sortDirection: SortDirection;
  navigationPath: NavigationSegment[];
  backStack: HistorySnapshot[];
  forwardStack: HistorySnapshot[];
  scrollPosition: number;
  selection: Set<string>;
  selectedDisplayIndex: number;
  lastSelectedIndex: number;
  expandedArchives: Set<string>;
  archiveContents: Map<string, FileEntry[]>;
  fileWindow: Map<number, FileEntry>;
  loadedRanges: LoadedRange[];
  totalCount: number;
  filters: FilterCriteria;
  error: TabError | null;
  columnPath: unknown[];
  columnSelections: unknown[];
  columnFocusIndex: number;
}

export interface Tab {
  id: string;
  state: TabState;
  position: number;
  paneId: PaneId;
}

export interface Scope {
  id: number;
  name: string;
  createdAt: number;
  filters: FilterCriteria;
  view: ViewMode;
  displayOrder: number;
}
