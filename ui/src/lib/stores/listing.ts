// The paged flat list of a window's panes: the first 300 rows and the count, further windows of
// rows on demand, archives expanded inline, sorting, the debounced refresh and the watcher's
// changes. One `Listing` per window, built by `createWindowState` over its tabs and view state.
import { get, writable } from 'svelte/store';
import { invoke, listen, type Unsubscribe } from '../bridge';
import type { FileChangesPayload } from '../bridgeEvents';
import { formatDate, formatSize } from '../format';
import {
  beginPaneLoad,
  beginReadGeneration,
  currentPaneLoad,
  currentReadGeneration,
  isConnectionPoolError,
  isInvalidQuery,
  isPaneLoadStale,
  isStaleRead,
  readGroupKey,
  readPool,
  errorText,
  type PaneId,
} from './reads';
import { showHidden } from './settings';
import { toasts } from './toasts';
import { emptyFilters, type Tabs } from './tabs';
import type { FileEntry, FilterCriteria, LoadedRange, TabState } from './types';
import { hasActiveFiltersIn } from './filters';
import type { SortColumn, ViewState } from './viewState';
import { findSource, knownFileCount } from './sources';

export { invokeFileOperation, fileOperationQueueDepth, isFileOperationInProgress } from './fileOperations';

export const PAGE_SIZE = 200;
export const FIRST_PAGE = Math.ceil(PAGE_SIZE * 1.5);
export const RETRY_DELAY_MS = 1500;
export const FILE_CHANGES_BURST_MS = 500;
// Start-up work that the first rows do not need waits for them: until they are on screen, or
// for at most a second when none come (a view that is no list, a read that fails or hangs).
const FIRST_ROWS_WAIT_MS = 1000;

export function shownFileCount(
  tab: { id: string; state: Pick<TabState, 'viewMode' | 'totalCount'> } | null,
  levels: Map<string, number>,
  members: Map<string, number> = new Map(),
): number {
  if (!tab) return 0;
  return tab.state.viewMode === 'folder' ? (levels.get(tab.id) ?? 0) : tab.state.totalCount + (members.get(tab.id) ?? 0);
}

// ---- Display files and items ----

export interface DisplayFile {
  id: number;
  name: string;
  path: string;
  archiveId: number | null;
  archivePath: string | null;
  remoteId: string | null;
  modifiedAt: number;
  type: string;
  sizeBytes: number;
  sizeFormatted: string;
  dateFormatted: string;
  // The source of a file that lives on a server (cloud or network), which is read by download.
  remoteSourceId: number | null;
  // Only for cloud sources, whose files have web links.
  cloudSourceId: number | null;
  // The item is on this disk (a local source's file, or a member of an archive there): the file
  // manager can show it.
  onDisk: boolean;
}

const ARCHIVE_TYPES = new Set(['zip', '7z', 'tar', 'tgz', 'tbz2', 'txz']);
const ARCHIVE_ENDINGS = ['.tar.gz', '.tar.bz2', '.tar.xz'];

// Rows are drawn again on every scroll step; each record is turned into its display form once.
const displayed = new WeakMap<FileEntry, DisplayFile>();

export function toDisplayFile(entry: FileEntry): DisplayFile {
  let file = displayed.get(entry);
  if (!file) {
    file = makeDisplayFile(entry);
    displayed.set(entry, file);
  }
  return file;
}

// A source not (yet) known counts as local: the core then answers for a path that is not there.
export const isOnDisk = (remoteId: string | null, sourceId: number | null) =>
  remoteId === null && (sourceId === null || (findSource(sourceId)?.type ?? 'local') === 'local');

