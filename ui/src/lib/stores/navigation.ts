// Where each tab is inside its location: the breadcrumb path, back and forward history with
// snapshots, the view mode, the selection, and the small registries through which views hand
// each other pending work.
import { derived, get, writable } from 'svelte/store';
import type { PaneId } from './reads';
import type { FilterCriteria, HistorySnapshot, Location, NavigationSegment, TabState } from './types';
import {
  activeTabId,
  createTab,
  getPaneTabState,
  getTabState,
  hasInitialized,
  onActivePaneChange,
  onTabSwitch,
  paneStore,
  panes,
  updateActiveTabState,
  updatePaneTabState,
  updateTabState,
} from './tabs';
import { currentSortColumn, currentSortDirection, currentSourceId, currentSourcePath, currentView, focusedRegion, type ViewMode } from './viewState';
import { defaultSortColumn, defaultSortDirection } from './settings';

export const HISTORY_LIMIT = 50;
export const SELECTION_SNAPSHOT_LIMIT = 1000;

export const navigationPath = writable<NavigationSegment[]>([]);
const backStack = writable<HistorySnapshot[]>([]);
const forwardStack = writable<HistorySnapshot[]>([]);
export const canGoBack = derived(backStack, (s) => s.length > 0);
export const canGoForward = derived(forwardStack, (s) => s.length > 0);
const destinationName = (stack: HistorySnapshot[]) => {
  const path = stack[stack.length - 1]?.navigationPath;
  return path && path.length > 0 ? path[path.length - 1].name : null;
};
export const backDestination = derived(backStack, destinationName);
export const forwardDestination = derived(forwardStack, destinationName);
export const canGoUp = derived(navigationPath, (p) => p.length > 0);

// ---- Hooks the main page registers once ----

interface SidebarHooks {
  getSourceId: () => number | null;
  getScopeId: () => number | null;
  setSourceId: (id: number | null) => void;
  setScopeId: (id: number | null) => void;
}
interface ScopeActivator {
  activateScopeById: (id: number) => Promise<boolean>;
  applyFilters: (filters: FilterCriteria) => void;
  applyViewMode: (view: ViewMode) => void;
}
interface SourceLookup {
  rootPathOf: (sourceId: number) => string | null;
  onSelect: (id: number | null) => void;
}

let sidebarHooks: SidebarHooks | null = null;
let scopeActivator: ScopeActivator | null = null;
let sourceLookup: SourceLookup = { rootPathOf: () => null, onSelect: () => {} };

export function registerSidebarHooks(hooks: SidebarHooks): void {
  sidebarHooks = hooks;
}
export function registerScopeActivator(activator: ScopeActivator): void {
  scopeActivator = activator;
}
export function registerSourceLookup(lookup: SourceLookup): void {
  sourceLookup = lookup;
}

// ---- Registries ----

export interface PendingSuccessor {
  candidates: string[];
  deletedKeys: string[];
  anchorIndex: number;
}
const pendingSuccessors = new Map<string, PendingSuccessor>();
const pendingReveals = new Map<string, number>();
const pendingRestores = new Map<string, HistorySnapshot>();
const scrollElements = new Map<PaneId, HTMLElement>();
interface ColumnStore {
  serialise?: () => { columnPath: unknown[]; columnSelections: unknown[]; columnFocusIndex: number };
  restorePath?: (path: unknown[]) => Promise<void>;
}
const columnStores = new Map<PaneId, ColumnStore>();

export function setPendingSuccessor(tabId: string, record: PendingSuccessor): void {
  if (record.candidates.length === 0) pendingSuccessors.delete(tabId);
  else pendingSuccessors.set(tabId, record);
}
export const peekPendingSuccessor = (tabId: string) => pendingSuccessors.get(tabId);
export function takePendingSuccessor(tabId: string) {
  const record = pendingSuccessors.get(tabId);
  pendingSuccessors.delete(tabId);
  return record;
}
export const clearPendingSuccessor = (tabId: string) => void pendingSuccessors.delete(tabId);
export const setPendingReveal = (tabId: string, fileId: number) => void pendingReveals.set(tabId, fileId);
export const peekPendingReveal = (tabId: string) => pendingReveals.get(tabId);
export function takePendingReveal(tabId: string) {
  const id = pendingReveals.get(tabId);
  pendingReveals.delete(tabId);
  return id;
}
export function takePendingRestore(tabId: string) {
  const snapshot = pendingRestores.get(tabId);
  pendingRestores.delete(tabId);
  return snapshot;
}
export function registerColumnStore(pane: PaneId, store: ColumnStore | null): void {
  if (store) columnStores.set(pane, store);
  else columnStores.delete(pane);
}
export const getColumnStore = (pane: PaneId) => columnStores.get(pane);

