// Where a paste without a named target goes: derived from the selected source, the view that
// shows it, where that view has navigated to and the clipboard's items.
import type { NavigationSegment, Source } from './stores/types';
import type { ViewMode } from './stores/viewState';
import type { PaneId } from './stores/reads';
import type { Destination } from './bridgeTypes';
export type { Destination };

export interface PaneView {
  paneId: PaneId;
  sourceId: number | null;
  viewMode: ViewMode;
  navigationPath: NavigationSegment[];
}

export interface ClipboardEntry {
  path: string;
  isCloud: boolean;
}

export interface FocusedColumn {
  folderPath: string;
  bundlePath?: string | null;
  cloudFolderId?: string | null;
  cloudAccountId?: string | null;
}

export function viewOfSource(
  sourceId: number,
  paneViews: PaneView[],
  activePaneId: PaneId,
  currentView: ViewMode,
): { viewMode: ViewMode; navigationPath: NavigationSegment[] } {
  const kept = paneViews.filter((view) => view.sourceId === sourceId);
  if (kept.length === 0) return { viewMode: currentView, navigationPath: [] };
  const view = kept.find((v) => v.paneId === activePaneId) ?? kept[0];
  return { viewMode: view.viewMode, navigationPath: view.navigationPath };
}

export function commonParent(items: ClipboardEntry[]): string | null {
  if (items.length === 0 || items.some((item) => item.isCloud)) return null;
  const parents = items.map((item) => {
    const at = Math.max(item.path.lastIndexOf('/'), item.path.lastIndexOf('\\'));
    return at <= 0 ? '' : item.path.slice(0, at);
  });
  if (parents.some((p) => p !== parents[0]) || parents[0] === '') return null;
  return parents[0];
}

export function pasteDestination(
  viewMode: ViewMode,
  navigationPath: NavigationSegment[],
  source: Source,
  clipboardFiles: ClipboardEntry[],
  clipboardFolders: ClipboardEntry[],
  focusedColumn: FocusedColumn | null,
): Destination | null {
  const segment =
    (viewMode === 'folder' || viewMode === 'grid') && navigationPath.length > 0 ? navigationPath[navigationPath.length - 1] : null;
  if (segment && (segment.type === 'bundle' || segment.type === 'bundle-folder')) return null;
  if (viewMode === 'column' && focusedColumn?.bundlePath) return null;
  if (source.type === 'local') {
    if (segment) return { type: 'local', path: segment.type === 'folder' ? segment.path : source.path };
    if (viewMode === 'column') return { type: 'local', path: focusedColumn?.folderPath ?? source.path };
    return { type: 'local', path: commonParent([...clipboardFiles, ...clipboardFolders]) ?? source.path };
  }
  if (source.type === 'network') {
    return { type: 'network', sourceId: source.id, folderPath: segment?.type === 'folder' ? segment.path : '' };
  }
  const fallback: Destination = { type: 'cloud', accountId: source.accountId, folderId: 'root', folderPath: '/', provider: source.provider };
  if (segment) {
    if (segment.type === 'cloud-folder' && segment.cloudAccountId && segment.cloudFolderId) {
      return { type: 'cloud', accountId: segment.cloudAccountId, folderId: segment.cloudFolderId, folderPath: segment.path, provider: source.provider };
    }
    return fallback;
  }
  if (viewMode === 'column' && focusedColumn?.cloudFolderId && focusedColumn.cloudAccountId) {
    return {
      type: 'cloud',
      accountId: focusedColumn.cloudAccountId,
      folderId: focusedColumn.cloudFolderId,
      folderPath: focusedColumn.folderPath,
      provider: source.provider,
    };
  }
  return fallback;
}
