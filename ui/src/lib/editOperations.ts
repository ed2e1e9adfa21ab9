// The edit operations the main window runs on the active view's selection: copy, cut, paste,
// delete, rename, select all, colour labels, copy path, and copying or moving to the other pane.
// Keys, the application menu, window events and the palette all end here.
import { get } from 'svelte/store';
import { invoke } from './bridge';
import { runDeleteFlow, type DeleteFile } from './deleteFlow';
import type { PageView } from './fileViewState.svelte';
import { showTransferNotice, withConflictRetry, selectionCountText, type DisplayItem } from './listBlocks';
import { folderSourceOf, shareFile } from './itemActions';
import { pasteDestination, viewOfSource, type Destination, type FocusedColumn, type PaneView } from './pasteDestination';
import { clipboard, type ClipboardFolder } from './stores/clipboard';
import { contentSearch, type ResultItem } from './stores/contentSearch';
import { crossSourceStore, invokeFileOperation, storageKind } from './stores/fileOperations';
import { isOnDisk, type DisplayFile } from './stores/listing';
import { assignLabel, clearLabel, getFileColorLabels, isLabelOnAllSelected, labels } from './stores/colorLabels';
import type { Navigation } from './stores/navigation.svelte';
import { errorText, type PaneId } from './stores/reads';
import { findSource, sources } from './stores/sources';
import { highlightFiles } from './stores/recentlyMoved';
import { isModalOpen, toasts } from './stores/toasts';
import type { Tabs } from './stores/tabs';
import type { Source } from './stores/types';
import type { ViewState } from './stores/viewState';

// What the operations need of a file view.
export type EditView = Pick<
  PageView,
  | 'getSelectedFiles'
  | 'getSelectedFolders'
  | 'getSelectedDisplayRows'
  | 'getItemAtIndex'
  | 'getAllSelectionKeys'
  | 'hasArchiveContent'
  | 'captureDeleteSuccessor'
  | 'startRename'
  | 'startFolderRename'
  | 'triggerNewFolder'
>;

export interface EditContext {
  tabs: Tabs;
  view: ViewState;
  navigation: Navigation;
  activeView(): EditView | null;
  activeTabId(): string | null;
  // The pane, view mode and navigation path of each pane that shows a source.
  paneViews(): PaneView[];
  // The focused column of the column view shown in `pane` (the active pane when not given).
  focusedColumn(pane?: PaneId): FocusedColumn | null;
  refreshActiveView(): void | Promise<void>;
  reloadPane(pane: PaneId, sourceId: number): void;
  openBatchRename(): void;
  openTagPicker(fileIds: number[], x: number, y: number): void;
  selectedSearchHit(): ResultItem | null;
}

type TransferReply =
  | { type: 'success'; filesProcessed: number; newFileIds?: number[] }
  | { type: 'partial_success'; filesProcessed: number; newFileIds?: number[]; failed: { path: string; error: string }[] }
  | { type: 'conflicts' }
  | { type: 'error'; message: string }
  | { type: 'cancelled'; filesProcessed: number; newFileIds?: number[] };

const searchComplete = () => {
  const search = get(contentSearch);
  return search.isActive && search.phase === 'complete';
};

// ---- Copy and cut ----

async function resolveHit(hit: ResultItem): Promise<DisplayFile | null> {
  try {
    const reply = await invoke('get_file_ids_by_paths_cmd', { paths: [hit.hit.path] });
    const found = reply[0];
    if (!found) {
      toasts.error('File not found in database');
      return null;
    }
    return {
      id: found.id,
      name: hit.name,
      path: found.path,
      archiveId: null,
      archivePath: null,
      remoteId: hit.hit.remote_id,
      modifiedAt: hit.hit.modified_at,
      type: hit.type,
      sizeBytes: hit.hit.size,
      sizeFormatted: hit.sizeFormatted,
      dateFormatted: hit.dateFormatted,
      remoteSourceId: hit.hit.remote_id ? found.source_id : null,
      cloudSourceId: hit.isCloud ? found.source_id : null,
      onDisk: isOnDisk(hit.hit.remote_id ?? null, found.source_id),
    };
  } catch (error) {
    toasts.error(errorText(error) || 'Failed to resolve file');
    return null;
  }
}

// Copy or cut of one content-search result: the catalogue's file at its path.
export async function putSearchHitOnClipboard(hit: ResultItem, op: 'copy' | 'cut'): Promise<void> {
  const file = await resolveHit(hit);
  if (!file) return;
  clipboard[op]([file]);
  toasts.success(op === 'copy' ? 'Copied 1 file' : 'Ready to move 1 file');
}

