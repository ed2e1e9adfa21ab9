import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
vi.mock('../../src/lib/bridge', () => import('./fakeCore'));
import { get } from 'svelte/store';
import { answer, callsOf, emit, resetCore } from './fakeCore';
import { CHANGES_SETTLE_MS, cleanupEventListeners, setupEventListeners, sources, syncAfterChanges, syncSource } from '../../src/lib/stores/sources';
import { toasts } from '../../src/lib/stores/toasts';
import type { Source, SyncStatus } from '../../src/lib/stores/types';

const drive = (fields: Partial<Source> = {}) =>
  ({ id: 2, type: 'cloud', name: 'Drive', provider: 'onedrive', accountId: 'a', email: null, fileCount: 7, lastSyncedAt: 1_700_000_000, createdAt: 0, ignorePatterns: [], syncStatus: 'idle', ...fields }) as Source;
const shown = () => get(sources).find((s) => s.id === 2);
const settled = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('a sync run that ends without completing', () => {
  const reloaded = vi.fn();
  beforeEach(async () => {
    resetCore();
    reloaded.mockClear();
    sources.set([drive()]);
    await setupEventListeners(reloaded);
  });
  afterEach(async () => {
    await cleanupEventListeners();
    vi.restoreAllMocks();
  });

  it('shows the count the catalogue kept once cancelled, not the run’s own', async () => {
    const info = vi.spyOn(toasts, 'info');
    emit('cloud-sync-started', { sourceId: 2 });
    emit('cloud-sync-progress', { sourceId: 2, filesProcessed: 2 });
    expect(shown()).toMatchObject({ syncStatus: 'syncing', fileCount: 2 });
    answer('list_sources', [drive({ fileCount: 9 })]);
    emit('cloud-sync-cancelled', { sourceId: 2 });
    expect(shown()?.syncStatus).toBe('idle');
    await settled();
    expect(shown()).toMatchObject({ syncStatus: 'idle', fileCount: 9 });
    expect(info.mock.calls).toEqual([['Sync cancelled']]);
    expect(reloaded.mock.calls).toEqual([[2]]);
  });

  it.each<[SyncStatus, SyncStatus]>([
    ['syncing', 'error'],
    ['error', 'error'],
    ['auth_required', 'auth_required'],
  ])('fails at once and then shows what the catalogue holds: %s gives %s', async (stored, state) => {
    const error = vi.spyOn(toasts, 'error');
    emit('cloud-sync-started', { sourceId: 2 });
    answer('list_sources', [drive({ syncStatus: stored })]);
    emit('cloud-sync-error', { sourceId: 2, error: 'Authentication required' });
    expect(shown()?.syncStatus).toBe('error');
    await settled();
    expect(shown()?.syncStatus).toBe(state);
    expect(error.mock.calls).toEqual([['Sync failed: Authentication required']]);
    expect(reloaded.mock.calls).toEqual([[2]]);
  });
});

describe('syncs asked for by an account’s changes', () => {
  beforeEach(async () => {
    resetCore();
    vi.useFakeTimers();
    sources.set([drive()]);
    await setupEventListeners();
  });
  afterEach(async () => {
    vi.useRealTimers();
    await cleanupEventListeners();
    vi.restoreAllMocks();
  });

  it('runs one sync for a burst of changes, one more for changes during the run, and none in red for a run already going', async () => {
    const error = vi.spyOn(toasts, 'error');
    answer('sync_source', () => undefined);
    // A batch rename of five files announces five changes.
    for (let i = 0; i < 5; i++) syncAfterChanges(2);
    await vi.advanceTimersByTimeAsync(CHANGES_SETTLE_MS);
    expect(callsOf('sync_source')).toEqual([{ id: 2 }]);

    emit('cloud-sync-started', { sourceId: 2 });
    syncAfterChanges(2);
    await vi.advanceTimersByTimeAsync(CHANGES_SETTLE_MS);
    expect(callsOf('sync_source')).toHaveLength(1);
    answer('list_sources', [drive()]);
    emit('cloud-sync-completed', { sourceId: 2, filesAdded: 0, filesUpdated: 0, filesDeleted: 0 });
    await vi.advanceTimersByTimeAsync(CHANGES_SETTLE_MS);
    expect(callsOf('sync_source')).toHaveLength(2);

    // The scheduler's run began between the page's look and its request.
    answer('sync_source', () => Promise.reject('Sync already in progress'));
    answer('list_sources', [drive({ syncStatus: 'syncing' })]);
    await syncSource(2);
    expect(error).not.toHaveBeenCalled();
    answer('sync_source', () => Promise.reject('Authentication required'));
    answer('list_sources', [drive({ syncStatus: 'auth_required' })]);
    await syncSource(2);
    expect(error.mock.calls).toEqual([['Failed to sync: Authentication required']]);
  });
});
