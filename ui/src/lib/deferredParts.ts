// Parts of the window that its first rows do not need: each comes from a chunk of its own,
// loaded on first use or once the first rows are on screen (see components/layout/Deferred).
// A load is shared by everyone who asks for the part; a failed one is forgotten, so that the
// next use tries again.

export type PartLoader<T> = () => Promise<{ default: T }>;

const loads = new Map<PartLoader<unknown>, Promise<unknown>>();

export function loadPart<T>(load: PartLoader<T>): Promise<T> {
  let pending = loads.get(load) as Promise<T> | undefined;
  if (!pending) {
    pending = load().then((module) => module.default);
    loads.set(load, pending);
    pending.catch(() => loads.delete(load));
  }
  return pending;
}

// Loads that can wait are made one at a time while the window is idle: loading a part adds its
// styles to the page, and many at once would hold the window up for a long frame.
const waiting: (() => void)[] = [];
const IDLE_WAIT_MS = 500;

function startNextWhenIdle(): void {
  const next = () => {
    waiting.shift()?.();
    if (waiting.length > 0) startNextWhenIdle();
  };
  if (typeof requestIdleCallback === 'function') requestIdleCallback(next, { timeout: IDLE_WAIT_MS });
  else setTimeout(next, 0);
}

export function whenIdle(start: () => void): void {
  waiting.push(start);
  if (waiting.length === 1) startNextWhenIdle();
}

export const partFailedNotice = (what: string) => `Could not open the ${what}. Try again; if it keeps failing, restart Kendrivel.`;

// One loader per part, so that every place that mounts a part shares its load.
export const parts = {
  commandPalette: () => import('./components/palette/CommandPalette.svelte'),
  shortcutsOverlay: () => import('./components/palette/ShortcutsOverlay.svelte'),
  preferences: () => import('./components/preferences/PreferencesDialog.svelte'),
  manageTags: () => import('./components/dialogs/ManageTagsDialog.svelte'),
  batchRename: () => import('./components/rename/BatchRenameDialog.svelte'),
  archiveViewer: () => import('./components/dialogs/ArchiveViewer.svelte'),
  saveScope: () => import('./components/dialogs/SaveScopeDialog.svelte'),
  deleteConfirm: () => import('./components/dialogs/DeleteConfirmDialog.svelte'),
  conflict: () => import('./components/dialogs/ConflictDialog.svelte'),
  crossSource: () => import('./components/dialogs/CrossSourceDialog.svelte'),
  dateRange: () => import('./components/filters/DateRangeDialog.svelte'),
  folderPicker: () => import('./components/filters/FolderPicker.svelte'),
  dragLayer: () => import('./components/views/DragLayer.svelte'),
  welcome: () => import('./components/welcome/Welcome.svelte'),
  walkthrough: () => import('./components/welcome/WalkthroughOverlay.svelte'),
  help: () => import('./components/dialogs/HelpDialog.svelte'),
  about: () => import('./components/dialogs/AboutDialog.svelte'),
  whatsNew: () => import('./components/dialogs/WhatsNewDialog.svelte'),
  updateDialog: () => import('./components/updates/UpdateDialog.svelte'),
  updateProgress: () => import('./components/updates/UpdateProgressOverlay.svelte'),
  sendFeedback: () => import('./components/dialogs/SendFeedbackDialog.svelte'),
  codeView: () => import('./components/preview/CodeView.svelte'),
  markdownView: () => import('./components/preview/MarkdownView.svelte'),
  pdfView: () => import('./components/preview/PdfView.svelte'),
  documentView: () => import('./components/preview/DocumentView.svelte'),
  spreadsheetGrid: () => import('./components/preview/SpreadsheetGrid.svelte'),
  presentationView: () => import('./components/preview/PresentationView.svelte'),
  archiveListing: () => import('./components/preview/ArchiveListing.svelte'),
  searchResults: () => import('./components/search/SearchResultsView.svelte'),
  columnView: () => import('./components/views/ColumnView.svelte'),
  gridView: () => import('./components/views/GridView.svelte'),
  previewPane: () => import('./components/preview/PreviewPane.svelte'),
};
