import { afterEach, describe, expect, it, vi } from 'vitest';
vi.mock('../../src/lib/bridge', () => import('./fakeCore'));
import { get } from 'svelte/store';
import { deferred } from './fakeCore';
import { FileOperationQueue, conflictStore, crossSourceEffect, operations, storageKind } from '../../src/lib/stores/fileOperations';
import { toasts } from '../../src/lib/stores/toasts';

afterEach(() => vi.useRealTimers());

describe('file-operation queue', () => {
  it('runs operations one at a time in order and shows how many wait', async () => {
    const queue = new FileOperationQueue();
    const order: string[] = [];
    const first = deferred<string>();
    const a = queue.enqueue(() => (order.push('a'), first.promise));
    const b = queue.enqueue(async () => (order.push('b'), 'b'));
    const c = queue.enqueue(async () => (order.push('c'), 'c'));
    expect(get(queue.fileOperationQueueDepth)).toBe(2);
    expect(get(queue.isFileOperationInProgress)).toBe(true);
    expect(order).toEqual(['a']);
    first.resolve('a');
    expect(await Promise.all([a, b, c])).toEqual(['a', 'b', 'c']);
    expect(order).toEqual(['a', 'b', 'c']);
    expect(get(queue.fileOperationQueueDepth)).toBe(0);
    expect(get(queue.isFileOperationInProgress)).toBe(false);
  });

  it('merges a second submission with the same key', async () => {
    const queue = new FileOperationQueue();
    const op = vi.fn(async () => 'renamed');
    const key = 'batch_rename:1>a.txt';
    const [x, y] = [queue.enqueue(op, { key }), queue.enqueue(op, { key })];
    expect(await x).toBe('renamed');
    expect(await y).toBe('renamed');
    expect(op).toHaveBeenCalledTimes(1);
  });

  it('lets the next operation start when one hangs for a minute, and frees the slot on failure', async () => {
    vi.useFakeTimers();
    const queue = new FileOperationQueue();
    queue.enqueue(() => new Promise(() => {}));
    const next = vi.fn(async () => {
      throw 'Failed to move: gone';
    });
    const after = queue.enqueue(next).catch((error) => error);
    await vi.advanceTimersByTimeAsync(59999);
    expect(next).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(await after).toBe('Failed to move: gone');
    expect(await queue.enqueue(async () => 'free')).toBe('free');
  });
});

describe('cross-source confirmation', () => {
  it.each([
    [['WebDAV'], 'S3', 'WebDAV files will be uploaded to S3 storage.'],
    [['local'], 'OneDrive', 'Local files will be uploaded to OneDrive storage.'],
    [['Dropbox', 'Dropbox'], 'local', 'Dropbox files will be downloaded to your local storage.'],
    [['local', 'WebDAV'], 'local', 'Local and WebDAV files will be downloaded to your local storage.'],
    [['local'], 'local', 'Local files will be moved to another local folder.'],
  ])('items from %j moved to %s: %s', (sourceKinds, destinationKind, text) => {
    expect(crossSourceEffect({ sourceKinds, destinationKind })).toBe(text);
  });

  it('names each kind of source as its users know it', () => {
    const base = { id: 1, name: 'n', fileCount: 0, lastSyncedAt: null, createdAt: 0, ignorePatterns: [], syncStatus: 'idle' as const };
    expect([
      storageKind({ ...base, type: 'local', path: '/x', lastIndexDurationMs: null }),
      storageKind({ ...base, type: 'cloud', provider: 'dropbox', accountId: 'a', email: null }),
      storageKind({ ...base, type: 'network', protocol: 's3', displayEndpoint: 'e' }),
      storageKind({ ...base, type: 'network', protocol: 'webdav', displayEndpoint: 'e' }),
    ]).toEqual(['local', 'Dropbox', 'S3', 'WebDAV']);
  });
});

describe('questions and cards', () => {
  it('answers an empty conflict list at once', async () => {
    expect(await conflictStore.requestResolution([])).toEqual({});
    expect(get(conflictStore)).toBeNull();
  });

  it('updates a card in place and keeps its start time', () => {
    operations.clear();
    operations.apply({ operationId: 'op', action: 'copy', status: 'in_progress', current: 1, total: 3, currentFile: null, error: null });
    const started = get(operations)[0].startedAt;
    operations.apply({ operationId: 'op', action: 'copy', status: 'completed', current: 3, total: 3, currentFile: null, error: null });
    expect(get(operations)).toHaveLength(1);
    expect(get(operations)[0]).toMatchObject({ status: 'completed', startedAt: started });
    expect(get(operations)[0].completedAt).toBeDefined();
  });

  it('removes notices after 5 s, 10 s with an action, or the given duration', () => {
    vi.useFakeTimers();
    const plain = toasts.info('plain');
    const withAction = toasts.show('undo', 'info', { action: { label: 'Undo', callback: () => {} } });
    const short = toasts.show('short', 'info', { duration: 2000, action: { label: 'x', callback: () => {} } });
    vi.advanceTimersByTime(2000);
    expect(get(toasts).map((t) => t.id)).toEqual([plain, withAction]);
    vi.advanceTimersByTime(3000);
    expect(get(toasts).map((t) => t.id)).toEqual([withAction]);
    vi.advanceTimersByTime(5000);
    expect(get(toasts)).toEqual([]);
    expect(short).toBeGreaterThan(plain);
  });
});
