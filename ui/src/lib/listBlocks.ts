// Building blocks of every list: the virtual list's geometry, display items of a folder or an
// archive, source roots, row metrics, the successor kept across a deletion, selection ranges,
// the conflict-resolving retry and a few texts.
import { isArchiveFile, toDisplayFile, type DisplayFile } from './stores/listing';
import { conflictStore, type FileConflict, type ResolutionMap } from './stores/fileOperations';
import { toasts } from './stores/toasts';
import type { FileEntry, FilterCriteria, FolderContents, NavigationSegment, Source } from './stores/types';
import type { RowDensity } from './stores/settings';

// ---- Virtual list ----

// Browsers cannot lay out an element much taller than 33.5M px (Firefox: 17.9M), so a long list
// scrolls over a track of at most this height. Past it, scroll positions stand for content
// positions in proportion, except within `TRACK_EXACT_EDGE` of either end, where they match one
// to one so that the first and last rows are reached exactly and scroll by the pixel.
export const MAX_TRACK_HEIGHT = 10_000_000;
export const TRACK_EXACT_EDGE = 100_000;

// The mapping between a scroll position of the track and a position in the content.
export interface ScrollTrack {
  contentHeight: number;
  height: number;
  maxScroll: number;
  contentMaxScroll: number;
}

export function scrollTrack(contentHeight: number, viewportHeight: number, maxHeight = MAX_TRACK_HEIGHT): ScrollTrack {
  const height = Math.min(contentHeight, maxHeight);
  return {
    contentHeight,
    height,
    maxScroll: Math.max(0, height - viewportHeight),
    contentMaxScroll: Math.max(0, contentHeight - viewportHeight),
  };
}

// Maps x from [0, fromMax] to [0, toMax]: one to one within `edge` of either end, in
// proportion between.
function mapAcross(x: number, fromMax: number, toMax: number): number {
  const clamped = Math.max(0, Math.min(x, fromMax));
  if (fromMax === toMax) return clamped;
  const edge = Math.min(TRACK_EXACT_EDGE, fromMax / 4, toMax / 4);
  if (clamped <= edge) return clamped;
  if (clamped >= fromMax - edge) return toMax - (fromMax - clamped);
  return edge + ((clamped - edge) * (toMax - 2 * edge)) / (fromMax - 2 * edge);
}

export const contentPosition = (track: ScrollTrack, scrollTop: number) =>
  mapAcross(scrollTop, track.maxScroll, track.contentMaxScroll);
export const trackPosition = (track: ScrollTrack, contentTop: number) =>
  mapAcross(contentTop, track.contentMaxScroll, track.maxScroll);

// A scroll position together with the content position it was set for. The browser may round
// a scroll position it is given; a scroll position within a pixel of `scrollTop` still shows
// `contentTop` exactly, so that a row brought into view lands where it was asked to.
export interface ScrollPosition {
  scrollTop: number;
  contentTop: number;
}

function contentTopAt(track: ScrollTrack, scrollTop: number, pinned: ScrollPosition | null): number {
  if (pinned && Math.abs(pinned.scrollTop - scrollTop) < 1) return Math.min(pinned.contentTop, track.contentMaxScroll);
  return contentPosition(track, scrollTop);
}

export interface VirtualWindow {
  first: number;
  last: number;
  // Where the first drawn row starts in the track.
  offsetTop: number;
  // The track's height and its largest scroll position.
  totalHeight: number;
  maxScroll: number;
  // The content position shown.
  contentTop: number;
}

export function virtualWindow(
  count: number,
  itemHeight: number,
  scrollTop: number,
  viewportHeight: number,
  headerHeight = 0,
  overscan = 5,
  pinned: ScrollPosition | null = null,
  maxTrackHeight = MAX_TRACK_HEIGHT,
): VirtualWindow {
  const track = scrollTrack(headerHeight + count * itemHeight, viewportHeight, maxTrackHeight);
  const effective = Math.min(scrollTop, track.maxScroll);
  const contentTop = contentTopAt(track, effective, pinned);
  const body = contentTop - headerHeight;
  const first = count === 0 ? 0 : Math.max(0, Math.floor(body / itemHeight) - overscan);
  const last = count === 0 ? -1 : Math.min(count - 1, Math.ceil((body + viewportHeight) / itemHeight) + overscan);
  const offsetTop = Math.round(effective + headerHeight + first * itemHeight - contentTop);
  return { first, last, offsetTop, totalHeight: track.height, maxScroll: track.maxScroll, contentTop };
}

