// What a tab remembers, and the core's records the stores share.
import type { FileEntry, FolderContents, SyncStatus, LocalSource, CloudSource, NetworkSource, Source, DateRangePreset, FilterCriteria, Scope, PaneId, SortColumn, SortDirection, ViewMode } from '../bridgeTypes';
export type { FileEntry, FolderContents, SyncStatus, LocalSource, CloudSource, NetworkSource, Source, DateRangePreset, FilterCriteria, Scope };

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
