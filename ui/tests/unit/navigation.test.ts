import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
vi.mock('../../src/lib/bridge', () => import('./fakeCore'));
import { get } from 'svelte/store';
import { answer, resetCore } from './fakeCore';
import { emptyFilters, scopes } from '../../src/lib/stores/filters';
import type { Navigation } from '../../src/lib/stores/navigation.svelte';
import { createWindowState } from '../../src/lib/stores/windowState';

const state = () => window.tabs.getActiveTabState()!;
const names = () => state().navigationPath.map((s) => s.name);
let window: ReturnType<typeof createWindowState>;
let navigation: Navigation;
let stopFollowing = () => {};

beforeEach(() => {
  resetCore();
  scopes.set([]);
  window = createWindowState();
  navigation = window.navigation;
  stopFollowing = window.follow();
});

afterEach(() => stopFollowing());

describe('history', () => {
  it('answers false on empty stacks', async () => {
    window.tabs.createTab({ location: { type: 'source', sourceId: 1 } });
    expect(await navigation.goBack()).toBe(false);
    expect(await navigation.goForward()).toBe(false);
  });

  it('keeps the newest 50 snapshots', async () => {
    window.tabs.createTab({ location: { type: 'source', sourceId: 1 } });
    for (let i = 1; i <= 60; i++) navigation.navigateIntoFolder(`/r/${i}`, String(i));
    expect(state().backStack).toHaveLength(50);
    let steps = 0;
    while (await navigation.goBack()) steps++;
    expect(steps).toBe(50);
    expect(names()).toHaveLength(10);
  });

  it('goes back and forward, and entering a folder clears forward', async () => {
    window.tabs.createTab({ location: { type: 'source', sourceId: 1 } });
    navigation.navigateIntoFolder('/r/a', 'a');
    navigation.navigateIntoFolder('/r/a/b', 'b');
    expect(await navigation.goBack()).toBe(true);
    expect(names()).toEqual(['a']);
    expect(navigation.path.map((s) => s.name)).toEqual(['a']);
    expect([navigation.canGoBack, navigation.backDestination, navigation.forwardDestination]).toEqual([true, null, 'b']);
    expect(await navigation.goForward()).toBe(true);
    expect(names()).toEqual(['a', 'b']);
    await navigation.goBack();
    navigation.navigateIntoFolder('/r/a/c', 'c');
    expect(state().forwardStack).toEqual([]);
    expect(navigation.takePendingRestore(window.tabs.panes.getCurrentActiveTabId()!)).toBeDefined();
  });

  it('records nothing for a breadcrumb click on the last segment', () => {
    window.tabs.createTab({ location: { type: 'source', sourceId: 1 } });
    navigation.navigateIntoFolder('/r/a', 'a');
    navigation.navigateIntoFolder('/r/a/b', 'b');
    navigation.navigateToSegment(1);
    expect(state().backStack).toHaveLength(2);
    navigation.navigateToSegment(0);
    expect(state().backStack).toHaveLength(3);
    expect(names()).toEqual(['a']);
  });

  it('records a reset at the root of a real source, but not of source 0', () => {
    window.tabs.createTab({ location: { type: 'source', sourceId: 0 } });
    navigation.resetNavigation();
    expect(state().backStack).toHaveLength(0);
    window.tabs.createTab({ location: { type: 'source', sourceId: 4 } });
    navigation.resetNavigation();
    expect(state().backStack).toHaveLength(1);
  });

  it('drops a selection of more than 1000 items from a snapshot', () => {
    window.tabs.createTab({ location: { type: 'source', sourceId: 1 } });
    navigation.setSelection(Array.from({ length: 1001 }, (_, i) => `file:${i + 1}`));
    const snapshot = navigation.takeSnapshot('left');
    expect(snapshot.selection.size).toBe(0);
    expect(snapshot.selectionTruncated).toBe(true);
    navigation.setSelection(['file:1']);
    expect(navigation.takeSnapshot('left').selection).toEqual(new Set(['file:1']));
  });

  it('still restores the path when the scope of a snapshot is gone', async () => {
    window.tabs.createTab({ location: { type: 'scope', scopeId: 9 } });
    navigation.navigateIntoFolder('/x', 'x');
    await navigation.goBack();
    expect(names()).toEqual([]);
    expect(state().error).toEqual({ type: 'scope_deleted', message: 'This Scope no longer exists.' });
  });

  it('travels between a source and a scope, selecting each again with its filters', async () => {
    answer('get_filtered_file_count', 3);
    const pdfs = { ...emptyFilters(), sourceIds: [1], typeFilters: ['pdf'] };
    const photos = { ...emptyFilters(), sourceIds: [2], typeFilters: ['jpg'] };
    const { activeFilters, activeScopeId, applyFilters } = window.filters;
    const { selectedSourceId } = window.view;
    scopes.set([{ id: 7, name: 'Photos', createdAt: 0, filters: photos, view: 'grid', displayOrder: 1 }]);
    window.tabs.createTab({ location: { type: 'scope', scopeId: 7 } });
    await window.scopeActivator.activate(get(scopes)[0]);
    navigation.selectSource(1);
    applyFilters(pdfs);
    expect([get(selectedSourceId), get(activeScopeId)]).toEqual([1, null]);

    await navigation.goBack();
    expect([state().location, state().viewMode]).toEqual([{ type: 'scope', scopeId: 7 }, 'grid']);
    expect([get(selectedSourceId), get(activeScopeId)]).toEqual([null, 7]);
    expect(get(activeFilters).typeFilters).toEqual(['jpg']);

    await navigation.goForward();
    expect(state().location).toEqual({ type: 'source', sourceId: 1 });
    expect([get(selectedSourceId), get(activeScopeId)]).toEqual([1, null]);
    expect(get(activeFilters).typeFilters).toEqual(['pdf']);
  });
});

describe('selection', () => {
  it('selects one row with cursor and anchor', () => {
    window.tabs.createTab({ location: { type: 'source', sourceId: 1 } });
    navigation.selectItem('file:3', 2);
    expect(state().selection).toEqual(new Set(['file:3']));
    expect([state().selectedDisplayIndex, state().lastSelectedIndex]).toEqual([2, 2]);
  });
});