function makeDisplayFile(entry: FileEntry): DisplayFile {
  return {
    id: entry.id,
    name: entry.name,
    path: entry.path,
    archiveId: entry.archiveId,
    archivePath: entry.archivePath,
    remoteId: entry.remoteId,
    modifiedAt: entry.modifiedAt,
    type: entry.extension ? entry.extension.toUpperCase() : 'FILE',
    sizeBytes: entry.size,
    sizeFormatted: formatSize(entry.size),
    dateFormatted: formatDate(entry.modifiedAt),
    remoteSourceId: entry.remoteId ? entry.sourceId : null,
    cloudSourceId: entry.remoteId && findSource(entry.sourceId)?.type === 'cloud' ? entry.sourceId : null,
    onDisk: isOnDisk(entry.remoteId, entry.sourceId),
  };
}

export function isArchiveFile(file: Pick<DisplayFile, 'archiveId' | 'type' | 'name'>): boolean {
  if (file.archiveId !== null) return false;
  const name = file.name.toLowerCase();
  return ARCHIVE_TYPES.has(file.type.toLowerCase()) || ARCHIVE_ENDINGS.some((end) => name.endsWith(end));
}

export type ListingItem =
  | { type: 'skeleton'; fileIndex: number }
  | { type: 'file'; file: DisplayFile; fileIndex: number }
  | { type: 'archive'; archive: DisplayFile; contentCount: number | null; isExpanded: boolean; isLoading: boolean; fileIndex: number }
  | { type: 'archived-file'; file: DisplayFile; depth: 1 };

type ListingState = Pick<TabState, 'fileWindow' | 'totalCount' | 'expandedArchives' | 'archiveContents'>;

// The archives whose members are loading are looked up only for an archive row: a plain file
// row, drawn on every scroll step, asks no store.
function rowItem(state: ListingState, index: number, loading: Set<string>): ListingItem {
  const entry = state.fileWindow.get(index);
  if (!entry) return { type: 'skeleton', fileIndex: index };
  const file = toDisplayFile(entry);
  if (!isArchiveFile(file)) return { type: 'file', file, fileIndex: index };
  const members = state.archiveContents.get(file.path);
  return {
    type: 'archive',
    archive: file,
    contentCount: members ? members.length : null,
    isExpanded: state.expandedArchives.has(file.path),
    isLoading: loading.has(file.path),
    fileIndex: index,
  };
}

function expandedMembers(state: ListingState, entry: FileEntry | undefined): FileEntry[] | null {
  if (!entry || !state.expandedArchives.has(entry.path)) return null;
  if (!isArchiveFile(toDisplayFile(entry))) return null;
  return state.archiveContents.get(entry.path) ?? null;
}

export function getDisplayItem(state: ListingState, index: number, loading: Set<string>): ListingItem | null {
  if (state.expandedArchives.size === 0) {
    return index >= 0 && index < state.totalCount ? rowItem(state, index, loading) : null;
  }
  let display = 0;
  for (let row = 0; row < state.totalCount; row++) {
    if (display === index) return rowItem(state, row, loading);
    display++;
    const members = expandedMembers(state, state.fileWindow.get(row));
    if (members) {
      if (index < display + members.length) return { type: 'archived-file', file: toDisplayFile(members[index - display]), depth: 1 };
      display += members.length;
    }
  }
  return null;
}

export function getTotalDisplayCount(state: ListingState): number {
  let total = state.totalCount;
  for (const path of state.expandedArchives) total += state.archiveContents.get(path)?.length ?? 0;
  return total;
}

// ---- Loading ----

export function mergeRange(ranges: LoadedRange[], added: LoadedRange): LoadedRange[] {
  const all = [...ranges, added].filter((r) => r.end > r.start).sort((a, b) => a.start - b.start);
  const merged: LoadedRange[] = [];
  for (const range of all) {
    const last = merged[merged.length - 1];
    if (last && range.start <= last.end) last.end = Math.max(last.end, range.end);
    else merged.push({ ...range });
  }
  return merged;
}

export const isRangeLoaded = (ranges: LoadedRange[], start: number, end: number) =>
  ranges.some((r) => r.start <= start && end <= r.end);

interface LoadOptions {
  preserveExpansion?: boolean;
  retryAttempt?: number;
}

