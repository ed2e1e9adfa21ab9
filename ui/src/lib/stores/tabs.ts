// The tabs of both panes and the pane model: split mode, divider, active pane, preview pane.
import { derived, get, writable } from 'svelte/store';
import type { PaneId } from './reads';
import type { Location, Tab, TabState } from './types';
import { defaultSortColumn, defaultSortDirection, defaultSourceView, clampPreviewWidth, DEFAULT_PREVIEW_WIDTH } from './settings';

export const emptyFilters = () => ({ sourceIds: [] as number[], typeFilters: [] as string[] });

export function newTabState(location: Location): TabState {
  return {
    location,
    viewMode: get(defaultSourceView),
    sortColumn: get(defaultSortColumn),
    sortDirection: get(defaultSortDirection),
    navigationPath: [],
    backStack: [],
    forwardStack: [],
    scrollPosition: 0,
    selection: new Set(),
    selectedDisplayIndex: -1,
    lastSelectedIndex: -1,
    expandedArchives: new Set(),
    archiveContents: new Map(),
    fileWindow: new Map(),
    loadedRanges: [],
    totalCount: 0,
    filters: emptyFilters(),
    error: null,
    columnPath: [],
    columnSelections: [],
    columnFocusIndex: 0,
  };
}

export function sameLocation(a: Location, b: Location): boolean {
  if (a.type === 'source' && b.type === 'source') return a.sourceId === b.sourceId;
  if (a.type === 'scope' && b.type === 'scope') return a.scopeId === b.scopeId;
  return false;
}

function cloneState(state: TabState, location: Location): TabState {
  return {
    ...state,
    location,
    navigationPath: [...state.navigationPath],
    backStack: [...state.backStack],
    forwardStack: [...state.forwardStack],
    scrollPosition: 0,
    selection: new Set(),
    selectedDisplayIndex: -1,
    lastSelectedIndex: -1,
    expandedArchives: new Set(state.expandedArchives),
    archiveContents: new Map(state.archiveContents),
    fileWindow: new Map(state.fileWindow),
    loadedRanges: [...state.loadedRanges],
    filters: structuredClone(state.filters),
    error: null,
    columnPath: [...state.columnPath],
    columnSelections: [...state.columnSelections],
  };
}

// ---- Pane store ----

export interface PaneState {
  splitEnabled: boolean;
  activePaneId: PaneId;
  dividerPosition: number;
  activeTabIds: Record<PaneId, string | null>;
  previewPaneVisible: boolean;
  previewPaneWidth: number;
}

const initialPanes = (): PaneState => ({
  splitEnabled: false,
  activePaneId: 'left',
  dividerPosition: 50,
  activeTabIds: { left: null, right: null },
  previewPaneVisible: false,
  previewPaneWidth: DEFAULT_PREVIEW_WIDTH,
});

export const paneStore = writable<PaneState>(initialPanes());
export const inactivePaneId = derived(paneStore, (p) => (p.activePaneId === 'left' ? 'right' : 'left') as PaneId);

type PaneFollower = (next: PaneId, previous: PaneId) => void;
const paneFollowers: PaneFollower[] = [];

export function onActivePaneChange(callback: PaneFollower): () => void {
  paneFollowers.push(callback);
  return () => {
    const at = paneFollowers.indexOf(callback);
    if (at >= 0) paneFollowers.splice(at, 1);
  };
}

function tellPaneFollowers(next: PaneId, previous: PaneId) {
  for (const follower of [...paneFollowers]) {
    try {
      follower(next, previous);
    } catch (error) {
      console.error('Pane change callback error:', error);
    }
  }
}

export const clampDivider = (percent: number) => Math.max(20, Math.min(80, percent));

