import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
vi.mock('../../src/lib/bridge', () => import('./fakeCore'));
import { get } from 'svelte/store';
import { answer, callsOf, resetCore } from './fakeCore';
import { alreadyThere, destinationFor, dropRefusalAt, executeDrop, folderDropRefusal, registerColumnTargets, registerDropWindow, type DropPoint } from '../../src/lib/dragDrop';
import { createWindowState } from '../../src/lib/stores/windowState';
import type { NavigationSegment } from '../../src/lib/stores/types';
import { dragStore, type DragItem } from '../../src/lib/stores/drag';
import { conflictStore } from '../../src/lib/stores/fileOperations';
import { sources } from '../../src/lib/stores/sources';
import { toasts } from '../../src/lib/stores/toasts';
import type { Source } from '../../src/lib/stores/types';

const local: Source = { id: 1, type: 'local', name: 'Docs', path: '/home/u/docs', fileCount: 3, lastSyncedAt: null, createdAt: 0, ignorePatterns: [], syncStatus: 'idle', lastIndexDurationMs: null };
const cloud: Source = { id: 2, type: 'cloud', name: 'Drive', provider: 'onedrive', accountId: 'acc', email: null, fileCount: 0, lastSyncedAt: null, createdAt: 0, ignorePatterns: [], syncStatus: 'idle' };

const fileItem = (id: number, path: string): DragItem => ({ kind: 'file', id, path, name: path.split('/').pop()!, sourceId: 1, isCloud: false, cloudFolderId: null, inArchive: false });
const folderItem = (path: string, sourceId = 1): DragItem => ({ kind: 'folder', id: null, path, name: path.split('/').pop()!, sourceId, isCloud: false, cloudFolderId: null, inArchive: false });
const target = (path: string, sourceId = 1): DropPoint => ({ sourceId, path, cloudFolderId: null, via: 'folder-row', paneId: 'left', tabId: 'none' });
const messages = () => get(toasts).map((t) => `${t.type}: ${t.message}`);

beforeEach(() => {
  resetCore();
  sources.set([local, cloud]);
  for (const t of get(toasts)) toasts.dismiss(t.id);
});
afterEach(() => conflictStore.cancel());

describe('folder drop refusals', () => {
  it.each([
    [fileItem(1, '/home/u/docs/a.txt'), '/home/u/docs/b', 1, 'Not a folder'],
    [folderItem('/home/u/docs/b'), '/home/u/docs/b/', 1, 'Cannot drop a folder onto itself'],
    [folderItem('/home/u/docs/b'), '/home/u/docs/b/c/d', 1, 'Cannot move a folder into itself'],
    [folderItem('/home/u/docs/b/c'), '/home/u/docs/b', 1, 'Folder is already in this location'],
    [folderItem('/home/u/docs/b/c'), '/home/u/docs/b', 2, null],
    [folderItem('/home/u/docs/b'), '/home/u/docs/bc', 1, null],
  ])('%o onto %s of source %i: %s', (item, path, sourceId, reason) => {
    expect(folderDropRefusal(item, { sourceId, path })).toBe(reason);
  });

  it('notices items already in the target folder, counting source 0 as local', () => {
    expect(alreadyThere([fileItem(1, '/home/u/docs/a.txt')], target('/home/u/docs/'))).toBe(true);
    expect(alreadyThere([{ ...fileItem(1, '/home/u/docs/a.txt'), sourceId: 0 }], target('/home/u/docs'))).toBe(true);
    expect(alreadyThere([fileItem(1, '/home/u/docs/a.txt')], target('/home/u/docs', 2))).toBe(false);
    expect(alreadyThere([fileItem(1, '/home/u/docs/a.txt')], target('/home/u/docs/sub'))).toBe(false);
  });

  it('builds the destination by the kind of source', () => {
    expect(destinationFor(local, '/home/u/docs/x', null)).toEqual({ type: 'local', path: '/home/u/docs/x' });
    expect(destinationFor(cloud, '/Photos', 'F1')).toEqual({ type: 'cloud', accountId: 'acc', folderId: 'F1', folderPath: '/Photos', provider: 'onedrive' });
    expect(destinationFor(cloud, '/Photos', null)).toMatchObject({ folderId: '/Photos' });
  });
});

