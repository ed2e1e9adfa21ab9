import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
vi.mock('../../src/lib/bridge', () => import('./fakeCore'));
import { get } from 'svelte/store';
import { resetCore } from './fakeCore';
import { emptyFilters } from '../../src/lib/stores/filters';
import { sources } from '../../src/lib/stores/sources';
import type { Source } from '../../src/lib/stores/types';
import { createWindowState, type WindowState } from '../../src/lib/stores/windowState';

const local = (id: number, name: string): Source =>
  ({ id, type: 'local', name, path: `/${name}`, fileCount: 0, lastSyncedAt: null, createdAt: 0, ignorePatterns: [], syncStatus: 'idle', lastIndexDurationMs: null }) as Source;

let windowState: WindowState;
let stop = () => {};

beforeEach(() => {
  resetCore();
  sources.set([local(1, 'Docs'), local(2, 'Music')]);
  windowState = createWindowState();
  stop = windowState.follow();
});
afterEach(() => stop());

describe('one window state', () => {
  it('is its own: tabs, filters and the selected source of one window are not in another', () => {
    windowState.tabs.createTab({ location: { type: 'source', sourceId: 1 } });
    windowState.navigation.selectSource(1);
    windowState.filters.setTypeFilters(['pdf']);
    const other = createWindowState();
    expect(get(windowState.tabs.tabsArray)).toHaveLength(1);
    expect(get(other.tabs.tabsArray)).toEqual([]);
    expect([get(other.filters.activeFilters), get(other.view.selectedSourceId)]).toEqual([emptyFilters(), null]);
    expect(get(windowState.view.selectedSourceId)).toBe(1);
  });

  it('keeps the active filters, the current source and the active tab in step', () => {
    const { tabs, view } = windowState;
    const { activeFilters, setTypeFilters } = windowState.filters;
    const docs = tabs.createTab({ location: { type: 'source', sourceId: 1 } });
    setTypeFilters(['pdf']);
    expect(tabs.getTabState(docs)!.filters).toEqual({ sourceIds: [1], typeFilters: ['pdf'] });

    const music = tabs.createTab({ location: { type: 'source', sourceId: 2 } });
    expect([get(view.currentSourceId), get(activeFilters)]).toEqual([2, emptyFilters()]);
    // Each tab keeps its own filter set, narrowed to its source.
    setTypeFilters(['mp3']);
    expect(tabs.getTabState(music)!.filters).toEqual({ sourceIds: [2], typeFilters: ['mp3'] });
    tabs.switchToTab(docs);
    expect([get(view.currentSourceId), get(activeFilters).typeFilters]).toEqual([1, ['pdf']]);
  });

  it('selects the source of the tab shown, in either pane, and none for a scope', () => {
    const { tabs, view, navigation } = windowState;
    const docs = tabs.createTab({ location: { type: 'source', sourceId: 1 } });
    navigation.navigateIntoFolder('/Docs/Inbox', 'Inbox');
    const music = tabs.createTab({ location: { type: 'source', sourceId: 1 } });
    navigation.selectSource(2);
    expect(get(view.selectedSourceId)).toBe(2);
    tabs.switchToTab(docs);
    // The breadcrumb names the tab's own source above its own folders.
    expect([get(view.selectedSource)?.name, navigation.path.map((s) => s.name)]).toEqual(['Docs', ['Inbox']]);
    const scope = tabs.createTab({ location: { type: 'scope', scopeId: 7 } });
    expect([get(view.selectedSourceId), get(windowState.filters.activeScopeId)]).toEqual([null, 7]);

    tabs.panes.enterSplitMode(scope, music);
    tabs.panes.setActivePaneId('right');
    expect([get(view.selectedSourceId), get(windowState.filters.activeScopeId)]).toEqual([2, null]);
    tabs.panes.setActivePaneId('left');
    expect(get(view.selectedSourceId)).toBeNull();
  });

  it('marks the tabs of a removed source, and stops once its cleanup ran', () => {
    const { tabs } = windowState;
    const docs = tabs.createTab({ location: { type: 'source', sourceId: 1 } });
    const music = tabs.createTab({ location: { type: 'source', sourceId: 2 } });
    sources.set([local(2, 'Music')]);
    expect(tabs.getTabState(docs)!.error).toEqual({ type: 'source_unavailable', message: 'Source "Docs" is no longer available' });
    expect(tabs.getTabState(music)!.error).toBeNull();
    stop();
    sources.set([]);
    expect(tabs.getTabState(music)!.error).toBeNull();
  });
});
