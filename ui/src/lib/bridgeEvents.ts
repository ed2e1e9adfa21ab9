// Every event the core sends, with its payload: the type of `listen` in bridge.ts. The names and
// payload shapes are the core's event table and payload records; a value the core leaves out is
// written as null.
import type { Source, SortColumn, SortDirection, ViewMode, ThemeSettings, BindingMap, HotkeyDef, RowDensity, FontSize, ContentSearchMatch } from './bridgeTypes';
import type { DefaultStartup } from './bridgeCommands';

export interface IndexingProgressPayload {
  sourceId: number;
  filesDiscovered: number;
  filesTotal: number | null;
  isComplete: boolean;
  error: string | null;
  currentArchive: string | null;
}
export interface FileChangesPayload {
  folderId: number;
  changes: { folderId: number; changeType: 'modified' | 'deleted' | 'dir_created'; path: string }[];
}
export interface OperationProgressPayload {
  operationId: string;
  action: 'copy' | 'move' | 'delete' | 'rename';
  status: 'pending' | 'in_progress' | 'completed' | 'failed' | 'cancelled';
  current: number;
  total: number;
  currentFile: string | null;
  error: string | null;
}
export interface ReclaimResult {
  bytesReclaimed: number | null;
  skipReason: string | null;
  neededBytes: number | null;
  availableBytes: number | null;
}
export interface MigrationProgressPayload {
  phase: string;
  elapsedMs: number;
  estimatedRows: number;
  processedRows: number | null;
}

export interface Events {
  'migration-start': { phase: string; estimatedRows: number };
  'migration-progress': MigrationProgressPayload;
  'migration-complete': { phase: string; elapsedMs: number };
  'migration-error': { phase: string; error: string };
  'compaction-result': ReclaimResult;
  'source-removal-result': { sourceId: number; filesDeleted: number } & ReclaimResult;
  'source-removed': { id: number };
  'source-added': Source;
  'source-reauthenticated': { sourceId: number };
  'source-counts-changed': { sourceId: number; fileCount: number };
  'indexing-progress': IndexingProgressPayload;
  'indexing-complete': { sourceId: number; fileCount: number; durationMs: number };
  'file-changes': FileChangesPayload;
  'local-files-changed': { source_id: number };
  'cloud-files-changed': { account_id: string };
  'cloud-sync-started': { sourceId: number };
  'cloud-sync-progress': { filesProcessed: number; sourceId: number };
  'cloud-sync-completed': { filesAdded: number; filesDeleted: number; filesUpdated: number; sourceId: number };
  'cloud-sync-error': { error: string; sourceId: number };
  'cloud-sync-cancelled': { sourceId: number };
  'color-labels-changed': { changeType: 'created' | 'renamed' | 'recolored' | 'reordered' | 'deleted' | 'assignment' };
  'file-operation-progress': OperationProgressPayload;
  'cloud-search-results': { search_id: number; provider: string; source_id: string; results: ContentSearchMatch[] };
  'cloud-search-error': { search_id: number; provider: string; error: string };
  'cloud-search-complete': { search_id: number };
  'setting-changed': { key: string; value: boolean };
  'index-hidden-files-changed': boolean;
  'preview-pane-visible-changed': boolean;
  'sync-interval-changed': number;
  'row-density-changed': RowDensity;
  'font-size-changed': FontSize;
  'default-source-view-changed': ViewMode;
  'default-sort-changed': { column: SortColumn; direction: SortDirection };
  'default-startup-changed': DefaultStartup;
  'global-hotkey-changed': HotkeyDef;
  'keybindings-changed': BindingMap;
  'theme-settings-changed': ThemeSettings;
  'system-color-scheme-changed': { prefersDark: boolean };
  'update-install-progress': {
    progress: number;
    contentLength: number | null;
    downloaded: number;
    phase: 'downloading' | 'installing' | 'complete' | 'error';
  };
  'trigger-sync': null;
  'open-preferences': null;
  'open-about': null;
  'open-help': null;
  'open-walkthrough': null;
  'open-welcome': null;
  'open-whats-new': null;
  'toggle-preview-pane': null;
  'edit-cut': null;
  'edit-copy': null;
  'edit-paste': null;
  'edit-select-all': null;
  // The window's drag-drop events (files dragged onto the page from outside it).
  'kendrivel://drag-drop': WindowDragDrop;
}

// Position in physical pixels of the page; `paths` are the dropped files' local paths.
export interface WindowDragDrop {
  type: 'enter' | 'over' | 'drop' | 'leave';
  paths: string[];
  position: { x: number; y: number };
}

export type EventName = keyof Events;
