// The open tabs and the split layout kept in the catalogue across restarts. A tab keeps where it
// is (its location, folder, filters and column path); restored, it starts with no history,
// selection or rows, in the default view and sort.
import { get } from 'svelte/store';
import { invoke } from '../bridge';
import type { PaneStateSnapshot, TabSnapshot } from '../bridgeCommands';
import type { PaneId } from './reads';
import { clampDivider, emptyFilters, newTabState, type PaneState, type Tabs } from './tabs';
import type { FilterCriteria, Location, Tab } from './types';

export interface SavedSession {
  tabs: TabSnapshot[];
  pane: PaneStateSnapshot | null;
}

// Changes are written at most this often; a burst of them makes one save.
export const SESSION_SAVE_DELAY_MS = 300;

export const SCOPE_GONE_MESSAGE = 'This Scope no longer exists.';

const jsonOrNull = (list: unknown[]) => (list.length > 0 ? JSON.stringify(list) : null);

function filtersText(filters: FilterCriteria): string | null {
  const held =
    Boolean(filters.searchText) ||
    filters.typeFilters.length > 0 ||
    filters.dateRange !== undefined ||
    filters.sourceIds.length > 0 ||
    (filters.pathPrefixes?.length ?? 0) > 0;
  return held ? JSON.stringify(filters) : null;
}

// The saved records of the tabs; each pane's active tab is marked (the first tab when no tab is).
export function tabSnapshots(tabs: Tab[], activeTabIds: Record<PaneId, string | null>): TabSnapshot[] {
  const anyActive = tabs.some((tab) => activeTabIds[tab.paneId] === tab.id);
  return tabs.map((tab, index) => {
    const { state } = tab;
    const location = state.location;
    return {
      id: tab.id,
      position: tab.position,
      location_type: location.type,
      location_id: location.type === 'source' ? location.sourceId : location.scopeId,
      folder_path: location.type === 'source' ? (location.folderPath ?? null) : null,
      view_mode: state.viewMode,
      sort_column: state.sortColumn,
      sort_direction: state.sortDirection,
      filter_criteria: filtersText(state.filters),
      navigation_path: jsonOrNull(state.navigationPath),
      is_active: anyActive ? activeTabIds[tab.paneId] === tab.id : index === 0,
      pane_id: tab.paneId,
      column_path: jsonOrNull(state.columnPath),
      column_selections: jsonOrNull(state.columnSelections),
      column_focus_index: state.columnPath.length > 0 ? state.columnFocusIndex : null,
    };
  });
}

export function paneSnapshot(panes: PaneState): PaneStateSnapshot {
  return { split_enabled: panes.splitEnabled, active_pane: panes.activePaneId, divider_position: panes.dividerPosition };
}

// A saved text that no longer reads gives the empty value rather than failing the restore.
function parsed<T>(text: string | null | undefined, empty: T): T {
  if (!text) return empty;
  try {
    return JSON.parse(text) as T;
  } catch {
    return empty;
  }
}

function locationOf(snapshot: TabSnapshot): Location {
  if (snapshot.location_type === 'scope') return { type: 'scope', scopeId: snapshot.location_id };
  const location: Location = { type: 'source', sourceId: snapshot.location_id };
  if (snapshot.folder_path) location.folderPath = snapshot.folder_path;
  return location;
}

export interface RestoredSession {
  tabs: Tab[];
  splitEnabled: boolean;
  activePaneId: PaneId;
  dividerPosition: number;
  activeTabIds: Record<PaneId, string | null>;
}

export interface RestoreParts {
  sourceExists(id: number): boolean;
  scopeExists(id: number): boolean;
}

