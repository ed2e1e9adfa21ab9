import { describe, expect, it, vi } from 'vitest';
vi.mock('../../src/lib/bridge', () => import('./fakeCore'));
import {
  archiveItems,
  captureSuccessor,
  folderItems,
  itemName,
  keysInRange,
  renameSelectionEnd,
  resolveSuccessor,
  rowMetrics,
  scrollTargetFor,
  scrollTrack,
  contentPosition,
  drawnRows,
  filledWindow,
  keptRows,
  rowWindowToFetch,
  trackPosition,
  MAX_TRACK_HEIGHT,
  type ScrollPosition,
  selectionCountText,
  sourceRootItems,
  virtualWindow,
  withConflictRetry,
  nameCollator,
} from '../../src/lib/listBlocks';
import type { FileEntry, Source } from '../../src/lib/stores/types';

const entry = (id: number, name: string, size = 0, modifiedAt = 0, archivePath: string | null = null): FileEntry => ({
  id, sourceId: 1, name, extension: name.includes('.') ? name.split('.').pop()! : null, path: `/r/${name}`, size, modifiedAt,
  archiveId: archivePath ? 9 : null, archivePath, remoteId: null, mimeType: null, isBundle: false,
});

describe('windows of rows to fetch', () => {
  // Rows 0 to 299 (the first page) and 2000 to 2999 are fetched, of 100,000.
  const fetched = (i: number) => i < 300 || (i >= 2000 && i < 3000);
  it.each([
    // At rest: the unfetched rows in view with 100 on either side, or nothing.
    ['rest, in the first page', 10, 40, 0, null],
    ['rest, past it', 1000, 1030, 0, { offset: 900, end: 1131 }],
    ['rest, partly fetched', 280, 310, 0, { offset: 200, end: 411 }],
    ['rest, at the end', 99980, 99999, 0, { offset: 99880, end: 100000 }],
    // Moving down: nothing while the next 500 rows are fetched; then the unfetched rows up to
    // 1,000 ahead, from where the fetched ones end.
    ['down, well inside fetched rows', 10, 40, 1, { offset: 300, end: 1041 }],
    ['down, far from unfetched rows', 2000, 2030, 1, null],
    ['down, nearing the end of fetched rows', 2480, 2510, 1, { offset: 3000, end: 3511 }],
    ['down, near the end of the list', 99900, 99930, 1, { offset: 99800, end: 100000 }],
    // Moving up: the mirror.
    ['up, nearing the start of fetched rows', 2400, 2430, -1, { offset: 1400, end: 2000 }],
    ['up, far from unfetched rows', 2600, 2630, -1, null],
    ['up, just below the first page', 320, 350, -1, { offset: 300, end: 451 }],
    ['up, inside the first page', 100, 130, -1, null],
  ] as const)('%s', (_, first, last, direction, expected) => {
    expect(rowWindowToFetch(first, last, direction, 100000, fetched)).toEqual(expected);
  });

  it('fetches nothing of an empty list', () => {
    expect(rowWindowToFetch(0, -1, 0, 0, () => false)).toBeNull();
    expect(rowWindowToFetch(0, -1, 1, 0, () => false)).toBeNull();
  });
});

