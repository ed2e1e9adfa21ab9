// The column view's state, one store per pane: the opened folders left to right, each with its
// rows and selection, the focused column, the sort, and the preview column; loads go through
// the read pool under the store's own cancel group.
import { get, writable, type Readable } from 'svelte/store';
import { invoke } from '../bridge';
import { folderItems, sourceRootItems, type DisplayItem } from '../listBlocks';
import { beginReadGeneration, currentReadGeneration, errorText, isStaleRead, readPool } from './reads';
import { showHidden } from './settings';
import type { FilterCriteria, FolderContents, Source } from './types';
import type { SortColumn, SortDirection } from './viewState';
import { hasNonSourceFilters } from './filters';
import { isWholeLevel, readFirstPageThenWhole } from './folderReads';

export const DEFAULT_COLUMN_WIDTH = 220;
export const MIN_COLUMN_WIDTH = 120;
export const MAX_COLUMN_WIDTH = 600;

export interface Column {
  key: number;
  folderPath: string;
  folderName: string;
  contents: FolderContents | null;
  displayItems: DisplayItem[];
  // In the order the rows were selected.
  selectedIndices: number[];
  width: number;
  isLoading: boolean;
  error: string | null;
  cloudFolderId: string | null;
  cloudAccountId: string | null;
  bundlePath: string | null;
  bundleSubPath: string | null;
  isSourceList: boolean;
}

export interface CloudRoot {
  folderId: string;
  accountId: string;
}

export interface ColumnState {
  columns: Column[];
  focusedColumnIndex: number;
  sourceId: number | null;
  rootPath: string;
  sortColumn: SortColumn;
  sortDirection: SortDirection;
  previewColumnVisible: boolean;
  filters: FilterCriteria;
  cloudRoot: CloudRoot | null;
}

export interface SavedColumnPath {
  columnPath: string[];
  columnSelections: number[];
  columnFocusIndex: number;
}

export function folderNameOf(path: string): string {
  if (path === '' || path === '/') return '/';
  const trimmed = path.replace(/\/+$/, '');
  return trimmed.slice(trimmed.lastIndexOf('/') + 1) || '/';
}

const isPreviewable = (item: DisplayItem | undefined) =>
  item !== undefined && (item.type === 'file' || item.type === 'archive' || item.type === 'archived-file' || item.type === 'bundle');

let storesMade = 0;
let columnKeys = 0;