// The rows a list that reuses its blocks draws for the window from `first` to `last`: the window
// widened to one row per block while the list has rows for them. A window's length changes by
// one as it moves; drawing it as it is would leave a block without a row on one step, dropping
// it, and build it anew on the next.
export function filledWindow(first: number, last: number, count: number, slots: number): { first: number; last: number } {
  if (last < first) return { first, last };
  const filledLast = Math.min(count - 1, Math.max(last, first + slots - 1));
  return { first: Math.max(0, Math.min(first, filledLast - slots + 1)), last: filledLast };
}

// The rows from `first` to `last` in the order a virtual list draws them. With `slots` (at least
// the number of rows) row i is drawn in block i modulo `slots`, and the rows come in the order
// of their blocks: a row keeps its block while it stays in view, a row that scrolls in takes
// over the block of one that scrolled out, and the blocks never change places in the document.
// Without slots the rows come in their own order.
export function drawnRows(first: number, last: number, slots = 0): number[] {
  const length = Math.max(0, last - first + 1);
  if (slots < length) return Array.from({ length }, (_, i) => first + i);
  const rows: number[] = [];
  for (let slot = 0; slot < slots; slot++) {
    const index = first + ((((slot - first) % slots) + slots) % slots);
    if (index <= last) rows.push(index);
  }
  return rows;
}

// The rows a list that reuses its blocks draws while a scroll outruns its overscan: the rows in
// view (`first` to `last`) in their blocks, and every other block left with the row it showed
// (`previous`, in block order), out of view, rather than given a row that the next step passes
// by unseen. Blocks that showed nothing, or a row past the end, take the rows `filledWindow`
// gives them.
export function keptRows(first: number, last: number, count: number, slots: number, previous: number[]): number[] {
  const filled = filledWindow(first, last, count, slots);
  const kept = new Map(previous.filter((index) => index < count).map((index) => [index % slots, index]));
  return drawnRows(filled.first, filled.last, slots).map((index) => {
    if (index >= first && index <= last) return index;
    return kept.get(index % slots) ?? index;
  });
}

// ---- Row windows of a paged list ----

// A list at rest fetches its unfetched rows in view with this many rows on either side.
export const ROWS_AROUND = 100;
// A list that scrolls fetches up to this many rows ahead of the view, one window at a time, and
// asks for the next window once its unfetched rows come within half of it: a steady scroll of a
// screen a frame finds its rows there before it reaches them, and the windows stay a few pages.
// A view that moved further than this in one step jumped (a scroll bar dragged, End): the rows
// it passes are not fetched, and those it stops at are fetched once it rests.
export const ROWS_AHEAD = 1000;

export interface RowWindow {
  offset: number;
  end: number;
}

// The window of rows to fetch for the rows in view (`first` to `last`) of a list of `count`
// rows, or null when none is needed: `direction` is 0 at rest, 1 while the view moves down and
// -1 while it moves up.
export function rowWindowToFetch(
  first: number,
  last: number,
  direction: -1 | 0 | 1,
  count: number,
  isFetched: (index: number) => boolean,
): RowWindow | null {
  const clamp = (i: number) => Math.max(0, Math.min(count, i));
  const unfetched = (from: number, to: number, step: 1 | -1) => {
    for (let i = from; step > 0 ? i < to : i >= to; i += step) if (!isFetched(i)) return i;
    return -1;
  };
  if (direction === 0) {
    const low = unfetched(clamp(first), clamp(last + 1), 1);
    if (low < 0) return null;
    const high = unfetched(clamp(last + 1) - 1, low, -1);
    return { offset: clamp(low - ROWS_AROUND), end: clamp(high + ROWS_AROUND + 1) };
  }
  // The rows the view reaches soon, then the whole window ahead of it and a few rows behind.
  const [nearFrom, nearTo] = direction > 0 ? [first, last + 1 + ROWS_AHEAD / 2] : [first - ROWS_AHEAD / 2, last + 1];
  const [from, to] = direction > 0 ? [first - ROWS_AROUND, last + 1 + ROWS_AHEAD] : [first - ROWS_AHEAD, last + 1 + ROWS_AROUND];
  if (unfetched(clamp(nearFrom), clamp(nearTo), 1) < 0) return null;
  const low = unfetched(clamp(from), clamp(to), 1);
  const high = unfetched(clamp(to) - 1, low, -1);
  return { offset: low, end: high + 1 };
}

export type Align = 'start' | 'center' | 'end' | 'auto';