async function toClipboard(context: EditContext, op: 'copy' | 'cut'): Promise<void> {
  const texts =
    op === 'copy'
      ? { archive: 'Cannot copy files from archives', prefix: 'Copied ' }
      : { archive: 'Cannot cut files from archives', prefix: 'Ready to move ' };
  const hit = context.selectedSearchHit();
  if (searchComplete() && hit) return putSearchHitOnClipboard(hit, op);
  const view = context.activeView();
  if (!view) return;
  if (view.hasArchiveContent()) {
    toasts.error(texts.archive);
    return;
  }
  const files = view.getSelectedFiles().filter((f) => f.id > 0);
  const folders = view.getSelectedFolders();
  if (files.length + folders.length === 0) return;
  clipboard[op](files, folders);
  toasts.success(texts.prefix + selectionCountText(files.length, folders.length));
}

// ---- Paste ----

function sourcesOf(files: DisplayFile[], folders: ClipboardFolder[], list: Source[]): (Source | undefined)[] {
  const ids = new Set<number>();
  for (const file of files) ids.add(file.remoteSourceId ?? sourceOfPath(file.path, list) ?? -1);
  for (const folder of folders) ids.add(folder.sourceId);
  return [...ids].map((id) => list.find((s) => s.id === id));
}

function destinationKind(d: Destination, list: Source[]): string {
  if (d.type === 'cloud') return d.provider === 'dropbox' ? 'Dropbox' : 'OneDrive';
  return storageKind(d.type === 'network' ? list.find((s) => s.id === d.sourceId) : undefined);
}

function sourceOfPath(path: string, list: Source[]): number | null {
  const local = list.filter((s) => s.type === 'local').find((s) => path === s.path || path.startsWith(`${s.path}/`));
  return local?.id ?? null;
}

// The source a destination lies in: a network source by its id, a cloud one by its account, a
// local folder by the source whose root holds it.
function destinationSource(d: Destination, list: Source[]): Source | undefined {
  if (d.type === 'network') return list.find((s) => s.id === d.sourceId);
  if (d.type === 'cloud') return list.find((s) => s.type === 'cloud' && s.accountId === d.accountId);
  const id = sourceOfPath(d.path, list);
  return id === null ? undefined : list.find((s) => s.id === id);
}

// A network source's root is the empty folder path: it is named "/", as a cloud root is.
const destinationName = (d: Destination) => (d.type === 'local' ? d.path : d.folderPath || '/');

// A move that takes items off the storage they are on (to or from a server, or to another
// server) is confirmed by the user first; false when they decline. Moves within one local disk,
// and copies, are not asked about.
async function confirmCrossSourceMove(files: DisplayFile[], folders: ClipboardFolder[], destination: Destination): Promise<boolean> {
  const onServer = files.some((f) => f.remoteSourceId !== null) || folders.some((f) => f.isCloud);
  const list = get(sources);
  const from = sourcesOf(files, folders, list);
  const toOtherServer = destination.type === 'network' && from.some((s) => s?.id !== destination.sourceId);
  if (destination.type !== 'cloud' && !onServer && !toOtherServer) return true;
  return crossSourceStore.requestConfirmation({
    sourceNames: [...new Set(from.map((s) => s?.name ?? 'Unknown'))],
    sourceKinds: from.map(storageKind),
    destinationType: destination.type,
    destinationKind: destinationKind(destination, list),
    destinationName: destinationName(destination),
    destinationSourceName: destinationSource(destination, list)?.name,
    fileCount: files.length + folders.length,
  });
}


