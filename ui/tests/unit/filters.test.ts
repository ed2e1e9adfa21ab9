import { beforeEach, describe, expect, it, vi } from 'vitest';
vi.mock('../../src/lib/bridge', () => import('./fakeCore'));
import { get } from 'svelte/store';
import { answer, callsOf, resetCore } from './fakeCore';
import { bookmarkNavigationPath, emptyFilters, FilterState, filtersEqual, hasActiveFiltersIn, isBookmarkScope } from '../../src/lib/stores/filters';
import { sources } from '../../src/lib/stores/sources';
import { createWindowState } from '../../src/lib/stores/windowState';
import type { FilterCriteria, Scope } from '../../src/lib/stores/types';

const f = (fields: Partial<FilterCriteria> = {}): FilterCriteria => ({ ...emptyFilters(), ...fields });

beforeEach(() => {
  resetCore();
});

describe('filter equality', () => {
  it.each([
    ['extensions in another order and case', f({ typeFilters: ['PDF', 'txt'] }), f({ typeFilters: ['TXT', 'pdf'] }), true],
    ['source ids as sets', f({ sourceIds: [2, 1] }), f({ sourceIds: [1, 2] }), true],
    ['unset and empty name query', f({ searchText: '' }), f(), true],
    ['unset and empty path prefixes', f({ pathPrefixes: [] }), f(), true],
    ['specific labels without ids against unset', f({ colorLabelFilter: { kind: 'specific', labelIds: [] } }), f(), false],
    ['label kinds', f({ colorLabelFilter: { kind: 'any' } }), f({ colorLabelFilter: { kind: 'none' } }), false],
    ['tag modes', f({ tagFilter: { tagIds: [1], mode: 'or' } }), f({ tagFilter: { tagIds: [1], mode: 'and' } }), false],
    ['date presets', f({ dateRange: { preset: 'last7_days', startDate: null, endDate: null } }), f({ dateRange: { preset: 'last30_days', startDate: null, endDate: null } }), false],
    ['duplicated source id', f({ sourceIds: [1, 1] }), f({ sourceIds: [1, 2] }), false],
  ])('%s', (_name, a, b, equal) => {
    expect(filtersEqual(a, b)).toBe(equal);
    expect(filtersEqual(b, a)).toBe(equal);
  });

  it('counts what makes a set active', () => {
    expect(hasActiveFiltersIn(f())).toBe(false);
    expect(hasActiveFiltersIn(f({ colorLabelFilter: { kind: 'specific', labelIds: [] } }))).toBe(false);
    expect(hasActiveFiltersIn(f({ colorLabelFilter: { kind: 'none' } }))).toBe(true);
    expect(hasActiveFiltersIn(f({ tagFilter: { tagIds: [], mode: 'or' } }))).toBe(false);
    expect(hasActiveFiltersIn(f({ sourceIds: [3] }))).toBe(true);
  });
});