describe('virtual list geometry', () => {
  it('draws the visible rows plus overscan', () => {
    expect(virtualWindow(10000, 50, 5000, 500)).toMatchObject({ first: 95, last: 115, offsetTop: 4750, totalHeight: 500000, contentTop: 5000 });
    // Below the header the rows start after it.
    expect(virtualWindow(10000, 50, 0, 500, 30)).toMatchObject({ first: 0, offsetTop: 30, totalHeight: 500030 });
  });

  it('draws nothing for an empty list and clamps past the end', () => {
    expect(virtualWindow(0, 50, 0, 500)).toMatchObject({ first: 0, last: -1 });
    expect(virtualWindow(20, 50, 99999, 500)).toMatchObject({ maxScroll: 500, last: 19 });
  });

  it('scrolls a row into view only when needed', () => {
    const at = (...args: Parameters<typeof scrollTargetFor>) => scrollTargetFor(...args)?.scrollTop ?? null;
    expect(at(3, 'auto', 100, 50, 0, 500)).toBeNull();
    expect(at(20, 'auto', 100, 50, 0, 500)).toBe(550);
    expect(at(2, 'auto', 100, 50, 600, 500)).toBe(100);
    expect(at(50, 'center', 100, 50, 0, 500)).toBe(2275);
    expect(at(99, 'start', 100, 50, 0, 500)).toBe(4500);
    expect(at(5, 'auto', 0, 50, 0, 500)).toBeNull();
  });

  it('keeps each reused row block in its place as the window moves', () => {
    // Every row of a window is drawn once, in the block of its index modulo the blocks, and the
    // blocks come in one order wherever the window is.
    const slots = 8;
    for (const [first, last] of [[0, 7], [3, 10], [13, 19], [1000003, 1000010]]) {
      const rows = drawnRows(first, last, slots);
      expect([...rows].sort((a, b) => a - b)).toEqual(Array.from({ length: last - first + 1 }, (_, i) => first + i));
      expect(rows.map((index) => index % slots)).toEqual([...rows.map((index) => index % slots)].sort((a, b) => a - b));
    }
    // Without blocks, or with fewer blocks than rows, the rows come in their own order.
    expect(drawnRows(4, 7)).toEqual([4, 5, 6, 7]);
    expect(drawnRows(4, 7, 2)).toEqual([4, 5, 6, 7]);
    expect(drawnRows(0, -1, 8)).toEqual([]);
  });

  it('keeps the rows of the blocks out of view while a scroll outruns the overscan', () => {
    const slots = 8;
    // Rows 0 to 7 were drawn; the view jumps to rows 20 to 22: their blocks (4, 5, 6) take them,
    // the other blocks keep rows 0 to 3 and 7, so nothing but the rows in view is drawn anew.
    const rows = keptRows(20, 22, 100, slots, drawnRows(0, 7, slots));
    expect(rows).toEqual([0, 1, 2, 3, 20, 21, 22, 7]);
    expect(rows.map((index) => index % slots)).toEqual([0, 1, 2, 3, 4, 5, 6, 7]);
    // A block that showed nothing, or a row past a list that shrank, takes the filled window's row.
    expect(keptRows(20, 22, 100, slots, [0, 1])).toEqual([0, 1, 26, 27, 20, 21, 22, 23]);
    expect(keptRows(2, 4, 6, slots, [0, 1, 2, 3, 4, 5, 6, 7])).toEqual([0, 1, 2, 3, 4, 5]);
  });

  it('widens a window to fill every block while the list has rows for them', () => {
    // A window one row short of the blocks keeps all of them drawn; at the end of the list the
    // window grows upwards; a list shorter than the blocks draws all of its rows.
    const cases: [first: number, last: number, count: number, slots: number, expected: { first: number; last: number }][] = [
      [3, 9, 100, 8, { first: 3, last: 10 }],
      [3, 10, 100, 8, { first: 3, last: 10 }],
      [94, 99, 100, 8, { first: 92, last: 99 }],
      [0, 4, 5, 8, { first: 0, last: 4 }],
      [0, -1, 0, 8, { first: 0, last: -1 }],
    ];
    for (const [first, last, count, slots, expected] of cases) expect(filledWindow(first, last, count, slots)).toEqual(expected);
  });
});

