// What the items of every view do behind their context menus: the paste request, copying a path
// or a cloud link, sharing, moving to a chosen folder, deleting, renaming, and which items an
// action applies to.
import { sendWindowEvent } from './windowEvents';
import { get } from 'svelte/store';
import { invoke } from './bridge';
import { chooseFolder } from './addFolder';
import { withConflictRetry } from './listBlocks';
import { crossSourceStore, invokeFileOperation, storageKind } from './stores/fileOperations';
import type { DisplayFile, Listing } from './stores/listing';
import { errorText } from './stores/reads';
import { sources } from './stores/sources';
import { toasts } from './stores/toasts';
import { deleteConfirmStore, runDeleteFlow, type DeleteFile, type DeleteFolder } from './deleteFlow';
import { refreshFrom, type FileListContext } from './fileListContext';
import { clipboard, type ClipboardFolder } from './stores/clipboard';
import type { WindowState } from './stores/windowState';
import type { ColorLabel } from './stores/colorLabels';
import type { Tag } from './stores/tags';
import type { Source } from './stores/types';

// The item an item menu acts on.
export type MenuSubject =
  | { kind: 'file'; file: DisplayFile & { colorLabel?: ColorLabel | null; tags?: Tag[] } }
  | { kind: 'archive'; archive: DisplayFile; contentCount: number | null; isExpanded: boolean }
  | { kind: 'bundle'; file: DisplayFile; sourceId: number | null }
  | { kind: 'folder'; path: string; name: string; sourceId: number | null; cloudFolderId: string | null; insideBundle: boolean; sizeBytes?: number; fileCount?: number };

// ---- Paths ----

// The folder that holds a path: up to its last separator, or the whole path when there is none
// or it is the first character.
export function parentFolder(path: string): string {
  const at = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return at <= 0 ? path : path.slice(0, at);
}

export const displayPath = (file: Pick<DisplayFile, 'path' | 'archivePath'>) =>
  file.archivePath ? `${file.path} → ${file.archivePath}` : file.path;

// ---- Requests to the page ----

// Asks the page to paste the application clipboard next to an item: into the item's folder when
// its source is local, else into the current folder.
export function requestPasteNextTo(path: string, source: Source | null): void {
  const detail = source?.type === 'local' ? { destination: parentFolder(path) } : {};
  sendWindowEvent('paste', detail);
}

export const requestBatchRename = () => sendWindowEvent('batch-rename');

// ---- The system clipboard ----

export async function copyPathText(text: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(text);
    toasts.success('Path copied to clipboard');
  } catch {
    toasts.error('Failed to copy path');
  }
}

const cloudLink = (sourceId: number, remoteId: string, path: string) =>
  invoke('get_cloud_file_link', { sourceId, remoteId, path });

export async function copyCloudLink(sourceId: number, remoteId: string, path: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(await cloudLink(sourceId, remoteId, path));
    toasts.success('Link copied to clipboard');
  } catch (error) {
    toasts.error(errorText(error) || 'Failed to copy link');
  }
}

export async function openCloudLink(sourceId: number, remoteId: string, path: string): Promise<void> {
  try {
    await invoke('plugin:opener|open_url', { url: await cloudLink(sourceId, remoteId, path) });
  } catch (error) {
    toasts.error(errorText(error) || 'Failed to open in browser');
  }
}

// A member of an archive has no place of its own on the disk: the archive that holds it is shown.
// A member's path is its archive's, or its archive's followed by ":" and its path inside.
export function revealedPath(file: { path: string; archivePath: string | null }): string {
  const inside = file.archivePath === null ? '' : `:${file.archivePath}`;
  return inside !== '' && file.path.endsWith(inside) ? file.path.slice(0, -inside.length) : file.path;
}

export async function revealPath(path: string): Promise<void> {
  try {
    await invoke('reveal_in_file_manager', { path });
  } catch (error) {
    toasts.error(errorText(error));
  }
}

// ---- Sharing ----

export interface ShareRequest {
  path: string;
  archiveId: number | null;
  archivePath: string | null;
  remoteId: string | null;
  // The source of a remote file (cloud or network), which goes with its remote id.
  remoteSourceId: number | null;
  name: string;
  mimeType?: string;
  position?: { x: number; y: number };
}