export function registerScrollElement(pane: PaneId, element: HTMLElement | null): void {
  if (element) scrollElements.set(pane, element);
  else scrollElements.delete(pane);
}
export const getScrollTop = (pane: PaneId) => scrollElements.get(pane)?.scrollTop ?? 0;
export function setScrollTop(pane: PaneId, offset: number): void {
  const element = scrollElements.get(pane);
  if (!element) return;
  element.scrollTop = Math.max(0, Math.min(offset, element.scrollHeight - element.clientHeight));
}

// ---- History ----

const activePane = () => get(paneStore).activePaneId;
let restoring = false;

function resolvePane(pane?: PaneId): PaneId {
  return pane ?? activePane();
}

function tabIdOf(pane: PaneId): string | null {
  return panes.getActiveTabIdForPane(pane);
}

function writeNavigation(pane: PaneId, path: NavigationSegment[], back?: HistorySnapshot[], forward?: HistorySnapshot[]) {
  const fields: Partial<TabState> = { navigationPath: path };
  if (!restoring && back) fields.backStack = back;
  if (!restoring && forward) fields.forwardStack = forward;
  updateTabState(tabIdOf(pane), fields);
  if (pane === activePane()) {
    navigationPath.set(path);
    if (fields.backStack) backStack.set(fields.backStack);
    if (fields.forwardStack) forwardStack.set(fields.forwardStack);
  }
}

function stripPathPrefixes(filters: FilterCriteria): FilterCriteria {
  const copy = structuredClone(filters);
  delete copy.pathPrefixes;
  return copy;
}

