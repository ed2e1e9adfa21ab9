// The tabs of both panes and the pane model (split mode, divider, active pane, preview pane) of
// one window, built by `createWindowState` and found through its context.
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

export const clampDivider = (percent: number) => Math.max(20, Math.min(80, percent));

// Callbacks told of a change; one that throws does not keep the others from hearing it.
class Followers<Args extends unknown[]> {
  readonly #list: ((...args: Args) => void)[] = [];
  readonly #what: string;

  constructor(what: string) {
    this.#what = what;
  }

  add(callback: (...args: Args) => void): () => void {
    this.#list.push(callback);
    return () => {
      const at = this.#list.indexOf(callback);
      if (at >= 0) this.#list.splice(at, 1);
    };
  }

  tell(...args: Args): void {
    for (const follower of [...this.#list]) {
      try {
        follower(...args);
      } catch (error) {
        console.error(`${this.#what} callback error:`, error);
      }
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

type TabFollower = (state: TabState | null, previousId: string | null) => void;
type PaneFollower = (next: PaneId, previous: PaneId) => void;

// The methods are bound fields, so that a caller may hand one on by itself.
export class Tabs {
  readonly paneStore = writable<PaneState>(initialPanes());
  readonly tabsById = writable<Map<string, Tab>>(new Map());
  readonly tabsArray = derived(this.tabsById, (map) => [...map.values()].sort((a, b) => a.position - b.position));
  readonly activeTabId = derived(this.paneStore, (p) => p.activeTabIds[p.activePaneId]);
  readonly activeTab = derived([this.tabsById, this.activeTabId], ([map, id]) => (id ? (map.get(id) ?? null) : null));

  readonly #tabFollowers = new Followers<Parameters<TabFollower>>('Tab switch');
  readonly #paneFollowers = new Followers<Parameters<PaneFollower>>('Pane change');

  onTabSwitch = (callback: TabFollower): (() => void) => this.#tabFollowers.add(callback);
  onActivePaneChange = (callback: PaneFollower): (() => void) => this.#paneFollowers.add(callback);

  readonly panes = {
    enterSplitMode: (leftTabId: string | null, rightTabId: string | null) => {
      this.paneStore.update((p) => ({
        ...p,
        previewPaneVisible: false,
        splitEnabled: true,
        activePaneId: 'left',
        dividerPosition: 50,
        activeTabIds: { left: leftTabId, right: rightTabId },
      }));
    },
    exitSplitMode: () => {
      this.paneStore.update((p) => ({
        ...p,
        splitEnabled: false,
        activePaneId: 'left',
        activeTabIds: { left: p.activeTabIds[p.activePaneId], right: null },
      }));
    },
    setActivePaneId: (pane: PaneId) => {
      const p = get(this.paneStore);
      if (!p.splitEnabled || p.activePaneId === pane) return;
      this.paneStore.set({ ...p, activePaneId: pane });
      this.#paneFollowers.tell(pane, p.activePaneId);
    },
    toggleActivePane: () => {
      const p = get(this.paneStore);
      if (!p.splitEnabled) return;
      this.panes.setActivePaneId(p.activePaneId === 'left' ? 'right' : 'left');
    },
    setDividerPosition: (percent: number) => {
      this.paneStore.update((p) => ({ ...p, dividerPosition: clampDivider(percent) }));
    },
    setActiveTabIdForPane: (pane: PaneId, id: string | null) => {
      this.paneStore.update((p) => ({ ...p, activeTabIds: { ...p.activeTabIds, [pane]: id } }));
    },
    getActiveTabIdForPane: (pane: PaneId) => get(this.paneStore).activeTabIds[pane],
    getCurrentActiveTabId: () => {
      const p = get(this.paneStore);
      return p.activeTabIds[p.activePaneId];
    },
    showPreviewPane: () => {
      if (get(this.paneStore).splitEnabled) this.panes.exitSplitMode();
      this.paneStore.update((p) => ({ ...p, previewPaneVisible: true }));
    },
    hidePreviewPane: () => {
      this.paneStore.update((p) => ({ ...p, previewPaneVisible: false }));
    },
    togglePreviewPane: () => {
      if (get(this.paneStore).previewPaneVisible) this.panes.hidePreviewPane();
      else this.panes.showPreviewPane();
    },
    setPreviewPaneWidth: (width: number) => {
      this.paneStore.update((p) => ({ ...p, previewPaneWidth: clampPreviewWidth(width) }));
    },
  };

  getTabState = (id: string | null | undefined): TabState | null => (id ? (get(this.tabsById).get(id)?.state ?? null) : null);

  getActiveTabState = (): TabState | null => this.getTabState(this.panes.getCurrentActiveTabId());

  createTab = (options: CreateTabOptions = {}): string => {
    const active = this.getActiveTabState();
    const location = options.location ?? (active ? structuredClone(active.location) : undefined);
    if (!location) throw new Error('Cannot create tab: no location provided and no active tab to clone');
    const state = active && sameLocation(active.location, location) ? cloneState(active, location) : newTabState(location);
    const id = newId();
    const paneId = options.paneId ?? 'left';
    this.tabsById.update((map) => new Map(map).set(id, { id, state, position: map.size, paneId }));
    if (options.makeActive ?? true) {
      const previous = this.panes.getActiveTabIdForPane(paneId);
      this.panes.setActiveTabIdForPane(paneId, id);
      this.#tabFollowers.tell(state, previous);
    }
    return id;
  };

  getTabsForPane = (pane: PaneId): Tab[] => get(this.tabsArray).filter((tab) => tab.paneId === pane);

  getTabCountForPane = (pane: PaneId): number => this.getTabsForPane(pane).length;

  closeTab = (id: string): boolean => {
    const map = get(this.tabsById);
    const tab = map.get(id);
    if (!tab || map.size <= 1) return false;
    const paneTabs = this.getTabsForPane(tab.paneId);
    const at = paneTabs.findIndex((t) => t.id === id);
    const next = new Map(map);
    next.delete(id);
    this.tabsById.set(renumber(next));
    if (this.panes.getActiveTabIdForPane(tab.paneId) === id) {
      const remaining = paneTabs.filter((t) => t.id !== id);
      const successor = remaining.length === 0 ? null : remaining[Math.max(0, at - 1)];
      this.panes.setActiveTabIdForPane(tab.paneId, successor?.id ?? null);
      this.#tabFollowers.tell(successor ? this.getTabState(successor.id) : null, id);
    }
    return true;
  };

  switchToTab = (id: string): void => {
    const tab = get(this.tabsById).get(id);
    if (!tab) return;
    const previous = this.panes.getActiveTabIdForPane(tab.paneId);
    if (previous === id) return;
    this.panes.setActiveTabIdForPane(tab.paneId, id);
    this.#tabFollowers.tell(tab.state, previous);
  };

  updateTabState = (id: string | null | undefined, fields: Partial<TabState>): void => {
    if (!id) return;
    this.tabsById.update((map) => {
      const tab = map.get(id);
      if (!tab) return map;
      return new Map(map).set(id, { ...tab, state: { ...tab.state, ...fields } });
    });
  };

  updateActiveTabState = (fields: Partial<TabState>): void => {
    this.updateTabState(this.panes.getCurrentActiveTabId(), fields);
  };

  hasInitialized = (): boolean => get(this.tabsById).size > 0;

  reorderTabs = (ordered: Tab[]): void => {
    this.tabsById.update((map) => {
      const next = new Map(map);
      ordered.forEach((tab, position) => {
        const current = next.get(tab.id);
        if (current) next.set(tab.id, { ...current, position });
      });
      return next;
    });
  };

  moveTab = (id: string, direction: 'left' | 'right'): void => {
    const ordered = get(this.tabsArray);
    const at = ordered.findIndex((tab) => tab.id === id);
    const other = direction === 'left' ? at - 1 : at + 1;
    if (at < 0 || other < 0 || other >= ordered.length) return;
    [ordered[at], ordered[other]] = [ordered[other], ordered[at]];
    this.reorderTabs(ordered);
  };

  getActiveLocation = (): Location | null => this.getActiveTabState()?.location ?? null;

  #markTabs(predicate: (location: Location) => boolean, error: TabState['error']) {
    this.tabsById.update((map) => {
      const next = new Map(map);
      for (const tab of map.values()) {
        if (predicate(tab.state.location)) next.set(tab.id, { ...tab, state: { ...tab.state, error } });
      }
      return next;
    });
  }

  setSourceUnavailable = (sourceId: number, message: string): void => {
    this.#markTabs((l) => l.type === 'source' && l.sourceId === sourceId, { type: 'source_unavailable', message });
  };

  setScopeDeleted = (scopeId: number, message: string): void => {
    this.#markTabs((l) => l.type === 'scope' && l.scopeId === scopeId, { type: 'scope_deleted', message });
  };

  clearTabError = (id: string, location: Location): void => {
    this.updateTabState(id, {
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
  };

  assignAllTabsToPane = (pane: PaneId): void => {
    this.tabsById.update((map) => new Map([...map].map(([id, tab]) => [id, { ...tab, paneId: pane }])));
  };

  clearAllPaneAssignments = (): void => this.assignAllTabsToPane('left');

  removeTabsForPane = (pane: PaneId): void => {
    this.tabsById.update((map) => renumber(new Map([...map].filter(([, tab]) => tab.paneId !== pane))));
  };

  // The state of a pane's active tab (the active pane when none is named).
  getPaneTabState = (pane?: PaneId): TabState | null =>
    this.getTabState(this.panes.getActiveTabIdForPane(pane ?? get(this.paneStore).activePaneId));
}