// The scroll position that shows row i, or null when nothing should move.
export function scrollTargetFor(
  index: number,
  align: Align,
  count: number,
  itemHeight: number,
  scrollTop: number,
  viewportHeight: number,
  headerHeight = 0,
  pinned: ScrollPosition | null = null,
  maxTrackHeight = MAX_TRACK_HEIGHT,
): ScrollPosition | null {
  if (count === 0) return null;
  const track = scrollTrack(headerHeight + count * itemHeight, viewportHeight, maxTrackHeight);
  const effective = contentTopAt(track, Math.min(scrollTop, track.maxScroll), pinned);
  const top = headerHeight + index * itemHeight;
  const bottom = top + itemHeight;
  let target: number;
  if (align === 'start') target = top - headerHeight;
  else if (align === 'center') target = top - headerHeight - (viewportHeight - headerHeight - itemHeight) / 2;
  else if (align === 'end') target = bottom - viewportHeight;
  else if (top < effective + headerHeight) target = top - headerHeight;
  else if (bottom > effective + viewportHeight) target = bottom - viewportHeight;
  else return null;
  const contentTop = Math.max(0, Math.min(target, track.contentMaxScroll));
  return { scrollTop: trackPosition(track, contentTop), contentTop };
}

// ---- Display items ----

export type DisplayItem =
  | { type: 'folder'; path: string; name: string; depth: number; isExpanded: boolean; childCount: number; sourceId: number | null; cloudFolderId?: string }
  | { type: 'file'; file: DisplayFile; fileIndex: number }
  | { type: 'archive'; archive: DisplayFile; contentCount: number | null; isExpanded: boolean; isLoading: boolean; fileIndex: number }
  | { type: 'bundle'; file: DisplayFile; fileIndex: number }
  | { type: 'archived-file'; file: DisplayFile; depth: number }
  | { type: 'parent-directory' }
  | { type: 'skeleton'; fileIndex: number };

// Names compare without case or accents. A window started under the C locale gets the POSIX
// collation, which puts every capital before every small letter ("Photos" before "alpha.txt");
// the page's language, or else English, is used then.
export function nameCollator(locales: (string | undefined)[] = [undefined, globalThis.navigator?.language, 'en']): Intl.Collator {
  const options: Intl.CollatorOptions = { sensitivity: 'base' };
  const ignoresCase = (c: Intl.Collator) => c.compare('a', 'B') < 0 && c.compare('B', 'c') < 0 && c.compare('a', 'A') === 0;
  for (const locale of locales) {
    try {
      const candidate = new Intl.Collator(locale, options);
      if (ignoresCase(candidate)) return candidate;
    } catch {
      // not a language tag (the C locale's "c"): try the next
    }
  }
  return new Intl.Collator('en', options);
}
const collator = nameCollator();

export function itemName(item: DisplayItem): string {
  switch (item.type) {
    case 'folder':
      return item.name;
    case 'archive':
      return item.archive.name;
    case 'file':
    case 'bundle':
    case 'archived-file':
      return item.file.name;
    default:
      return '';
  }
}

const isFolder = (item: DisplayItem) => item.type === 'folder';
const fileOf = (item: DisplayItem): DisplayFile | null =>
  item.type === 'archive' ? item.archive : 'file' in item ? item.file : null;

export function compareItems(a: DisplayItem, b: DisplayItem, column: string, direction: 'asc' | 'desc'): number {
  const byName = collator.compare(itemName(a), itemName(b));
  let result: number;
  if (column === 'size' || column === 'modified_at') {
    if (isFolder(a) !== isFolder(b)) result = isFolder(a) ? -1 : 1;
    else if (isFolder(a)) result = byName;
    else {
      const [x, y] = [fileOf(a)!, fileOf(b)!];
      result = column === 'size' ? x.sizeBytes - y.sizeBytes : x.modifiedAt - y.modifiedAt;
    }
  } else {
    result = byName;
  }
  return direction === 'desc' ? -result : result;
}

