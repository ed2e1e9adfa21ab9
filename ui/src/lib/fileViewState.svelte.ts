// What the list, grid and column views share beyond their layout: what the page asks of each of
// them, the colour labels and tags of the files they show, the inline rename of a file with its
// name shown while the core renames it, the New Folder dialog and background menu, and the row
// selected after a delete. Each view makes one while it initialises (the effects are the view's
// own).
import { untrack } from 'svelte';
import { derived } from 'svelte/store';
import { invoke } from './bridge';
import type FolderCreation from './components/views/FolderCreation.svelte';
import { renameShowingPendingName } from './itemActions';
import { captureSuccessor, resolveSuccessor, type DisplayItem, type KeyedList } from './listBlocks';
import type { ClipboardFolder } from './stores/clipboard';
import { getFileColorLabels, version as labelVersion, type ColorLabel } from './stores/colorLabels';
import type { ColumnStore } from './stores/columns';
import type { DisplayFile } from './stores/listing';
import type { Navigation } from './stores/navigation.svelte';
import { tagVersion, type Tag } from './stores/tags';

export interface DeleteTarget {
  fileIds: number[];
  folderPaths: string[];
}

// What the page, its edit commands and its keyboard ask of the view a pane shows.
export interface PageView {
  getSelectedFiles(): DisplayFile[];
  getSelectedFolders(): ClipboardFolder[];
  getSelectedDisplayRows(): DisplayItem[];
  getItemAtIndex(index: number): DisplayItem | null;
  getKeyForIndex(index: number): string | null | undefined;
  getEffectiveTotalCount(): number;
  getRangeSelectionKeys(from: number, to: number): string[];
  getAllSelectionKeys(): string[];
  hasArchiveContent(): boolean;
  scrollToIndex(index: number): void;
  navigateIntoSelected(): boolean;
  openSelectedFile(): void;
  toggleArchiveAt(index: number): void;
  // What to select once the target is deleted, taken now; the returned call hands it over.
  captureDeleteSuccessor(target: DeleteTarget, index: number): () => void;
  startRename(fileId: number): void;
  triggerNewFolder(): void;
  refreshWithScrollPreservation(): void;
  // Only the list view renames folders in place.
  startFolderRename?(path: string): void;
  // The grid's cards per row and its focus ring.
  getItemsPerRow?(): number;
  clearFocusedIndex?(): void;
  // The column view's columns.
  getColumnStore?(): ColumnStore;
}

// A view that selects a successor after a delete names its tab and the rows it picks from
// (the focused column's, in the column view).
export interface SuccessorParts {
  navigation: Pick<Navigation, 'setPendingSuccessor' | 'peekPendingSuccessor' | 'takePendingSuccessor'>;
  tabId(): string;
  rows(): KeyedList;
}

export interface FileViewParts {
  // The ids of the files on screen (or listed, for views that hold every row).
  shownFileIds(): number[];
  // Whether the view shows tags; the column view shows colour labels only.
  withTags: boolean;
  // A file was renamed: the view lists its rows again.
  renamed(): void;
  // None in the grid: its reloaded cards keep no cursor.
  successor?: SuccessorParts;
}

export class FileViewState {
  labels = $state.raw(new Map<number, ColorLabel | null>());
  tags = $state.raw(new Map<number, Tag[]>());
  renamingFileId = $state<number | null>(null);
  pendingNames = $state.raw(new Map<number, string>());

  readonly #parts: FileViewParts;
  readonly #asking = new Set<number>();
  // Answers asked before the last change of labels or tags are dropped.
  #generation = 0;

