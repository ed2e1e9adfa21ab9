// The scopes (bookmarks, content-search scopes and saved scopes) the catalogue holds, filter-set
// equality, and per window: its `FilterState` (the filter set of the active tab, which the window
// state keeps in step with the tab, the name-query validation and the scope the window shows) and
// its `ScopeActivator`, which shows a scope in the active tab.
import { createContext } from 'svelte';
import { derived, get, writable } from 'svelte/store';
import { invoke } from '../bridge';
import { readPool } from './reads';
import type { FilterCriteria, NavigationSegment, Scope, TabState } from './types';
import { emptyFilters, type Tabs } from './tabs';
import type { ViewMode, ViewState } from './viewState';
import type { Navigation } from './navigation.svelte';
import type { QueryValidity } from '../bridgeTypes';
export type { QueryValidity };

export { emptyFilters };

export function hasActiveFiltersIn(f: FilterCriteria): boolean {
  return f.sourceIds.length > 0 || hasNonSourceFilters(f);
}

export function hasNonSourceFilters(f: FilterCriteria): boolean {
  const label = f.colorLabelFilter;
  return (
    f.typeFilters.length > 0 ||
    f.dateRange !== undefined ||
    (f.searchText ?? '') !== '' ||
    (f.pathPrefixes ?? []).length > 0 ||
    (f.contentSearchQuery ?? '') !== '' ||
    (f.tagFilter?.tagIds.length ?? 0) > 0 ||
    (label !== undefined && (label.kind !== 'specific' || label.labelIds.length > 0))
  );
}

function sameSet<T>(a: T[], b: T[]): boolean {
  if (a.length !== b.length) return false;
  const set = new Set(a);
  return b.every((value) => set.has(value)) && new Set(b).size === set.size;
}

export function filtersEqual(a: FilterCriteria, b: FilterCriteria): boolean {
  if (!sameSet(a.sourceIds, b.sourceIds)) return false;
  const lower = (list: string[]) => list.map((t) => t.toLowerCase());
  if (!sameSet(lower(a.typeFilters), lower(b.typeFilters))) return false;
  if ((a.dateRange === undefined) !== (b.dateRange === undefined)) return false;
  if (a.dateRange && b.dateRange) {
    const [x, y] = [a.dateRange, b.dateRange];
    if (x.preset !== y.preset || x.startDate !== y.startDate || x.endDate !== y.endDate) return false;
  }
  if ((a.searchText ?? '') !== (b.searchText ?? '')) return false;
  if (!sameSet(a.pathPrefixes ?? [], b.pathPrefixes ?? [])) return false;
  if ((a.contentSearchQuery ?? '') !== (b.contentSearchQuery ?? '')) return false;
  if ((a.tagFilter === undefined) !== (b.tagFilter === undefined)) return false;
  if (a.tagFilter && b.tagFilter) {
    if (a.tagFilter.mode !== b.tagFilter.mode || !sameSet(a.tagFilter.tagIds, b.tagFilter.tagIds)) return false;
  }
  if ((a.colorLabelFilter === undefined) !== (b.colorLabelFilter === undefined)) return false;
  if (a.colorLabelFilter && b.colorLabelFilter) {
    const [x, y] = [a.colorLabelFilter, b.colorLabelFilter];
    if (x.kind !== y.kind) return false;
    if (x.kind === 'specific' && y.kind === 'specific' && !sameSet(x.labelIds, y.labelIds)) return false;
  }
  return true;
}

// ---- Scopes ----

export const scopes = writable<Scope[]>([]);
export const isLoadingScopes = writable(false);

export function isBookmarkScope(scope: Scope): boolean {
  const f = scope.filters;
  return (
    f.sourceIds.length === 1 &&
    (f.pathPrefixes ?? []).length === 1 &&
    f.typeFilters.length === 0 &&
    f.dateRange === undefined &&
    (f.searchText ?? '').trim() === ''
  );
}
export const isContentSearchScope = (scope: Scope) => (scope.filters.contentSearchQuery ?? '') !== '';

export const bookmarkScopes = derived(scopes, (list) => list.filter(isBookmarkScope));
export const savedScopes = derived(scopes, (list) => list.filter((s) => !isBookmarkScope(s)));
export const sidebarScopes = derived([bookmarkScopes, savedScopes], ([b, s]) => [...b, ...s]);
const scopeOf = (id: number | null) => get(scopes).find((s) => s.id === id);

const countOf = (filters: FilterCriteria) => readPool.run(() => invoke('get_filtered_file_count', { filters }));

