// Deleting files and folders from any view: source roots refused, the user asked, the
// deletions sent by kind inside the file-operation queue, and the outcome told in one notice.
import { writable } from 'svelte/store';
import { invoke } from './bridge';
import { invokeFileOperation } from './stores/fileOperations';
import { errorText } from './stores/reads';
import { toasts } from './stores/toasts';
import type { Source } from './stores/types';

export interface DeleteFile {
  id: number;
  name: string;
  // The source of a file on a server; null for a local file.
  sourceId: number | null;
}
export interface DeleteFolder {
  path: string;
  name: string;
  isCloud: boolean;
  cloudFolderId?: string | null;
  sourceId?: number | null;
}
export interface DeleteRequest {
  folders: DeleteFolder[];
  files: DeleteFile[];
  allSources: Source[];
  resolveFolderSource: (folder: DeleteFolder) => { id: number; kind: 'cloud' | 'network' } | null;
  onRefresh: () => void | Promise<void>;
  onClearSelection?: () => void;
  onSelectSuccessor?: () => void;
}
export interface DeleteResult {
  confirmed: boolean;
  foldersDeleted: number;
  filesDeleted: number;
  foldersFailed: number;
  filesFailed: number;
  failed: { path: string; error: string }[];
}

// ---- Confirmation ----

// Whether the deleted items can be brought back: network servers have no trash, so what is
// deleted there is gone.
export type DeletePermanence = 'trash' | 'permanent' | 'mixed';

export interface DeleteConfirmRequest {
  id: string;
  fileCount: number;
  folderCount: number;
  folderName: string | null;
  permanence: DeletePermanence;
}
function createDeleteConfirmStore() {
  const { subscribe, set } = writable<DeleteConfirmRequest | null>(null);
  let answer: ((yes: boolean) => void) | null = null;
  const settle = (yes: boolean) => {
    if (!answer) return;
    const reply = answer;
    answer = null;
    set(null);
    reply(yes);
  };
  return {
    subscribe,
    requestConfirmation({ fileCount = 0, folders = [] as string[], permanence = 'trash' as DeletePermanence }: { fileCount?: number; folders?: string[]; permanence?: DeletePermanence }): Promise<boolean> {
      settle(false);
      return new Promise<boolean>((resolve) => {
        answer = resolve;
        set({ id: crypto.randomUUID(), fileCount, folderCount: folders.length, folderName: folders.length === 1 ? folders[0] : null, permanence });
      });
    },
    confirm: () => settle(true),
    cancel: () => settle(false),
  };
}
export const deleteConfirmStore = createDeleteConfirmStore();

const count = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;
export function countsText(folders: number, files: number): string {
  return [folders > 0 ? count(folders, 'folder') : '', files > 0 ? count(files, 'file') : ''].filter(Boolean).join(' and ');
}

export function confirmTexts(request: Pick<DeleteConfirmRequest, 'fileCount' | 'folderCount' | 'folderName' | 'permanence'>) {
  const { fileCount, folderCount, folderName, permanence } = request;
  const singleFolder = folderCount === 1 && fileCount === 0;
  const title = singleFolder ? `Delete folder "${folderName}"?` : `Delete ${countsText(folderCount, fileCount)}?`;
  const subject = singleFolder
    ? 'This folder and all its contents'
    : folderCount > 0
      ? 'These items, and everything inside the selected folders,'
      : fileCount === 1
        ? 'This file'
        : 'These files';
  const text =
    permanence === 'permanent'
      ? `${subject} will be deleted permanently. This cannot be undone.`
      : permanence === 'mixed'
        ? `${subject} will be moved to the system trash, except those on network sources, which will be deleted permanently.`
        : `${subject} will be moved to the system trash.`;
  return { title, text };
}

// Network sources have no trash; local folders and cloud accounts keep what is deleted.
export function deletePermanence(files: DeleteFile[], folders: DeleteFolder[], sources: Source[], resolveFolderSource: DeleteRequest['resolveFolderSource']): DeletePermanence {
  const onNetwork = (id: number | null | undefined) => id != null && sources.find((s) => s.id === id)?.type === 'network';
  const permanent = [
    ...files.map((f) => onNetwork(f.sourceId)),
    ...folders.map((f) => f.isCloud && (resolveFolderSource(f)?.kind === 'network' || onNetwork(f.sourceId))),
  ];
  if (permanent.every(Boolean)) return 'permanent';
  return permanent.some(Boolean) ? 'mixed' : 'trash';
}

