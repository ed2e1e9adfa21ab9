import { beforeEach, describe, expect, it, vi } from 'vitest';
vi.mock('../../src/lib/bridge', () => import('./fakeCore'));
import { get } from 'svelte/store';
import {
  goBack,
  goForward,
  navigateIntoFolder,
  navigateToSegment,
  navigationPath,
  registerScopeActivator,
  resetNavigation,
  selectItem,
  setSelection,
  takePendingRestore,
  takeSnapshot,
} from '../../src/lib/stores/navigation';
import { createTab, getActiveTabState, panes, resetTabsForTests, setScopeDeleted } from '../../src/lib/stores/tabs';

const state = () => getActiveTabState()!;
const names = () => state().navigationPath.map((s) => s.name);

beforeEach(() => {
  resetTabsForTests();
  registerScopeActivator({ activateScopeById: async () => true, applyFilters: () => {}, applyViewMode: () => {} });
});

describe('history', () => {
  it('answers false on empty stacks', async () => {
    createTab({ location: { type: 'source', sourceId: 1 } });
    expect(await goBack()).toBe(false);
    expect(await goForward()).toBe(false);
  });

  it('keeps the newest 50 snapshots', async () => {
    createTab({ location: { type: 'source', sourceId: 1 } });
    for (let i = 1; i <= 60; i++) navigateIntoFolder(`/r/${i}`, String(i));
    expect(state().backStack).toHaveLength(50);
    let steps = 0;
    while (await goBack()) steps++;
    expect(steps).toBe(50);
    expect(names()).toHaveLength(10);
  });

  it('goes back and forward, and entering a folder clears forward', async () => {
    createTab({ location: { type: 'source', sourceId: 1 } });
    navigateIntoFolder('/r/a', 'a');
    navigateIntoFolder('/r/a/b', 'b');
    expect(await goBack()).toBe(true);
    expect(names()).toEqual(['a']);
    expect(get(navigationPath).map((s) => s.name)).toEqual(['a']);
    expect(await goForward()).toBe(true);
    expect(names()).toEqual(['a', 'b']);
    await goBack();
    navigateIntoFolder('/r/a/c', 'c');
    expect(state().forwardStack).toEqual([]);
    expect(takePendingRestore(panes.getCurrentActiveTabId()!)).toBeDefined();
  });

  it('records nothing for a breadcrumb click on the last segment', () => {
    createTab({ location: { type: 'source', sourceId: 1 } });
    navigateIntoFolder('/r/a', 'a');
    navigateIntoFolder('/r/a/b', 'b');
    navigateToSegment(1);
    expect(state().backStack).toHaveLength(2);
    navigateToSegment(0);
    expect(state().backStack).toHaveLength(3);
    expect(names()).toEqual(['a']);
  });

  it('records a reset at the root of a real source, but not of source 0', () => {
    createTab({ location: { type: 'source', sourceId: 0 } });
    resetNavigation();
    expect(state().backStack).toHaveLength(0);
    createTab({ location: { type: 'source', sourceId: 4 } });
    resetNavigation();
    expect(state().backStack).toHaveLength(1);
  });

  it('drops a selection of more than 1000 items from a snapshot', () => {
    createTab({ location: { type: 'source', sourceId: 1 } });
    setSelection(Array.from({ length: 1001 }, (_, i) => `file:${i + 1}`));
    const snapshot = takeSnapshot('left');
    expect(snapshot.selection.size).toBe(0);
    expect(snapshot.selectionTruncated).toBe(true);
    setSelection(['file:1']);
    expect(takeSnapshot('left').selection).toEqual(new Set(['file:1']));
  });

  it('still restores the path when the scope of a snapshot is gone', async () => {
    registerScopeActivator({
      activateScopeById: async (id) => {
        setScopeDeleted(id, 'This Scope no longer exists.');
        return false;
      },
      applyFilters: () => {},
      applyViewMode: () => {},
    });
    createTab({ location: { type: 'scope', scopeId: 9 } });
    navigateIntoFolder('/x', 'x');
    await goBack();
    expect(names()).toEqual([]);
    expect(state().error).toEqual({ type: 'scope_deleted', message: 'This Scope no longer exists.' });
  });
});

describe('selection', () => {
  it('selects one row with cursor and anchor', () => {
    createTab({ location: { type: 'source', sourceId: 1 } });
    selectItem('file:3', 2);
    expect(state().selection).toEqual(new Set(['file:3']));
    expect([state().selectedDisplayIndex, state().lastSelectedIndex]).toEqual([2, 2]);
  });
});