// The filters and the shown scope of one window. The members are fields so that components
// can take the ones they use from `useWindowState().filters`.
export class FilterState {
  readonly activeFilters = writable<FilterCriteria>(emptyFilters());
  // The source the active tab shows: a filter set without sources is narrowed to it.
  readonly defaultFilterSource = writable<number | null>(null);
  readonly searchQueryValidity = writable<QueryValidity>({ state: 'empty', message: null });
  // The scope whose results the active tab shows, and the one its filters started from.
  readonly activeScopeId = writable<number | null>(null);
  readonly sourceScopeId = writable<number | null>(null);
  readonly activeScopeFileCount = writable<number | null>(null);
  readonly hasActiveFilters = derived(this.activeFilters, hasActiveFiltersIn);
  readonly activeScope = derived([scopes, this.activeScopeId], ([list, id]) => list.find((s) => s.id === id) ?? null);
  readonly sourceScope = derived([scopes, this.sourceScopeId], ([list, id]) => list.find((s) => s.id === id) ?? null);
  #validationTimer: ReturnType<typeof setTimeout> | null = null;
  #countTimer: ReturnType<typeof setTimeout> | null = null;

  modifiedScopeIn = (view: ViewState) =>
    derived([this.sourceScope, this.activeFilters, view.currentView], ([scope, filters, shown]) =>
      scope ? !filtersEqual(scope.filters, filters) || scope.view !== shown : false,
    );

  #validateQuery(query: string | undefined) {
    this.#stopValidation();
    if (!query || query.trim() === '') {
      this.searchQueryValidity.set({ state: 'empty', message: null });
      return;
    }
    this.#validationTimer = setTimeout(async () => {
      this.#validationTimer = null;
      try {
        const reply = await invoke('validate_search_query', { query });
        this.searchQueryValidity.set({ state: reply.state, message: reply.message ?? null });
      } catch {
        this.searchQueryValidity.set({ state: 'valid', message: null });
      }
    }, 300);
  }

  #stopValidation() {
    if (this.#validationTimer) clearTimeout(this.#validationTimer);
    this.#validationTimer = null;
  }

  #write(filters: FilterCriteria) {
    this.activeFilters.set(filters);
    this.activeScopeFileCount.set(null);
  }

  #withDefaultSource(filters: FilterCriteria): FilterCriteria {
    const source = get(this.defaultFilterSource);
    if (source !== null && filters.sourceIds.length === 0) return { ...filters, sourceIds: [source] };
    return filters;
  }

  #current = () => structuredClone(get(this.activeFilters));

  setSourceFilter = (ids: number[]) => this.#write({ ...this.#current(), sourceIds: [...ids] });
  toggleSourceFilter = (id: number) => {
    const f = this.#current();
    this.#write({ ...f, sourceIds: f.sourceIds.includes(id) ? f.sourceIds.filter((s) => s !== id) : [...f.sourceIds, id] });
  };
  setTypeFilters = (list: string[]) => this.#write(this.#withDefaultSource({ ...this.#current(), typeFilters: [...list] }));
  setDateRange = (range: FilterCriteria['dateRange'] | undefined) => {
    const f = this.#current();
    if (range) f.dateRange = range;
    else delete f.dateRange;
    this.#write(this.#withDefaultSource(f));
  };
  setTagFilter = (filter: NonNullable<FilterCriteria['tagFilter']>) =>
    this.#write(this.#withDefaultSource({ ...this.#current(), tagFilter: filter }));
  setColorLabelFilter = (filter: NonNullable<FilterCriteria['colorLabelFilter']>) =>
    this.#write(this.#withDefaultSource({ ...this.#current(), colorLabelFilter: filter }));
  setSearchText = (text: string) => {
    const f = this.#current();
    if (text.trim() !== '') f.searchText = text;
    else delete f.searchText;
    this.#write(this.#withDefaultSource(f));
    this.#validateQuery(f.searchText);
  };
  addPathPrefix = (path: string) => {
    const f = this.#current();
    if ((f.pathPrefixes ?? []).includes(path)) return;
    this.#write(this.#withDefaultSource({ ...f, pathPrefixes: [...(f.pathPrefixes ?? []), path] }));
  };
  removePathPrefix = (path: string) => {
    const f = this.#current();
    const left = (f.pathPrefixes ?? []).filter((p) => p !== path);
    if (left.length > 0) f.pathPrefixes = left;
    else delete f.pathPrefixes;
    this.#write(f);
  };
  clearTagFilter = () => {
    const f = this.#current();
    delete f.tagFilter;
    this.#write(f);
  };
  clearColorLabelFilter = () => {
    const f = this.#current();
    delete f.colorLabelFilter;
    this.#write(f);
  };
  clearAllFilters = () => {
    this.#write(emptyFilters());
    this.searchQueryValidity.set({ state: 'empty', message: null });
    this.#stopValidation();
    this.sourceScopeId.set(null);
  };
  applyFilters = (filters: FilterCriteria) => {
    this.activeFilters.set(filters);
    this.#validateQuery(filters.searchText);
  };
  clearActiveScope = () => {
    this.activeScopeId.set(null);
    this.sourceScopeId.set(null);
    this.activeScopeFileCount.set(null);
  };

  // Counts the scope's files for the window, unless it shows another scope by the answer.
  countScope = async (scope: Scope, failure: string) => {
    try {
      const count = await countOf(scope.filters);
      if (get(this.activeScopeId) === scope.id) this.activeScopeFileCount.set(count);
    } catch (error) {
      console.error(failure, error);
    }
  };

  // Catalogue changes come in bursts: the shown scope is counted once they settle.
  scheduleScopeCountRefresh = () => {
    if (this.#countTimer) return;
    this.#countTimer = setTimeout(() => {
      this.#countTimer = null;
      const scope = get(this.activeScope);
      if (!scope || isBookmarkScope(scope) || isContentSearchScope(scope)) return;
      void this.countScope(scope, 'Failed to refresh scope file count:');
    }, 750);
  };

  // Ends the timers; nothing runs after it.
  stop = () => {
    this.#stopValidation();
    if (this.#countTimer) clearTimeout(this.#countTimer);
    this.#countTimer = null;
  };
}

