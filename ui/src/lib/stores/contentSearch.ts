// The content-search session: local hits come with the reply, cloud hits later as events; both
// are merged into one de-duplicated, sorted list.
import { get, writable } from 'svelte/store';
import { invoke, listen, type Unsubscribe } from '../bridge';
import type { Events } from '../bridgeEvents';
import { formatRelativeTime, formatSize } from '../format';
import { errorText } from './reads';
import { sources } from './sources';
import type { Source } from './types';
import type { SearchSortOrder, ContentSearchMatch } from '../bridgeTypes';
export type { SearchSortOrder, ContentSearchMatch };

export interface ResultItem {
  hit: ContentSearchMatch;
  name: string;
  type: string;
  sizeFormatted: string;
  dateFormatted: string;
  sourceName: string;
  isCloud: boolean;
  breadcrumb: string;
}
interface CloudProgress {
  provider: string;
  sourceId: string;
  status: 'searching' | 'complete' | 'error';
  error?: string;
}
export interface ContentSearchState {
  isActive: boolean;
  query: string;
  results: ResultItem[];
  phase: 'idle' | 'searching' | 'complete' | 'error';
  error: string | null;
  sortOrder: SearchSortOrder;
  healthStatus: 'unknown' | 'ready' | 'degraded' | 'unavailable';
  healthMessage: string | null;
  cloudProgress: Record<string, CloudProgress>;
  searchSourceCount: number;
  localTimedOut: boolean;
}

const initial = (): ContentSearchState => ({
  isActive: false,
  query: '',
  results: [],
  phase: 'idle',
  error: null,
  sortOrder: 'DateModified',
  healthStatus: 'unknown',
  healthMessage: null,
  cloudProgress: {},
  searchSourceCount: 0,
  localTimedOut: false,
});

export const contentSearch = writable<ContentSearchState>(initial());
let requestCounter = 0;
let currentSearchId = 0;
let healthChecked = false;
let handles: Unsubscribe[] = [];

const patch = (fields: Partial<ContentSearchState>) => contentSearch.update((s) => ({ ...s, ...fields }));

function rootOf(source: Source | undefined): string | null {
  return source?.type === 'local' ? source.path.replace(/\\/g, '/').replace(/\/$/, '') : null;
}

export function enrichHit(hit: ContentSearchMatch, list: Source[] = get(sources)): ResultItem {
  const path = hit.path.replace(/\\/g, '/');
  const segments = path.split('/').filter((s) => s !== '');
  const name = segments[segments.length - 1] ?? hit.path;
  const dot = name.lastIndexOf('.');
  const source = list.find((s) => String(s.id) === hit.source_id);
  const root = rootOf(source);
  let breadcrumb: string;
  if (source && root !== null) {
    const below = path.startsWith(root) ? path.slice(root.length) : path;
    const folders = below.split('/').filter((s) => s !== '').slice(0, -1);
    breadcrumb = [source.name, ...folders].join(' › ');
  } else if (source?.type === 'cloud') {
    breadcrumb = [source.name, ...segments.slice(0, -1)].join(' › ');
  } else {
    breadcrumb = source?.name ?? segments.slice(0, -1).slice(-3).join(' › ');
  }
  return {
    hit,
    name,
    type: dot > 0 ? name.slice(dot + 1).toUpperCase() : '',
    sizeFormatted: hit.size > 0 ? formatSize(hit.size) : '',
    dateFormatted: formatRelativeTime(hit.modified_at),
    sourceName: source?.name ?? '',
    isCloud: source?.type === 'cloud',
    breadcrumb,
  };
}

function dedupKey(item: ResultItem, list: Source[]): string {
  const path = item.hit.path.replace(/\\/g, '/');
  if (item.isCloud) return path.toLowerCase();
  const root = rootOf(list.find((s) => String(s.id) === item.hit.source_id));
  return (root !== null && path.startsWith(root) ? path.slice(root.length) : path).toLowerCase();
}

const score = (item: ResultItem) => (item.hit.match_type === 'Filename' ? 2 : 0) + (item.hit.snippet ? 1 : 0);

export function mergeResults(existing: ResultItem[], incoming: ResultItem[], list: Source[] = get(sources)): ResultItem[] {
  const merged = [...existing];
  const index = new Map(merged.map((item, i) => [dedupKey(item, list), i]));
  for (const item of incoming) {
    const key = dedupKey(item, list);
    const at = index.get(key);
    if (at === undefined) {
      index.set(key, merged.length);
      merged.push(item);
    } else if (score(item) > score(merged[at])) {
      merged[at] = item;
    }
  }
  return merged;
}

export function sortResults(items: ResultItem[], order: SearchSortOrder): ResultItem[] {
  const sorted = [...items];
  if (order === 'Name') sorted.sort((a, b) => a.name.localeCompare(b.name));
  else if (order === 'Size') sorted.sort((a, b) => b.hit.size - a.hit.size);
  else sorted.sort((a, b) => b.hit.modified_at - a.hit.modified_at);
  return sorted;
}

