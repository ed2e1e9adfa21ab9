// What a view's selected rows are for the item actions and edit operations: their files, their
// folders as the clipboard takes them, and both as the delete flow takes them. Every view (list,
// grid, column) answers through these, in its own row order.
import type { ClipboardFolder } from './stores/clipboard';
import type { DeleteFile, DeleteFolder } from './deleteFlow';
import type { DisplayItem } from './listBlocks';
import type { DisplayFile } from './stores/listing';
import { findSource } from './stores/sources';

export const rowFile = (item: DisplayItem): DisplayFile | null => (item.type === 'archive' ? item.archive : 'file' in item ? item.file : null);

export const filesOfRows = (rows: DisplayItem[]): DisplayFile[] => rows.flatMap((item) => {
  const file = rowFile(item);
  return file ? [file] : [];
});

// A folder belongs to its own source (a source root) or else to the view's.
export function foldersOfRows(rows: DisplayItem[], viewSourceId: number | null): ClipboardFolder[] {
  return rows.flatMap((item) => {
    if (item.type !== 'folder') return [];
    const sourceId = item.sourceId ?? viewSourceId ?? 0;
    const isCloud = findSource(sourceId)?.type === 'cloud' || Boolean(item.cloudFolderId);
    return [{ path: item.path, name: item.name, sourceId, isCloud, cloudFolderId: item.cloudFolderId ?? null }];
  });
}

export function deleteSelectionOfRows(rows: DisplayItem[], viewSourceId: number | null): { folders: DeleteFolder[]; files: DeleteFile[] } {
  const folders = foldersOfRows(rows, viewSourceId).map((f) => ({
    path: f.path, name: f.name, isCloud: f.cloudFolderId !== null, cloudFolderId: f.cloudFolderId, sourceId: f.sourceId || null,
  }));
  return { folders, files: filesOfRows(rows).map((f) => ({ id: f.id, name: f.name, sourceId: f.remoteSourceId })) };
}

// The ids of the selected files (keys "file:<id>") in the order of the selection.
export const selectedFileIds = (selection: Set<string>): number[] =>
  [...selection].flatMap((key) => (key.startsWith('file:') ? [Number(key.slice(5))] : []));