// ---- Scope operations ----

export async function loadScopes(): Promise<void> {
  isLoadingScopes.set(true);
  try {
    scopes.set(await invoke('get_scopes'));
  } catch (error) {
    console.error('Failed to load scopes:', error);
  } finally {
    isLoadingScopes.set(false);
  }
}

export async function createScope(name: string, filters: FilterCriteria, view: ViewMode): Promise<Scope> {
  const scope = await invoke('create_scope', { name, filters, view });
  scopes.update((list) => [...list, scope]);
  return scope;
}

const replaceScope = (scope: Scope) => scopes.update((list) => list.map((s) => (s.id === scope.id ? scope : s)));

export async function renameScope(id: number, name: string): Promise<void> {
  replaceScope(await invoke('update_scope', { scopeId: id, name }));
}

// The text the tabs that showed the deleted scope carry.
async function deleteScope(id: number): Promise<string> {
  await invoke('delete_scope', { scopeId: id });
  const scope = scopeOf(id);
  scopes.update((list) => list.filter((s) => s.id !== id));
  const name = scope?.name ?? 'Unknown scope';
  return scope && isBookmarkScope(scope) ? `Bookmark "${name}" has been removed` : `Scope "${name}" has been deleted`;
}

// The list is read again in place: the sidebar keeps its rows instead of showing "Loading...".
export async function reorderScopes(orders: { scopeId: number; order: number }[]): Promise<void> {
  await invoke('reorder_scopes', { orders });
  scopes.set(await invoke('get_scopes'));
}

