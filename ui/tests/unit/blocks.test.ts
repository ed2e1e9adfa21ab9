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

describe('virtual list geometry', () => {
  it('draws the visible rows plus overscan', () => {
    expect(virtualWindow(10000, 50, 5000, 500)).toMatchObject({ first: 95, last: 115, padTop: 4750, totalHeight: 500000 });
    const w = virtualWindow(10000, 50, 5000, 500);
    expect(w.padTop + (w.last - w.first + 1) * 50 + w.padBottom).toBe(500000);
  });

  it('draws nothing for an empty list and clamps past the end', () => {
    expect(virtualWindow(0, 50, 0, 500)).toMatchObject({ first: 0, last: -1, padBottom: 0 });
    expect(virtualWindow(20, 50, 99999, 500)).toMatchObject({ maxScroll: 500, last: 19 });
  });

  it('scrolls a row into view only when needed', () => {
    expect(scrollTargetFor(3, 'auto', 100, 50, 0, 500)).toBeNull();
    expect(scrollTargetFor(20, 'auto', 100, 50, 0, 500)).toBe(550);
    expect(scrollTargetFor(2, 'auto', 100, 50, 600, 500)).toBe(100);
    expect(scrollTargetFor(50, 'center', 100, 50, 0, 500)).toBe(2275);
    expect(scrollTargetFor(99, 'start', 100, 50, 0, 500)).toBe(4500);
    expect(scrollTargetFor(5, 'auto', 0, 50, 0, 500)).toBeNull();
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