async function checkHealth() {
  if (healthChecked) return;
  healthChecked = true;
  try {
    const reply = await invoke('search_health');
    if (reply.status === 'Ready') patch({ healthStatus: 'ready', healthMessage: null });
    else if (reply.status === 'Degraded') patch({ healthStatus: 'degraded', healthMessage: reply.reason || 'Search functionality is degraded' });
    else if (reply.status === 'Unavailable') patch({ healthStatus: 'unavailable', healthMessage: reply.reason || 'Search functionality is unavailable' });
  } catch (error) {
    patch({ healthStatus: 'unavailable', healthMessage: errorText(error) });
  }
}

async function closeSubscriptions() {
  const list = handles;
  handles = [];
  await Promise.all(list.map((u) => u()));
}

async function openSubscriptions() {
  await closeSubscriptions();
  const on = async <E extends 'cloud-search-results' | 'cloud-search-error' | 'cloud-search-complete'>(event: E, handler: (payload: Events[E]) => void) => {
    try {
      handles.push(
        await listen(event, ({ payload }) => {
          if (payload.search_id === currentSearchId && currentSearchId !== 0) handler(payload);
        }),
      );
    } catch (error) {
      console.error(`Failed to follow ${event}:`, error);
    }
  };
  await Promise.all([
    on('cloud-search-results', (p) =>
      contentSearch.update((s) => {
        const items = p.results.map((hit) => enrichHit(hit));
        const key = `${p.provider}-${p.source_id}`;
        return {
          ...s,
          results: sortResults(mergeResults(s.results, items), s.sortOrder),
          cloudProgress: { ...s.cloudProgress, [key]: { provider: p.provider, sourceId: p.source_id, status: 'complete' } },
          phase: s.phase === 'searching' ? 'complete' : s.phase,
        };
      }),
    ),
    on('cloud-search-error', (p) =>
      contentSearch.update((s) => ({
        ...s,
        cloudProgress: Object.fromEntries(
          Object.entries(s.cloudProgress).map(([k, v]) => [k, v.provider === p.provider ? { ...v, status: 'error', error: p.error } : v]),
        ),
      })),
    ),
    on('cloud-search-complete', () =>
      contentSearch.update((s) => ({
        ...s,
        cloudProgress: Object.fromEntries(
          Object.entries(s.cloudProgress).map(([k, v]) => [k, v.status === 'searching' ? { ...v, status: 'complete' } : v]),
        ),
        phase: s.phase === 'searching' ? 'complete' : s.phase,
      })),
    ),
  ]);
}

export async function activate(): Promise<void> {
  patch({ isActive: true });
  await checkHealth();
  await openSubscriptions();
}

export function deactivate(): void {
  currentSearchId = 0;
  requestCounter++;
  const { sortOrder, healthStatus, healthMessage, searchSourceCount } = get(contentSearch);
  contentSearch.set({ ...initial(), sortOrder, healthStatus, healthMessage, searchSourceCount });
  void closeSubscriptions();
}

export const setQuery = (query: string) => patch({ query });

export async function executeSearch(scopePaths: string[], extensions?: string[] | null, sourceIds?: number[] | null): Promise<void> {
  const state = get(contentSearch);
  if (state.query.trim() === '') return;
  const request = ++requestCounter;
  patch({ phase: 'searching', error: null, cloudProgress: {}, localTimedOut: false, searchSourceCount: scopePaths.length });
  try {
    const reply = await invoke('content_search', {
      query: state.query.trim(),
      scopePaths,
      extensions: extensions && extensions.length > 0 ? extensions : null,
      sourceIds: sourceIds && sourceIds.length > 0 ? sourceIds : null,
      maxResults: 200,
      sortOrder: state.sortOrder,
    });
    if (request !== requestCounter) return;
    currentSearchId = reply.search_id;
    const results = reply.results.map((hit) => enrichHit(hit));
    const providers = reply.cloud_providers ?? [];
    const cloudProgress: Record<string, CloudProgress> = {};
    for (const p of providers) cloudProgress[`${p.provider}-${p.source_id}`] = { provider: p.provider, sourceId: p.source_id, status: 'searching' };
    patch({
      localTimedOut: reply.local_timed_out,
      results,
      searchSourceCount: scopePaths.length + providers.length,
      cloudProgress,
      phase: providers.length > 0 ? (results.length > 0 ? 'complete' : 'searching') : 'complete',
    });
  } catch (error) {
    if (request !== requestCounter) return;
    patch({ error: errorText(error), phase: 'error' });
  }
}

export function setSortOrder(order: SearchSortOrder): void {
  contentSearch.update((s) => ({ ...s, sortOrder: order, results: sortResults(s.results, order) }));
}

export function getContentSearch() {
  return { activate, deactivate, setQuery, executeSearch, setSortOrder, enrichHit, get state() { return get(contentSearch); } };
}
