// What the list, grid and column views share beyond their layout: the colour labels and tags of
// the files they show, and the inline rename of a file with its name shown while the core
// renames it. Each view makes one while it initialises (the effects are the view's own).
import { untrack } from 'svelte';
import { derived } from 'svelte/store';
import { invoke } from './bridge';
import { renameShowingPendingName } from './itemActions';
import { getFileColorLabels, version as labelVersion, type ColorLabel } from './stores/colorLabels';
import { tagVersion, type Tag } from './stores/tags';

export interface FileViewParts {
  // The ids of the files on screen (or listed, for views that hold every row).
  shownFileIds(): number[];
  // Whether the view shows tags; the column view shows colour labels only.
  withTags: boolean;
  // A file was renamed: the view lists its rows again.
  renamed(): void;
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
}

function without<V>(map: Map<number, V>, ids: number[]): Map<number, V> {
  const next = new Map(map);
  for (const id of ids) next.delete(id);
  return next;
}