// ---- Source roots ----

const caseFolding = () => {
  const platform = typeof navigator === 'undefined' ? '' : `${navigator.platform} ${navigator.userAgent}`;
  return /mac|win/i.test(platform);
};
function rootKey(path: string, fold: boolean): string {
  const key = path.replaceAll('\\', '/').replace(/\/+$/, '');
  return fold ? key.toLowerCase() : key;
}

export function splitSourceRoots(folders: DeleteFolder[], sources: Source[], fold = caseFolding()) {
  const keys = new Map<string, Source>();
  for (const source of sources) keys.set(source.type === 'local' ? rootKey(source.path, fold) : `/cloud-source/${source.id}`, source);
  const roots: Source[] = [];
  const rest: DeleteFolder[] = [];
  for (const folder of folders) {
    const source = keys.get(rootKey(folder.path, fold)) ?? keys.get(folder.path);
    if (source) roots.push(source);
    else rest.push(folder);
  }
  return { roots, rest };
}

export function sourceRootMessage(roots: Source[]): string {
  const names = roots.map((s) => `"${s.name}"`);
  return names.length === 1
    ? `${names[0]} is one of your Sources. To stop using it, remove it under Sources.`
    : `${names.join(', ')} are Sources. To stop using them, remove them under Sources.`;
}

// ---- The flow ----

type OperationResult =
  | { type: 'success'; filesProcessed: number }
  | { type: 'partial_success'; filesProcessed: number; failed: { path: string; error: string }[] }
  | { type: 'conflicts' }
  | { type: 'error'; message: string }
  | { type: 'cancelled'; filesProcessed: number };

interface Tally {
  foldersDeleted: number;
  filesDeleted: number;
  foldersFailed: number;
  filesFailed: number;
  failed: { path: string; error: string }[];
  errors: string[];
}

async function tallyOperation(tally: Tally, kind: 'files' | 'folders', n: number, run: () => Promise<OperationResult>) {
  const deleted = kind === 'files' ? 'filesDeleted' : 'foldersDeleted';
  const failed = kind === 'files' ? 'filesFailed' : 'foldersFailed';
  try {
    const reply = await run();
    if (reply.type === 'success') tally[deleted] += reply.filesProcessed;
    else if (reply.type === 'partial_success') {
      tally[deleted] += reply.filesProcessed;
      tally[failed] += reply.failed.length;
      tally.failed.push(...reply.failed);
    } else {
      tally[failed] += n;
      tally.errors.push(reply.type === 'error' ? reply.message : 'Unexpected conflict response from delete');
    }
  } catch (error) {
    tally[failed] += n;
    tally.errors.push(errorText(error));
  }
}

export function outcomeToast(tally: Tally, requestedFolders: number, permanence: DeletePermanence = 'trash'): { type: 'success' | 'info' | 'error'; text: string } {
  const deleted = tally.foldersDeleted + tally.filesDeleted;
  const failedCounts = countsText(tally.foldersFailed, tally.filesFailed);
  if (deleted === 0) {
    return { type: 'error', text: tally.errors[0] ?? tally.failed[0]?.error ?? `Failed to delete ${failedCounts}` };
  }
  const oneFolder = requestedFolders === 1 && tally.foldersDeleted === 1 && tally.filesDeleted === 0 && tally.foldersFailed + tally.filesFailed === 0;
  const counts = countsText(tally.foldersDeleted, tally.filesDeleted);
  const headline =
    permanence === 'permanent'
      ? oneFolder
        ? 'Folder deleted permanently'
        : `Deleted ${counts} permanently`
      : permanence === 'mixed'
        ? `Deleted ${counts}: moved to trash, or deleted permanently from network sources`
        : oneFolder
          ? 'Folder moved to trash'
          : `Moved ${counts} to trash`;
  if (tally.foldersFailed + tally.filesFailed === 0) return { type: 'success', text: headline };
  const texts = [...new Set(tally.failed.map((f) => f.error).filter(Boolean))];
  const shown = texts.length > 2 ? [...texts.slice(0, 2), `and ${texts.length - 2} more`] : texts;
  const details = shown.length > 0 ? ` ${shown.join('; ')}` : '';
  return { type: 'info', text: `${headline}. ${failedCounts} failed.${details}` };
}