export async function paste(context: EditContext, target?: string | Destination): Promise<void> {
  const clip = get(clipboard);
  if (!clip || clip.files.length + clip.folders.length === 0) return;
  try {
    let destination: Destination | null;
    if (typeof target === 'string') destination = { type: 'local', path: target };
    else if (target) destination = target;
    else {
      const source = get(context.view.selectedSource);
      if (!source) {
        toasts.error('Select a destination to paste files');
        return;
      }
      const pane = get(context.tabs.paneStore).activePaneId;
      const { viewMode, navigationPath } = viewOfSource(source.id, context.paneViews(), pane, get(context.view.currentView));
      const entries = clip.files.map((f) => ({ path: f.path, isCloud: f.remoteSourceId !== null }));
      destination = pasteDestination(viewMode, navigationPath, source, entries, clip.folders, context.focusedColumn());
      if (!destination) {
        toasts.error("Can't paste inside a package");
        return;
      }
    }
    const copy = clip.operation === 'copy';
    if (!copy && !(await confirmCrossSourceMove(clip.files, clip.folders, destination))) return;

    let filesDone = 0;
    let foldersDone = 0;
    let failed = false;
    const newIds: number[] = [];
    if (clip.files.length > 0) {
      const fileIds = clip.files.map((f) => f.id);
      const dest = destination;
      const reply = await invokeFileOperation(() =>
        withConflictRetry<TransferReply>((conflictResolutions) =>
          copy
            ? invoke('copy_files_to', { fileIds, destination: dest, conflictResolutions })
            : invoke('move_files_to', { fileIds, destination: dest, conflictResolutions, crossSourceConfirmed: true }),
        ),
      );
      if (!reply) failed = true;
      else if (reply.type === 'success' || reply.type === 'partial_success') {
        filesDone += reply.filesProcessed;
        newIds.push(...(reply.newFileIds ?? []));
        if (reply.type === 'partial_success') failed = true;
      } else {
        failed = true;
        if (reply.type === 'error') toasts.error(reply.message);
      }
    }
    for (const folder of clip.folders) {
      const dest = destination;
      const reply = await invokeFileOperation(() =>
        withConflictRetry<TransferReply>((conflictResolutions) =>
          invoke(copy ? 'copy_folder_to' : 'move_folder_to', {
            folderPath: folder.path,
            sourceId: folder.sourceId,
            destination: dest,
            isCloud: folder.isCloud,
            cloudFolderId: folder.cloudFolderId,
            conflictResolutions,
          }),
        ),
      );
      if (reply && (reply.type === 'success' || reply.type === 'partial_success')) {
        foldersDone += 1;
        if (reply.type === 'partial_success') failed = true;
      } else {
        failed = true;
        if (reply?.type === 'error') toasts.error(`Failed to ${copy ? 'copy' : 'move'} folder ${reply.message}`);
      }
    }
    showTransferNotice(copy, filesDone, foldersDone, failed);
    if (!copy && !failed) {
      clipboard.clear();
      context.navigation.clearSelection();
    }
    const tabId = context.activeTabId();
    if (newIds.length > 0 && tabId) {
      context.tabs.updateTabState(tabId, { selection: new Set(newIds.map((id) => `file:${id}`)) });
      context.navigation.setPendingReveal(tabId, newIds[0]);
      highlightFiles(newIds);
    }
    await context.refreshActiveView();
  } catch (error) {
    toasts.error(errorText(error));
  }
}

// ---- Delete, select all, rename, new folder ----

export async function deleteSelection(context: EditContext): Promise<void> {
  const view = context.activeView();
  if (!view) return;
  const folders = view.getSelectedFolders().map((f) => ({ path: f.path, name: f.name, isCloud: f.cloudFolderId !== null, cloudFolderId: f.cloudFolderId, sourceId: f.sourceId || null }));
  const files: DeleteFile[] = view.getSelectedFiles().filter((f) => f.id > 0).map((f) => ({ id: f.id, name: f.name, sourceId: f.remoteSourceId }));
  if (folders.length === 0 && files.length === 0) return;
  if (view.hasArchiveContent()) {
    toasts.error('Cannot delete files from archives');
    return;
  }
  const tabId = context.activeTabId();
  const index = context.tabs.getTabState(tabId)?.selectedDisplayIndex ?? 0;
  const successor = view.captureDeleteSuccessor({ fileIds: files.map((f) => f.id), folderPaths: folders.map((f) => f.path) }, index);
  await runDeleteFlow({
    folders,
    files,
    allSources: get(sources),
    resolveFolderSource: () => folderSourceOf(get(context.view.selectedSource)),
    onRefresh: () => context.refreshActiveView(),
    onClearSelection: () => context.navigation.clearSelection(),
    onSelectSuccessor: () => {
      context.navigation.clearSelection();
      successor();
    },
  });
}

export function selectAll(context: EditContext): void {
  const keys = context.activeView()?.getAllSelectionKeys() ?? [];
  if (keys.length > 0) context.navigation.setSelection(keys);
}