export const panes = {
  enterSplitMode(leftTabId: string | null, rightTabId: string | null) {
    paneStore.update((p) => ({
      ...p,
      previewPaneVisible: false,
      splitEnabled: true,
      activePaneId: 'left',
      dividerPosition: 50,
      activeTabIds: { left: leftTabId, right: rightTabId },
    }));
  },
  exitSplitMode() {
    paneStore.update((p) => ({
      ...p,
      splitEnabled: false,
      activePaneId: 'left',
      activeTabIds: { left: p.activeTabIds[p.activePaneId], right: null },
    }));
  },
  setActivePaneId(pane: PaneId) {
    const p = get(paneStore);
    if (!p.splitEnabled || p.activePaneId === pane) return;
    paneStore.set({ ...p, activePaneId: pane });
    tellPaneFollowers(pane, p.activePaneId);
  },
  toggleActivePane() {
    const p = get(paneStore);
    if (!p.splitEnabled) return;
    panes.setActivePaneId(p.activePaneId === 'left' ? 'right' : 'left');
  },
  setDividerPosition(percent: number) {
    paneStore.update((p) => ({ ...p, dividerPosition: clampDivider(percent) }));
  },
  setActiveTabIdForPane(pane: PaneId, id: string | null) {
    paneStore.update((p) => ({ ...p, activeTabIds: { ...p.activeTabIds, [pane]: id } }));
  },
  getActiveTabIdForPane: (pane: PaneId) => get(paneStore).activeTabIds[pane],
  getCurrentActiveTabId() {
    const p = get(paneStore);
    return p.activeTabIds[p.activePaneId];
  },
  showPreviewPane() {
    if (get(paneStore).splitEnabled) panes.exitSplitMode();
    paneStore.update((p) => ({ ...p, previewPaneVisible: true }));
  },
  hidePreviewPane() {
    paneStore.update((p) => ({ ...p, previewPaneVisible: false }));
  },
  togglePreviewPane() {
    if (get(paneStore).previewPaneVisible) panes.hidePreviewPane();
    else panes.showPreviewPane();
  },
  setPreviewPaneWidth(width: number) {
    paneStore.update((p) => ({ ...p, previewPaneWidth: clampPreviewWidth(width) }));
  },
};

// ---- Tab store ----

export const tabsById = writable<Map<string, Tab>>(new Map());

export const tabsArray = derived(tabsById, (map) => [...map.values()].sort((a, b) => a.position - b.position));
export const tabCount = derived(tabsById, (map) => map.size);
export const activeTabId = derived(paneStore, (p) => p.activeTabIds[p.activePaneId]);
export const activeTab = derived([tabsById, activeTabId], ([map, id]) => (id ? (map.get(id) ?? null) : null));

type TabFollower = (state: TabState | null, previousId: string | null) => void;
const tabFollowers: TabFollower[] = [];

export function onTabSwitch(callback: TabFollower): () => void {
  tabFollowers.push(callback);
  return () => {
    const at = tabFollowers.indexOf(callback);
    if (at >= 0) tabFollowers.splice(at, 1);
  };
}

function tellTabFollowers(state: TabState | null, previousId: string | null) {
  for (const follower of [...tabFollowers]) {
    try {
      follower(state, previousId);
    } catch (error) {
      console.error('Tab switch callback error:', error);
    }
  }
}

function renumber(map: Map<string, Tab>): Map<string, Tab> {
  const ordered = [...map.values()].sort((a, b) => a.position - b.position);
  return new Map(ordered.map((tab, position) => [tab.id, { ...tab, position }]));
}

function newId(): string {
  return typeof crypto !== 'undefined' && 'randomUUID' in crypto
    ? crypto.randomUUID()
    : `tab-${Date.now()}-${Math.random().toString(16).slice(2)}`;
}

export interface CreateTabOptions {
  location?: Location;
  makeActive?: boolean;
  paneId?: PaneId;
}

export function getTabState(id: string | null | undefined): TabState | null {
  return id ? (get(tabsById).get(id)?.state ?? null) : null;
}

export function getActiveTabState(): TabState | null {
  return getTabState(panes.getCurrentActiveTabId());
}

export function createTab(options: CreateTabOptions = {}): string {
  const active = getActiveTabState();
  const location = options.location ?? (active ? structuredClone(active.location) : undefined);
  if (!location) throw new Error('Cannot create tab: no location provided and no active tab to clone');
  const state = active && sameLocation(active.location, location) ? cloneState(active, location) : newTabState(location);
  const id = newId();
  const paneId = options.paneId ?? 'left';
  tabsById.update((map) => new Map(map).set(id, { id, state, position: map.size, paneId }));
  if (options.makeActive ?? true) {
    const previous = panes.getActiveTabIdForPane(paneId);
    panes.setActiveTabIdForPane(paneId, id);
    tellTabFollowers(state, previous);
  }
  return id;
}

export function getTabsForPane(pane: PaneId): Tab[] {
  return get(tabsArray).filter((tab) => tab.paneId === pane);
}

export function getTabCountForPane(pane: PaneId): number {
  return getTabsForPane(pane).length;
}