export function takeSnapshot(pane: PaneId): HistorySnapshot {
  const state = getPaneTabState(pane);
  const column = columnStores.get(pane)?.serialise?.();
  const location: Location = state
    ? structuredClone(state.location)
    : (() => {
        const scopeId = sidebarHooks?.getScopeId() ?? null;
        if (scopeId !== null) return { type: 'scope', scopeId } as Location;
        return { type: 'source', sourceId: sidebarHooks?.getSourceId() ?? get(currentSourceId) ?? 0 } as Location;
      })();
  const selection = state?.selection ?? new Set<string>();
  const truncated = selection.size > SELECTION_SNAPSHOT_LIMIT;
  const snapshot: HistorySnapshot = {
    location,
    navigationPath: [...(state?.navigationPath ?? [])],
    viewMode: state?.viewMode ?? 'flat',
    scrollPosition: getScrollTop(pane),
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

function pushed(pane: PaneId): HistorySnapshot[] {
  const back = getPaneTabState(pane)?.backStack ?? [];
  if (restoring) return back;
  const next = [...back, takeSnapshot(pane)];
  return next.length > HISTORY_LIMIT ? next.slice(next.length - HISTORY_LIMIT) : next;
}

export function pushHistory(pane?: PaneId): void {
  const p = resolvePane(pane);
  writeNavigation(p, getPaneTabState(p)?.navigationPath ?? [], pushed(p), []);
}

function enter(segment: NavigationSegment, pane?: PaneId) {
  const p = resolvePane(pane);
  const back = pushed(p);
  const path = [...(getPaneTabState(p)?.navigationPath ?? []), segment];
  writeNavigation(p, path, back, []);
}

export const navigateIntoFolder = (path: string, name: string, pane?: PaneId) => enter({ type: 'folder', name, path }, pane);
export const navigateIntoSourceRoot = (sourceId: number, path: string, name: string, pane?: PaneId) =>
  enter({ type: 'source-root', name, path, sourceId }, pane);
export const navigateIntoCloudFolder = (cloudFolderId: string, cloudAccountId: string, path: string, name: string, pane?: PaneId) =>
  enter({ type: 'cloud-folder', name, path, cloudFolderId, cloudAccountId }, pane);
export const navigateIntoArchive = (archiveId: number, path: string, name: string, pane?: PaneId) =>
  enter({ type: 'archive', name, path, archiveId, internalPath: '' }, pane);
export const navigateIntoArchiveFolder = (archiveId: number, internalPath: string, path: string, name: string, pane?: PaneId) =>
  enter({ type: 'archive-folder', name, path, archiveId, internalPath }, pane);
export const navigateIntoBundle = (path: string, name: string, pane?: PaneId) => enter({ type: 'bundle', name, path }, pane);
export const navigateIntoBundleFolder = (bundleSubPath: string, path: string, name: string, pane?: PaneId) =>
  enter({ type: 'bundle-folder', name, path, bundleSubPath }, pane);

export function goUpOneLevel(pane?: PaneId): void {
  const p = resolvePane(pane);
  const path = getPaneTabState(p)?.navigationPath ?? [];
  if (path.length === 0) return;
  const back = pushed(p);
  writeNavigation(p, path.slice(0, -1), back, []);
}

export function navigateToSegment(index: number, pane?: PaneId): void {
  const p = resolvePane(pane);
  const path = getPaneTabState(p)?.navigationPath ?? [];
  const kept = path.slice(0, index + 1);
  if (kept.length === path.length) {
    writeNavigation(p, kept);
    return;
  }
  const back = pushed(p);
  writeNavigation(p, kept, back, []);
}

export function resetNavigation(pane?: PaneId): void {
  const p = resolvePane(pane);
  const state = getPaneTabState(p);
  const path = state?.navigationPath ?? [];
  const location = state?.location;
  const sourceOrScope =
    location?.type === 'scope' || (location?.type === 'source' && location.sourceId !== 0) || (!state && (get(currentSourceId) ?? 0) !== 0);
  if (path.length > 0 || sourceOrScope) {
    const back = pushed(p);
    writeNavigation(p, [], back, []);
  } else {
    writeNavigation(p, []);
  }
}

async function restoreSnapshot(pane: PaneId, snapshot: HistorySnapshot, isActivePane: boolean): Promise<void> {
  const wasRestoring = restoring;
  restoring = true;
  try {
    if (isActivePane) {
      const location = snapshot.location;
      if (location.type === 'scope') {
        await scopeActivator?.activateScopeById(location.scopeId);
        if (sidebarHooks?.getSourceId() !== null) sidebarHooks?.setSourceId(null);
      } else {
        if (sidebarHooks?.getSourceId() !== location.sourceId) sidebarHooks?.setSourceId(location.sourceId);
        if (sidebarHooks?.getScopeId() !== null) sidebarHooks?.setScopeId(null);
        if (snapshot.filters) scopeActivator?.applyFilters(structuredClone(snapshot.filters));
      }
      scopeActivator?.applyViewMode(snapshot.viewMode);
    }
    writeNavigation(pane, [...snapshot.navigationPath]);
    const tabId = tabIdOf(pane);
    updateTabState(tabId, {
      columnPath: snapshot.columnPath,
      columnSelections: snapshot.columnSelections,
      columnFocusIndex: snapshot.columnFocusIndex,
      expandedArchives: new Set(snapshot.expandedArchives),
    });
    const store = columnStores.get(pane);
    if (store?.restorePath && snapshot.columnPath.length > 0) {
      await store.restorePath(snapshot.columnPath).catch(() => {});
    }
    if (tabId) pendingRestores.set(tabId, snapshot);
  } finally {
    restoring = wasRestoring;
  }
}

async function travel(pane: PaneId | undefined, from: 'backStack' | 'forwardStack'): Promise<boolean> {
  const p = resolvePane(pane);
  const state = getPaneTabState(p);
  const source = state?.[from] ?? [];
  if (source.length === 0) return false;
  const other = from === 'backStack' ? 'forwardStack' : 'backStack';
  const target = source[source.length - 1];
  const remaining = source.slice(0, -1);
  const grown = [...(state?.[other] ?? []), takeSnapshot(p)];
  const back = from === 'backStack' ? remaining : grown;
  const forward = from === 'backStack' ? grown : remaining;
  writeNavigation(p, state?.navigationPath ?? [], back, forward);
  await restoreSnapshot(p, target, p === activePane());
  return true;
}

export const goBack = (pane?: PaneId) => travel(pane, 'backStack');
export const goForward = (pane?: PaneId) => travel(pane, 'forwardStack');

// ---- View mode ----

let switchingTabs = false;

export function setView(view: ViewMode): void {
  currentView.set(view);
  if (!switchingTabs) updateActiveTabState({ viewMode: view });
  if (view === 'flat') resetNavigation();
}

// ---- Source selection ----

interface SelectHooks {
  clearActiveScope: () => void;
  clearAllFilters: () => void;
  endContentSearch: () => void;
}
let selectHooks: SelectHooks = { clearActiveScope: () => {}, clearAllFilters: () => {}, endContentSearch: () => {} };
export function registerSelectHooks(hooks: SelectHooks): void {
  selectHooks = hooks;
}

export function selectSource(id: number | null, options: { skipNavigationReset?: boolean } = {}): void {
  if (id !== null) {
    const view = get(currentView);
    selectHooks.clearActiveScope();
    selectHooks.clearAllFilters();
    selectHooks.endContentSearch();
    if (!options.skipNavigationReset) resetNavigation();
    setView(view);
  }
  currentSourceId.set(id);
  currentSourcePath.set(id === null ? null : sourceLookup.rootPathOf(id));
  sourceLookup.onSelect(id);
  if (id === null) return;
  currentSortColumn.set(get(defaultSortColumn));
  currentSortDirection.set(get(defaultSortDirection));
  const location: Location = { type: 'source', sourceId: id };
  if (!hasInitialized()) {
    createTab({ location });
  } else {
    updateActiveTabState({ location, columnPath: [], columnSelections: [], columnFocusIndex: 0, error: null });
  }
}

export function clearSourceSelection(): void {
  currentSourceId.set(null);
  sourceLookup.onSelect(null);
}

// ---- Selection ----

export function itemKey(item: { type: string; file?: { id: number }; archive?: { id: number }; path?: string }): string | null {
  if (item.type === 'parent-directory') return 'parent-dir:..';
  if (item.type === 'folder') return `folder:${item.path}`;
  const id = item.file?.id ?? item.archive?.id;
  return id !== undefined && id > 0 ? `file:${id}` : null;
}

function dropSuccessor() {
  const id = get(activeTabId);
  if (id) pendingSuccessors.delete(id);
}

export function selectItem(key: string, index: number): void {
  updateActiveTabState({ selection: new Set([key]), selectedDisplayIndex: index, lastSelectedIndex: index });
  focusedRegion.set('filelist');
  dropSuccessor();
}

export function toggleItemSelection(key: string, index: number): void {
  const current = new Set(getTabState(get(activeTabId))?.selection ?? []);
  if (current.has(key)) current.delete(key);
  else current.add(key);
  updateActiveTabState({ selection: current, lastSelectedIndex: index });
  dropSuccessor();
}

export function addToSelection(keys: string[], index: number): void {
  const current = new Set(getTabState(get(activeTabId))?.selection ?? []);
  for (const key of keys) current.add(key);
  updateActiveTabState({ selection: current, lastSelectedIndex: index });
  dropSuccessor();
}

export const setSelection = (keys: Iterable<string>) => updateActiveTabState({ selection: new Set(keys) });
export const clearSelection = () => updateActiveTabState({ selection: new Set(), selectedDisplayIndex: -1, lastSelectedIndex: -1 });

// ---- Following tab switches ----

function mirror(state: TabState | null) {
  navigationPath.set(state?.navigationPath ?? []);
  backStack.set(state?.backStack ?? []);
  forwardStack.set(state?.forwardStack ?? []);
  switchingTabs = true;
  try {
    if (state) currentView.set(state.viewMode);
  } finally {
    switchingTabs = false;
  }
  const location = state?.location;
  currentSourcePath.set(location?.type === 'source' ? sourceLookup.rootPathOf(location.sourceId) : null);
}

// Keeps the mirrors in line with the active pane's active tab; answers the removal.
export function initNavigationFollowers(): () => void {
  const offTab = onTabSwitch((state, previousId) => {
    const pane = activePane();
    if (previousId) updateTabState(previousId, { scrollPosition: getScrollTop(pane) });
    mirror(state);
    if (state && typeof requestAnimationFrame !== 'undefined') {
      requestAnimationFrame(() => setScrollTop(pane, state.scrollPosition));
    }
  });
  const offPane = onActivePaneChange((next) => mirror(getPaneTabState(next)));
  // Writes into the active tab reach the mirrors too.
  const offWrites = activeTabId.subscribe(() => mirror(getPaneTabState()));
  return () => {
    offTab();
    offPane();
    offWrites();
  };
}

export { updatePaneTabState };
