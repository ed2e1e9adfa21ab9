// What a source row of the sidebar says about its source: the flags of its state, its status
// line and the age of its last synchronisation.
import type { IndexingProgress } from './stores/indexing';
import type { Source } from './stores/types';

export function syncedAgo(lastSyncedAt: number | null, now: number = Date.now()): string {
  if (!lastSyncedAt) return 'Never synced';
  const elapsed = now - lastSyncedAt * 1000;
  if (elapsed < 60_000) return 'Just now';
  if (elapsed < 3_600_000) {
    const m = Math.floor(elapsed / 60_000);
    return `${m} ${m === 1 ? 'minute' : 'minutes'} ago`;
  }
  if (elapsed < 86_400_000) {
    const h = Math.floor(elapsed / 3_600_000);
    return `${h} ${h === 1 ? 'hour' : 'hours'} ago`;
  }
  return new Date(lastSyncedAt * 1000).toLocaleDateString(undefined, { dateStyle: 'short' });
}

export interface SourceFlags {
  local: boolean;
  remote: boolean;
  indexing: boolean;
  syncing: boolean;
  error: boolean;
  needsAuth: boolean;
}

export function sourceFlags(source: Source, progress: IndexingProgress | undefined): SourceFlags {
  const local = source.type === 'local';
  const remote = !local;
  return {
    local,
    remote,
    indexing: local && progress !== undefined && !progress.isComplete,
    syncing: remote && source.syncStatus === 'syncing',
    error: source.syncStatus === 'error',
    needsAuth: remote && source.syncStatus === 'auth_required',
  };
}

// A source whose first synchronisation or index is still running: an empty listing of it means
// that its files are still coming, not that it has none.
export function isFirstSyncRunning(source: Source, progress: IndexingProgress | undefined): boolean {
  const flags = sourceFlags(source, progress);
  return (flags.syncing || flags.indexing) && !source.lastSyncedAt;
}

// What a view shows in place of rows: still loading, or the reason the list is empty.
export type EmptyListing = { kind: 'loading'; firstSync: boolean } | { kind: 'empty'; text: string };

export function emptyListing(state: { loading: boolean; firstSync: boolean; filtered: boolean; insideFolder: boolean }): EmptyListing {
  if (state.loading || state.firstSync) return { kind: 'loading', firstSync: state.firstSync };
  if (state.filtered) return { kind: 'empty', text: 'No files match the filters' };
  return { kind: 'empty', text: state.insideFolder ? 'This folder is empty' : 'No files in this source' };
}

const files = (n: number, grouped = false) => `${grouped ? n.toLocaleString() : n} ${n === 1 ? 'file' : 'files'}`;

export type StatusLine =
  | { kind: 'indexing' | 'syncing' | 'plain'; text: string }
  | { kind: 'reauth' };

export function statusLine(source: Source, progress: IndexingProgress | undefined, now: number = Date.now()): StatusLine {
  const flags = sourceFlags(source, progress);
  if (flags.indexing && progress) return { kind: 'indexing', text: `Indexing... (${files(progress.filesDiscovered, true)})` };
  if (flags.syncing) return { kind: 'syncing', text: `Syncing... (${files(source.fileCount)})` };
  if (flags.needsAuth) return { kind: 'reauth' };
  if (flags.error) return { kind: 'plain', text: `${flags.remote ? 'Sync' : 'Index'} error - ${syncedAgo(source.lastSyncedAt, now)}` };
  if (flags.remote) return { kind: 'plain', text: `${files(source.fileCount)} - ${syncedAgo(source.lastSyncedAt, now)}` };
  return { kind: 'plain', text: files(source.fileCount) };
}

// The last segment of a folder path, for a name offered to the user.
export function folderNameOf(path: string): string {
  const segments = path.replaceAll('\\', '/').split('/').filter((s) => s !== '');
  return segments.length > 0 ? segments[segments.length - 1] : path;
}

// The lead of the naming dialog of a newly connected cloud source, true to where its first
// synchronisation is: the dialog may still be open when it has finished.
export function namingDialogLead(provider: string, source: Pick<Source, 'syncStatus'> | undefined): string {
  if (source?.syncStatus === 'syncing') return `Configure your ${provider} source while its first sync runs.`;
  if (source?.syncStatus === 'idle') {
    return `Your ${provider} source has finished syncing. You can still rename it; patterns added here sync it again without what they match.`;
  }
  return `Configure your ${provider} source.`;
}