describe('scroll track of a list taller than a browser can lay out', () => {
  const rowHeight = 57;
  const viewport = 700;
  const header = 33;
  // The row under the top edge of the rows' area, as drawn: from the window's own offsets.
  const rowAtTop = (count: number, scrollTop: number, pinned: ScrollPosition | null = null) => {
    const w = virtualWindow(count, rowHeight, scrollTop, viewport, header, 5, pinned);
    const top = Math.min(scrollTop, w.maxScroll) + header;
    return w.first + Math.floor((top - w.offsetTop) / rowHeight);
  };
  const bottomRow = (count: number, scrollTop: number, pinned: ScrollPosition | null = null) => {
    const w = virtualWindow(count, rowHeight, scrollTop, viewport, header, 5, pinned);
    const bottom = Math.min(scrollTop, w.maxScroll) + viewport - 1;
    return w.first + Math.floor((bottom - w.offsetTop) / rowHeight);
  };

  for (const count of [1_000_000, 10_000_000]) {
    it(`caps the track and reaches every part of ${count} rows`, () => {
      const top = virtualWindow(count, rowHeight, 0, viewport, header);
      expect(top.totalHeight).toBe(MAX_TRACK_HEIGHT);
      expect(top).toMatchObject({ first: 0, offsetTop: header, contentTop: 0 });
      // Near the top the track scrolls by the pixel.
      expect(rowAtTop(count, 57 * 40)).toBe(40);
      expect(rowAtTop(count, 57 * 40 + 56)).toBe(40);
      // The end shows the last row whole, at the bottom edge, drawn inside the track.
      const end = virtualWindow(count, rowHeight, 1e12, viewport, header);
      expect(end.last).toBe(count - 1);
      expect(bottomRow(count, 1e12)).toBe(count - 1);
      expect(end.offsetTop + (end.last - end.first + 1) * rowHeight).toBe(end.totalHeight);
      expect(bottomRow(count, end.maxScroll - 57 * 3)).toBe(count - 4);
      // The middle of the track shows the middle of the list.
      expect(Math.abs(rowAtTop(count, end.maxScroll / 2) - count / 2)).toBeLessThan(10);
      // Positions increase with the scroll position and the drawn rows stay inside the track.
      let previous = -1;
      for (let s = 0; s <= end.maxScroll; s += end.maxScroll / 997) {
        const w = virtualWindow(count, rowHeight, s, viewport, header);
        expect(w.contentTop).toBeGreaterThanOrEqual(previous);
        expect(w.offsetTop).toBeGreaterThanOrEqual(0);
        expect(w.offsetTop + (w.last - w.first + 1) * rowHeight).toBeLessThanOrEqual(w.totalHeight);
        previous = w.contentTop;
      }
    });

    it(`brings any of ${count} rows into view and lands on it`, () => {
      for (const index of [0, 1, 12345, Math.floor(count / 3), count / 2, count - 2, count - 1]) {
        for (const align of ['start', 'end', 'center'] as const) {
          const target = scrollTargetFor(index, align, count, rowHeight, 0, viewport, header)!;
          // The browser keeps a rounded scroll position; the list still shows what was asked.
          const kept = Math.round(target.scrollTop);
          const [first, last] = [rowAtTop(count, kept, target), bottomRow(count, kept, target)];
          expect(first <= index && index <= last).toBe(true);
          if (align === 'start' && index < count - 20) expect(first).toBe(index);
          if (align === 'end' && index > 20) expect(last).toBe(index);
          // Nothing moves once it is in view.
          expect(scrollTargetFor(index, 'auto', count, rowHeight, kept, viewport, header, target)).toBeNull();
        }
        // One row further down moves by one row.
        const start = scrollTargetFor(index, 'start', count, rowHeight, 0, viewport, header)!;
        const further = Math.min(count - 1, index + 20);
        const next = scrollTargetFor(further, 'auto', count, rowHeight, Math.round(start.scrollTop), viewport, header, start);
        if (next) expect(bottomRow(count, Math.round(next.scrollTop), next)).toBe(further);
      }
    });
  }

  it('maps scroll and content positions both ways', () => {
    const track = scrollTrack(57 * 10_000_000, viewport);
    for (const s of [0, 1, 99_999, 100_000, 4_321_000.5, track.maxScroll - 100_000, track.maxScroll - 1, track.maxScroll]) {
      expect(trackPosition(track, contentPosition(track, s))).toBeCloseTo(s, 3);
    }
    expect(contentPosition(track, track.maxScroll)).toBe(track.contentMaxScroll);
    expect(contentPosition(track, -5)).toBe(0);
    // A list that fits keeps its positions.
    const small = scrollTrack(57 * 1000, viewport);
    expect(contentPosition(small, 12_345)).toBe(12_345);
  });
});

describe('folder items', () => {
  const listing = {
    subfolders: ['Beta', 'alpha'],
    cloudSubfolders: null,
    bundles: [],
    files: [entry(1, 'small.txt', 10, 3), entry(2, 'big.bin', 900, 1), entry(3, 'archive.tar.gz', 50, 2), entry(4, 'notes.gz', 5, 4)],
  };

  it('sorts by name without grouping, and by size with folders first', () => {
    expect(folderItems(listing, '/r', 'name', 'asc').map(itemName)).toEqual(['alpha', 'archive.tar.gz', 'Beta', 'big.bin', 'notes.gz', 'small.txt']);
    expect(folderItems(listing, '/r', 'size', 'asc').map(itemName)).toEqual(['alpha', 'Beta', 'notes.gz', 'small.txt', 'archive.tar.gz', 'big.bin']);
    expect(folderItems(listing, '/r', 'size', 'desc').map(itemName)).toEqual(['big.bin', 'archive.tar.gz', 'small.txt', 'notes.gz', 'Beta', 'alpha']);
  });

  it('builds folder paths and tells archives', () => {
    const items = folderItems(listing, '/', 'name', 'asc');
    expect(items.find((i) => i.type === 'folder' && i.name === 'alpha')).toMatchObject({ path: '/alpha' });
    expect(items.filter((i) => i.type === 'archive').map(itemName)).toEqual(['archive.tar.gz']);
  });

  it('lists an archive level by level', () => {
    const members = [entry(5, 'a.txt', 1, 0, 'a.txt'), entry(6, 'x.txt', 1, 0, 'docs/x.txt'), entry(7, 'y.txt', 1, 0, 'docs/sub/y.txt')];
    expect(archiveItems(members, '').map((i) => [i.type, itemName(i)])).toEqual([['archived-file', 'a.txt'], ['folder', 'docs']]);
    expect(archiveItems(members, 'docs').map((i) => [i.type, itemName(i)])).toEqual([['archived-file', 'x.txt'], ['folder', 'sub']]);
  });

  it('lists source roots with counts', () => {
    const list = [
      { type: 'local', id: 1, name: 'Zeta', path: '/z', fileCount: 4 },
      { type: 'cloud', id: 2, name: 'alpha', fileCount: 7 },
    ] as Source[];
    expect(sourceRootItems([1, 2, 3], list)).toMatchObject([
      { name: 'alpha', path: '/cloud-source/2', childCount: 7, cloudFolderId: 'root' },
      { name: 'Zeta', path: '/z', childCount: 4 },
    ]);
    expect(sourceRootItems([1, 2], list, { 1: 3 }).map((i) => itemName(i))).toEqual(['Zeta']);
  });
});

