// Drops inside the window: which folder lies under the pointer, the refusals of folder drops,
// the destination record of a target, and the transfer itself (files in one call, folders one
// by one), with the conflict dialog, the notices and the refreshed panes.
import { get } from 'svelte/store';
import { invoke } from './bridge';
import { showTransferNotice, withConflictRetry } from './listBlocks';
import type { Destination } from './pasteDestination';
import { dragStore, dragTrace, markRecentlyMoved, type DragItem } from './stores/drag';
import { conflictStore, invokeFileOperation, type FileConflict, type ResolutionMap } from './stores/fileOperations';
import type { Listing } from './stores/listing';
import { errorText, type PaneId } from './stores/reads';
import { sources } from './stores/sources';
import type { Tabs } from './stores/tabs';
import type { ViewState } from './stores/viewState';
import { toasts } from './stores/toasts';
import type { NavigationSegment, Source } from './stores/types';

export type DropVia = 'folder-row' | 'column' | 'parent-row' | 'pane-background';

export interface DropPoint {
  sourceId: number;
  path: string;
  cloudFolderId: string | null;
  via: DropVia;
  paneId: PaneId;
  tabId: string;
  columnIndex?: number;
}
export type ResolvedTarget = DropPoint | 'scope-blocked' | null;

type OperationResult =
  | { type: 'success'; filesProcessed: number; newFileIds?: number[] }
  | { type: 'partial_success'; filesProcessed: number; failed: { path: string; error: string }[]; newFileIds?: number[] }
  | { type: 'conflicts'; conflicts: FileConflict[]; operationId?: string }
  | { type: 'error'; message: string }
  | { type: 'cancelled'; filesProcessed: number; newFileIds?: number[] };

// ---- What the column views and the page lend to drops ----

export interface ColumnTargetInfo {
  isActive: () => boolean;
  sourceId: () => number | null;
  column: (index: number) => { folderPath: string; cloudFolderId: string | null; isBundle: boolean; isSourceList: boolean } | null;
  refresh: () => void;
}
const columnViews = new Map<PaneId, ColumnTargetInfo>();
export function registerColumnTargets(pane: PaneId, info: ColumnTargetInfo | null): void {
  if (info) columnViews.set(pane, info);
  else columnViews.delete(pane);
}
const activeColumnView = (pane: PaneId) => {
  const view = columnViews.get(pane);
  return view && view.isActive() ? view : null;
};

// The window that drags and drops happen in, registered by its start-up.
export interface DropWindow {
  tabs: Tabs;
  view: ViewState;
  listing: Listing;
  refreshPane(pane: PaneId): void;
}
let dropWindow: DropWindow | null = null;
export function registerDropWindow(windowState: DropWindow | null): void {
  dropWindow = windowState;
}
const refreshPane = (pane: PaneId) => dropWindow?.refreshPane(pane);

// ---- Paths and destinations ----

export const trimSlash = (path: string) => (path.length > 1 ? path.replace(/\/+$/, '') : path);
export function parentOf(path: string): string {
  const trimmed = trimSlash(path);
  const at = trimmed.lastIndexOf('/');
  return at <= 0 ? '/' : trimmed.slice(0, at);
}
export const sourceRootPath = (source: Source) => (source.type === 'local' ? source.path : '/');

export function destinationFor(source: Source, path: string, cloudFolderId: string | null): Destination {
  if (source.type === 'network') return { type: 'network', sourceId: source.id, folderPath: path };
  if (source.type === 'cloud') return { type: 'cloud', accountId: source.accountId, folderId: cloudFolderId ?? path, folderPath: path, provider: source.provider };
  return { type: 'local', path };
}

// The first reason a folder may not be dropped on the target, or null.
export function folderDropRefusal(item: DragItem, target: { sourceId: number; path: string }): string | null {
  if (item.kind !== 'folder') return 'Not a folder';
  const folder = trimSlash(item.path);
  const into = trimSlash(target.path);
  if (into === folder) return 'Cannot drop a folder onto itself';
  const sameSource = item.sourceId === target.sourceId;
  if (sameSource && into.startsWith(`${folder}/`)) return 'Cannot move a folder into itself';
  if (sameSource && parentOf(folder) === into) return 'Folder is already in this location';
  return null;
}

// True when a dragged item already lies directly in the target folder.
export function alreadyThere(items: DragItem[], target: { sourceId: number; path: string }): boolean {
  const into = trimSlash(target.path);
  return items.some((item) => (item.sourceId === target.sourceId || item.sourceId === 0) && parentOf(item.path) === into);
}

// ---- Finding the target ----

function paneTab(pane: PaneId) {
  const tabs = dropWindow?.tabs;
  const tabId = tabs?.panes.getActiveTabIdForPane(pane) ?? null;
  const state = tabId ? tabs!.getTabState(tabId) : null;
  return tabId && state ? { tabId, state } : null;
}

const findSource = (id: number | null) => (id === null ? undefined : get(sources).find((s) => s.id === id));