// Builds the breadcrumb of a bookmark's folder below its source's root.
export function bookmarkNavigationPath(folder: string, root: string | null): NavigationSegment[] {
  const tidy = (p: string) => p.replace(/\\/g, '/').replace(/\/$/, '');
  const f = tidy(folder);
  const r = root === null ? null : tidy(root);
  const below = r !== null && f.startsWith(r) ? f.slice(r.length) : f.replace(/^\//, '');
  const names = below.split('/').filter((n) => n !== '');
  return names.map((name, i) => ({
    type: 'folder' as const,
    name,
    path: `${r ?? ''}/${names.slice(0, i + 1).join('/')}`,
  }));
}

const emptyListing = (): Partial<TabState> => ({
  fileWindow: new Map(),
  loadedRanges: [],
  archiveContents: new Map(),
  expandedArchives: new Set(),
  totalCount: 0,
  selection: new Set(),
  selectedDisplayIndex: -1,
  lastSelectedIndex: -1,
  error: null,
});

export interface ScopeActivatorParts {
  tabs: Tabs;
  filters: FilterState;
  view: ViewState;
  navigation: Navigation;
  rootPathOf(sourceId: number): string | null;
  labelExists(id: number): boolean;
  endContentSearch(): void;
}

export const [getScopeActivator, setScopeActivatorContext] = createContext<ScopeActivator>();

// Shows a scope in the active tab: its filters, view and location.
export class ScopeActivator {
  readonly #tabs: Tabs;
  readonly #filters: FilterState;
  readonly #view: ViewState;
  readonly #navigation: Navigation;
  readonly #rootPathOf: (sourceId: number) => string | null;
  readonly #labelExists: (id: number) => boolean;
  readonly #endContentSearch: () => void;

  constructor(parts: ScopeActivatorParts) {
    this.#tabs = parts.tabs;
    this.#filters = parts.filters;
    this.#view = parts.view;
    this.#navigation = parts.navigation;
    this.#rootPathOf = parts.rootPathOf;
    this.#labelExists = parts.labelExists;
    this.#endContentSearch = parts.endContentSearch;
  }

  #showInTab(scope: Scope) {
    const location = { type: 'scope' as const, scopeId: scope.id };
    if (!this.#tabs.hasInitialized()) this.#tabs.createTab({ location });
    else this.#tabs.updateActiveTabState({ location, ...emptyListing() });
  }

  async activate(scope: Scope): Promise<void> {
    const navigation = this.#navigation;
    const { activeScopeId, sourceScopeId, activeScopeFileCount, applyFilters } = this.#filters;
    activeScopeFileCount.set(null);
    if (isBookmarkScope(scope)) {
      this.#endContentSearch();
      const sourceId = scope.filters.sourceIds[0];
      const folder = scope.filters.pathPrefixes![0];
      const path = bookmarkNavigationPath(folder, this.#rootPathOf(sourceId));
      navigation.setView('folder');
      this.#view.currentSourceId.set(sourceId);
      applyFilters(emptyFilters());
      if (!this.#tabs.hasInitialized()) {
        this.#tabs.createTab({ location: { type: 'source', sourceId, folderPath: folder } });
      } else {
        this.#tabs.updateActiveTabState({
          location: { type: 'source', sourceId, folderPath: folder },
          viewMode: 'folder',
          navigationPath: path,
          filters: emptyFilters(),
          ...emptyListing(),
        });
      }
      navigation.showPath(path);
      activeScopeId.set(null);
      sourceScopeId.set(null);
      return;
    }
    if (isContentSearchScope(scope)) {
      this.#showInTab(scope);
      activeScopeId.set(scope.id);
      sourceScopeId.set(scope.id);
      navigation.resetNavigation();
      applyFilters(structuredClone(scope.filters));
      return;
    }
    this.#endContentSearch();
    this.#showInTab(scope);
    activeScopeId.set(scope.id);
    sourceScopeId.set(scope.id);
    const filters = structuredClone(scope.filters);
    const labels = filters.colorLabelFilter;
    if (labels?.kind === 'specific') {
      const kept = labels.labelIds.filter(this.#labelExists);
      if (kept.length > 0) filters.colorLabelFilter = { kind: 'specific', labelIds: kept };
      else delete filters.colorLabelFilter;
    }
    applyFilters(filters);
    navigation.resetNavigation();
    navigation.setView(scope.view);
    await this.#filters.countScope(scope, 'Failed to count scope files:');
  }

  // False, with the active tab told so, when the scope no longer exists.
  async activateById(id: number): Promise<boolean> {
    const scope = scopeOf(id);
    if (!scope) {
      this.#tabs.setScopeDeleted(id, 'This Scope no longer exists.');
      return false;
    }
    await this.activate(scope);
    return true;
  }

  async updateFilters(id: number, filters: FilterCriteria, view: ViewMode): Promise<void> {
    const scope = await invoke('update_scope', { scopeId: id, filters, view });
    replaceScope(scope);
    this.#filters.applyFilters(scope.filters);
    this.#navigation.setView(scope.view);
    this.#tabs.updateActiveTabState({ location: { type: 'scope', scopeId: id }, error: null });
    this.#filters.activeScopeId.set(id);
  }

  // Deletes the scope; the tabs that showed it say so.
  async delete(id: number): Promise<void> {
    const text = await deleteScope(id);
    const { sourceScopeId, activeScopeId, activeScopeFileCount } = this.#filters;
    if (get(sourceScopeId) === id) sourceScopeId.set(null);
    if (get(activeScopeId) === id) activeScopeFileCount.set(null);
    this.#tabs.setScopeDeleted(id, text);
  }
}