  constructor(parts: FileViewParts) {
    this.#parts = parts;
    // A change of labels or tags anywhere reads the files shown again at once; they keep what
    // they show until the new answer replaces it, so nothing flickers.
    const versions = parts.withTags ? derived([labelVersion, tagVersion], (both) => both) : labelVersion;
    $effect(() => versions.subscribe(() => untrack(() => this.#renew())));
  }

  // Asks for the labels and tags of the shown files not yet known.
  ensureDetails(): void {
    const ids = this.#parts.shownFileIds();
    untrack(() => this.#ask(ids, false));
  }

  #renew(): void {
    this.#generation++;
    this.#asking.clear();
    this.#ask(this.#parts.shownFileIds(), true);
  }

  // `renew`: every file shown is asked again, and the answer replaces what is known.
  #ask(shown: number[], renew: boolean): void {
    const withTags = this.#parts.withTags;
    const ids = shown.filter(
      (id) => id > 0 && !this.#asking.has(id) && (renew || !this.labels.has(id) || (withTags && !this.tags.has(id))),
    );
    if (ids.length === 0) {
      if (renew) [this.labels, this.tags] = [new Map(), new Map()];
      return;
    }
    for (const id of ids) this.#asking.add(id);
    const generation = this.#generation;
    const tags = withTags
      ? invoke('get_file_tags', { fileIds: ids }).catch(() => ({}) as Record<string, Tag[]>)
      : Promise.resolve({} as Record<string, Tag[]>);
    Promise.all([getFileColorLabels(ids), tags])
      .then(([foundLabels, foundTags]) => {
        if (generation !== this.#generation) return;
        const nextLabels = renew ? new Map<number, ColorLabel | null>() : new Map(this.labels);
        const nextTags = renew ? new Map<number, Tag[]>() : new Map(this.tags);
        for (const id of ids) {
          nextLabels.set(id, foundLabels.get(id) ?? null);
          if (withTags) nextTags.set(id, foundTags[String(id)] ?? []);
        }
        this.labels = nextLabels;
        this.tags = nextTags;
      })
      .finally(() => {
        if (generation === this.#generation) ids.forEach((id) => this.#asking.delete(id));
      });
  }

  invalidateColorLabelCache = (ids: number[]): void => {
    this.labels = without(this.labels, ids);
    this.ensureDetails();
  };

  invalidateTagCache = (ids: number[]): void => {
    this.tags = without(this.tags, ids);
    this.ensureDetails();
  };

  // A file row with the label and tags known for it.
  withDetails = <F extends { id: number }>(file: F): F | (F & { colorLabel: ColorLabel | null | undefined; tags: Tag[] | undefined }) => {
    const colorLabel = this.labels.get(file.id);
    const tags = this.tags.get(file.id);
    return colorLabel || (tags && tags.length > 0) ? { ...file, colorLabel, tags } : file;
  };

  // ---- Inline rename ----

  startRename = (fileId: number): void => {
    this.renamingFileId = fileId;
  };

  cancelRename = (): void => {
    this.renamingFileId = null;
  };

  saveRename = async (fileId: number, name: string): Promise<void> => {
    this.renamingFileId = null;
    const pending = { get: () => this.pendingNames, set: (names: Map<number, string>) => (this.pendingNames = names) };
    if (await renameShowingPendingName(fileId, name, pending)) this.#parts.renamed();
  };

  // ---- New folder ----

  // The view's New Folder dialog and background menu (bound by the view).
  folderCreation = $state<FolderCreation | null>(null);
  triggerNewFolder = (): void => this.folderCreation?.openDialog();
  openAreaMenu = (event: MouseEvent): void => this.folderCreation?.openAreaMenu(event);

  // ---- The row selected after a delete ----

  captureDeleteSuccessor = (target: DeleteTarget, index: number): (() => void) => {
    const parts = this.#parts.successor;
    const intent = parts ? captureSuccessor(parts.rows(), target, index) : null;
    return () => {
      if (parts && intent) parts.navigation.setPendingSuccessor(parts.tabId(), intent);
    };
  };

  // Run by the view's effect once its rows have reloaded: selects the row that took the deleted
  // rows' place, or waits while they are still listed.
  selectSuccessor(select: (index: number) => void): void {
    const parts = this.#parts.successor;
    if (!parts) return;
    const tabId = parts.tabId();
    const intent = parts.navigation.peekPendingSuccessor(tabId);
    if (!intent) return;
    const rows = parts.rows();
    const found = rows.count === 0 ? null : resolveSuccessor(rows, intent);
    if (found === 'wait') return;
    parts.navigation.takePendingSuccessor(tabId);
    if (found !== null) select(found);
  }
}

function without<V>(map: Map<number, V>, ids: number[]): Map<number, V> {
  const next = new Map(map);
  for (const id of ids) next.delete(id);
  return next;
}