describe('filter operations', () => {
  let filters: FilterState;
  beforeEach(() => {
    filters = new FilterState();
  });

  it('filter within the shown source, except when removing a folder', () => {
    const { activeFilters, addPathPrefix, clearAllFilters, defaultFilterSource, removePathPrefix, setTypeFilters } = filters;
    defaultFilterSource.set(7);
    setTypeFilters(['pdf']);
    expect(get(activeFilters).sourceIds).toEqual([7]);
    clearAllFilters();
    addPathPrefix('/a');
    removePathPrefix('/a');
    expect(get(activeFilters)).toEqual({ sourceIds: [7], typeFilters: [] });
  });

  it('unsets a blank name query without asking the core', () => {
    const { activeFilters, searchQueryValidity, setSearchText } = filters;
    vi.useFakeTimers();
    try {
      setSearchText('   ');
      vi.advanceTimersByTime(1000);
      expect(get(activeFilters).searchText).toBeUndefined();
      expect(get(searchQueryValidity)).toEqual({ state: 'empty', message: null });
      expect(callsOf('validate_search_query')).toEqual([]);
    } finally {
      vi.useRealTimers();
    }
  });

  it('validates a name query after a pause and counts a failed check as valid', async () => {
    const { searchQueryValidity, setSearchText } = filters;
    vi.useFakeTimers();
    try {
      answer('validate_search_query', { state: 'malformed', message: 'Unbalanced parenthesis' });
      setSearchText('(a');
      setSearchText('(ab');
      await vi.advanceTimersByTimeAsync(300);
      expect(callsOf('validate_search_query')).toEqual([{ query: '(ab' }]);
      expect(get(searchQueryValidity)).toEqual({ state: 'malformed', message: 'Unbalanced parenthesis' });
      answer('validate_search_query', () => Promise.reject('boom'));
      setSearchText('x');
      await vi.advanceTimersByTimeAsync(300);
      expect(get(searchQueryValidity).state).toBe('valid');
      // A query still waiting when the window goes is never checked.
      setSearchText('late');
      filters.stop();
      await vi.advanceTimersByTimeAsync(1000);
      expect(callsOf('validate_search_query').map((c) => c.query)).toEqual(['(ab', 'x']);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('scopes', () => {
  const scope = (filters: FilterCriteria): Scope => ({ id: 1, name: 's', createdAt: 0, filters, view: 'flat', displayOrder: 1 });

  it('tells bookmarks by one source and one folder', () => {
    expect(isBookmarkScope(scope(f({ sourceIds: [1], pathPrefixes: ['/r/a'], tagFilter: { tagIds: [2], mode: 'or' } })))).toBe(true);
    expect(isBookmarkScope(scope(f({ sourceIds: [1], pathPrefixes: ['/r/a'], typeFilters: ['pdf'] })))).toBe(false);
    expect(isBookmarkScope(scope(f({ sourceIds: [1, 2], pathPrefixes: ['/r/a'] })))).toBe(false);
  });

  it('opens a bookmark at its folder in the source and a saved scope without labels that are gone', async () => {
    answer('get_filtered_file_count', 4);
    sources.set([
      { id: 3, type: 'local', name: 'Work', path: '/w', fileCount: 0, lastSyncedAt: null, createdAt: 0, ignorePatterns: [], syncStatus: 'idle', lastIndexDurationMs: null },
    ]);
    const { tabs, view, navigation, scopeActivator, filters } = createWindowState();
    const { activeFilters, activeScopeId } = filters;
    tabs.createTab({ location: { type: 'source', sourceId: 1 } });

    await scopeActivator.activate(scope(f({ sourceIds: [3], pathPrefixes: ['/w/a/b'] })));
    expect(tabs.getActiveTabState()!.location).toEqual({ type: 'source', sourceId: 3, folderPath: '/w/a/b' });
    expect(navigation.path.map((s) => s.path)).toEqual(['/w/a', '/w/a/b']);
    expect([get(view.currentSourceId), get(activeScopeId), tabs.getActiveTabState()!.viewMode]).toEqual([3, null, 'folder']);

    await scopeActivator.activate(scope(f({ typeFilters: ['pdf'], colorLabelFilter: { kind: 'specific', labelIds: [5] } })));
    expect(tabs.getActiveTabState()!.location).toEqual({ type: 'scope', scopeId: 1 });
    expect([navigation.path, get(activeScopeId), tabs.getActiveTabState()!.viewMode]).toEqual([[], 1, 'flat']);
    expect(get(activeFilters)).toEqual(f({ typeFilters: ['pdf'] }));
    expect(callsOf('get_filtered_file_count')).toHaveLength(1);
  });

  it('builds a bookmark breadcrumb below the source root', () => {
    expect(bookmarkNavigationPath('/r/src', '/r/src/')).toEqual([]);
    expect(bookmarkNavigationPath('C:\\r\\a\\b', 'C:\\r')).toEqual([
      { type: 'folder', name: 'a', path: 'C:/r/a' },
      { type: 'folder', name: 'b', path: 'C:/r/a/b' },
    ]);
    expect(bookmarkNavigationPath('/docs/x', null)).toEqual([
      { type: 'folder', name: 'docs', path: '/docs' },
      { type: 'folder', name: 'x', path: '/docs/x' },
    ]);
  });
});
