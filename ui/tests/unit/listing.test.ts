import { beforeEach, describe, expect, it, vi } from 'vitest';
vi.mock('../../src/lib/bridge', () => import('./fakeCore'));
import { get } from 'svelte/store';
import { answer, callsOf, deferred, emit, resetCore } from './fakeCore';
import { FIRST_PAGE, getDisplayItem, getTotalDisplayCount, isArchiveFile, Listing, nextSort, toDisplayFile } from '../../src/lib/stores/listing';
import { Tabs } from '../../src/lib/stores/tabs';
import { sources } from '../../src/lib/stores/sources';
import { toasts } from '../../src/lib/stores/toasts';
import { ViewState } from '../../src/lib/stores/viewState';
import type { FileEntry } from '../../src/lib/stores/types';

const entry = (id: number, name = `f${id}.txt`, fields: Partial<FileEntry> = {}): FileEntry => ({
  id,
  sourceId: 1,
  name,
  extension: name.includes('.') ? name.split('.').pop()! : null,
  path: `/r/${name}`,
  size: id,
  modifiedAt: 1700000000,
  archiveId: null,
  archivePath: null,
  remoteId: null,
  mimeType: null,
  isBundle: false,
  ...fields,
});
const rows = (from: number, n: number) => Array.from({ length: n }, (_, i) => entry(from + i));
const tab = () => tabs.getActiveTabState()!;
const messages = () => get(toasts).map((t) => t.message);

// Each case starts on a window of its own.
let tabs = new Tabs();
let view = new ViewState();
let listing = new Listing({ tabs, view });
let { loadFilesForPane, loadFileWindowForPane } = listing;

beforeEach(() => {
  resetCore();
  tabs = new Tabs();
  view = new ViewState();
  listing = new Listing({ tabs, view });
  ({ loadFilesForPane, loadFileWindowForPane } = listing);
  answer('cancel_reads', null);
  sources.set([{ type: 'local', id: 1, name: 'r', path: '/r', fileCount: 5000 } as never]);
  tabs.createTab({ location: { type: 'source', sourceId: 1 } });
  for (const t of get(toasts)) toasts.dismiss(t.id);
});