export function createColumnStore() {
  const cancelGroup = `column:${++storesMade}`;
  const state = writable<ColumnState>({
    columns: [],
    focusedColumnIndex: 0,
    sourceId: null,
    rootPath: '',
    sortColumn: 'name',
    sortDirection: 'asc',
    previewColumnVisible: false,
    filters: { sourceIds: [], typeFilters: [] },
    cloudRoot: null,
  });
  let onSourceRootOpen: (sourceId: number, name: string) => void = () => {};
  let onBeforeNavigate: () => void = () => {};

  const current = () => get(state);
  const patch = (fields: Partial<ColumnState>) => state.update((s) => ({ ...s, ...fields }));
  const updateColumn = (key: number, fields: Partial<Column>) =>
    state.update((s) => ({ ...s, columns: s.columns.map((c) => (c.key === key ? { ...c, ...fields } : c)) }));
  const findColumn = (key: number) => current().columns.find((c) => c.key === key);

  function newColumn(folderPath: string, fields: Partial<Column> = {}): Column {
    return {
      key: ++columnKeys,
      folderPath,
      folderName: folderNameOf(folderPath),
      contents: null,
      displayItems: [],
      selectedIndices: [],
      width: DEFAULT_COLUMN_WIDTH,
      isLoading: true,
      error: null,
      cloudFolderId: null,
      cloudAccountId: null,
      bundlePath: null,
      bundleSubPath: null,
      isSourceList: false,
      ...fields,
    };
  }

  const rowsOf = (column: Column, contents: FolderContents) => {
    const s = current();
    const listed = column.bundlePath ? (column.bundleSubPath ? `${column.bundlePath}/${column.bundleSubPath}` : column.bundlePath) : column.folderPath;
    return folderItems(contents, listed, s.sortColumn, s.sortDirection);
  };

  const show = (key: number, contents: FolderContents) => {
    const live = findColumn(key);
    if (!live) return false;
    updateColumn(key, { contents, displayItems: rowsOf(live, contents), isLoading: false, error: null });
    return true;
  };

  // Reads a folder's column: a long folder's first page is shown (and `onShown` called) while
  // the rest comes, unless the column already shows the folder, whose rows it keeps meanwhile.
  function readColumnFolder(column: Column, cancelGen: number, onShown: () => void): Promise<FolderContents> {
    const s = current();
    const read = readFirstPageThenWhole({
      sourceId: s.sourceId!,
      folderPath: column.folderPath,
      sortBy: s.sortColumn === 'color_label' ? 'name' : s.sortColumn,
      sortDir: s.sortDirection,
      showHidden: get(showHidden),
      filters: hasNonSourceFilters(s.filters) ? s.filters : null,
      cancelGroup,
      cancelGen,
    });
    read.firstPage.then(
      (page) => {
        const live = findColumn(column.key);
        if (isWholeLevel(page) || !live || live.contents || currentReadGeneration(cancelGroup) !== cancelGen) return;
        if (show(column.key, page)) onShown();
      },
      () => {},
    );
    return read.reply;
  }

  // Loads one column; resolves true when it was loaded (not cancelled, not replaced). `onShown`
  // is called when its first rows show, before the whole folder when it is long.
  async function load(column: Column, cancelGen: number, onShown: () => void = () => {}): Promise<boolean> {
    try {
      const contents = await readPool.run(() =>
        column.bundlePath
          ? invoke('browse_bundle_contents', { bundlePath: column.bundlePath, subPath: column.bundleSubPath })
          : readColumnFolder(column, cancelGen, onShown),
      );
      if (!show(column.key, contents)) return false;
      onShown();
      return true;
    } catch (error) {
      if (isStaleRead(error) || !findColumn(column.key)) return false;
      updateColumn(column.key, { isLoading: false, error: errorText(error) });
      return false;
    }
  }

  async function openColumn(columnIndex: number, column: Column, cancelGen: number) {
    onBeforeNavigate();
    state.update((s) => ({ ...s, previewColumnVisible: false, columns: [...s.columns.slice(0, columnIndex + 1), column], focusedColumnIndex: columnIndex + 1 }));
    // The first row is selected once, when the first rows show: the rest of a long folder comes
    // after them and leaves them, and the selection, in their places.
    let selected = false;
    await load(column, cancelGen, () => {
      const loaded = findColumn(column.key);
      if (selected || !loaded || loaded.bundlePath || loaded.displayItems.length === 0) return;
      selected = true;
      updateColumn(column.key, { selectedIndices: [0] });
      if (loaded.displayItems[0].type !== 'folder') patch({ previewColumnVisible: true });
    });
  }

  const focusedColumn = () => current().columns[current().focusedColumnIndex] ?? null;

  function selectItem(columnIndex: number, index: number) {
    const s = current();
    const column = s.columns[columnIndex];
    if (!column) return;
    if (column.bundlePath) {
      patch({ focusedColumnIndex: columnIndex });
      return;
    }
    const item = column.displayItems[index];
    if (!item) return;
    const columns = s.columns.map((c, i) => (i === columnIndex ? { ...c, selectedIndices: [index] } : c));
    if (isPreviewable(item)) patch({ columns: columns.slice(0, columnIndex + 1), previewColumnVisible: true, focusedColumnIndex: columnIndex });
    else patch({ columns, previewColumnVisible: false, focusedColumnIndex: columnIndex });
  }

  function setSelection(columnIndex: number, indices: (column: Column) => number[]) {
    const column = current().columns[columnIndex];
    if (!column || column.bundlePath) return;
    updateColumn(column.key, { selectedIndices: indices(column) });
    patch({ focusedColumnIndex: columnIndex, previewColumnVisible: false });
  }

  function openFolder(columnIndex: number, path: string, name: string, cloudFolderId: string | null = null, cloudAccountId: string | null = null) {
    if (current().sourceId === null) return Promise.resolve();
    const column = newColumn(path, { folderName: name || folderNameOf(path), cloudFolderId, cloudAccountId });
    return openColumn(columnIndex, column, currentReadGeneration(cancelGroup));
  }

  function openBundle(columnIndex: number, bundlePath: string, name: string) {
    return openColumn(columnIndex, newColumn(bundlePath, { folderName: name, bundlePath }), currentReadGeneration(cancelGroup));
  }

  function openBundleFolder(columnIndex: number, bundlePath: string, subPath: string, name: string) {
    return openColumn(columnIndex, newColumn(`${bundlePath}/${subPath}`, { folderName: name, bundlePath, bundleSubPath: subPath }), currentReadGeneration(cancelGroup));
  }

  function openFolderItem(columnIndex: number, row: DisplayItem) {
    if (row.type !== 'folder') return Promise.resolve();
    const column = current().columns[columnIndex];
    if (!column) return Promise.resolve();
    if (columnIndex === 0 && row.sourceId !== null) {
      onSourceRootOpen(row.sourceId, row.name);
      return Promise.resolve();
    }
    if (column.bundlePath) return openBundleFolder(columnIndex, column.bundlePath, row.path.slice(column.bundlePath.length + 1), row.name);
    return openFolder(columnIndex, row.path, row.name, row.cloudFolderId ?? null, column.cloudAccountId);
  }

  async function initialize(
    sourceId: number,
    rootPath: string,
    sortColumn: SortColumn,
    sortDirection: SortDirection,
    columnPath: string[] | null,
    cloudRoot: CloudRoot | null,
    filters: FilterCriteria,
  ) {
    const cancelGen = beginReadGeneration(cancelGroup);
    const paths = columnPath && columnPath.length > 0 ? columnPath : [rootPath];
    const columns = paths.map((path, i) =>
      newColumn(path, {
        folderName: folderNameOf(i === 0 ? rootPath : path),
        cloudFolderId: cloudRoot ? (i === 0 ? cloudRoot.folderId : path) : null,
        cloudAccountId: cloudRoot?.accountId ?? null,
      }),
    );
    state.set({
      columns,
      focusedColumnIndex: columns.length - 1,
      sourceId,
      rootPath,
      sortColumn,
      sortDirection,
      previewColumnVisible: false,
      filters: structuredClone(filters),
      cloudRoot,
    });
    await Promise.all(columns.map((c) => load(c, cancelGen)));
  }

  function initializeMultiSource(
    sourceIds: number[],
    sources: Source[],
    sortColumn: SortColumn,
    sortDirection: SortDirection,
    counts: Record<number, number> | null,
    filters: FilterCriteria,
  ) {
    beginReadGeneration(cancelGroup);
    const rows = sourceRootItems(sourceIds, sources, counts ?? undefined);
    state.set({
      columns: [newColumn('', { folderName: 'Sources', displayItems: rows, isLoading: false, isSourceList: true })],
      focusedColumnIndex: 0,
      sourceId: null,
      rootPath: '',
      sortColumn,
      sortDirection,
      previewColumnVisible: false,
      filters: structuredClone(filters),
      cloudRoot: null,
    });
  }

  async function openSourceRoot(
    columnIndex: number,
    sourceId: number,
    rootPath: string,
    name: string,
    sortColumn: SortColumn,
    sortDirection: SortDirection,
    cloudRoot: CloudRoot | null,
  ) {
    patch({ sourceId, rootPath, sortColumn, sortDirection, cloudRoot });
    const cancelGen = beginReadGeneration(cancelGroup);
    const column = newColumn(rootPath, { folderName: name, cloudFolderId: cloudRoot?.folderId ?? null, cloudAccountId: cloudRoot?.accountId ?? null });
    await openColumn(columnIndex, column, cancelGen);
  }

  async function restorePath(columnPath: string[], columnSelections: number[], focusIndex: number) {
    const s = current();
    if (s.sourceId === null || columnPath.length === 0) return;
    await initialize(s.sourceId, s.rootPath, s.sortColumn, s.sortDirection, columnPath, s.cloudRoot, s.filters);
    state.update((st) => ({
      ...st,
      columns: st.columns.map((c, i) => {
        const at = columnSelections[i] ?? -1;
        return at >= 0 && at < c.displayItems.length ? { ...c, selectedIndices: [at] } : c;
      }),
      focusedColumnIndex: Math.max(0, Math.min(focusIndex, st.columns.length - 1)),
    }));
    const focused = focusedColumn();
    const row = focused && focused.selectedIndices.length > 0 ? focused.displayItems[focused.selectedIndices[0]] : undefined;
    if (isPreviewable(row)) patch({ previewColumnVisible: true });
  }

  function refreshColumn(index: number) {
    const column = current().columns[index];
    if (column) void load(column, currentReadGeneration(cancelGroup));
  }
  function refreshAllColumns() {
    const gen = currentReadGeneration(cancelGroup);
    return Promise.all(current().columns.filter((c) => !c.isSourceList).map((c) => load(c, gen)));
  }

  return {
    subscribe: (state as Readable<ColumnState>).subscribe,
    cancelGroup,
    get: current,
    setOnSourceRootOpen: (callback: (sourceId: number, name: string) => void) => void (onSourceRootOpen = callback),
    setOnBeforeNavigate: (callback: () => void) => void (onBeforeNavigate = callback),
    initialize,
    initializeMultiSource,
    restorePath,
    openSourceRoot,
    openFolder,
    openFolderItem,
    openBundle,
    openBundleFolder,
    selectItem,
    toggleSelect: (columnIndex: number, index: number) =>
      setSelection(columnIndex, (c) => (c.selectedIndices.includes(index) ? c.selectedIndices.filter((i) => i !== index) : [...c.selectedIndices, index])),
    selectRange: (columnIndex: number, from: number, to: number) =>
      setSelection(columnIndex, (c) => {
        const [low, high] = [Math.max(0, Math.min(from, to)), Math.min(c.displayItems.length - 1, Math.max(from, to))];
        const range = Array.from({ length: Math.max(0, high - low + 1) }, (_, i) => low + i);
        // The first selected index stays first: it is the anchor of further ranges.
        return from <= to ? range : range.reverse();
      }),
    selectAll: (columnIndex: number) => setSelection(columnIndex, (c) => c.displayItems.map((_, i) => i)),
    setFocusedColumn: (index: number) => patch({ focusedColumnIndex: Math.max(0, Math.min(index, current().columns.length - 1)) }),
    focusedColumn,
    moveUp() {
      const s = current();
      const column = focusedColumn();
      if (!column || column.displayItems.length === 0) return;
      const top = column.selectedIndices.length > 0 ? Math.min(...column.selectedIndices) - 1 : 0;
      selectItem(s.focusedColumnIndex, Math.max(0, top));
    },
    moveDown() {
      const s = current();
      const column = focusedColumn();
      if (!column || column.displayItems.length === 0) return;
      const bottom = column.selectedIndices.length > 0 ? Math.max(...column.selectedIndices) + 1 : 0;
      selectItem(s.focusedColumnIndex, Math.min(column.displayItems.length - 1, bottom));
    },
    moveLeft() {
      const s = current();
      if (s.focusedColumnIndex === 0) return;
      const column = focusedColumn();
      if (column) updateColumn(column.key, { selectedIndices: [] });
      patch({ focusedColumnIndex: s.focusedColumnIndex - 1 });
    },
    moveRight() {
      const s = current();
      const column = focusedColumn();
      const row = column && column.selectedIndices.length > 0 ? column.displayItems[column.selectedIndices[0]] : undefined;
      if (row?.type === 'folder') return openFolderItem(s.focusedColumnIndex, row);
      if (s.focusedColumnIndex + 1 < s.columns.length) patch({ focusedColumnIndex: s.focusedColumnIndex + 1 });
      return Promise.resolve();
    },
    resizeColumn(index: number, width: number) {
      const column = current().columns[index];
      if (column) updateColumn(column.key, { width: Math.max(MIN_COLUMN_WIDTH, Math.min(MAX_COLUMN_WIDTH, Math.round(width))) });
    },
    refreshColumn,
    refreshAllColumns,
    updateSort(sortColumn: SortColumn, sortDirection: SortDirection) {
      patch({ sortColumn, sortDirection });
      state.update((s) => ({ ...s, columns: s.columns.map((c) => (c.contents ? { ...c, displayItems: rowsOf(c, c.contents) } : c)) }));
    },
    setFilters(filters: FilterCriteria) {
      patch({ filters: structuredClone(filters) });
      beginReadGeneration(cancelGroup);
      return refreshAllColumns();
    },
    clear() {
      beginReadGeneration(cancelGroup);
      patch({ columns: [], sourceId: null, focusedColumnIndex: 0, previewColumnVisible: false });
    },
    serializePath(): SavedColumnPath {
      const s = current();
      return {
        columnPath: s.columns.map((c) => c.folderPath),
        columnSelections: s.columns.map((c) => (c.selectedIndices.length > 0 ? c.selectedIndices[0] : -1)),
        columnFocusIndex: s.focusedColumnIndex,
      };
    },
  };
}

export type ColumnStore = ReturnType<typeof createColumnStore>;