export function folderItems(
  listing: FolderContents,
  currentPath: string,
  sortColumn: string,
  sortDirection: 'asc' | 'desc',
  archiveMembers?: (path: string) => FileEntry[] | undefined,
): DisplayItem[] {
  const items: DisplayItem[] = [];
  const folder = (path: string, name: string, cloudFolderId?: string): DisplayItem => ({
    type: 'folder', path, name, depth: 0, isExpanded: false, childCount: 0, sourceId: null, ...(cloudFolderId ? { cloudFolderId } : {}),
  });
  if (listing.cloudSubfolders && listing.cloudSubfolders.length > 0) {
    for (const sub of listing.cloudSubfolders) items.push(folder(sub.id, sub.name, sub.id));
  } else {
    for (const name of listing.subfolders) items.push(folder(currentPath === '/' ? `/${name}` : `${currentPath}/${name}`, name));
  }
  listing.bundles.forEach((entry, i) => items.push({ type: 'bundle', file: toDisplayFile(entry), fileIndex: i }));
  listing.files.forEach((entry, i) => {
    const file = toDisplayFile(entry);
    if (isArchiveFile(file)) {
      const members = archiveMembers?.(file.path);
      items.push({ type: 'archive', archive: file, contentCount: members ? members.length : null, isExpanded: false, isLoading: false, fileIndex: i });
    } else {
      items.push({ type: 'file', file, fileIndex: i });
    }
  });
  return items.sort((a, b) => compareItems(a, b, sortColumn, sortDirection));
}

export function archiveItems(members: FileEntry[], prefix: string): DisplayItem[] {
  const items: DisplayItem[] = [];
  const seen = new Set<string>();
  const addFolder = (path: string, name: string) => {
    if (seen.has(path)) return;
    seen.add(path);
    items.push({ type: 'folder', path, name, depth: 0, isExpanded: false, childCount: 0, sourceId: null });
  };
  for (const member of members) {
    const inner = member.archivePath ?? '';
    let rest = inner;
    if (prefix !== '') {
      if (!inner.startsWith(`${prefix}/`)) continue;
      rest = inner.slice(prefix.length + 1);
    }
    const slash = rest.indexOf('/');
    if (slash < 0) items.push({ type: 'archived-file', file: toDisplayFile(member), depth: 0 });
    else {
      const name = rest.slice(0, slash);
      addFolder(prefix === '' ? name : `${prefix}/${name}`, name);
    }
  }
  return items;
}

export function sourceRootItems(ids: number[], list: Source[], counts?: Record<number, number>): DisplayItem[] {
  return ids
    .map((id) => list.find((s) => s.id === id))
    .filter((s): s is Source => s !== undefined)
    .filter((s) => !counts || (counts[s.id] ?? 0) > 0)
    .sort((a, b) => collator.compare(a.name, b.name))
    .map((s) => ({
      type: 'folder' as const,
      path: s.type === 'local' ? s.path : `/cloud-source/${s.id}`,
      name: s.name,
      depth: 0,
      isExpanded: false,
      childCount: counts ? (counts[s.id] ?? 0) : s.fileCount,
      sourceId: s.id,
      ...(s.type !== 'local' ? { cloudFolderId: 'root' } : {}),
    }));
}

export function singleSource(currentSourceId: number | null, filters: FilterCriteria): number | null {
  if (currentSourceId !== null) return currentSourceId;
  return filters.sourceIds.length === 1 ? filters.sourceIds[0] : null;
}

export function listingRoot(path: NavigationSegment[], filters: FilterCriteria, currentSourceId: number | null, list: Source[]): string {
  const root = path.find((s) => s.type === 'source-root');
  if (root && root.type === 'source-root') {
    const source = list.find((s) => s.id === root.sourceId);
    return source?.type === 'local' ? source.path : `/cloud-source/${root.sourceId}`;
  }
  if ((filters.pathPrefixes ?? []).length > 0) return filters.pathPrefixes![0];
  const single = singleSource(currentSourceId, filters);
  const source = single === null ? undefined : list.find((s) => s.id === single);
  if (source) return source.type === 'local' ? source.path : `/cloud-source/${source.id}`;
  return '/';
}

export function multiSourceIds(filters: FilterCriteria, currentSourceId: number | null, list: Source[]): number[] | null {
  if (filters.sourceIds.length > 1) return filters.sourceIds;
  if (filters.sourceIds.length === 1 || currentSourceId !== null) return null;
  return list.length > 1 ? list.map((s) => s.id) : null;
}

// ---- Row metrics ----

const METRICS: Record<RowDensity, { icon: number; base: number; spacing: number; gap: number; secondLine: boolean }> = {
  compact: { icon: 32, base: 32, spacing: 4, gap: 8, secondLine: false },
  comfortable: { icon: 40, base: 40, spacing: 8, gap: 16, secondLine: true },
  spacious: { icon: 48, base: 48, spacing: 12, gap: 20, secondLine: true },
};

