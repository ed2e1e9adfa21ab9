import { beforeEach, describe, expect, it, vi } from 'vitest';
vi.mock('../../src/lib/bridge', () => import('./fakeCore'));
import { answer, callsOf, deferred, resetCore } from './fakeCore';
import { createColumnStore, folderNameOf } from '../../src/lib/stores/columns';
import { FIRST_PAGE } from '../../src/lib/stores/listing';
import type { FileEntry, FolderContents, Source } from '../../src/lib/stores/types';

const entry = (id: number, path: string): FileEntry => ({
  id, sourceId: 1, name: path.split('/').pop()!, extension: 'txt', path, size: 10, modifiedAt: 1, archiveId: null, archivePath: null, remoteId: null, mimeType: null, isBundle: false,
});

// A tree: /r holds folders a, b and files x1..x8; every folder below holds folder "sub" and one file.
function serveTree() {
  answer('get_folder_contents', (args: Record<string, unknown>) => {
    const path = args.folderPath as string;
    if (path === '/r') return { files: Array.from({ length: 8 }, (_, i) => entry(i + 1, `/r/x${i + 1}.txt`)), subfolders: ['a', 'b'], cloudSubfolders: null, bundles: [] };
    if (path.endsWith('/broken')) throw 'Permission denied';
    return { files: [entry(100 + path.length, `${path}/f.txt`)], subfolders: ['sub'], cloudSubfolders: null, bundles: [] };
  });
}

const store = () => createColumnStore();
const names = (s: ReturnType<typeof store>) => s.get().columns.map((c) => c.folderName);

beforeEach(() => {
  resetCore();
  serveTree();
});