// The tabs and panes of a saved session: tabs of removed sources are left out, tabs of deleted
// scopes come back marked so; null when no tab is left. Split view comes back only when both
// panes have a tab.
export function restoredSession(saved: SavedSession, parts: RestoreParts): RestoredSession | null {
  const marked = new Set<string>();
  const tabs: Tab[] = [];
  for (const snapshot of [...saved.tabs].sort((a, b) => a.position - b.position)) {
    const location = locationOf(snapshot);
    if (location.type === 'source' && !parts.sourceExists(location.sourceId)) continue;
    const state = newTabState(location);
    state.navigationPath = parsed(snapshot.navigation_path, []);
    state.filters = { ...emptyFilters(), ...parsed<Partial<FilterCriteria>>(snapshot.filter_criteria, {}) };
    state.columnPath = parsed(snapshot.column_path, []);
    state.columnSelections = parsed(snapshot.column_selections, []);
    state.columnFocusIndex = snapshot.column_focus_index ?? 0;
    if (location.type === 'scope' && !parts.scopeExists(location.scopeId)) {
      state.error = { type: 'scope_deleted', message: SCOPE_GONE_MESSAGE };
    }
    if (snapshot.is_active) marked.add(snapshot.id);
    tabs.push({ id: snapshot.id, state, position: tabs.length, paneId: snapshot.pane_id === 'right' ? 'right' : 'left' });
  }
  if (tabs.length === 0) return null;
  const split = saved.pane?.split_enabled === true && tabs.some((t) => t.paneId === 'left') && tabs.some((t) => t.paneId === 'right');
  if (!split) for (const tab of tabs) tab.paneId = 'left';
  const activeOf = (pane: PaneId) => {
    const paneTabs = tabs.filter((t) => t.paneId === pane);
    return (paneTabs.find((t) => marked.has(t.id)) ?? paneTabs[0])?.id ?? null;
  };
  return {
    tabs,
    splitEnabled: split,
    activePaneId: split && saved.pane?.active_pane === 'right' ? 'right' : 'left',
    dividerPosition: clampDivider(saved.pane?.divider_position ?? 50),
    activeTabIds: { left: activeOf('left'), right: split ? activeOf('right') : null },
  };
}

// Puts the restored tabs and panes in place; the active pane's tab is switched to, so that
// everything that follows tab switches takes it. Answers that tab.
export function applyRestoredSession(tabs: Tabs, restored: RestoredSession): Tab {
  const { splitEnabled, activePaneId, dividerPosition, activeTabIds } = restored;
  tabs.tabsById.set(new Map(restored.tabs.map((tab) => [tab.id, tab])));
  const inactive: PaneId = activePaneId === 'left' ? 'right' : 'left';
  tabs.paneStore.update((p) => ({
    ...p,
    splitEnabled,
    activePaneId,
    dividerPosition,
    previewPaneVisible: splitEnabled ? false : p.previewPaneVisible,
    activeTabIds: { [activePaneId]: null, [inactive]: activeTabIds[inactive] } as Record<PaneId, string | null>,
  }));
  const active = activeTabIds[activePaneId]!;
  tabs.switchToTab(active);
  return get(tabs.tabsById).get(active)!;
}

export interface SessionStart extends RestoreParts {
  // The sidebar shows the source or the scope of the restored active tab.
  selectSource(id: number): void;
  activateScope(id: number): void;
}

// Opens the window on the saved session; false when there is none left to open.
export function restoreTabSession(tabs: Tabs, saved: SavedSession | null, start: SessionStart): boolean {
  const restored = saved && restoredSession(saved, start);
  if (!restored) return false;
  const { state } = applyRestoredSession(tabs, restored);
  if (state.location.type === 'source') start.selectSource(state.location.sourceId);
  else if (!state.error) start.activateScope(state.location.scopeId);
  return true;
}

// The saved session, or null (logged) when it cannot be read: the window then opens as new.
export async function loadTabSession(): Promise<SavedSession | null> {
  try {
    const [tabs, pane] = await Promise.all([invoke('load_tab_session'), invoke('load_pane_state')]);
    return { tabs, pane };
  } catch (error) {
    console.error('Failed to load tab session:', error);
    return null;
  }
}

// Saves the tabs and the panes whenever what is kept of them changes; answers the removal.
export function saveTabSessionOnChange({ tabsArray, tabsById, paneStore }: Tabs): () => void {
  const tabsText = () => JSON.stringify(tabSnapshots(get(tabsArray), get(paneStore).activeTabIds));
  const paneText = () => JSON.stringify(paneSnapshot(get(paneStore)));
  let savedTabs = tabsText();
  let savedPane = paneText();
  let timer: ReturnType<typeof setTimeout> | null = null;
  let saving: Promise<void> = Promise.resolve();

  async function save() {
    const tabs = tabsText();
    const pane = paneText();
    if (tabs !== savedTabs) {
      try {
        await invoke('save_tab_session', { tabs: JSON.parse(tabs) as TabSnapshot[] });
        savedTabs = tabs;
      } catch (error) {
        console.error('Failed to save tab session:', error);
      }
    }
    if (pane !== savedPane) {
      try {
        await invoke('save_pane_state', { paneState: JSON.parse(pane) as PaneStateSnapshot });
        savedPane = pane;
      } catch (error) {
        console.error('Failed to save pane state:', error);
      }
    }
  }

  const schedule = () => {
    timer ??= setTimeout(() => {
      timer = null;
      saving = saving.then(save);
    }, SESSION_SAVE_DELAY_MS);
  };
  const offTabs = tabsById.subscribe(schedule);
  const offPanes = paneStore.subscribe(schedule);
  return () => {
    offTabs();
    offPanes();
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };
}
