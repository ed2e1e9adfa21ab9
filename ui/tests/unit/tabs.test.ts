import { beforeEach, describe, expect, it, vi } from 'vitest';
vi.mock('../../src/lib/bridge', () => import('./fakeCore'));
import { get } from 'svelte/store';
import { Tabs } from '../../src/lib/stores/tabs';
import { defaultSourceView } from '../../src/lib/stores/settings';

const at = (sourceId: number) => ({ type: 'source' as const, sourceId });
const order = () => get(tabsArray).map((t) => t.id);
const active = () => panes.getCurrentActiveTabId();

// Each case starts on a window of its own.
let { closeTab, createTab, getTabState, moveTab, onTabSwitch, paneStore, panes, switchToTab, tabsArray, updateTabState } = new Tabs();

beforeEach(() => {
  ({ closeTab, createTab, getTabState, moveTab, onTabSwitch, paneStore, panes, switchToTab, tabsArray, updateTabState } = new Tabs());
  defaultSourceView.set('folder');
});

describe('closing tabs', () => {
  it('refuses the only tab and unknown ids', () => {
    const only = createTab({ location: at(1) });
    expect(closeTab(only)).toBe(false);
    expect(closeTab('nope')).toBe(false);
    expect(order()).toEqual([only]);
  });

  it('activates the tab to the left, or the new first', () => {
    const a = createTab({ location: at(1) });
    const b = createTab({ location: at(2) });
    const c = createTab({ location: at(3) });
    switchToTab(b);
    expect(closeTab(b)).toBe(true);
    expect(active()).toBe(a);
    expect(get(tabsArray).map((t) => t.position)).toEqual([0, 1]);
    switchToTab(a);
    closeTab(a);
    expect(active()).toBe(c);
  });

  it('tells the followers about the new active tab', () => {
    const seen: (number | null)[] = [];
    onTabSwitch((state) => seen.push(state && state.location.type === 'source' ? state.location.sourceId : null));
    const a = createTab({ location: at(1) });
    createTab({ location: at(2) });
    switchToTab(a);
    switchToTab(a);
    expect(seen).toEqual([1, 2, 1]);
  });
});

describe('creating tabs', () => {
  it('clones the rows and history of the same source, without the selection', () => {
    const a = createTab({ location: at(1) });
    updateTabState(a, {
      totalCount: 9,
      fileWindow: new Map([[0, { id: 5 } as never]]),
      selection: new Set(['file:5']),
      selectedDisplayIndex: 0,
      backStack: [{} as never],
    });
    const b = createTab({ location: at(1) });
    const state = getTabState(b)!;
    expect(state.totalCount).toBe(9);
    expect(state.fileWindow.size).toBe(1);
    expect(state.backStack).toHaveLength(1);
    expect(state.selection.size).toBe(0);
    expect(state.selectedDisplayIndex).toBe(-1);
  });

  it('starts another source with the default view', () => {
    createTab({ location: at(1) });
    defaultSourceView.set('flat');
    const b = createTab({ location: at(2) });
    expect(getTabState(b)!.viewMode).toBe('flat');
    expect(getTabState(b)!.totalCount).toBe(0);
  });

  it('needs a location or an active tab', () => {
    expect(() => createTab()).toThrow('Cannot create tab: no location provided and no active tab to clone');
  });
});

describe('moving tabs and panes', () => {
  it('swaps neighbours and stops at the ends', () => {
    const a = createTab({ location: at(1) });
    const b = createTab({ location: at(2) });
    moveTab(a, 'left');
    expect(order()).toEqual([a, b]);
    moveTab(a, 'right');
    expect(order()).toEqual([b, a]);
  });

  it('keeps the divider within 20 and 80 percent', () => {
    panes.setDividerPosition(95);
    expect(get(paneStore).dividerPosition).toBe(80);
    panes.setDividerPosition(5);
    expect(get(paneStore).dividerPosition).toBe(20);
  });

  it('leaves split mode for the preview pane, keeping the active pane tab', () => {
    const a = createTab({ location: at(1) });
    const b = createTab({ location: at(1), paneId: 'right', makeActive: false });
    panes.enterSplitMode(a, b);
    panes.setActivePaneId('right');
    panes.showPreviewPane();
    const p = get(paneStore);
    expect(p.splitEnabled).toBe(false);
    expect(p.previewPaneVisible).toBe(true);
    expect(p.activeTabIds.left).toBe(b);
    panes.enterSplitMode(a, b);
    expect(get(paneStore).previewPaneVisible).toBe(false);
  });
});