function listingArgs(sourceId: number | null, filters: FilterCriteria, state: TabState | null) {
  return {
    sort: { sortBy: state?.sortColumn ?? 'name', sortDir: state?.sortDirection ?? 'asc' },
    filtered: hasActiveFiltersIn(filters),
    sourceId,
  };
}

// ---- Sorting ----

export function nextSort(column: SortColumn, currentColumn: SortColumn, currentDirection: 'asc' | 'desc') {
  return { column, direction: column === currentColumn ? (currentDirection === 'asc' ? 'desc' : 'asc') : 'asc' } as const;
}

export interface ListingParts {
  tabs: Tabs;
  view: ViewState;
}

export class Listing {
  readonly folderOperationsVersion = writable(0);
  readonly isLoadingFiles = writable(false);
  readonly loadingArchives = writable<Set<string>>(new Set());
  // The files of the folder level each tab's folder view shows (tab id → count). The flat
  // listing's count covers the whole source or filter, so a tab in the folder view counts the
  // level it lists instead.
  readonly folderFileCounts = writable<Map<string, number>>(new Map());
  // The catalogued members of the opened archives among each tab's filtered files (tab id →
  // count). A source counts the members of its opened archives as its files, so the match count
  // of a filter over the source adds them to the listed files and agrees with the source's count.
  readonly archiveMemberCounts = writable<Map<string, number>>(new Map());

  readonly #tabs: Tabs;
  readonly #view: ViewState;
  readonly #memberCountReads = new Map<string, { filters: FilterCriteria; showHidden: boolean }>();
  #refreshTimer: ReturnType<typeof setTimeout> | null = null;
  #refreshOptions: { preserveExpansion?: boolean } = {};
  // The watcher's changes go to the catalogue at once; the list is reloaded once per burst, 500 ms
  // after its first event, and never before the catalogue has taken the burst's changes: a sync
  // that is still running when the timer fires holds the reload back until it has answered.
  #changeTimer: ReturnType<typeof setTimeout> | null = null;
  readonly #changedSources = new Set<number>();
  readonly #pendingSyncs = new Set<Promise<unknown>>();
  #firstRowsDrawn = false;
  #onFirstRowsShown: () => void = () => {};
  readonly #firstRowsShown = new Promise<void>((resolve) => (this.#onFirstRowsShown = resolve));

  constructor(parts: ListingParts) {
    this.#tabs = parts.tabs;
    this.#view = parts.view;
  }