export function closeTab(id: string): boolean {
  const map = get(tabsById);
  const tab = map.get(id);
  if (!tab || map.size <= 1) return false;
  const paneTabs = getTabsForPane(tab.paneId);
  const at = paneTabs.findIndex((t) => t.id === id);
  const next = new Map(map);
  next.delete(id);
  tabsById.set(renumber(next));
  if (panes.getActiveTabIdForPane(tab.paneId) === id) {
    const remaining = paneTabs.filter((t) => t.id !== id);
    const successor = remaining.length === 0 ? null : remaining[Math.max(0, at - 1)];
    panes.setActiveTabIdForPane(tab.paneId, successor?.id ?? null);
    tellTabFollowers(successor ? getTabState(successor.id) : null, id);
  }
  return true;
}

export function switchToTab(id: string): void {
  const tab = get(tabsById).get(id);
  if (!tab) return;
  const previous = panes.getActiveTabIdForPane(tab.paneId);
  if (previous === id) return;
  panes.setActiveTabIdForPane(tab.paneId, id);
  tellTabFollowers(tab.state, previous);
}

export function updateTabState(id: string | null | undefined, fields: Partial<TabState>): void {
  if (!id) return;
  tabsById.update((map) => {
    const tab = map.get(id);
    if (!tab) return map;
    return new Map(map).set(id, { ...tab, state: { ...tab.state, ...fields } });
  });
}

export function updateActiveTabState(fields: Partial<TabState>): void {
  updateTabState(panes.getCurrentActiveTabId(), fields);
}

export function hasInitialized(): boolean {
  return get(tabsById).size > 0;
}

export function initializeDefaultTab(location: Location): void {
  if (!hasInitialized()) createTab({ location });
}

export function reorderTabs(ordered: Tab[]): void {
  tabsById.update((map) => {
    const next = new Map(map);
    ordered.forEach((tab, position) => {
      const current = next.get(tab.id);
      if (current) next.set(tab.id, { ...current, position });
    });
    return next;
  });
}

export function moveTab(id: string, direction: 'left' | 'right'): void {
  const ordered = get(tabsArray);
  const at = ordered.findIndex((tab) => tab.id === id);
  const other = direction === 'left' ? at - 1 : at + 1;
  if (at < 0 || other < 0 || other >= ordered.length) return;
  [ordered[at], ordered[other]] = [ordered[other], ordered[at]];
  reorderTabs(ordered);
}

export function getActiveLocation(): Location | null {
  return getActiveTabState()?.location ?? null;
}

function markTabs(predicate: (location: Location) => boolean, error: TabState['error']) {
  tabsById.update((map) => {
    const next = new Map(map);
    for (const tab of map.values()) {
      if (predicate(tab.state.location)) next.set(tab.id, { ...tab, state: { ...tab.state, error } });
    }
    return next;
  });
}

export function setSourceUnavailable(sourceId: number, message: string): void {
  markTabs((l) => l.type === 'source' && l.sourceId === sourceId, { type: 'source_unavailable', message });
}

export function setScopeDeleted(scopeId: number, message: string): void {
  markTabs((l) => l.type === 'scope' && l.scopeId === scopeId, { type: 'scope_deleted', message });
}

export function clearTabError(id: string, location: Location): void {
  updateTabState(id, {
    location,
    error: null,
    navigationPath: [],
    backStack: [],
    forwardStack: [],
    selection: new Set(),
    selectedDisplayIndex: -1,
    lastSelectedIndex: -1,
    expandedArchives: new Set(),
    archiveContents: new Map(),
    fileWindow: new Map(),
    loadedRanges: [],
    totalCount: 0,
    scrollPosition: 0,
  });
}

export function assignAllTabsToPane(pane: PaneId): void {
  tabsById.update((map) => new Map([...map].map(([id, tab]) => [id, { ...tab, paneId: pane }])));
}

export function clearAllPaneAssignments(): void {
  assignAllTabsToPane('left');
}

export function removeTabsForPane(pane: PaneId): void {
  tabsById.update((map) => renumber(new Map([...map].filter(([, tab]) => tab.paneId !== pane))));
}

// The state of a pane's active tab (the active pane when none is named).
export function getPaneTabState(pane?: PaneId): TabState | null {
  return getTabState(panes.getActiveTabIdForPane(pane ?? get(paneStore).activePaneId));
}

export function updatePaneTabState(pane: PaneId | undefined, fields: Partial<TabState>): void {
  updateTabState(panes.getActiveTabIdForPane(pane ?? get(paneStore).activePaneId), fields);
}

export function getPaneSourceId(pane?: PaneId): number | null {
  const location = getPaneTabState(pane)?.location;
  return location?.type === 'source' ? location.sourceId : null;
}

// Forgets every tab and pane; only tests start over.
export function resetTabsForTests(): void {
  tabsById.set(new Map());
  paneStore.set(initialPanes());
  tabFollowers.length = 0;
  paneFollowers.length = 0;
}