describe('column store', () => {
  it('names folders by their last part', () => {
    expect(folderNameOf('/')).toBe('/');
    expect(folderNameOf('')).toBe('/');
    expect(folderNameOf('/home/u/docs/')).toBe('docs');
  });

  it('opening a folder in column 2 of 4 replaces the columns after it and selects the new first row', async () => {
    const s = store();
    await s.initialize(1, '/r', 'name', 'asc', ['/r', '/r/a', '/r/a/sub', '/r/a/sub/sub'], null, { sourceIds: [], typeFilters: [] });
    expect(names(s)).toEqual(['r', 'a', 'sub', 'sub']);
    expect(s.get().focusedColumnIndex).toBe(3);
    await s.openFolderItem(1, s.get().columns[1].displayItems.find((i) => i.type === 'folder')!);
    expect(s.get().columns.map((c) => c.folderPath)).toEqual(['/r', '/r/a', '/r/a/sub']);
    expect(s.get().columns[2].selectedIndices).toEqual([0]);
    // The first row of the new column is a file, so its preview shows.
    expect(s.get().previewColumnVisible).toBe(true);
    expect(s.get().focusedColumnIndex).toBe(2);
    // Every column read under the store's own cancel group.
    expect(new Set(callsOf('get_folder_contents').map((a) => a.cancelGroup))).toEqual(new Set([s.cancelGroup]));
  });

  it('shows the first page of a long folder at once and keeps its rows and the selection when the rest comes', async () => {
    const files = Array.from({ length: 1000 }, (_, i) => entry(i + 1, `/r/long/f${String(i).padStart(4, '0')}.txt`));
    const rest = deferred<FolderContents>();
    answer('get_folder_contents', (args: Record<string, unknown>) => {
      if (args.folderPath !== '/r/long') return { files: [entry(1, '/r/x.txt')], subfolders: ['long'], cloudSubfolders: null, bundles: [] };
      return args.limit === FIRST_PAGE ? { files: files.slice(0, FIRST_PAGE), subfolders: [], cloudSubfolders: null, bundles: [] } : rest.promise;
    });
    const s = store();
    await s.initialize(1, '/r', 'name', 'asc', null, null, { sourceIds: [], typeFilters: [] });
    const opened = s.openFolder(0, '/r/long', 'long');
    await vi.waitFor(() => expect(s.get().columns[1]?.displayItems).toHaveLength(FIRST_PAGE));
    expect(s.get().columns[1].selectedIndices).toEqual([0]);
    s.moveDown();
    s.moveDown();
    rest.resolve({ files, subfolders: [], cloudSubfolders: null, bundles: [] });
    await opened;
    const column = s.get().columns[1];
    expect(column.displayItems).toHaveLength(1000);
    expect(column.selectedIndices).toEqual([2]);
    expect(callsOf('get_folder_contents').filter((a) => a.folderPath === '/r/long').map((a) => a.limit)).toEqual([FIRST_PAGE, undefined]);
  });

  it('shows the preview column for one selected file and hides it for two', async () => {
    const s = store();
    await s.initialize(1, '/r', 'name', 'asc', null, null, { sourceIds: [], typeFilters: [] });
    await s.openFolderItem(0, s.get().columns[0].displayItems[0]);
    expect(s.get().columns).toHaveLength(2);
    s.selectItem(0, 3);
    expect(s.get().columns).toHaveLength(1);
    expect(s.get().previewColumnVisible).toBe(true);
    s.toggleSelect(0, 4);
    expect(s.get().columns[0].selectedIndices).toEqual([3, 4]);
    expect(s.get().previewColumnVisible).toBe(false);
  });

  it('selects a range from the first selected row of that column only', async () => {
    const s = store();
    await s.initialize(1, '/r', 'name', 'asc', null, null, { sourceIds: [], typeFilters: [] });
    s.selectItem(0, 3);
    s.selectRange(0, s.get().columns[0].selectedIndices[0], 7);
    expect(s.get().columns[0].selectedIndices).toEqual([3, 4, 5, 6, 7]);
  });

  it('moves with the keyboard within and between columns', async () => {
    const s = store();
    await s.initialize(1, '/r', 'name', 'asc', null, null, { sourceIds: [], typeFilters: [] });
    s.moveLeft();
    expect(s.get().focusedColumnIndex).toBe(0);
    s.moveDown();
    expect(s.get().columns[0].selectedIndices).toEqual([0]);
    await s.moveRight();
    expect(names(s)).toEqual(['r', 'a']);
    expect(s.get().focusedColumnIndex).toBe(1);
    s.moveLeft();
    expect(s.get().focusedColumnIndex).toBe(0);
    s.selectItem(0, 9);
    await s.moveRight();
    // A file has no next column: the focus stays.
    expect(s.get().focusedColumnIndex).toBe(0);
    s.moveDown();
    expect(s.get().columns[0].selectedIndices).toEqual([9]);
    s.moveUp();
    expect(s.get().columns[0].selectedIndices).toEqual([8]);
  });

  it('clamps widths, shows a failed read in its column only and keeps the saved path', async () => {
    const s = store();
    await s.initialize(1, '/r', 'name', 'asc', ['/r', '/r/broken'], null, { sourceIds: [], typeFilters: [] });
    expect(s.get().columns[1].error).toBe('Permission denied');
    expect(s.get().columns[0].displayItems).toHaveLength(10);
    s.resizeColumn(0, 50);
    expect(s.get().columns[0].width).toBe(120);
    s.resizeColumn(0, 9000);
    expect(s.get().columns[0].width).toBe(600);
    s.selectItem(0, 2);
    expect(s.serializePath()).toEqual({ columnPath: ['/r'], columnSelections: [2], columnFocusIndex: 0 });
  });

  it('lists only the sources with matches in its first column', () => {
    const s = store();
    const source = (id: number, name: string): Source => ({ id, type: 'local', name, path: `/s${id}`, fileCount: 5, lastSyncedAt: null, createdAt: 0, ignorePatterns: [], syncStatus: 'idle', lastIndexDurationMs: null });
    s.initializeMultiSource([1, 2, 3], [source(1, 'b'), source(2, 'A'), source(3, 'c')], 'name', 'asc', { 1: 0, 2: 4, 3: 0 }, { sourceIds: [1, 2, 3], typeFilters: ['pdf'] });
    const [column] = s.get().columns;
    expect(column.folderName).toBe('Sources');
    expect(column.displayItems.map((i) => (i.type === 'folder' ? i.name : ''))).toEqual(['A']);
  });
});