const nothing = (): DeleteResult => ({ confirmed: false, foldersDeleted: 0, filesDeleted: 0, foldersFailed: 0, filesFailed: 0, failed: [] });

export async function runDeleteFlow(request: DeleteRequest): Promise<DeleteResult> {
  if (request.folders.length === 0 && request.files.length === 0) return nothing();
  const { roots, rest: folders } = splitSourceRoots(request.folders, request.allSources);
  if (roots.length > 0) toasts.error(sourceRootMessage(roots));
  const files = request.files;
  if (folders.length === 0 && files.length === 0) return nothing();
  const permanence = deletePermanence(files, folders, request.allSources, request.resolveFolderSource);
  const confirmed = await deleteConfirmStore.requestConfirmation({ fileCount: files.length, folders: folders.map((f) => f.name), permanence });
  if (!confirmed) return nothing();

  const key = `delete:${files.map((f) => f.id).join(',')}|${folders.map((f) => f.path).join(',')}`;
  const tally = await invokeFileOperation(async () => {
    const t: Tally = { foldersDeleted: 0, filesDeleted: 0, foldersFailed: 0, filesFailed: 0, failed: [], errors: [] };
    const local: DeleteFolder[] = [];
    const network: { sourceId: number; folder: DeleteFolder }[] = [];
    const cloud = new Map<number, DeleteFolder[]>();
    for (const folder of folders) {
      if (!folder.isCloud) {
        local.push(folder);
        continue;
      }
      const resolved = request.resolveFolderSource(folder);
      const sourceId = resolved?.id ?? folder.sourceId ?? null;
      const kind = resolved?.kind ?? 'cloud';
      if (sourceId === null || (kind === 'cloud' && !folder.cloudFolderId)) {
        t.foldersFailed += 1;
        t.failed.push({ path: folder.path, error: "Cannot determine the folder's source" });
      } else if (kind === 'network') network.push({ sourceId, folder });
      else cloud.set(sourceId, [...(cloud.get(sourceId) ?? []), folder]);
    }
    if (files.length > 0) await tallyOperation(t, 'files', files.length, () => invoke('delete_files', { fileIds: files.map((f) => f.id) }));
    if (local.length > 0) await tallyOperation(t, 'folders', local.length, () => invoke('delete_folders', { folderPaths: local.map((f) => f.path) }));
    for (const [sourceId, group] of cloud) {
      await tallyOperation(t, 'folders', group.length, () =>
        invoke('delete_cloud_folders', { sourceId, folders: group.map((f) => ({ folderId: f.cloudFolderId!, folderPath: f.path })) }),
      );
    }
    for (const { sourceId, folder } of network) {
      try {
        const reply = await invoke('delete_network_folder', { sourceId, folderPath: folder.path });
        if (reply.type === 'success' || reply.type === 'not_found') t.foldersDeleted += 1;
        else {
          t.foldersFailed += 1;
          t.failed.push({ path: folder.path, error: 'message' in reply ? reply.message : 'Not a folder' });
        }
      } catch (error) {
        t.foldersFailed += 1;
        t.failed.push({ path: folder.path, error: errorText(error) });
      }
    }
    return t;
  }, { key });

  const toast = outcomeToast(tally, folders.length, permanence);
  toasts.show(toast.text, toast.type);
  if (tally.foldersDeleted + tally.filesDeleted > 0) {
    if (tally.foldersFailed + tally.filesFailed === 0) request.onSelectSuccessor?.();
    else request.onClearSelection?.();
  }
  await request.onRefresh();
  const { errors: _errors, ...counts } = tally;
  return { confirmed: true, ...counts };
}