describe('successors and ranges', () => {
  const list = (keys: (string | null)[]) => ({ count: keys.length, keyAt: (i: number) => keys[i] ?? null });

  it('selects the item before the last deleted one', () => {
    const before = list(['parent-dir:..', 'file:1', 'file:2', 'file:3']);
    const intent = captureSuccessor(before, { fileIds: [3], folderPaths: [] }, 3)!;
    expect(intent.candidates).toEqual(['file:2', 'file:1']);
    expect(resolveSuccessor(list(['parent-dir:..', 'file:3', 'file:1', 'file:2']), intent)).toBe('wait');
    expect(resolveSuccessor(list(['parent-dir:..', 'file:1', 'file:2']), intent)).toBe(2);
  });

  it('prefers the next item after a deleted block', () => {
    const before = list(['folder:/a', 'file:1', 'file:2', 'file:3', 'file:4']);
    const intent = captureSuccessor(before, { fileIds: [2, 3], folderPaths: [] }, 2)!;
    expect(intent.candidates[0]).toBe('file:4');
    expect(captureSuccessor(before, { fileIds: [99], folderPaths: [] }, 0)).toBeNull();
  });

  it('gives the keys of a range without the parent row', () => {
    const l = list(['parent-dir:..', 'file:1', null, 'file:3']);
    expect(keysInRange(l, 3, -5, 'parent-dir:..')).toEqual(['file:1', 'file:3']);
  });
});

describe('conflict-resolving retry', () => {
  const conflict = (destinationPath: string) => ({
    sourcePath: `/src${destinationPath}`, destinationPath, sourceSize: 1, sourceModified: null,
    destinationSize: 1, destinationModified: null, isFolder: false, canReplace: true,
  });

  it('asks once and sends the choices again', async () => {
    const sent: unknown[] = [];
    const reply = await withConflictRetry(
      async (resolutions) => {
        sent.push(resolutions);
        return sent.length === 1 ? { type: 'conflicts', conflicts: [conflict('/d/a.txt')] } : { type: 'success' };
      },
      async (c) => ({ [c[0].sourcePath]: 'keep_both' }),
    );
    expect(reply).toEqual({ type: 'success' });
    expect(sent).toEqual([{}, { '/src/d/a.txt': 'keep_both' }]);
  });

  it('ends silently when the user cancels and names what still conflicts', async () => {
    const conflicts = async () => ({ type: 'conflicts', conflicts: [conflict('/d/a.txt')] });
    expect(await withConflictRetry(conflicts, async () => null)).toBeNull();
    expect(await withConflictRetry(conflicts, async () => ({}))).toEqual({ type: 'error', message: '"a.txt" still conflicts at the destination' });
    const two = async () => ({ type: 'conflicts', conflicts: [conflict('/d/a'), conflict('/d/b')] });
    expect(await withConflictRetry(two, async () => ({}))).toEqual({ type: 'error', message: '2 files still conflict at the destination' });
  });
});

describe('small rules', () => {
  it('selects a name up to its extension', () => {
    expect(renameSelectionEnd('report.final.pdf')).toBe('report.final'.length);
    expect(renameSelectionEnd('.env')).toBe(4);
  });

  it('computes row heights per density', () => {
    expect(['compact', 'comfortable', 'spacious'].map((d) => rowMetrics(d as never).rowHeight)).toEqual([40, 56, 72]);
    expect(rowMetrics('comfortable').nameMinWidth(true)).toBe(236);
  });

  it.each([
    [3, 0, '3 files'],
    [1, 0, '1 file'],
    [0, 1, '1 folder'],
    [2, 2, '4 items'],
  ])('%i files and %i folders read "%s"', (files, folders, text) => {
    expect(selectionCountText(files, folders)).toBe(text);
  });
});

describe('name order', () => {
  it('ignores case even where the default collation is the POSIX one', () => {
    const names = ['Photos', 'beta.pdf', 'alpha.txt', 'Écoles'];
    const collator = nameCollator(['en-US-u-va-posix', 'c', 'en']);
    expect(names.sort(collator.compare)).toEqual(['alpha.txt', 'beta.pdf', 'Écoles', 'Photos']);
  });
});