function parentRowTarget(path: NavigationSegment[], source: Source): { path: string; cloudFolderId: string | null } | null {
  if (path.length === 0) return null;
  if (path.length === 1) return { path: sourceRootPath(source), cloudFolderId: source.type === 'cloud' ? 'root' : null };
  const up = path[path.length - 2];
  if (up.type === 'folder') return { path: up.path, cloudFolderId: null };
  if (up.type === 'cloud-folder') return { path: up.path, cloudFolderId: up.cloudFolderId };
  if (up.type === 'source-root') return { path: up.path, cloudFolderId: source.type === 'cloud' ? 'root' : null };
  return null;
}

function backgroundTarget(path: NavigationSegment[], source: Source): { path: string; cloudFolderId: string | null } | null {
  const last = path[path.length - 1];
  if (!last || last.type === 'source-root') return { path: last?.path ?? sourceRootPath(source), cloudFolderId: source.type === 'cloud' ? 'root' : null };
  if (last.type === 'cloud-folder') return { path: last.path, cloudFolderId: last.cloudFolderId };
  if (last.type === 'folder') return { path: last.path, cloudFolderId: null };
  return null;
}

// The drop target under an element; `draggingPane` is the pane the drag started in.
export function resolveTarget(element: Element | null, draggingPane: PaneId | null): ResolvedTarget {
  const paneEl = element?.closest('[data-pane-id]');
  const pane = paneEl?.getAttribute('data-pane-id') as PaneId | null | undefined;
  if (!pane) return null;
  const tab = paneTab(pane);
  if (!tab) return null;
  const location = tab.state.location;
  if (location.type === 'scope') return 'scope-blocked';
  const columns = activeColumnView(pane);
  const source = findSource(columns?.sourceId() ?? location.sourceId);
  if (!source) return null;
  const base = { paneId: pane, tabId: tab.tabId };

  const folderEl = element?.closest('[data-folder-path]');
  if (folderEl && !(columns && pane === draggingPane)) {
    if (folderEl.getAttribute('data-in-bundle') === 'true') return null;
    const ownSource = folderEl.getAttribute('data-source-id');
    const folderSource = ownSource ? findSource(Number(ownSource)) : source;
    if (!folderSource) return null;
    const cloudId = folderEl.getAttribute('data-cloud-folder-id') || (ownSource && folderSource.type === 'cloud' ? 'root' : null);
    return { ...base, sourceId: folderSource.id, path: folderEl.getAttribute('data-folder-path')!, cloudFolderId: cloudId, via: 'folder-row' };
  }
  if (columns) {
    const columnEl = element?.closest('[data-column-index]');
    const index = Number(columnEl?.getAttribute('data-column-index') ?? NaN);
    const column = Number.isInteger(index) ? columns.column(index) : null;
    if (!column || column.isSourceList || column.isBundle) return null;
    return { ...base, sourceId: source.id, path: column.folderPath, cloudFolderId: column.cloudFolderId, via: 'column', columnIndex: index };
  }
  const path = tab.state.navigationPath;
  if (element?.closest('[data-parent-row]')) {
    const up = parentRowTarget(path, source);
    return up ? { ...base, sourceId: source.id, ...up, via: 'parent-row' } : null;
  }
  const here = backgroundTarget(path, source);
  return here ? { ...base, sourceId: source.id, ...here, via: 'pane-background' } : null;
}

// Why nothing may land where the element lies, for a release there that finds no target: the
// inside of a package (a bundle column, or a pane showing one) or of an archive.
export function dropRefusalAt(element: Element | null): string | null {
  const pane = element?.closest('[data-pane-id]')?.getAttribute('data-pane-id') as PaneId | null | undefined;
  if (!pane) return null;
  const columns = activeColumnView(pane);
  if (columns) {
    const index = Number(element?.closest('[data-column-index]')?.getAttribute('data-column-index') ?? NaN);
    return Number.isInteger(index) && columns.column(index)?.isBundle ? "Can't move items into a package" : null;
  }
  const last = paneTab(pane)?.state.navigationPath.at(-1);
  if (last?.type === 'bundle' || last?.type === 'bundle-folder') return "Can't move items into a package";
  if (last?.type === 'archive' || last?.type === 'archive-folder') return 'Cannot drop files into an archive';
  return null;
}

// ---- Executing a drop ----

const sendFiles = (command: 'move_files_to' | 'copy_files_to', fileIds: number[], destination: Destination, conflictResolutions: ResolutionMap) =>
  invoke(command, { fileIds, destination, conflictResolutions, crossSourceConfirmed: true });

async function transferFiles(files: DragItem[], target: DropPoint, source: Source, copy: boolean) {
  const command = copy ? 'copy_files_to' : 'move_files_to';
  const fileIds = files.map((f) => f.id!);
  const destination = destinationFor(source, target.path, target.cloudFolderId);
  const reply = await withConflictRetry((conflictResolutions) =>
    invokeFileOperation(() => sendFiles(command, fileIds, destination, conflictResolutions)),
  );
  if (reply === null) return { done: 0, newIds: [] as number[], ok: false };
  if (reply.type === 'error') {
    toasts.error(reply.message);
    return { done: 0, newIds: [], ok: false };
  }
  if (reply.type === 'conflicts') return { done: 0, newIds: [], ok: false };
  return { done: reply.filesProcessed, newIds: reply.newFileIds ?? [], ok: true, partial: reply.type === 'partial_success' };
}