export async function shareFile(request: ShareRequest): Promise<void> {
  const { path, archiveId, archivePath, remoteId, remoteSourceId } = request;
  const reply = await invoke('resolve_share_path', { path, archiveId, archivePath, remoteId, sourceId: remoteSourceId });
  switch (reply.type) {
    case 'Resolved':
      break;
    case 'FileNotFound':
      throw new Error('File not found');
    case 'ArchiveNotFound':
      throw new Error('Archive not found');
    case 'ExtractionFailed':
      throw new Error(`Could not extract file to share: ${reply.error}`);
    default:
      throw new Error(reply.message);
  }
  await invoke('plugin:sharekit|share_file', {
    url: reply.path,
    title: request.name,
    ...(request.mimeType ? { mimeType: request.mimeType } : {}),
    ...(request.position ? { position: { ...request.position, preferredEdge: 'bottom' } } : {}),
  });
}

export async function shareWithNotice(request: ShareRequest): Promise<void> {
  try {
    await shareFile(request);
  } catch (error) {
    toasts.error(errorText(error) || 'Failed to share file');
  }
}

// ---- Which items an action applies to ----

export interface ActionTarget {
  folders: DeleteFolder[];
  files: DeleteFile[];
  fromSelection: boolean;
}

// The whole selection when nothing was clicked or the clicked item is part of it, else the
// clicked item alone.
export function actionTarget(
  clicked: ({ kind: 'file' } & DeleteFile) | ({ kind: 'folder' } & DeleteFolder) | null,
  selection: { folders: DeleteFolder[]; files: DeleteFile[] },
): ActionTarget {
  const whole = () => ({ folders: [...selection.folders], files: [...selection.files], fromSelection: true });
  if (!clicked) return whole();
  if (clicked.kind === 'file') {
    if (selection.files.some((f) => f.id === clicked.id)) return whole();
    return { folders: [], files: [{ id: clicked.id, name: clicked.name, sourceId: clicked.sourceId }], fromSelection: false };
  }
  if (isFolderAmong(clicked.path, selection.folders)) return whole();
  const { kind: _kind, ...folder } = clicked;
  return { folders: [folder], files: [], fromSelection: false };
}

export const isLocalFile = (file: Pick<DisplayFile, 'remoteSourceId' | 'archiveId'>) => file.remoteSourceId === null && file.archiveId === null;
export const isFolderAmong = (path: string, folders: { path: string }[]) => folders.some((f) => f.path === path);

// A folder's remote source as the delete flow's folder-source resolver wants it.
export function folderSourceOf(source: Source | null): { id: number; kind: 'cloud' | 'network' } | null {
  if (source?.type === 'cloud') return { id: source.id, kind: 'cloud' };
  if (source?.type === 'network') return { id: source.id, kind: 'network' };
  return null;
}

// ---- Move To... ----

type MoveReply =
  | { type: 'success'; filesProcessed: number }
  | { type: 'partial_success'; filesProcessed: number }
  | { type: 'conflicts' }
  | { type: 'error'; message: string }
  | { type: 'cancelled'; filesProcessed: number };

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;

// Moves the files to a folder the user picks; true when something moved.
export async function moveFilesToChosenFolder(fileIds: number[]): Promise<boolean> {
  try {
    const destinationPath = await chooseFolder('Move to...');
    if (!destinationPath) return false;
    const check = await invoke('check_cross_source', { fileIds, destinationPath });
    if (check.isCrossSource) {
      const yes = await crossSourceStore.requestConfirmation({
        sourceNames: check.sourceNames,
        sourceKinds: check.sourceNames.map((name) => storageKind(get(sources).find((s) => s.name === name))),
        destinationType: check.destinationType,
        destinationKind: 'local',
        destinationName: check.destinationName,
        fileCount: fileIds.length,
      });
      if (!yes) return false;
    }
    const reply = await invokeFileOperation(() =>
      withConflictRetry<MoveReply>((conflictResolutions) =>
        invoke('move_files', { fileIds, destinationPath, conflictResolutions, crossSourceConfirmed: true }),
      ),
    );
    if (!reply) return false;
    if (reply.type === 'success') toasts.success(fileIds.length === 1 ? 'File moved' : `Moved ${fileIds.length} files`);
    else if (reply.type === 'partial_success') toasts.info(`Moved ${plural(reply.filesProcessed, 'file')}, some failed`);
    else if (reply.type === 'error') toasts.error(reply.message);
    return reply.type === 'success' || reply.type === 'partial_success';
  } catch (error) {
    toasts.error(errorText(error));
    return false;
  }
}

// ---- Row actions shared by the row kinds ----

type ClipboardOp = 'copy' | 'cut';

