// Where each tab is inside its location: the breadcrumb path, back and forward history with
// snapshots, the view mode, the selection, and the pending work views hand each other. One
// `Navigation` per window, made where the page starts and found by its parts through the context.
import { createContext } from 'svelte';
import { get } from 'svelte/store';
import type { PaneId } from './reads';
import type { FilterCriteria, HistorySnapshot, Location, NavigationSegment, TabState } from './types';
import type { Tabs } from './tabs';
import type { ViewMode, ViewState } from './viewState';
import { defaultSortColumn, defaultSortDirection } from './settings';

export const HISTORY_LIMIT = 50;
export const SELECTION_SNAPSHOT_LIMIT = 1000;

// ---- What navigation reaches for ----

export interface NavigationSources {
  // The source the sidebar shows as selected.
  selectedId(): number | null;
  rootPathOf(sourceId: number): string | null;
  // Marks the source selected in the sidebar.
  select(id: number | null): void;
}
export interface NavigationScopes {
  // The scope the active tab shows, if any.
  activeId(): number | null;
  // False when the scope no longer exists.
  activateById(id: number): Promise<boolean>;
  clearActive(): void;
  applyFilters(filters: FilterCriteria): void;
  clearFilters(): void;
}
export interface NavigationParts {
  tabs: Tabs;
  view: ViewState;
  sources: NavigationSources;
  scopes: NavigationScopes;
  endContentSearch(): void;
}

export interface PendingSuccessor {
  candidates: string[];
  deletedKeys: string[];
  anchorIndex: number;
}
interface ColumnStore {
  serialise?: () => { columnPath: unknown[]; columnSelections: unknown[]; columnFocusIndex: number };
  restorePath?: (path: unknown[]) => Promise<void>;
}

export const [getNavigation, setNavigationContext] = createContext<Navigation>();


const destinationName = (stack: HistorySnapshot[]) => {
  const path = stack[stack.length - 1]?.navigationPath;
  return path && path.length > 0 ? path[path.length - 1].name : null;
};

function stripPathPrefixes(filters: FilterCriteria): FilterCriteria {
  const copy = structuredClone(filters);
  delete copy.pathPrefixes;
  return copy;
}

export class Navigation {
  readonly #tabs: Tabs;
  readonly #view: ViewState;
  readonly #sources: NavigationSources;
  readonly #scopes: NavigationScopes;
  readonly #endContentSearch: () => void;
  // The active pane's active tab's breadcrumb and history, as the header shows them.
  #path = $state.raw<NavigationSegment[]>([]);
  #backStack = $state.raw<HistorySnapshot[]>([]);
  #forwardStack = $state.raw<HistorySnapshot[]>([]);
  #backDestination = $derived(destinationName(this.#backStack));
  #forwardDestination = $derived(destinationName(this.#forwardStack));
  // Per tab: where the cursor goes once rows it was on are gone, the file to scroll to once it
  // is listed, and the snapshot whose scroll and selection the view puts back once it has rows.
  readonly #pendingSuccessors = new Map<string, PendingSuccessor>();
  readonly #pendingReveals = new Map<string, number>();
  readonly #pendingRestores = new Map<string, HistorySnapshot>();
  // Per pane: the list's scrolling element and the column view's store, while they are mounted.
  readonly #scrollElements = new Map<PaneId, HTMLElement>();
  readonly #columnStores = new Map<PaneId, ColumnStore>();
  // A snapshot being restored writes no history; a tab switch writes no view mode.
  #restoring = false;
  #switchingTabs = false;

  constructor(parts: NavigationParts) {
    this.#tabs = parts.tabs;
    this.#view = parts.view;
    this.#sources = parts.sources;
    this.#scopes = parts.scopes;
    this.#endContentSearch = parts.endContentSearch;
  }

