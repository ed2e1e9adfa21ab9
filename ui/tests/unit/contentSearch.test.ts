import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
vi.mock('../../src/lib/bridge', () => import('./fakeCore'));
import { get } from 'svelte/store';
import { answer, callsOf, deferred, emit, listenerCount, resetCore } from './fakeCore';
import { activate, contentSearch, deactivate, executeSearch, setQuery, setSortOrder, type ContentSearchMatch } from '../../src/lib/stores/contentSearch';
import { sources } from '../../src/lib/stores/sources';
import type { Source } from '../../src/lib/stores/types';

const home: Source = { id: 1, type: 'local', name: 'Home', path: '/home/u', fileCount: 3, lastSyncedAt: null, createdAt: 0, ignorePatterns: [], syncStatus: 'idle', lastIndexDurationMs: null };
const drive: Source = { id: 2, type: 'cloud', name: 'Drive', provider: 'onedrive', accountId: 'acc', email: null, fileCount: 0, lastSyncedAt: null, createdAt: 0, ignorePatterns: [], syncStatus: 'idle' };
const box: Source = { id: 3, type: 'cloud', name: 'Box', provider: 'dropbox', accountId: 'dbx', email: null, fileCount: 0, lastSyncedAt: null, createdAt: 0, ignorePatterns: [], syncStatus: 'idle' };

const hit = (path: string, sourceId: number, fields: Partial<ContentSearchMatch> = {}): ContentSearchMatch => ({
  path,
  source_id: String(sourceId),
  match_type: 'Content',
  modified_at: 100,
  size: 10,
  snippet: null,
  remote_id: sourceId === 1 ? null : `r-${path}`,
  ...fields,
});
const state = () => get(contentSearch);
const shown = () => state().results.map((r) => `${r.sourceName}:${r.hit.path}`);
const reply = (results: ContentSearchMatch[], searchId: number, cloud: Source[] = []) => ({
  results,
  search_id: searchId,
  cloud_providers: cloud.map((s) => ({ provider: s.type === 'cloud' ? s.provider : '', source_id: String(s.id) })),
  local_timed_out: false,
});

beforeEach(async () => {
  resetCore();
  sources.set([home, drive, box]);
  setSortOrder('DateModified');
  answer('search_health', { status: 'Ready', reason: null });
  await activate();
});
afterEach(() => deactivate());