export function rowMetrics(density: RowDensity) {
  const m = METRICS[density];
  const textHeight = 20 + (m.secondLine ? 16 : 0);
  const rowHeight = Math.max(m.base, textHeight) + 2 * m.spacing;
  return { ...m, textHeight, rowHeight, nameMinWidth: (chevron: boolean) => 16 + (chevron ? 20 + m.gap : 0) + m.icon + m.gap + 128 };
}

export const scaledRowHeight = (density: RowDensity, fontScale: number) => Math.round(rowMetrics(density).rowHeight * fontScale) + 1;
export const depthIndent = (depth: number) => Math.max(0, depth) * 20;

// ---- File-type icons ----

const ICON_GROUPS: [string, string[]][] = [
  ['file-text', ['pdf', 'doc', 'docx', 'odt', 'rtf', 'txt', 'md', 'markdown', 'ppt', 'pptx', 'odp', 'key']],
  ['file-spreadsheet', ['xls', 'xlsx', 'csv', 'ods', 'tsv']],
  ['file-code', ['js', 'jsx', 'ts', 'tsx', 'py', 'rb', 'go', 'rs', 'java', 'c', 'cpp', 'h', 'hpp', 'cs', 'php', 'swift', 'kt', 'scala', 'sh', 'bash', 'zsh', 'ps1', 'bat', 'cmd', 'lua', 'r', 'sql', 'vue', 'svelte', 'yaml', 'yml', 'toml', 'xml', 'ini', 'env', 'config', 'html', 'htm', 'css', 'scss', 'sass', 'less']],
  ['file-json', ['json']],
  ['file-image', ['jpg', 'jpeg', 'png', 'gif', 'bmp', 'webp', 'svg', 'ico', 'tiff', 'tif', 'heic', 'heif', 'raw', 'psd', 'ai', 'eps']],
  ['file-audio', ['mp3', 'wav', 'flac', 'aac', 'ogg', 'wma', 'm4a', 'aiff', 'opus', 'mid', 'midi']],
  ['file-video', ['mp4', 'mkv', 'avi', 'mov', 'wmv', 'flv', 'webm', 'm4v', 'mpeg', 'mpg', '3gp']],
  ['file-archive', ['zip', '7z', 'rar', 'tar', 'gz', 'bz2', 'xz', 'tgz', 'tbz2', 'txz']],
  ['file-type', ['ttf', 'otf', 'woff', 'woff2', 'eot']],
  ['database', ['db', 'sqlite', 'sqlite3', 'mdb']],
];
const ICON_BY_EXTENSION = new Map(ICON_GROUPS.flatMap(([icon, list]) => list.map((ext) => [ext, icon] as const)));

export const fileIconName = (extension: string) => ICON_BY_EXTENSION.get(extension.toLowerCase()) ?? 'file';

// The part of a name the rename box selects: up to the last dot unless the name starts with it.
export function renameSelectionEnd(name: string): number {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? dot : name.length;
}

// ---- Keyed lists, successors and ranges ----

export interface KeyedList {
  count: number;
  keyAt: (index: number) => string | null;
}

const SCAN_GAP = 32;
const CANDIDATES = 32;
export const SUCCESSOR_WINDOW = 256;

export function captureSuccessor(
  list: KeyedList,
  target: { fileIds: number[]; folderPaths: string[] },
  anchorIndex: number,
  excluded: Set<string> = new Set(),
): { candidates: string[]; deletedKeys: string[]; anchorIndex: number } | null {
  const deleted = new Set([...target.fileIds.map((id) => `file:${id}`), ...target.folderPaths.map((p) => `folder:${p}`)]);
  if (list.count === 0 || deleted.size === 0) return null;
  const anchor = Math.max(0, Math.min(anchorIndex, list.count - 1));
  let firstSeen = -1;
  let lastSeen = -1;
  let seen = 0;
  const scan = (from: number, step: number) => {
    let gap = 0;
    for (let i = from; i >= 0 && i < list.count && seen < deleted.size && gap <= SCAN_GAP; i += step) {
      const key = list.keyAt(i);
      if (key !== null && deleted.has(key)) {
        seen++;
        gap = 0;
        firstSeen = firstSeen < 0 ? i : Math.min(firstSeen, i);
        lastSeen = Math.max(lastSeen, i);
      } else {
        gap++;
      }
    }
  };
  scan(anchor, 1);
  if (seen < deleted.size) scan(anchor - 1, -1);
  if (lastSeen < 0) return null;
  const skip = (key: string | null) => key === null || key === 'parent-dir:..' || deleted.has(key) || excluded.has(key);
  const candidates: string[] = [];
  for (let i = lastSeen + 1, n = 0; i < list.count && n < CANDIDATES; i++) {
    const key = list.keyAt(i);
    if (skip(key)) continue;
    candidates.push(key!);
    n++;
  }
  for (let i = lastSeen - 1, n = 0; i >= 0 && n < CANDIDATES; i--) {
    const key = list.keyAt(i);
    if (skip(key)) continue;
    candidates.push(key!);
    n++;
  }
  if (candidates.length === 0) return null;
  return { candidates, deletedKeys: [...deleted], anchorIndex: Math.max(0, anchorIndex) };
}

