import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
vi.mock('../../src/lib/bridge', () => import('./fakeCore'));
import { get } from 'svelte/store';
import { answer, emit, resetCore } from './fakeCore';
import { cleanupEventListeners, setupEventListeners, sources } from '../../src/lib/stores/sources';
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
