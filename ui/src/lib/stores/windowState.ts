// The state of one window: its tabs and panes, its view state, its filters, its listing, and the
// navigation and scope activation over them. `createWindowState` builds them once for the window;
// the window's root (App.svelte) puts the result in the context, where its parts find it with
// `useWindowState`.
import { createContext } from 'svelte';
import { get } from 'svelte/store';
import { labelExists } from './colorLabels';
import { deactivate as endContentSearch } from './contentSearch';
import { emptyFilters, FilterState, ScopeActivator } from './filters';
import { Listing } from './listing';
import { Navigation } from './navigation.svelte';
import { rootPathOf, sources } from './sources';
import { Tabs } from './tabs';
import type { Source, TabState } from './types';
import { ViewState } from './viewState';

export interface WindowState {
  tabs: Tabs;
  view: ViewState;
  filters: FilterState;
  listing: Listing;
  navigation: Navigation;
  scopeActivator: ScopeActivator;
  // Keeps the window's stores in step with each other until the returned cleanup runs.
  follow(): () => void;
}

export const [useWindowState, provideWindowState] = createContext<WindowState>();

export function createWindowState(): WindowState {
  const tabs = new Tabs();
  const view = new ViewState();
  const filters = new FilterState();
  const listing = new Listing({ tabs, view });
  const navigation: Navigation = new Navigation({
    tabs,
    view,
    sources: {
      selectedId: () => get(view.selectedSourceId),
      rootPathOf,
      select: (id) => view.selectedSourceId.set(id),
    },
    scopes: {
      activeId: () => get(filters.activeScopeId),
      activateById: (id) => scopeActivator.activateById(id),
      clearActive: filters.clearActiveScope,
      applyFilters: filters.applyFilters,
      clearFilters: filters.clearAllFilters,
    },
    endContentSearch,
  });
  const scopeActivator = new ScopeActivator({ tabs, filters, view, navigation, rootPathOf, labelExists, endContentSearch });
  const follow = () => {
    const offNavigation = navigation.follow();
    const offWindow = followWindow(tabs, view, filters);
    return () => {
      offNavigation();
      offWindow();
      filters.stop();
    };
  };
  return { tabs, view, filters, listing, navigation, scopeActivator, follow };
}

function followWindow(tabs: Tabs, view: ViewState, filters: FilterState): () => void {
  const { activeFilters, activeScopeId, sourceScopeId, activeScopeFileCount, defaultFilterSource } = filters;
  // The filters, the current and the selected source (the sidebar's mark and the breadcrumb's
  // root) and the scope state follow the active tab, in the active pane.
  const showTab = (state: TabState | null) => {
    activeFilters.set(state?.filters ?? emptyFilters());
    const location = state?.location;
    const sourceId = location?.type === 'source' ? location.sourceId : null;
    view.currentSourceId.set(sourceId);
    view.selectedSourceId.set(sourceId);
    const scopeId = location?.type === 'scope' ? location.scopeId : null;
    activeScopeId.set(scopeId);
    sourceScopeId.set(scopeId);
    activeScopeFileCount.set(null);
  };
  const offSwitch = tabs.onTabSwitch(showTab);
  const offPane = tabs.onActivePaneChange((pane) => showTab(tabs.getPaneTabState(pane)));
  // A filter set the user changes is the active tab's.
  const offFilters = activeFilters.subscribe((filters) => {
    if (tabs.getActiveTabState()?.filters !== filters) tabs.updateActiveTabState({ filters });
  });
  const offSource = view.currentSourceId.subscribe((id) => defaultFilterSource.set(id));
  // The tabs that show a source that has been removed say so.
  let known: Source[] = get(sources);
  const offSources = sources.subscribe((list) => {
    const kept = new Set(list.map((s) => s.id));
    for (const gone of known.filter((s) => !kept.has(s.id))) {
      tabs.setSourceUnavailable(gone.id, `Source "${gone.name}" is no longer available`);
    }
    known = list;
  });
  return () => {
    offSwitch();
    offPane();
    offFilters();
    offSource();
    offSources();
  };
}