export function rename(context: EditContext): void {
  const state = context.tabs.getTabState(context.activeTabId());
  const view = context.activeView();
  if (!state || !view) return;
  if (state.selection.size === 0) {
    toasts.info('Select a file to rename');
    return;
  }
  if (state.selection.size > 1) {
    context.openBatchRename();
    return;
  }
  const item = view.getItemAtIndex(state.selectedDisplayIndex);
  if (!item) return;
  if (item.type === 'archived-file' || ('file' in item && item.file.archiveId !== null)) toasts.error('Cannot rename files inside archives');
  else if (item.type === 'archive') toasts.info('Archive rename not yet supported');
  else if (item.type === 'file' || item.type === 'bundle') view.startRename(item.file.id);
  else if (item.type === 'folder') view.startFolderRename?.(item.path);
}

export const newFolder = (context: EditContext) => context.activeView()?.triggerNewFolder();

// ---- Colour labels, tags, copy path ----

function labelTargets(context: EditContext): number[] {
  const view = context.activeView();
  if (!view) return [];
  const selected = view.getSelectedFiles().filter((f) => f.id > 0).map((f) => f.id);
  if (selected.length > 0) return selected;
  const item = view.getItemAtIndex(context.tabs.getTabState(context.activeTabId())?.selectedDisplayIndex ?? -1);
  return item && (item.type === 'file' || item.type === 'archived-file') && item.file.id > 0 ? [item.file.id] : [];
}

export async function applyColorLabel(context: EditContext, n: number): Promise<void> {
  const label = get(labels)[n];
  const targets = labelTargets(context);
  if (!label || targets.length === 0) return;
  try {
    const current = await getFileColorLabels(targets);
    if (isLabelOnAllSelected(current, targets, label.id)) await clearLabel(targets);
    else await assignLabel(targets, label.id);
  } catch (error) {
    toasts.error(errorText(error));
  }
}

export function tagFiles(context: EditContext): void {
  const targets = labelTargets(context);
  if (targets.length === 0) return;
  context.openTagPicker(targets, Math.round(window.innerWidth / 2 - 128), Math.round(window.innerHeight / 3));
}

export async function copyCursorPath(context: EditContext): Promise<void> {
  const view = context.activeView();
  const item = view?.getItemAtIndex(context.tabs.getTabState(context.activeTabId())?.selectedDisplayIndex ?? -1);
  const path = item?.type === 'archive' ? item.archive.path : item && (item.type === 'file' || item.type === 'archived-file') ? item.file.path : '';
  if (!path) return;
  try {
    await navigator.clipboard.writeText(path);
    toasts.success('Path copied to clipboard');
  } catch {
    toasts.error('Failed to copy path');
  }
}

// ---- The other pane ----

export async function transferToOtherPane(context: EditContext, op: 'copy' | 'move'): Promise<void> {
  const panes = get(context.tabs.paneStore);
  if (!panes.splitEnabled) {
    toasts.info('Split view required for this operation');
    return;
  }
  const view = context.activeView();
  const files = (view?.getSelectedFiles() ?? []).filter((f) => f.id > 0);
  if (!view || files.length === 0) {
    toasts.info(`Select files to ${op}`);
    return;
  }
  if (view.hasArchiveContent()) {
    toasts.error(op === 'copy' ? 'Cannot copy files from archives' : 'Cannot move files from archives');
    return;
  }
  const otherPane: PaneId = panes.activePaneId === 'left' ? 'right' : 'left';
  const otherTabId = panes.activeTabIds[otherPane];
  if (!otherTabId) {
    toasts.error('Other pane has no active tab');
    return;
  }
  const other = context.tabs.getTabState(otherTabId);
  if (!other) {
    toasts.error('Cannot find other pane\'s tab');
    return;
  }
  if (other.location.type === 'scope') {
    toasts.error('Cannot paste into a Scope');
    return;
  }
  const source = findSource(other.location.sourceId);
  if (!source) {
    toasts.error('Destination source not found');
    return;
  }
  // The folder the other pane shows, as a paste there would find it.
  const destination = pasteDestination(other.viewMode, other.navigationPath, source, [], [], context.focusedColumn(otherPane));
  if (!destination) {
    toasts.error("Can't paste inside a package");
    return;
  }
  if (op === 'move' && !(await confirmCrossSourceMove(files, [], destination))) return;
  const fileIds = files.map((f) => f.id);
  try {
    const reply = await invokeFileOperation(() =>
      withConflictRetry<TransferReply>((conflictResolutions) =>
        op === 'copy'
          ? invoke('copy_files_to', { fileIds, destination, conflictResolutions })
          : invoke('move_files_to', { fileIds, destination, conflictResolutions, crossSourceConfirmed: true }),
      ),
    );
    if (!reply) return;
    if (reply.type === 'success' || reply.type === 'partial_success') {
      showTransferNotice(op === 'copy', reply.filesProcessed, 0, reply.type === 'partial_success');
      const ids = reply.newFileIds ?? [];
      if (ids.length > 0) {
        context.tabs.updateTabState(otherTabId, { selection: new Set(ids.map((id) => `file:${id}`)) });
        context.navigation.setPendingReveal(otherTabId, ids[0]);
        highlightFiles(ids);
      }
      await context.refreshActiveView();
      context.reloadPane(otherPane, source.id);
    } else if (reply.type === 'error') toasts.error(reply.message);
  } catch (error) {
    toasts.error(errorText(error));
  }
}