  #activePane(): PaneId {
    return get(this.#tabs.paneStore).activePaneId;
  }
  #tabIdOf(pane: PaneId) {
    return this.#tabs.panes.getActiveTabIdForPane(pane);
  }

  get path(): NavigationSegment[] {
    return this.#path;
  }
  get canGoBack(): boolean {
    return this.#backStack.length > 0;
  }
  get canGoForward(): boolean {
    return this.#forwardStack.length > 0;
  }
  get canGoUp(): boolean {
    return this.#path.length > 0;
  }
  // The last folder's name of the place Back and Forward go to, if it has one.
  get backDestination(): string | null {
    return this.#backDestination;
  }
  get forwardDestination(): string | null {
    return this.#forwardDestination;
  }
  // A path written into the active tab by its owner reaches the breadcrumb.
  showPath(path: NavigationSegment[]): void {
    this.#path = path;
  }

  // ---- Pending work ----

  setPendingSuccessor(tabId: string, record: PendingSuccessor): void {
    if (record.candidates.length === 0) this.#pendingSuccessors.delete(tabId);
    else this.#pendingSuccessors.set(tabId, record);
  }
  peekPendingSuccessor(tabId: string): PendingSuccessor | undefined {
    return this.#pendingSuccessors.get(tabId);
  }
  takePendingSuccessor(tabId: string): PendingSuccessor | undefined {
    return take(this.#pendingSuccessors, tabId);
  }
  setPendingReveal(tabId: string, fileId: number): void {
    this.#pendingReveals.set(tabId, fileId);
  }
  peekPendingReveal(tabId: string): number | undefined {
    return this.#pendingReveals.get(tabId);
  }
  takePendingReveal(tabId: string): number | undefined {
    return take(this.#pendingReveals, tabId);
  }
  takePendingRestore(tabId: string): HistorySnapshot | undefined {
    return take(this.#pendingRestores, tabId);
  }

  attachColumnStore(pane: PaneId, store: ColumnStore | null): void {
    if (store) this.#columnStores.set(pane, store);
    else this.#columnStores.delete(pane);
  }
  columnStoreOf(pane: PaneId): ColumnStore | undefined {
    return this.#columnStores.get(pane);
  }
  attachScrollElement(pane: PaneId, element: HTMLElement | null): void {
    if (element) this.#scrollElements.set(pane, element);
    else this.#scrollElements.delete(pane);
  }
  #scrollTop(pane: PaneId): number {
    return this.#scrollElements.get(pane)?.scrollTop ?? 0;
  }
  #setScrollTop(pane: PaneId, offset: number): void {
    const element = this.#scrollElements.get(pane);
    if (!element) return;
    element.scrollTop = Math.max(0, Math.min(offset, element.scrollHeight - element.clientHeight));
  }

  // ---- History ----

  #writeNavigation(pane: PaneId, path: NavigationSegment[], back?: HistorySnapshot[], forward?: HistorySnapshot[]) {
    const fields: Partial<TabState> = { navigationPath: path };
    // The selection belongs to the folder it was made in: another folder starts with none (Back
    // and Forward put the old one back through the pending restore once the rows are there).
    if (!samePath(this.#tabs.getPaneTabState(pane)?.navigationPath ?? [], path)) Object.assign(fields, noSelection());
    if (!this.#restoring && back) fields.backStack = back;
    if (!this.#restoring && forward) fields.forwardStack = forward;
    this.#tabs.updateTabState(this.#tabIdOf(pane), fields);
    if (pane === this.#activePane()) {
      this.#path = path;
      if (fields.backStack) this.#backStack = fields.backStack;
      if (fields.forwardStack) this.#forwardStack = fields.forwardStack;
    }
  }

  takeSnapshot(pane: PaneId): HistorySnapshot {
    const state = this.#tabs.getPaneTabState(pane);
    const column = this.#columnStores.get(pane)?.serialise?.();
    const location: Location = state
      ? structuredClone(state.location)
      : (() => {
          const scopeId = this.#scopes.activeId();
          if (scopeId !== null) return { type: 'scope', scopeId } as Location;
          return { type: 'source', sourceId: this.#sources.selectedId() ?? get(this.#view.currentSourceId) ?? 0 } as Location;
        })();
    const selection = state?.selection ?? new Set<string>();
    const truncated = selection.size > SELECTION_SNAPSHOT_LIMIT;
    const snapshot: HistorySnapshot = {
      location,
      navigationPath: [...(state?.navigationPath ?? [])],
      viewMode: state?.viewMode ?? 'flat',
      scrollPosition: this.#scrollTop(pane),
      selection: truncated ? new Set() : new Set(selection),
      selectedDisplayIndex: state?.selectedDisplayIndex ?? -1,
      lastSelectedIndex: state?.lastSelectedIndex ?? -1,
      expandedArchives: new Set(state?.expandedArchives ?? []),
      columnPath: column?.columnPath ?? [...(state?.columnPath ?? [])],
      columnSelections: column?.columnSelections ?? [...(state?.columnSelections ?? [])],
      columnFocusIndex: column?.columnFocusIndex ?? state?.columnFocusIndex ?? 0,
    };
    if (truncated) snapshot.selectionTruncated = true;
    if (state && location.type === 'source') snapshot.filters = stripPathPrefixes(state.filters);
    return snapshot;
  }

  #pushed(pane: PaneId): HistorySnapshot[] {
    const back = this.#tabs.getPaneTabState(pane)?.backStack ?? [];
    if (this.#restoring) return back;
    const next = [...back, this.takeSnapshot(pane)];
    return next.length > HISTORY_LIMIT ? next.slice(next.length - HISTORY_LIMIT) : next;
  }

  pushHistory(pane?: PaneId): void {
    const p = pane ?? this.#activePane();
    this.#writeNavigation(p, this.#tabs.getPaneTabState(p)?.navigationPath ?? [], this.#pushed(p), []);
  }

  #enter(segment: NavigationSegment, pane?: PaneId) {
    const p = pane ?? this.#activePane();
    const back = this.#pushed(p);
    const path = [...(this.#tabs.getPaneTabState(p)?.navigationPath ?? []), segment];
    this.#writeNavigation(p, path, back, []);
  }

  navigateIntoFolder(path: string, name: string, pane?: PaneId): void {
    this.#enter({ type: 'folder', name, path }, pane);
  }
  navigateIntoSourceRoot(sourceId: number, path: string, name: string, pane?: PaneId): void {
    this.#enter({ type: 'source-root', name, path, sourceId }, pane);
  }
  navigateIntoCloudFolder(cloudFolderId: string, cloudAccountId: string, path: string, name: string, pane?: PaneId): void {
    this.#enter({ type: 'cloud-folder', name, path, cloudFolderId, cloudAccountId }, pane);
  }
  navigateIntoArchive(archiveId: number, path: string, name: string, pane?: PaneId): void {
    this.#enter({ type: 'archive', name, path, archiveId, internalPath: '' }, pane);
  }
  navigateIntoArchiveFolder(archiveId: number, internalPath: string, path: string, name: string, pane?: PaneId): void {
    this.#enter({ type: 'archive-folder', name, path, archiveId, internalPath }, pane);
  }
  navigateIntoBundle(path: string, name: string, pane?: PaneId): void {
    this.#enter({ type: 'bundle', name, path }, pane);
  }
  navigateIntoBundleFolder(bundleSubPath: string, path: string, name: string, pane?: PaneId): void {
    this.#enter({ type: 'bundle-folder', name, path, bundleSubPath }, pane);
  }

  goUpOneLevel(pane?: PaneId): void {
    const p = pane ?? this.#activePane();
    const path = this.#tabs.getPaneTabState(p)?.navigationPath ?? [];
    if (path.length === 0) return;
    const back = this.#pushed(p);
    this.#writeNavigation(p, path.slice(0, -1), back, []);
  }

  navigateToSegment(index: number, pane?: PaneId): void {
    const p = pane ?? this.#activePane();
    const path = this.#tabs.getPaneTabState(p)?.navigationPath ?? [];
    const kept = path.slice(0, index + 1);
    if (kept.length === path.length) {
      this.#writeNavigation(p, kept);
      return;
    }
    const back = this.#pushed(p);
    this.#writeNavigation(p, kept, back, []);
  }

  resetNavigation(pane?: PaneId): void {
    const p = pane ?? this.#activePane();
    const state = this.#tabs.getPaneTabState(p);
    const path = state?.navigationPath ?? [];
    const location = state?.location;
    const sourceOrScope =
      location?.type === 'scope' || (location?.type === 'source' && location.sourceId !== 0) || (!state && (get(this.#view.currentSourceId) ?? 0) !== 0);
    if (path.length > 0 || sourceOrScope) {
      const back = this.#pushed(p);
      this.#writeNavigation(p, [], back, []);
    } else {
      this.#writeNavigation(p, []);
    }
  }

  async #restoreSnapshot(pane: PaneId, snapshot: HistorySnapshot, isActivePane: boolean): Promise<void> {
    const wasRestoring = this.#restoring;
    this.#restoring = true;
    try {
      if (isActivePane) {
        const location = snapshot.location;
        if (location.type === 'scope') {
          await this.#scopes.activateById(location.scopeId);
          if (this.#sources.selectedId() !== null) this.clearSourceSelection();
        } else {
          if (this.#sources.selectedId() !== location.sourceId) this.selectSource(location.sourceId, { skipNavigationReset: true });
          if (this.#scopes.activeId() !== null) this.#scopes.clearActive();
          if (snapshot.filters) this.#scopes.applyFilters(structuredClone(snapshot.filters));
        }
        this.setView(snapshot.viewMode);
      }
      this.#writeNavigation(pane, [...snapshot.navigationPath]);
      const tabId = this.#tabIdOf(pane);
      this.#tabs.updateTabState(tabId, {
        columnPath: snapshot.columnPath,
        columnSelections: snapshot.columnSelections,
        columnFocusIndex: snapshot.columnFocusIndex,
        expandedArchives: new Set(snapshot.expandedArchives),
      });
      const store = this.#columnStores.get(pane);
      if (store?.restorePath && snapshot.columnPath.length > 0) {
        await store.restorePath(snapshot.columnPath).catch(() => {});
      }
      if (tabId) this.#pendingRestores.set(tabId, snapshot);
    } finally {
      this.#restoring = wasRestoring;
    }
  }

  async #travel(pane: PaneId | undefined, from: 'backStack' | 'forwardStack'): Promise<boolean> {
    const p = pane ?? this.#activePane();
    const state = this.#tabs.getPaneTabState(p);
    const source = state?.[from] ?? [];
    if (source.length === 0) return false;
    const other = from === 'backStack' ? 'forwardStack' : 'backStack';
    const target = source[source.length - 1];
    const remaining = source.slice(0, -1);
    const grown = [...(state?.[other] ?? []), this.takeSnapshot(p)];
    const back = from === 'backStack' ? remaining : grown;
    const forward = from === 'backStack' ? grown : remaining;
    this.#writeNavigation(p, state?.navigationPath ?? [], back, forward);
    await this.#restoreSnapshot(p, target, p === this.#activePane());
    return true;
  }

  goBack(pane?: PaneId): Promise<boolean> {
    return this.#travel(pane, 'backStack');
  }
  goForward(pane?: PaneId): Promise<boolean> {
    return this.#travel(pane, 'forwardStack');
  }

  // ---- View mode ----

  setView(view: ViewMode): void {
    this.#view.currentView.set(view);
    if (!this.#switchingTabs) this.#tabs.updateActiveTabState({ viewMode: view });
    if (view === 'flat') this.resetNavigation();
  }

  // ---- Source selection ----

  selectSource(id: number | null, options: { skipNavigationReset?: boolean } = {}): void {
    if (id !== null) {
      const view = get(this.#view.currentView);
      this.#scopes.clearActive();
      this.#scopes.clearFilters();
      this.#endContentSearch();
      if (!options.skipNavigationReset) this.resetNavigation();
      this.setView(view);
    }
    this.#view.currentSourceId.set(id);
    this.#view.currentSourcePath.set(id === null ? null : this.#sources.rootPathOf(id));
    this.#sources.select(id);
    if (id === null) return;
    this.#view.currentSortColumn.set(get(defaultSortColumn));
    this.#view.currentSortDirection.set(get(defaultSortDirection));
    const location: Location = { type: 'source', sourceId: id };
    if (!this.#tabs.hasInitialized()) {
      this.#tabs.createTab({ location });
    } else {
      const moved = !sameLocation(this.#tabs.getTabState(get(this.#tabs.activeTabId))?.location, location);
      this.#tabs.updateActiveTabState({ location, columnPath: [], columnSelections: [], columnFocusIndex: 0, error: null, ...(moved ? noSelection() : {}) });
    }
  }

  clearSourceSelection(): void {
    this.#view.currentSourceId.set(null);
    this.#sources.select(null);
  }

  // ---- Selection ----

  #dropSuccessor() {
    const id = get(this.#tabs.activeTabId);
    if (id) this.#pendingSuccessors.delete(id);
  }

  selectItem(key: string, index: number): void {
    this.#tabs.updateActiveTabState({ selection: new Set([key]), selectedDisplayIndex: index, lastSelectedIndex: index });
    this.#view.focusedRegion.set('filelist');
    this.#dropSuccessor();
  }

  toggleItemSelection(key: string, index: number): void {
    const current = new Set(this.#tabs.getTabState(get(this.#tabs.activeTabId))?.selection ?? []);
    if (current.has(key)) current.delete(key);
    else current.add(key);
    this.#tabs.updateActiveTabState({ selection: current, lastSelectedIndex: index });
    this.#dropSuccessor();
  }

  addToSelection(keys: string[], index: number): void {
    const current = new Set(this.#tabs.getTabState(get(this.#tabs.activeTabId))?.selection ?? []);
    for (const key of keys) current.add(key);
    this.#tabs.updateActiveTabState({ selection: current, lastSelectedIndex: index });
    this.#dropSuccessor();
  }

  // ---- Following tab switches ----

  #mirror(state: TabState | null) {
    this.#path = state?.navigationPath ?? [];
    this.#backStack = state?.backStack ?? [];
    this.#forwardStack = state?.forwardStack ?? [];
    this.#switchingTabs = true;
    try {
      if (state) this.#view.currentView.set(state.viewMode);
    } finally {
      this.#switchingTabs = false;
    }
    const location = state?.location;
    this.#view.currentSourcePath.set(location?.type === 'source' ? this.#sources.rootPathOf(location.sourceId) : null);
  }

  // Keeps the mirrors in line with the active pane's active tab; answers the removal.
  follow(): () => void {
    const offTab = this.#tabs.onTabSwitch((state, previousId) => {
      const pane = this.#activePane();
      if (previousId) this.#tabs.updateTabState(previousId, { scrollPosition: this.#scrollTop(pane) });
      this.#mirror(state);
      if (state && typeof requestAnimationFrame !== 'undefined') {
        requestAnimationFrame(() => this.#setScrollTop(pane, state.scrollPosition));
      }
    });
    const offPane = this.#tabs.onActivePaneChange((next) => this.#mirror(this.#tabs.getPaneTabState(next)));
    // Writes into the active tab reach the mirrors too.
    const offWrites = this.#tabs.activeTabId.subscribe(() => this.#mirror(this.#tabs.getPaneTabState()));
    return () => {
      offTab();
      offPane();
      offWrites();
    };
  }

  setSelection(keys: Iterable<string>): void {
    this.#tabs.updateActiveTabState({ selection: new Set(keys) });
  }

  clearSelection(): void {
    this.#tabs.updateActiveTabState(noSelection());
  }
}

const noSelection = (): Partial<TabState> => ({ selection: new Set(), selectedDisplayIndex: -1, lastSelectedIndex: -1 });

const samePath = (a: NavigationSegment[], b: NavigationSegment[]) =>
  a.length === b.length && a.every((segment, i) => segment.type === b[i].type && segment.path === b[i].path);

const sameLocation = (a: Location | undefined, b: Location) =>
  a?.type === b.type && (a.type === 'source' ? a.sourceId === (b as { sourceId: number }).sourceId : a.scopeId === (b as { scopeId: number }).scopeId);

function take<K, V>(map: Map<K, V>, key: K): V | undefined {
  const value = map.get(key);
  map.delete(key);
  return value;
}

export function itemKey(item: { type: string; file?: { id: number }; archive?: { id: number }; path?: string }): string | null {
  if (item.type === 'parent-directory') return 'parent-dir:..';
  if (item.type === 'folder') return `folder:${item.path}`;
  const id = item.file?.id ?? item.archive?.id;
  return id !== undefined && id > 0 ? `file:${id}` : null;
}