// Copy or cut from a row's menu: the list's whole selection when the row is part of a selection
// of several items, else the one item.
export function putOnClipboard(
  op: ClipboardOp,
  partOfSelection: boolean,
  list: FileListContext,
  fallback: { files: DisplayFile[]; folders: ClipboardFolder[] },
  single: { files: DisplayFile[]; folders: ClipboardFolder[]; copied: string; cut: string },
): void {
  const selection = list.getClipboardSelection?.() ?? fallback;
  const n = selection.files.length + selection.folders.length;
  if (partOfSelection && n > 1) {
    clipboard[op](selection.files, selection.folders);
    toasts.success(op === 'copy' ? `Copied ${n} items` : `Ready to move ${n} items`);
    return;
  }
  clipboard[op](single.files, single.folders);
  toasts.success(op === 'copy' ? single.copied : single.cut);
}

// Delete from a row's menu: the clicked item or the selection it is part of, through the
// delete flow; the successor is selected only when the selection was deleted.
export async function deleteFromRow(
  clicked: Parameters<typeof actionTarget>[0],
  index: number,
  list: FileListContext,
  { navigation, listing, view }: Pick<WindowState, 'navigation' | 'listing' | 'view'>,
): Promise<void> {
  const target = actionTarget(clicked, list.getDeleteSelection?.() ?? { folders: [], files: [] });
  const successor = target.fromSelection
    ? list.captureDeleteSuccessor?.({ fileIds: target.files.map((f) => f.id), folderPaths: target.folders.map((f) => f.path) }, index)
    : undefined;
  await runDeleteFlow({
    folders: target.folders,
    files: target.files,
    allSources: get(sources),
    resolveFolderSource: () => folderSourceOf(get(view.selectedSource)),
    onRefresh: () => refreshFrom(list, listing),
    onClearSelection: target.fromSelection ? () => navigation.clearSelection() : undefined,
    onSelectSuccessor: target.fromSelection
      ? () => {
          navigation.clearSelection();
          successor?.();
        }
      : undefined,
  });
}

// Delete of one application bundle after the confirmation; the pane is refreshed afterwards.
export async function deleteBundle(id: number, list: FileListContext, listing: Listing): Promise<void> {
  if (!(await deleteConfirmStore.requestConfirmation({ fileCount: 1 }))) return;
  try {
    const reply = await invokeFileOperation(() =>
      invoke('delete_files', { fileIds: [id] }),
    );
    if (reply.type === 'success') toasts.success('Bundle moved to trash');
    else if (reply.type === 'error') toasts.error(reply.message ?? '');
    else if (reply.type === 'partial_success') toasts.error(reply.failed?.[0]?.error ?? '');
    await refreshFrom(list, listing);
  } catch (error) {
    toasts.error(errorText(error));
  }
}

// ---- Inline rename ----


// Renames a file, archive or bundle in the file-operation queue and tells the outcome; true when
// it was renamed.
export async function renameFileWithNotice(fileId: number, newName: string): Promise<boolean> {
  try {
    const reply = await invokeFileOperation(() => invoke('rename_file', { fileId, newName }));
    if (reply.type === 'success') toasts.success('File renamed');
    else if (reply.type === 'conflict') toasts.error(`A file named "${newName}" already exists`);
    else toasts.error(reply.message);
    return reply.type === 'success';
  } catch (error) {
    toasts.error(errorText(error));
    return false;
  }
}

// Renames a file while `pending` shows its new name in place of the old one; answers whether
// the rename was applied.
export async function renameShowingPendingName(
  fileId: number,
  newName: string,
  pending: { get: () => Map<number, string>; set: (names: Map<number, string>) => void },
): Promise<boolean> {
  pending.set(new Map(pending.get()).set(fileId, newName));
  try {
    return await renameFileWithNotice(fileId, newName);
  } finally {
    const next = new Map(pending.get());
    next.delete(fileId);
    pending.set(next);
  }
}

// The paste entry of the list's empty-area menu, or null when the clipboard is empty.
export function areaPasteLabel(clip: { files: unknown[]; folders: unknown[]; operation: 'copy' | 'cut' } | null): string | null {
  if (!clip || clip.files.length + clip.folders.length === 0) return null;
  const verb = clip.operation === 'copy' ? 'Paste' : 'Move';
  const files = clip.files.length;
  const folders = clip.folders.length;
  if (files > 0 && folders > 0) return `${verb} ${plural(files, 'file')} and ${plural(folders, 'folder')}`;
  if (folders > 0) return `${verb} ${plural(folders, 'folder')}`;
  if (files > 1) return `${verb} ${files} files`;
  return `${verb} Here`;
}