export function successorState(owned: boolean, displayedCount: number, backingCount: number): 'resolve' | 'drop' | 'wait' | 'skip' {
  if (!owned) return 'skip';
  if (displayedCount > 0) return 'resolve';
  return backingCount === 0 ? 'drop' : 'wait';
}

// Picks the successor once the deleted rows are gone: the index to select, 'wait', or null.
export function resolveSuccessor(
  list: KeyedList,
  intent: { candidates: string[]; deletedKeys: string[]; anchorIndex: number },
): number | 'wait' | null {
  const from = Math.max(0, intent.anchorIndex - SUCCESSOR_WINDOW);
  const to = Math.min(list.count - 1, intent.anchorIndex + SUCCESSOR_WINDOW);
  const deleted = new Set(intent.deletedKeys);
  const rank = new Map(intent.candidates.map((key, i) => [key, i]));
  let best: { index: number; rank: number } | null = null;
  for (let i = from; i <= to; i++) {
    const key = list.keyAt(i);
    if (key === null) continue;
    if (deleted.has(key)) return 'wait';
    const r = rank.get(key);
    if (r !== undefined && (!best || r < best.rank)) best = { index: i, rank: r };
  }
  return best?.index ?? null;
}

export function keysInRange(list: KeyedList, from: number, to: number, excluded?: string): string[] {
  const start = Math.max(0, Math.min(from, to));
  const end = Math.min(list.count - 1, Math.max(from, to));
  const keys: string[] = [];
  for (let i = start; i <= end; i++) {
    const key = list.keyAt(i);
    if (key !== null && key !== excluded) keys.push(key);
  }
  return keys;
}

// ---- Conflict-resolving retry ----

type Reply = { type: string; conflicts?: FileConflict[]; message?: string };

export async function withConflictRetry<R extends Reply>(
  operation: (resolutions: ResolutionMap) => Promise<R>,
  ask: (conflicts: FileConflict[]) => Promise<ResolutionMap | null> = (c) => conflictStore.requestResolution(c),
): Promise<R | { type: 'error'; message: string } | null> {
  const first = await operation({});
  if (first.type !== 'conflicts') return first;
  const choices = await ask(first.conflicts ?? []);
  if (choices === null) return null;
  const second = await operation(choices);
  if (second.type !== 'conflicts') return second;
  const left = second.conflicts ?? [];
  if (left.length === 1) {
    const path = left[0].destinationPath;
    const name = path.split(/[/\\]/).pop() || path;
    return { type: 'error', message: `"${name}" still conflicts at the destination` };
  }
  return { type: 'error', message: `${left.length} files still conflict at the destination` };
}

// ---- Texts ----

export function selectionCountText(files: number, folders: number): string {
  const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;
  if (folders === 0) return plural(files, 'file');
  if (files === 0) return plural(folders, 'folder');
  return `${files + folders} items`;
}

// The notice of a transfer that moved or copied something: "Copied 2 files and 1 folder", with
// ", some failed" and as information rather than success when some items did not arrive.
export function showTransferNotice(copy: boolean, files: number, folders: number, someFailed: boolean): void {
  const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;
  const parts = [files > 0 ? plural(files, 'file') : '', folders > 0 ? plural(folders, 'folder') : ''].filter(Boolean);
  if (parts.length === 0) return;
  const text = `${copy ? 'Copied' : 'Moved'} ${parts.join(' and ')}`;
  if (someFailed) toasts.info(`${text}, some failed`);
  else toasts.success(text);
}

export function clipboardItem(item: { path: string; name: string; sourceId?: number; isCloud?: boolean; cloudFolderId?: string | null }) {
  return { path: item.path, name: item.name, sourceId: item.sourceId ?? 0, isCloud: item.isCloud ?? false, cloudFolderId: item.cloudFolderId ?? null };
}