  #tabIdOf(pane: PaneId) {
    return this.#tabs.panes.getActiveTabIdForPane(pane);
  }

  notifyFolderOperation = (): void => {
    this.folderOperationsVersion.update((v) => v + 1);
  };

  setFolderFileCount = (tabId: string, count: number): void => {
    this.folderFileCounts.update((counts) => (counts.get(tabId) === count ? counts : new Map(counts).set(tabId, count)));
  };

  #setArchiveMemberCount(tabId: string, count: number): void {
    this.archiveMemberCounts.update((counts) => (counts.get(tabId) === count ? counts : new Map(counts).set(tabId, count)));
  }

  async #readArchiveMemberCount(tabId: string, filters: FilterCriteria, hidden: boolean): Promise<void> {
    this.#memberCountReads.set(tabId, { filters, showHidden: hidden });
    try {
      const count = await readPool.run(() => invoke('get_filtered_member_count', { filters, showHidden: hidden }));
      if (this.#memberCountReads.get(tabId)?.filters === filters) this.#setArchiveMemberCount(tabId, count);
    } catch (error) {
      console.warn('Archive member count failed:', error);
    }
  }

  #forgetArchiveMemberCount(tabId: string): void {
    this.#memberCountReads.delete(tabId);
    this.#setArchiveMemberCount(tabId, 0);
  }

  // Opening an archive changes its source's count ("source-counts-changed"): the filtered tabs
  // count their members again.
  refreshArchiveMemberCounts = (): void => {
    for (const [tabId, { filters, showHidden: hidden }] of this.#memberCountReads) {
      void this.#readArchiveMemberCount(tabId, filters, hidden);
    }
  };

  // A row of the flat list, with the archives whose members are loading as they are now.
  displayItem = (state: ListingState, index: number): ListingItem | null => getDisplayItem(state, index, get(this.loadingArchives));

  loadFilesForPane = async (
    pane: PaneId,
    sourceId: number | null,
    filters?: FilterCriteria | null,
    _sourcePath?: string | null,
    options: LoadOptions = {},
  ): Promise<void> => {
    const token = beginPaneLoad(pane);
    const group = readGroupKey(pane, 'files');
    const cancelGen = beginReadGeneration(group);
    const tabId = this.#tabIdOf(pane);
    const state = this.#tabs.getTabState(tabId);
    const f = filters ?? emptyFilters();
    const hidden = get(showHidden);
    const archives = options.preserveExpansion && state
      ? { archiveContents: state.archiveContents, expandedArchives: state.expandedArchives }
      : { archiveContents: new Map<string, FileEntry[]>(), expandedArchives: new Set<string>() };
    const { sort, filtered } = listingArgs(sourceId, f, state);
    const stale = () => isPaneLoadStale(pane, token);

    if (tabId !== null && filtered) void this.#readArchiveMemberCount(tabId, f, hidden);
    else if (tabId !== null) this.#forgetArchiveMemberCount(tabId);
    if (sourceId === null && !filtered) {
      this.#tabs.updateTabState(tabId, { fileWindow: new Map(), totalCount: 0, loadedRanges: [], ...archives });
      return;
    }
    if (sourceId !== null && !filtered) {
      const known = knownFileCount(sourceId);
      if (known > 0) this.#tabs.updateTabState(tabId, { totalCount: known, fileWindow: new Map(), loadedRanges: [], ...archives });
    }
    const cancel = { cancelGroup: group, cancelGen };
    const page = readPool.run(
      () =>
        filtered
          ? invoke('get_filtered_files', { filters: f, limit: FIRST_PAGE, offset: 0, ...sort, showHidden: hidden, ...cancel })
          : invoke('get_files', { sourceId: sourceId!, limit: FIRST_PAGE, offset: 0, ...sort, showHidden: hidden, ...cancel }),
      stale,
    );
    const count = readPool.run(
      () =>
        filtered
          ? invoke('get_filtered_file_count', { filters: f, showHidden: hidden, ...cancel })
          : invoke('get_file_count', { sourceId: sourceId!, showHidden: hidden, ...cancel }),
      stale,
    );
    this.isLoadingFiles.set(true);
    const pageDone = page.then((rows) => {
      if (stale()) return;
      const current = this.#tabs.getTabState(tabId);
      this.#tabs.updateTabState(tabId, {
        fileWindow: new Map(rows.map((row, i) => [i, row])),
        totalCount: Math.max(current?.totalCount ?? 0, rows.length),
        loadedRanges: rows.length > 0 ? [{ start: 0, end: rows.length }] : [],
        ...archives,
      });
    });
    const countDone = count.then((total) => {
      if (!stale()) this.#tabs.updateTabState(tabId, { totalCount: total });
    });
    const [pageResult, countResult] = await Promise.allSettled([pageDone, countDone]);
    if (!stale()) this.isLoadingFiles.set(false);
    if (stale()) return;
    const failures = [pageResult, countResult].filter((r): r is PromiseRejectedResult => r.status === 'rejected');
    if (failures.some((r) => isInvalidQuery(r.reason) || isStaleRead(r.reason))) return;
    if (pageResult.status === 'fulfilled') {
      if (countResult.status === 'rejected') console.warn('File count query failed; keeping painted page:', countResult.reason);
      return;
    }
    const reason = pageResult.reason;
    if (isConnectionPoolError(reason) && !options.retryAttempt) {
      setTimeout(() => {
        if (!stale()) void this.loadFilesForPane(pane, sourceId, filters, _sourcePath, { ...options, retryAttempt: 1 });
      }, RETRY_DELAY_MS);
      return;
    }
    toasts.error(`Failed to load files: ${errorText(reason)}`);
    this.#tabs.updateTabState(tabId, { fileWindow: new Map(), totalCount: 0, loadedRanges: [] });
  };

  loadFileWindowForPane = async (
    pane: PaneId,
    sourceId: number | null,
    filters: FilterCriteria | null | undefined,
    offset: number,
    limit: number,
  ): Promise<void> => {
    const tabId = this.#tabIdOf(pane);
    const state = this.#tabs.getTabState(tabId);
    if (!state || limit <= 0) return;
    const rangesAtStart = state.loadedRanges;
    if (isRangeLoaded(rangesAtStart, offset, offset + limit)) return;
    const f = filters ?? emptyFilters();
    const { sort, filtered } = listingArgs(sourceId, f, state);
    if (!filtered && sourceId === null) return;
    const token = currentPaneLoad(pane);
    const group = readGroupKey(pane, 'files');
    const cancel = { cancelGroup: group, cancelGen: currentReadGeneration(group) };
    const hidden = get(showHidden);
    const stale = () => isPaneLoadStale(pane, token);
    try {
      const rows = await readPool.run(
        () =>
          filtered
            ? invoke('get_filtered_files', { filters: f, limit, offset, ...sort, showHidden: hidden, ...cancel })
            : invoke('get_files', { sourceId: sourceId!, limit, offset, ...sort, showHidden: hidden, ...cancel }),
        stale,
      );
      if (stale()) return;
      const current = this.#tabs.getTabState(tabId);
      if (!current) return;
      const window = new Map(current.fileWindow);
      rows.forEach((row, i) => window.set(offset + i, row));
      this.#tabs.updateTabState(tabId, { fileWindow: window, loadedRanges: mergeRange(rangesAtStart, { start: offset, end: offset + rows.length }) });
    } catch (error) {
      if (isInvalidQuery(error) || isStaleRead(error)) return;
      console.error('Failed to load file window:', error);
    }
  };

  // ---- Archives ----

  loadArchiveContents = async (archiveId: number, archivePath: string, pane: PaneId): Promise<void> => {
    const tabId = this.#tabIdOf(pane);
    const state = this.#tabs.getTabState(tabId);
    if (!state || state.archiveContents.has(archivePath) || get(this.loadingArchives).has(archivePath)) return;
    this.loadingArchives.update((set) => new Set(set).add(archivePath));
    try {
      const members = await invoke('get_archive_contents', { archiveId });
      const current = this.#tabs.getTabState(tabId);
      if (current) this.#tabs.updateTabState(tabId, { archiveContents: new Map(current.archiveContents).set(archivePath, members) });
    } catch (error) {
      console.error('Failed to load archive contents:', error);
    } finally {
      this.loadingArchives.update((set) => {
        const next = new Set(set);
        next.delete(archivePath);
        return next;
      });
    }
  };

  toggleArchiveExpanded = (archiveId: number, archivePath: string, pane: PaneId): void => {
    const tabId = this.#tabIdOf(pane);
    const state = this.#tabs.getTabState(tabId);
    if (!state) return;
    const expanded = new Set(state.expandedArchives);
    if (expanded.has(archivePath)) {
      expanded.delete(archivePath);
      this.#tabs.updateTabState(tabId, { expandedArchives: expanded });
      return;
    }
    expanded.add(archivePath);
    this.#tabs.updateTabState(tabId, { expandedArchives: expanded });
    void this.loadArchiveContents(archiveId, archivePath, pane);
  };

  // ---- Sorting ----

  setSortColumn = (column: SortColumn, pane: PaneId): void => {
    const tabId = this.#tabIdOf(pane);
    const state = this.#tabs.getTabState(tabId);
    const sort = nextSort(column, state?.sortColumn ?? get(this.#view.currentSortColumn), state?.sortDirection ?? get(this.#view.currentSortDirection));
    this.#tabs.updateTabState(tabId, { sortColumn: sort.column, sortDirection: sort.direction });
    this.#view.currentSortColumn.set(sort.column);
    this.#view.currentSortDirection.set(sort.direction);
    if (!state) return;
    const location = state.location;
    const sourceId = location.type === 'source' ? location.sourceId : null;
    if (sourceId !== null || hasActiveFiltersIn(state.filters)) void this.loadFilesForPane(pane, sourceId, state.filters);
  };

  // ---- Refresh ----

  refreshCurrentList = (options: { preserveExpansion?: boolean } = {}): void => {
    this.#refreshOptions = options;
    if (this.#refreshTimer) clearTimeout(this.#refreshTimer);
    this.#refreshTimer = setTimeout(() => {
      this.#refreshTimer = null;
      this.#reloadCurrentList(this.#refreshOptions);
    }, 50);
  };

  #reloadCurrentList(options: { preserveExpansion?: boolean }): void {
    const sourceId = get(this.#view.currentSourceId);
    if (sourceId === null) return;
    const pane = get(this.#tabs.paneStore).activePaneId;
    const state = this.#tabs.getTabState(this.#tabIdOf(pane));
    void this.loadFilesForPane(pane, sourceId, state?.filters, null, { preserveExpansion: options.preserveExpansion ?? true });
    this.notifyFolderOperation();
  }

  #syncChanges(payload: FileChangesPayload): void {
    const changes = (payload.changes ?? []).map(({ path, changeType }) => ({ path, changeType }));
    const sync = invoke('batch_sync_file_changes', { sourceId: payload.folderId, changes })
      .catch((error) => console.error('Failed to batch sync file changes:', error))
      .finally(() => this.#pendingSyncs.delete(sync));
    this.#pendingSyncs.add(sync);
  }

  async #refreshAfterBurst(isFollowing: () => boolean): Promise<void> {
    this.#changeTimer = null;
    const changed = new Set(this.#changedSources);
    this.#changedSources.clear();
    await Promise.all([...this.#pendingSyncs]);
    if (!isFollowing()) return;
    const shown = get(this.#view.currentSourceId);
    // The burst timer has already collapsed the changes: the reload starts at once.
    if (shown !== null && changed.has(shown)) this.#reloadCurrentList({});
  }

  // Follows the watcher's "file-changes" until the returned cleanup runs; the cleanup also drops
  // a burst still waiting and a refresh still pending.
  followFileChanges = async (): Promise<() => Promise<void>> => {
    let following = true;
    const isFollowing = () => following;
    let handle: Unsubscribe | null = null;
    try {
      handle = await listen('file-changes', ({ payload }) => {
        this.#syncChanges(payload);
        this.#changedSources.add(payload.folderId);
        if (this.#changeTimer) return;
        this.#changeTimer = setTimeout(() => void this.#refreshAfterBurst(isFollowing), FILE_CHANGES_BURST_MS);
      });
    } catch (error) {
      console.error('Failed to follow file-changes:', error);
    }
    return async () => {
      following = false;
      if (this.#changeTimer) clearTimeout(this.#changeTimer);
      this.#changeTimer = null;
      if (this.#refreshTimer) clearTimeout(this.#refreshTimer);
      this.#refreshTimer = null;
      this.#changedSources.clear();
      await handle?.();
    };
  };

  // ---- The first rows of the window ----

  // Called by a list view whenever it has drawn rows (or its empty state); the first call counts,
  // once the frame that shows them has been painted.
  noteRowsDrawn = (): void => {
    if (this.#firstRowsDrawn) return;
    this.#firstRowsDrawn = true;
    requestAnimationFrame(() => setTimeout(this.#onFirstRowsShown));
  };

  firstListingShown = (): Promise<void> =>
    Promise.race([this.#firstRowsShown, new Promise<void>((resolve) => setTimeout(resolve, FIRST_ROWS_WAIT_MS))]);
}