describe('executing a drop', () => {
  it('does nothing for files dropped on their own folder and shows a folder refusal without moving anything', async () => {
    await executeDrop([fileItem(1, '/home/u/docs/a.txt')], target('/home/u/docs'), { copy: false, fromList: true });
    await executeDrop([fileItem(1, '/home/u/docs/a.txt'), folderItem('/home/u/docs/b')], target('/home/u/docs/b'), { copy: false, fromList: true });
    expect(callsOf('move_files_to')).toEqual([]);
    expect(messages()).toEqual(['error: Cannot drop a folder onto itself']);
    expect(get(dragStore).isDragging).toBe(false);
  });

  it('moves files in one call, asks about conflicts once and retries with the choices', async () => {
    let round = 0;
    answer('move_files_to', () =>
      ++round === 1
        ? { type: 'conflicts', conflicts: [{ sourcePath: '/home/u/docs/a.txt', destinationPath: '/home/u/docs/sub/a.txt', isFolder: false }], operationId: 'op' }
        : { type: 'success', filesProcessed: 2, newFileIds: [7, 8] },
    );
    const unsubscribe = conflictStore.subscribe((pending) => pending && queueMicrotask(() => conflictStore.complete({ '/home/u/docs/a.txt': 'keep_both' })));
    await executeDrop([fileItem(1, '/home/u/docs/a.txt'), fileItem(2, '/home/u/docs/b.txt')], target('/home/u/docs/sub'), { copy: false, fromList: true });
    unsubscribe();
    const sent = callsOf('move_files_to');
    expect(sent).toHaveLength(2);
    expect(sent[0]).toEqual({ fileIds: [1, 2], destination: { type: 'local', path: '/home/u/docs/sub' }, conflictResolutions: {}, crossSourceConfirmed: true });
    expect(sent[1].conflictResolutions).toEqual({ '/home/u/docs/a.txt': 'keep_both' });
    expect(messages()).toEqual(['success: Moved 2 files']);
  });

  it('reports a refused copy without trying another command', async () => {
    answer('copy_files_to', () => Promise.reject('Command copy_files_to not found'));
    await executeDrop([fileItem(1, '/home/u/docs/a.txt')], target('/home/u/docs/sub'), { copy: true, fromList: true });
    expect(callsOf('copy_files')).toEqual([]);
    expect(messages()).toEqual(['error: Failed to drop items']);
  });

  it('copies folders one by one, collects their conflicts for one dialog and reports each failure by name', async () => {
    answer('copy_folder_to', (args: Record<string, unknown>) => {
      if (args.folderPath === '/home/u/docs/b') return args.conflictResolutions ? { type: 'conflicts', conflicts: [] } : { type: 'conflicts', conflicts: [{ sourcePath: '/home/u/docs/b', destinationPath: '/x/b', isFolder: true }] };
      if (args.folderPath === '/home/u/docs/c') return { type: 'error', message: 'Permission denied' };
      return { type: 'success', filesProcessed: 3, newFileIds: [] };
    });
    let asked = 0;
    const unsubscribe = conflictStore.subscribe((pending) => pending && (asked++, queueMicrotask(() => conflictStore.complete({ '/home/u/docs/b': 'replace' }))));
    const folders = ['/home/u/docs/b', '/home/u/docs/c', '/home/u/docs/d'].map((p) => folderItem(p));
    await executeDrop(folders, target('/home/u/other'), { copy: true, fromList: true });
    unsubscribe();
    expect(asked).toBe(1);
    expect(callsOf('copy_folder_to').map((a) => a.folderPath)).toEqual(['/home/u/docs/b', '/home/u/docs/c', '/home/u/docs/d', '/home/u/docs/b']);
    expect(callsOf('copy_folder_to')[3].conflictResolutions).toEqual({ '/home/u/docs/b': 'replace' });
    expect(messages()).toEqual(['error: "c": Permission denied', 'error: "b": still conflicts at the destination', 'info: Copied 1 folder, some failed']);
  });

  // A drop of files and a folder on a folder row tells its outcome in one notice.
  it.each([
    ['everything arrives', { type: 'success', filesProcessed: 2 }, { type: 'success', filesProcessed: 1 }, ['success: Copied 2 files and 1 folder']],
    ['a file fails', { type: 'partial_success', filesProcessed: 1, failed: [{ path: '/home/u/docs/b.txt', error: 'gone' }] }, { type: 'success', filesProcessed: 1 }, ['info: Copied 1 file and 1 folder, some failed']],
    ['the folder fails', { type: 'success', filesProcessed: 2 }, { type: 'error', message: 'Permission denied' }, ['error: "c": Permission denied', 'info: Copied 2 files, some failed']],
  ])('a mixed drop where %s', async (_what, files, folder, shown) => {
    answer('copy_files_to', () => files);
    answer('copy_folder_to', () => folder);
    await executeDrop([fileItem(1, '/home/u/docs/a.txt'), fileItem(2, '/home/u/docs/b.txt'), folderItem('/home/u/docs/c')], target('/home/u/other'), { copy: true, fromList: true });
    expect(messages()).toEqual(shown);
  });

  it('opens the scope-blocked notice for a scope', async () => {
    await executeDrop([fileItem(1, '/home/u/docs/a.txt')], 'scope-blocked', { copy: false, fromList: true });
    expect(get(dragStore).scopeBlockedVisible).toBe(true);
    dragStore.hideScopeBlocked();
  });
});

