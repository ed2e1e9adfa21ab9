// The one archive viewer of the page: which archive it shows.
import { writable } from 'svelte/store';
import { formatSize } from '../format';

export interface ArchiveDialogData {
  archiveId: number;
  archiveName: string;
  archivePath: string;
  archiveSize: string;
}

export const archiveDialog = writable<{ open: boolean; data: ArchiveDialogData | null }>({ open: false, data: null });

export function openDialog(row: { id: number; name: string; path: string; size: number }): void {
  archiveDialog.set({ open: true, data: { archiveId: row.id, archiveName: row.name, archivePath: row.path, archiveSize: formatSize(row.size) } });
}
export const closeDialog = () => archiveDialog.set({ open: false, data: null });

// Members in locale order of their path inside the archive; a missing path counts as empty.
export const sortMembers = <T extends { archivePath: string | null }>(members: T[]) =>
  [...members].sort((a, b) => (a.archivePath ?? '').localeCompare(b.archivePath ?? ''));
