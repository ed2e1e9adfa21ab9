import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
vi.mock('../../src/lib/bridge', () => import('./fakeCore'));
import { get } from 'svelte/store';
import { answer, callsOf, resetCore } from './fakeCore';
import { Tabs } from '../../src/lib/stores/tabs';
import { defaultSortColumn, defaultSourceView } from '../../src/lib/stores/settings';
import {
  restoreTabSession,
  SESSION_SAVE_DELAY_MS,
  saveTabSessionOnChange,
  tabSnapshots,
  type SavedSession,
  type SessionStart,
} from '../../src/lib/stores/tabSession';
import type { TabSnapshot } from '../../src/lib/bridgeCommands';

const docs = [{ type: 'folder' as const, name: 'Docs', path: '/home/u/Docs' }];

function start(overrides: Partial<SessionStart> = {}) {
  const shown: string[] = [];
  const parts: SessionStart = {
    sourceExists: (id) => id !== 99,
    scopeExists: (id) => id !== 77,
    selectSource: (id) => shown.push(`source ${id}`),
    activateScope: (id) => shown.push(`scope ${id}`),
    ...overrides,
  };
  return { parts, shown };
}

// What the core keeps of the changes from now on.
function keepSaves() {
  const saved: SavedSession = { tabs: [], pane: null };
  answer('save_tab_session', ({ tabs }: Record<string, unknown>) => void (saved.tabs = tabs as TabSnapshot[]));
  answer('save_pane_state', ({ paneState }: Record<string, unknown>) => void (saved.pane = paneState as SavedSession['pane']));
  const stop = saveTabSessionOnChange(tabs);
  return async () => {
    await vi.advanceTimersByTimeAsync(SESSION_SAVE_DELAY_MS);
    stop();
    return saved;
  };
}

// Each case starts on a window of its own; a restart is a new one.
let tabs = new Tabs();
let { createTab, getTabState, onTabSwitch, paneStore, panes, tabsArray, updateTabState } = tabs;
function newWindow() {
  tabs = new Tabs();
  ({ createTab, getTabState, onTabSwitch, paneStore, panes, tabsArray, updateTabState } = tabs);
}

beforeEach(() => {
  vi.useFakeTimers();
  resetCore();
  newWindow();
  defaultSourceView.set('folder');
  defaultSortColumn.set('name');
});
afterEach(() => vi.useRealTimers());