describe('loading a pane', () => {
  it('paints the known count first, then the first 300 rows and the count', async () => {
    const page = deferred<FileEntry[]>();
    answer('get_files', () => page.promise);
    answer('get_file_count', 5003);
    const load = loadFilesForPane('left', 1);
    expect(tab().totalCount).toBe(5000);
    page.resolve(rows(1, FIRST_PAGE));
    await load;
    expect(tab().totalCount).toBe(5003);
    expect(tab().fileWindow.size).toBe(300);
    expect(tab().loadedRanges).toEqual([{ start: 0, end: 300 }]);
    const [args] = callsOf('get_files');
    expect(args).toMatchObject({ sourceId: 1, limit: 300, offset: 0, sortBy: 'name', sortDir: 'asc', showHidden: false, cancelGroup: 'left:files' });
    expect(callsOf('cancel_reads').at(-1)).toEqual({ group: 'left:files', belowGen: args.cancelGen });
  });

  it('shows only the newest load when an older page arrives late, without a notice', async () => {
    const slow = deferred<FileEntry[]>();
    answer('get_files', (args: Record<string, unknown>) => (args.sourceId === 1 ? slow.promise : rows(900, 3)));
    answer('get_file_count', (args: Record<string, unknown>) => (args.sourceId === 1 ? 5000 : 3));
    const first = loadFilesForPane('left', 1);
    tabs.updateActiveTabState({ location: { type: 'source', sourceId: 2 } });
    await loadFilesForPane('left', 2);
    slow.resolve(rows(1, 300));
    await first;
    expect([...tab().fileWindow.values()].map((r) => r.id)).toEqual([900, 901, 902]);
    expect(tab().totalCount).toBe(3);
    expect(messages()).toEqual([]);
  });

  it('keeps the page when only the count fails', async () => {
    answer('get_files', rows(1, 10));
    answer('get_file_count', () => Promise.reject('Failed to count: disk I/O error'));
    await loadFilesForPane('left', 1);
    expect(tab().fileWindow.size).toBe(10);
    expect(messages()).toEqual([]);
  });

  it('keeps the previous rows on a name query the core rejects', async () => {
    answer('get_files', rows(1, 5));
    answer('get_file_count', 5);
    await loadFilesForPane('left', 1);
    answer('get_filtered_files', () => Promise.reject('INVALID_QUERY: Unbalanced parenthesis'));
    answer('get_filtered_file_count', () => Promise.reject('INVALID_QUERY: Unbalanced parenthesis'));
    await loadFilesForPane('left', 1, { sourceIds: [1], typeFilters: [], searchText: '(' });
    expect(tab().fileWindow.size).toBe(5);
    expect(messages()).toEqual([]);
  });

  it('reports other failures and empties the listing', async () => {
    answer('get_files', () => Promise.reject('Failed to list files: disk I/O error'));
    answer('get_file_count', 5);
    await loadFilesForPane('left', 1);
    expect(messages()).toEqual(['Failed to load files: Failed to list files: disk I/O error']);
    expect(tab().totalCount).toBe(0);
  });

  it('retries once after 1.5 s when the read connections are busy', async () => {
    vi.useFakeTimers();
    try {
      answer('get_files', () => Promise.reject('Connection pool error: timed out waiting for connection'));
      answer('get_file_count', 5);
      await loadFilesForPane('left', 1);
      answer('get_files', rows(1, 5));
      await vi.advanceTimersByTimeAsync(1500);
      expect(callsOf('get_files')).toHaveLength(2);
      expect(tab().fileWindow.size).toBe(5);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('windows of rows', () => {
  it('fetches a window once, under the current generation, and records its range', async () => {
    answer('get_files', (args: Record<string, unknown>) => rows((args.offset as number) + 1, args.limit as number));
    answer('get_file_count', 5000);
    await loadFilesForPane('left', 1);
    const cancelsBefore = callsOf('cancel_reads').length;
    await loadFileWindowForPane('left', 1, null, 1000, 200);
    await loadFileWindowForPane('left', 1, null, 1050, 100);
    expect(callsOf('get_files').map((a) => a.offset)).toEqual([0, 1000]);
    expect(callsOf('cancel_reads')).toHaveLength(cancelsBefore);
    expect(tab().loadedRanges).toEqual([{ start: 0, end: 300 }, { start: 1000, end: 1200 }]);
    expect(getDisplayItem(tab(), 1100, new Set())).toMatchObject({ type: 'file', fileIndex: 1100 });
    expect(getDisplayItem(tab(), 500, new Set())).toEqual({ type: 'skeleton', fileIndex: 500 });
    expect(getDisplayItem(tab(), 5000, new Set())).toBeNull();
  });
});

describe('display items', () => {
  it('puts loaded members of an expanded archive under it', () => {
    const archive = entry(2, 'photos.tar.gz');
    const members = [entry(10, 'a.jpg', { archiveId: 2, archivePath: 'a.jpg' }), entry(11, 'b.jpg', { archiveId: 2, archivePath: 'b.jpg' })];
    const state = {
      fileWindow: new Map([[0, entry(1)], [1, archive], [2, entry(3)]]),
      totalCount: 4,
      expandedArchives: new Set([archive.path]),
      archiveContents: new Map([[archive.path, members]]),
    };
    expect(getTotalDisplayCount(state)).toBe(6);
    expect([0, 1, 2, 3, 4, 5, 6].map((i) => getDisplayItem(state, i, new Set())?.type ?? null)).toEqual([
      'file', 'archive', 'archived-file', 'archived-file', 'file', 'skeleton', null,
    ]);
  });

  it.each([
    ['photos.tar.gz', null, true],
    ['bundle.zip', null, true],
    ['inner.zip', 4, false],
    ['notes.gz', null, false],
  ])('%s inside archive %s is an archive: %s', (name, archiveId, expected) => {
    expect(isArchiveFile(toDisplayFile(entry(1, name, { archiveId })))).toBe(expected);
  });

  it.each([
    ['local', null, null, null, true],
    ['cloud', 'item-7', 2, 2, false],
    ['network', '/docs/a.txt', 2, null, false],
    // A member of an archive on a server carries no remote id of its own.
    ['network', null, null, null, false],
  ])('a %s row with remote id %s is read from source %s, has web links from source %s, is on this disk: %s', (type, remoteId, remoteSourceId, cloudSourceId, onDisk) => {
    sources.set([{ type, id: 2, name: type, fileCount: 1 } as never]);
    const file = toDisplayFile(entry(1, 'a.txt', { sourceId: 2, remoteId }));
    expect({ remoteSourceId: file.remoteSourceId, cloudSourceId: file.cloudSourceId, onDisk: file.onDisk }).toEqual({ remoteSourceId, cloudSourceId, onDisk });
  });

  it('turns the sort around on the same column and starts a new one ascending', () => {
    expect(nextSort('name', 'name', 'asc')).toEqual({ column: 'name', direction: 'desc' });
    expect(nextSort('name', 'name', 'desc')).toEqual({ column: 'name', direction: 'asc' });
    expect(nextSort('size', 'name', 'desc')).toEqual({ column: 'size', direction: 'asc' });
  });
});

describe('watched changes', () => {
  it('hands each change to the core at once and refreshes the shown source once per burst', async () => {
    vi.useFakeTimers();
    try {
      answer('batch_sync_file_changes', { created: 1 });
      answer('get_files', rows(1, 2));
      answer('get_file_count', 2);
      view.currentSourceId.set(1);
      const stop = await listing.followFileChanges();
      emit('file-changes', { folderId: 1, changes: [{ path: '/r/new.txt', changeType: 'created', extra: 1 }] });
      await vi.advanceTimersByTimeAsync(300);
      emit('file-changes', { folderId: 1, changes: [{ path: '/r/other.txt', changeType: 'modified' }] });
      expect(callsOf('batch_sync_file_changes')).toEqual([
        { sourceId: 1, changes: [{ path: '/r/new.txt', changeType: 'created' }] },
        { sourceId: 1, changes: [{ path: '/r/other.txt', changeType: 'modified' }] },
      ]);
      // The burst's first event set the time; the later one did not put it off.
      await vi.advanceTimersByTimeAsync(199);
      expect(callsOf('get_files')).toHaveLength(0);
      await vi.advanceTimersByTimeAsync(1);
      expect(callsOf('get_files')).toHaveLength(1);
      await vi.advanceTimersByTimeAsync(600);
      expect(callsOf('get_files')).toHaveLength(1);
      await stop();
      emit('file-changes', { folderId: 1, changes: [] });
      expect(callsOf('batch_sync_file_changes')).toHaveLength(2);
    } finally {
      vi.useRealTimers();
    }
  });

  it('holds the refresh back until a slow sync has answered', async () => {
    vi.useFakeTimers();
    let stop = async () => {};
    try {
      const sync = deferred<unknown>();
      answer('batch_sync_file_changes', () => sync.promise);
      answer('get_files', rows(1, 2));
      answer('get_file_count', 2);
      view.currentSourceId.set(1);
      stop = await listing.followFileChanges();
      emit('file-changes', { folderId: 1, changes: [{ path: '/r/new.txt', changeType: 'created' }] });
      await vi.advanceTimersByTimeAsync(2000);
      expect(callsOf('get_files')).toHaveLength(0);
      sync.reject('database is locked');
      await vi.advanceTimersByTimeAsync(100);
      expect(callsOf('get_files')).toHaveLength(1);
      // A burst whose source is not shown, or one cut short by unsubscribing, refreshes nothing.
      emit('file-changes', { folderId: 2, changes: [{ path: '/s/a.txt', changeType: 'created' }] });
      await vi.advanceTimersByTimeAsync(600);
      const slow = deferred<unknown>();
      answer('batch_sync_file_changes', () => slow.promise);
      emit('file-changes', { folderId: 1, changes: [{ path: '/r/b.txt', changeType: 'created' }] });
      await vi.advanceTimersByTimeAsync(600);
      await stop();
      slow.resolve({ created: 1 });
      await vi.advanceTimersByTimeAsync(100);
      expect(callsOf('get_files')).toHaveLength(1);
    } finally {
      await stop();
      vi.useRealTimers();
    }
  });
});