// ---- The application menu's edit entries ----

export type MenuEditAction = 'copy' | 'cut' | 'paste' | 'selectAll';
let lastDispatched: { action: MenuEditAction; at: number } | null = null;

// The key dispatcher records the edit action it is about to run, so that the menu's echo of
// the same key press does not run it twice.
export function recordEditAction(action: MenuEditAction, at = Date.now()): void {
  lastDispatched = { action, at };
}

export function focusKind(element: Element | null, modalOpen: boolean): 'text' | 'none' | 'files' {
  if (element && (element.tagName === 'INPUT' || element.tagName === 'TEXTAREA' || (element as HTMLElement).isContentEditable)) return 'text';
  return modalOpen ? 'none' : 'files';
}

async function textFieldEdit(field: HTMLInputElement | HTMLTextAreaElement, action: MenuEditAction): Promise<void> {
  let start: number | null;
  let end: number | null;
  try {
    start = field.selectionStart;
    end = field.selectionEnd;
  } catch {
    return;
  }
  if (start === null || end === null) return;
  if (action === 'selectAll') {
    field.select();
    return;
  }
  const replace = (text: string) => {
    field.setRangeText(text, start, end, 'end');
    field.dispatchEvent(new Event('input', { bubbles: true }));
  };
  if (action === 'paste') {
    let text: string;
    try {
      text = await navigator.clipboard.readText();
    } catch {
      return;
    }
    if (text) replace(text);
    return;
  }
  if ((field.tagName === 'INPUT' && (field as HTMLInputElement).type === 'password') || start === end) return;
  try {
    await navigator.clipboard.writeText(field.value.slice(start, end));
  } catch {
    return;
  }
  if (action === 'cut') replace('');
}

export async function routeMenuEdit(context: EditContext, action: MenuEditAction, now = Date.now()): Promise<void> {
  if (lastDispatched && lastDispatched.action === action && now - lastDispatched.at < 250) return;
  const focused = document.activeElement;
  const kind = focusKind(focused, get(isModalOpen));
  if (kind === 'none') return;
  if (kind === 'text') {
    if (focused && (focused.tagName === 'INPUT' || focused.tagName === 'TEXTAREA')) await textFieldEdit(focused as HTMLInputElement, action);
    return;
  }
  if (action === 'copy' || action === 'cut') await toClipboard(context, action);
  else if (action === 'paste') await paste(context);
  else selectAll(context);
}

export const copy = (context: EditContext) => toClipboard(context, 'copy');
export const cut = (context: EditContext) => toClipboard(context, 'cut');

// ---- Share ----

export async function share(context: EditContext, point?: { x?: number; y?: number }): Promise<void> {
  const position = point && typeof point.x === 'number' && typeof point.y === 'number' ? { x: point.x, y: point.y } : undefined;
  try {
    const hit = context.selectedSearchHit();
    if (searchComplete() && hit) {
      const name = hit.hit.path.split(/[/\\]/).pop() ?? hit.hit.path;
      await shareFile({ path: hit.hit.path, archiveId: null, archivePath: null, remoteId: hit.hit.remote_id, remoteSourceId: Number(hit.hit.source_id), name, position });
      return;
    }
    const rows = context.activeView()?.getSelectedDisplayRows() ?? [];
    if (rows.length > 1) {
      toasts.error('Select a single file to share');
      return;
    }
    const row = rows[0];
    const file = row?.type === 'archive' ? row.archive : row && 'file' in row ? row.file : null;
    if (!file) return;
    await shareFile({ path: file.path, archiveId: file.archiveId, archivePath: file.archivePath, remoteId: file.remoteId, remoteSourceId: file.remoteSourceId, name: file.name, position });
  } catch (error) {
    toasts.error(errorText(error) || 'Failed to share file');
  }
}