describe('a content search across local and cloud sources', () => {
  it('asks nothing for a blank query', async () => {
    setQuery('   ');
    await executeSearch(['/home/u']);
    expect(callsOf('content_search')).toEqual([]);
    expect(state().phase).toBe('idle');
  });

  it('merges cloud hits into the local ones, one result per file, the file-name match winning', async () => {
    answer('content_search', reply([hit('/home/u/Docs/Plan.txt', 1, { modified_at: 300 }), hit('/home/u/old.txt', 1, { modified_at: 50 })], 7, [drive, box]));
    setQuery(' plan ');
    await executeSearch(['/home/u']);
    expect(callsOf('content_search')[0]).toMatchObject({ query: 'plan', scopePaths: ['/home/u'], maxResults: 200, sortOrder: 'DateModified' });
    expect(state()).toMatchObject({ phase: 'complete', searchSourceCount: 3 });
    expect(Object.values(state().cloudProgress).map((p) => p.status)).toEqual(['searching', 'searching']);

    // The same relative path in another letter case, found by its name: it takes the local hit's place.
    emit('cloud-search-results', { search_id: 7, provider: 'onedrive', source_id: '2', results: [hit('/docs/plan.TXT', 2, { match_type: 'Filename', modified_at: 200 }), hit('/new.txt', 2, { modified_at: 400 })] });
    expect(shown()).toEqual(['Drive:/new.txt', 'Drive:/docs/plan.TXT', 'Home:/home/u/old.txt']);
    expect(state().results[1].breadcrumb).toBe('Drive › docs');
    // A weaker hit of a file already listed is dropped.
    emit('cloud-search-results', { search_id: 7, provider: 'dropbox', source_id: '3', results: [hit('/Docs/Plan.txt', 3, { modified_at: 999 })] });
    expect(shown()).toEqual(['Drive:/new.txt', 'Drive:/docs/plan.TXT', 'Home:/home/u/old.txt']);
    expect(state().cloudProgress).toMatchObject({ 'onedrive-2': { status: 'complete' }, 'dropbox-3': { status: 'complete' } });
  });

  it('re-sorts the current results by name, size or date at once', async () => {
    answer('content_search', reply([hit('/home/u/b.txt', 1, { size: 5, modified_at: 1 }), hit('/home/u/a.txt', 1, { size: 1, modified_at: 3 }), hit('/home/u/c.txt', 1, { size: 9, modified_at: 2 })], 1));
    setQuery('x');
    await executeSearch(['/home/u']);
    const names = () => state().results.map((r) => r.name);
    // The core's reply comes in the order it was asked for and is shown as it is.
    expect(names()).toEqual(['b.txt', 'a.txt', 'c.txt']);
    setSortOrder('DateModified');
    expect(names()).toEqual(['a.txt', 'c.txt', 'b.txt']);
    setSortOrder('Name');
    expect(names()).toEqual(['a.txt', 'b.txt', 'c.txt']);
    setSortOrder('Size');
    expect(names()).toEqual(['c.txt', 'b.txt', 'a.txt']);
    // Cloud hits arriving later are placed by the order chosen.
    answer('content_search', reply([hit('/home/u/b.txt', 1, { size: 5 })], 2, [drive]));
    await executeSearch(['/home/u']);
    emit('cloud-search-results', { search_id: 2, provider: 'onedrive', source_id: '2', results: [hit('/big.bin', 2, { size: 50 })] });
    expect(names()).toEqual(['big.bin', 'b.txt']);
  });

  it('lets the newest search win over a slower earlier reply and its cloud events', async () => {
    const first = deferred<unknown>();
    answer('content_search', () => first.promise);
    setQuery('old');
    const older = executeSearch(['/home/u']);
    answer('content_search', reply([hit('/home/u/new.txt', 1)], 12, [drive]));
    setQuery('new');
    await executeSearch(['/home/u']);
    first.resolve(reply([hit('/home/u/stale.txt', 1)], 11, [drive]));
    await older;
    expect(shown()).toEqual(['Home:/home/u/new.txt']);
    emit('cloud-search-results', { search_id: 11, provider: 'onedrive', source_id: '2', results: [hit('/stale-cloud.txt', 2)] });
    emit('cloud-search-complete', { search_id: 11 });
    expect(shown()).toEqual(['Home:/home/u/new.txt']);
    expect(state().cloudProgress['onedrive-2'].status).toBe('searching');

    // A failure of the superseded search is not told either.
    const failing = deferred<unknown>();
    answer('content_search', () => failing.promise);
    const again = executeSearch(['/home/u']);
    answer('content_search', reply([], 13));
    await executeSearch(['/home/u']);
    failing.reject('Search index locked');
    await again;
    expect(state()).toMatchObject({ phase: 'complete', error: null });
  });

  it('waits for the clouds when only they are searched, and marks one provider that fails', async () => {
    answer('content_search', reply([], 5, [drive, box]));
    setQuery('plan');
    await executeSearch([]);
    expect(state().phase).toBe('searching');
    emit('cloud-search-error', { search_id: 5, provider: 'dropbox', error: 'Dropbox: rate limited' });
    expect(state().cloudProgress).toMatchObject({ 'onedrive-2': { status: 'searching' }, 'dropbox-3': { status: 'error', error: 'Dropbox: rate limited' } });
    expect(state().phase).toBe('searching');
    emit('cloud-search-complete', { search_id: 5 });
    expect(state().phase).toBe('complete');
    expect(state().cloudProgress['onedrive-2'].status).toBe('complete');
    expect(state().cloudProgress['dropbox-3'].status).toBe('error');
  });

  it('tells a failed search and forgets everything but the order when deactivated', async () => {
    answer('content_search', () => Promise.reject('Search index unavailable'));
    setQuery('plan');
    setSortOrder('Size');
    await executeSearch(['/home/u']);
    expect(state()).toMatchObject({ phase: 'error', error: 'Search index unavailable' });
    deactivate();
    expect(state()).toMatchObject({ isActive: false, query: '', results: [], phase: 'idle', error: null, sortOrder: 'Size' });
    await new Promise((r) => setTimeout(r, 0));
    expect(listenerCount('cloud-search-results')).toBe(0);
  });
});