describe('a release where nothing may land', () => {
  // An element of the left pane, inside column `column` when given.
  const inPane = (column?: number) =>
    ({ closest: (selector: string) => (selector === '[data-pane-id]' ? { getAttribute: () => 'left' } : selector === '[data-column-index]' && column !== undefined ? { getAttribute: () => String(column) } : null) }) as unknown as Element;
  const shown = (path: NavigationSegment[]) => {
    const windowState = createWindowState();
    windowState.tabs.createTab({ location: { type: 'source', sourceId: 1 } });
    windowState.tabs.updateActiveTabState({ navigationPath: path });
    registerDropWindow({ ...windowState, refreshPane: () => {} });
  };
  afterEach(() => {
    registerDropWindow(null);
    registerColumnTargets('left', null);
  });

  it.each([
    ['a package', [{ type: 'bundle', name: 'A.app', path: '/home/u/docs/A.app' }], "Can't move items into a package"],
    ['an archive', [{ type: 'archive', name: 'a.zip', path: '/home/u/docs/a.zip', archiveId: 4, internalPath: '' }], 'Cannot drop files into an archive'],
    ['a folder', [{ type: 'folder', name: 'b', path: '/home/u/docs/b' }], null],
  ] as [string, NavigationSegment[], string | null][])('the list inside %s', (_what, path, refusal) => {
    shown(path);
    expect(dropRefusalAt(inPane())).toBe(refusal);
  });

  it('names a package column of the column view, and no other column', () => {
    shown([]);
    registerColumnTargets('left', {
      isActive: () => true,
      sourceId: () => 1,
      column: (i) => ({ folderPath: '/home/u/docs', cloudFolderId: null, isBundle: i === 1, isSourceList: false }),
      refresh: () => {},
    });
    expect([dropRefusalAt(inPane(1)), dropRefusalAt(inPane(0))]).toEqual(["Can't move items into a package", null]);
  });
});
