// The filter set of the active tab in `activeFilters` (the window state keeps it and the tab in
// step), its equality and the name-query validation; the scopes (bookmarks, content-search scopes
// and saved scopes) and what activating one does to the tab, by the window's `ScopeActivator`
// found through the context.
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

export const activeFilters = writable<FilterCriteria>(emptyFilters());
// The source the active tab shows: a filter set without sources is narrowed to it.
export const defaultFilterSource = writable<number | null>(null);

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

export const hasActiveFilters = derived(activeFilters, hasActiveFiltersIn);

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

// ---- Name-query validation ----

export const searchQueryValidity = writable<QueryValidity>({ state: 'empty', message: null });
let validationTimer: ReturnType<typeof setTimeout> | null = null;

function validateQuery(query: string | undefined) {
  if (validationTimer) clearTimeout(validationTimer);
  validationTimer = null;
  if (!query || query.trim() === '') {
    searchQueryValidity.set({ state: 'empty', message: null });
    return;
  }
  validationTimer = setTimeout(async () => {
    validationTimer = null;
    try {
      const reply = await invoke('validate_search_query', { query });
      searchQueryValidity.set({ state: reply.state, message: reply.message ?? null });
    } catch {
      searchQueryValidity.set({ state: 'valid', message: null });
    }
  }, 300);
}

// ---- Scopes ----

export const scopes = writable<Scope[]>([]);
export const isLoadingScopes = writable(false);
export const activeScopeId = writable<number | null>(null);
export const sourceScopeId = writable<number | null>(null);
export const activeScopeFileCount = writable<number | null>(null);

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
export const activeScope = derived([scopes, activeScopeId], ([list, id]) => list.find((s) => s.id === id) ?? null);
export const sourceScope = derived([scopes, sourceScopeId], ([list, id]) => list.find((s) => s.id === id) ?? null);
export const modifiedScopeIn = (view: ViewState) =>
  derived([sourceScope, activeFilters, view.currentView], ([scope, filters, shown]) =>
    scope ? !filtersEqual(scope.filters, filters) || scope.view !== shown : false,
  );

// ---- Filter operations ----

function write(filters: FilterCriteria, resetCount = true) {
  activeFilters.set(filters);
  if (resetCount) activeScopeFileCount.set(null);
}

function withDefaultSource(filters: FilterCriteria): FilterCriteria {
  const source = get(defaultFilterSource);
  if (source !== null && filters.sourceIds.length === 0) return { ...filters, sourceIds: [source] };
  return filters;
}

const current = () => structuredClone(get(activeFilters));

export const setSourceFilter = (ids: number[]) => write({ ...current(), sourceIds: [...ids] });
export function toggleSourceFilter(id: number) {
  const f = current();
  write({ ...f, sourceIds: f.sourceIds.includes(id) ? f.sourceIds.filter((s) => s !== id) : [...f.sourceIds, id] });
}
export const setTypeFilters = (list: string[]) => write(withDefaultSource({ ...current(), typeFilters: [...list] }));
export function setDateRange(range: FilterCriteria['dateRange'] | undefined) {
  const f = current();
  if (range) f.dateRange = range;
  else delete f.dateRange;
  write(withDefaultSource(f));
}
export const setTagFilter = (filter: NonNullable<FilterCriteria['tagFilter']>) =>
  write(withDefaultSource({ ...current(), tagFilter: filter }));
export const setColorLabelFilter = (filter: NonNullable<FilterCriteria['colorLabelFilter']>) =>
  write(withDefaultSource({ ...current(), colorLabelFilter: filter }));
export function setSearchText(text: string) {
  const f = current();
  if (text.trim() !== '') f.searchText = text;
  else delete f.searchText;
  write(withDefaultSource(f));
  validateQuery(f.searchText);
}
export function addPathPrefix(path: string) {
  const f = current();
  if ((f.pathPrefixes ?? []).includes(path)) return;
  write(withDefaultSource({ ...f, pathPrefixes: [...(f.pathPrefixes ?? []), path] }));
}
export function removePathPrefix(path: string) {
  const f = current();
  const left = (f.pathPrefixes ?? []).filter((p) => p !== path);
  if (left.length > 0) f.pathPrefixes = left;
  else delete f.pathPrefixes;
  write(f);
}
export function clearTagFilter() {
  const f = current();
  delete f.tagFilter;
  write(f);
}
export function clearColorLabelFilter() {
  const f = current();
  delete f.colorLabelFilter;
  write(f);
}
export function clearAllFilters() {
  write(emptyFilters());
  searchQueryValidity.set({ state: 'empty', message: null });
  if (validationTimer) clearTimeout(validationTimer);
  validationTimer = null;
  sourceScopeId.set(null);
}
export function applyFilters(filters: FilterCriteria) {
  activeFilters.set(filters);
  validateQuery(filters.searchText);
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
  const scope = get(scopes).find((s) => s.id === id);
  scopes.update((list) => list.filter((s) => s.id !== id));
  if (get(sourceScopeId) === id) sourceScopeId.set(null);
  if (get(activeScopeId) === id) activeScopeFileCount.set(null);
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
  readonly #view: ViewState;
  readonly #navigation: Navigation;
  readonly #rootPathOf: (sourceId: number) => string | null;
  readonly #labelExists: (id: number) => boolean;
  readonly #endContentSearch: () => void;

  constructor(parts: ScopeActivatorParts) {
    this.#tabs = parts.tabs;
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
    try {
      const count = await readPool.run(() => invoke('get_filtered_file_count', { filters: scope.filters }));
      if (get(activeScopeId) === scope.id) activeScopeFileCount.set(count);
    } catch (error) {
      console.error('Failed to count scope files:', error);
    }
  }

  // False, with the active tab told so, when the scope no longer exists.
  async activateById(id: number): Promise<boolean> {
    const scope = get(scopes).find((s) => s.id === id);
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
    applyFilters(scope.filters);
    this.#navigation.setView(scope.view);
    this.#tabs.updateActiveTabState({ location: { type: 'scope', scopeId: id }, error: null });
    activeScopeId.set(id);
  }

  // Deletes the scope; the tabs that showed it say so.
  async delete(id: number): Promise<void> {
    this.#tabs.setScopeDeleted(id, await deleteScope(id));
  }
}

export function clearActiveScope(): void {
  activeScopeId.set(null);
  sourceScopeId.set(null);
  activeScopeFileCount.set(null);
}

let countTimer: ReturnType<typeof setTimeout> | null = null;

export function scheduleScopeCountRefresh(): void {
  if (countTimer) return;
  countTimer = setTimeout(async () => {
    countTimer = null;
    const scope = get(activeScope);
    if (!scope || isBookmarkScope(scope) || isContentSearchScope(scope)) return;
    try {
      const count = await readPool.run(() => invoke('get_filtered_file_count', { filters: scope.filters }));
      if (get(activeScopeId) === scope.id) activeScopeFileCount.set(count);
    } catch (error) {
      console.error('Failed to refresh scope file count:', error);
    }
  }, 750);
}

export function cancelScopeCountRefresh(): void {
  if (countTimer) clearTimeout(countTimer);
  countTimer = null;
}