async function transferFolders(folders: DragItem[], target: DropPoint, source: Source, copy: boolean): Promise<number | null> {
  const command = copy ? 'copy_folder_to' : 'move_folder_to';
  const destination = destinationFor(source, target.path, target.cloudFolderId);
  const send = (folder: DragItem, conflictResolutions?: ResolutionMap) =>
    invokeFileOperation(() =>
      invoke(command, {
        folderPath: folder.path,
        sourceId: folder.sourceId,
        destination,
        isCloud: folder.isCloud,
        cloudFolderId: folder.cloudFolderId,
        ...(conflictResolutions ? { conflictResolutions } : {}),
      }),
    );
  let done = 0;
  const conflicting: { folder: DragItem; conflicts: FileConflict[] }[] = [];
  const settle = (folder: DragItem, reply: OperationResult) => {
    const name = `"${folder.name}"`;
    if (reply.type === 'success') done++;
    else if (reply.type === 'partial_success') {
      if (reply.failed.length === 0) done++;
      for (const failure of reply.failed) toasts.error(`${name}: ${failure.error}`);
    } else if (reply.type === 'error') toasts.error(`${name}: ${reply.message}`);
  };
  for (const folder of folders) {
    try {
      const reply = await send(folder);
      if (reply.type === 'conflicts') conflicting.push({ folder, conflicts: reply.conflicts });
      else settle(folder, reply);
    } catch (error) {
      toasts.error(`"${folder.name}": ${errorText(error)}`);
    }
  }
  if (conflicting.length > 0) {
    const choices = await conflictStore.requestResolution(conflicting.flatMap((c) => c.conflicts));
    if (choices === null) return null;
    for (const { folder, conflicts } of conflicting) {
      const own = Object.fromEntries(conflicts.filter((c) => c.sourcePath in choices).map((c) => [c.sourcePath, choices[c.sourcePath]]));
      try {
        const reply = await send(folder, own);
        if (reply.type === 'conflicts') toasts.error(`"${folder.name}": still conflicts at the destination`);
        else settle(folder, reply);
      } catch (error) {
        toasts.error(`"${folder.name}": ${errorText(error)}`);
      }
    }
  }
  return done;
}

export interface DropOptions {
  copy: boolean;
  // Drags from the list and grid select the new files in the target pane and reload their own pane.
  fromList: boolean;
}

// Runs a drop of the dragged items on a resolved target; the drag completes in every case.
export async function executeDrop(items: DragItem[], target: ResolvedTarget, options: DropOptions): Promise<void> {
  try {
    if (items.length === 0 || target === null) return;
    if (target === 'scope-blocked') {
      dragStore.showScopeBlocked();
      return;
    }
    if (alreadyThere(items, target)) {
      dragTrace('ignored: already in the target folder', { path: target.path });
      return;
    }
    const folders = items.filter((i) => i.kind === 'folder');
    const files = items.filter((i) => i.kind === 'file' && i.id !== null);
    for (const folder of folders) {
      const refusal = folderDropRefusal(folder, target);
      if (refusal) {
        toasts.error(refusal || 'Folder drop not allowed');
        return;
      }
    }
    const source = findSource(target.sourceId);
    if (!source) return;
    const sourcePane = get(dragStore).sourcePaneId;
    dragTrace('drop', { target, files: files.length, folders: folders.length, copy: options.copy });
    // One notice for the whole drop, files and folders together.
    let filesDone = 0;
    let someFailed = false;
    if (files.length > 0) {
      const result = await transferFiles(files, target, source, options.copy);
      someFailed = !result.ok || Boolean(result.partial);
      if (result.ok) {
        filesDone = result.done;
        if (options.fromList && result.newIds.length > 0) {
          dropWindow?.tabs.updateTabState(target.tabId, { selection: new Set(result.newIds.map((id) => `file:${id}`)) });
          markRecentlyMoved(target.tabId, result.newIds);
        }
        if (options.fromList && sourcePane && sourcePane !== target.paneId) refreshPane(sourcePane);
        refreshPane(target.paneId);
      }
    }
    let foldersDone = 0;
    if (folders.length > 0) {
      const done = await transferFolders(folders, target, source, options.copy);
      foldersDone = done ?? 0;
      someFailed ||= done === null || done < folders.length;
      dropWindow?.listing.notifyFolderOperation();
      if (sourcePane && sourcePane !== target.paneId) refreshPane(sourcePane);
      refreshPane(target.paneId);
    }
    showTransferNotice(options.copy, filesDone, foldersDone, someFailed);
  } catch (error) {
    console.error('Drop error:', error);
    toasts.error('Failed to drop items');
  } finally {
    dragStore.completeDrag();
  }
}