describe('a saved session comes back', () => {
  it('with its tabs, panes, folders, filters and active tabs, in the default view and sort', async () => {
    const saves = keepSaves();
    const first = createTab({ location: { type: 'source', sourceId: 1 } });
    updateTabState(first, { viewMode: 'grid', sortColumn: 'size', navigationPath: docs, filters: { sourceIds: [], typeFilters: ['pdf'] } });
    const second = createTab({ location: { type: 'source', sourceId: 2, folderPath: '/home/u/Music' } });
    const right = createTab({ location: { type: 'scope', scopeId: 5 }, paneId: 'right' });
    updateTabState(right, { columnPath: ['a', 'b'], columnSelections: [1], columnFocusIndex: 1 });
    panes.enterSplitMode(second, right);
    panes.setActivePaneId('right');
    panes.setDividerPosition(35);
    const saved = await saves();
    expect(saved.tabs.map((t) => [t.location_type, t.location_id, t.pane_id, t.is_active])).toEqual([
      ['source', 1, 'left', false],
      ['source', 2, 'left', true],
      ['scope', 5, 'right', true],
    ]);
    expect(saved.tabs[0]).toMatchObject({ folder_path: null, navigation_path: JSON.stringify(docs), filter_criteria: '{"sourceIds":[],"typeFilters":["pdf"]}' });
    expect(saved.tabs[1]).toMatchObject({ folder_path: '/home/u/Music', navigation_path: null, filter_criteria: null, column_focus_index: null });
    expect(saved.tabs[2]).toMatchObject({ column_path: '["a","b"]', column_selections: '[1]', column_focus_index: 1 });
    expect(saved.pane).toEqual({ split_enabled: true, active_pane: 'right', divider_position: 35 });

    newWindow();
    const switches: (string | null)[] = [];
    onTabSwitch((state) => switches.push(state?.location.type ?? null));
    const { parts, shown } = start();
    expect(restoreTabSession(tabs, saved, parts)).toBe(true);
    expect(get(tabsArray).map((t) => t.id)).toEqual([first, second, right]);
    expect(get(paneStore)).toMatchObject({ splitEnabled: true, activePaneId: 'right', dividerPosition: 35, activeTabIds: { left: second, right } });
    expect(switches).toEqual(['scope']);
    expect(shown).toEqual(['scope 5']);
    const restored = getTabState(first)!;
    expect(restored).toMatchObject({ viewMode: 'folder', sortColumn: 'name', navigationPath: docs, filters: { sourceIds: [], typeFilters: ['pdf'] } });
    expect(restored.backStack).toEqual([]);
    expect(getTabState(second)!.location).toEqual({ type: 'source', sourceId: 2, folderPath: '/home/u/Music' });
    expect(getTabState(right)).toMatchObject({ columnPath: ['a', 'b'], columnSelections: [1], columnFocusIndex: 1 });
  });

  it('leaves out removed sources, marks deleted scopes and falls back to one pane', () => {
    const tab = (id: string, position: number, type: 'source' | 'scope', locationId: number, pane: string, active = false): TabSnapshot => ({
      id,
      position,
      location_type: type,
      location_id: locationId,
      view_mode: 'flat',
      sort_column: 'name',
      sort_direction: 'asc',
      is_active: active,
      pane_id: pane,
    });
    const saved: SavedSession = {
      tabs: [tab('c', 2, 'source', 99, 'right', true), tab('b', 1, 'scope', 77, 'left'), tab('a', 0, 'source', 1, 'left', false)],
      pane: { split_enabled: true, active_pane: 'right', divider_position: 50 },
    };
    const { parts, shown } = start();
    expect(restoreTabSession(tabs, saved, parts)).toBe(true);
    expect(get(tabsArray).map((t) => [t.id, t.position, t.paneId])).toEqual([
      ['a', 0, 'left'],
      ['b', 1, 'left'],
    ]);
    expect(get(paneStore)).toMatchObject({ splitEnabled: false, activePaneId: 'left', activeTabIds: { left: 'a', right: null } });
    expect(getTabState('b')!.error).toEqual({ type: 'scope_deleted', message: 'This Scope no longer exists.' });
    expect(shown).toEqual(['source 1']);
  });

  it('is not there on a new catalogue or when every source is gone', () => {
    const { parts } = start({ sourceExists: () => false });
    expect(restoreTabSession(tabs, null, parts)).toBe(false);
    expect(restoreTabSession(tabs, { tabs: [], pane: null }, parts)).toBe(false);
    const gone: TabSnapshot = { id: 'x', position: 0, location_type: 'source', location_id: 3, view_mode: 'folder', sort_column: 'name', sort_direction: 'asc', is_active: true };
    expect(restoreTabSession(tabs, { tabs: [gone], pane: null }, parts)).toBe(false);
    expect(get(tabsArray)).toEqual([]);
  });
});

describe('saving the session', () => {
  it('writes once per burst of changes, only what changed, and retries after a failure', async () => {
    answer('save_tab_session', null);
    answer('save_pane_state', null);
    const stop = saveTabSessionOnChange(tabs);
    const id = createTab({ location: { type: 'source', sourceId: 1 } });
    updateTabState(id, { navigationPath: docs });
    updateTabState(id, { scrollPosition: 40, totalCount: 12 });
    await vi.advanceTimersByTimeAsync(SESSION_SAVE_DELAY_MS);
    expect(callsOf('save_tab_session')).toHaveLength(1);
    expect(callsOf('save_pane_state')).toHaveLength(0);

    // Rows, scrolling and selection are not kept: nothing to write.
    updateTabState(id, { selection: new Set(['file:1']), totalCount: 30 });
    await vi.advanceTimersByTimeAsync(SESSION_SAVE_DELAY_MS);
    expect(callsOf('save_tab_session')).toHaveLength(1);

    answer('save_tab_session', () => Promise.reject('database is locked'));
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    updateTabState(id, { navigationPath: [] });
    await vi.advanceTimersByTimeAsync(SESSION_SAVE_DELAY_MS);
    expect(error).toHaveBeenCalledWith('Failed to save tab session:', 'database is locked');
    answer('save_tab_session', null);
    panes.setDividerPosition(70);
    await vi.advanceTimersByTimeAsync(SESSION_SAVE_DELAY_MS);
    expect(callsOf('save_tab_session').map((args) => (args.tabs as TabSnapshot[])[0].navigation_path)).toEqual([JSON.stringify(docs), null, null]);
    expect(callsOf('save_pane_state')).toEqual([{ paneState: { split_enabled: false, active_pane: 'left', divider_position: 70 } }]);
    stop();
    error.mockRestore();
  });

  it('marks the first tab active when no pane has an active tab', () => {
    createTab({ location: { type: 'source', sourceId: 1 }, makeActive: false });
    createTab({ location: { type: 'source', sourceId: 2 }, makeActive: false });
    expect(tabSnapshots(get(tabsArray), { left: null, right: null }).map((t) => t.is_active)).toEqual([true, false]);
  });
});
