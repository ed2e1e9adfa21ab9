import { beforeEach, describe, expect, it, vi } from 'vitest';
vi.mock('../../src/lib/bridge', () => import('./fakeCore'));
import { answer, callsOf, deferred, resetCore } from './fakeCore';
import { folderReadOf, readFolder, sendFolderReadAhead } from '../../src/lib/stores/folderReads';
import { beginReadGeneration, currentReadGeneration, isStaleRead, readGroupKey } from '../../src/lib/stores/reads';
import { emptyFilters } from '../../src/lib/stores/tabs';
import { FIRST_PAGE } from '../../src/lib/stores/listing';
import type { FileEntry, FolderContents } from '../../src/lib/stores/types';

const contents = (name: string): FolderContents => ({ files: [], subfolders: [{ name } as never], cloudSubfolders: null, bundles: [] });
const tab = { sortColumn: 'name' as const, sortDirection: 'asc' as const, filters: emptyFilters() };
const root = folderReadOf(1, '/data', tab, false);

beforeEach(() => {
  resetCore();
  answer('cancel_reads', null);
});

describe('the folder read sent ahead of its view', () => {
  it('is taken over by the view that asks for the same folder: one read, under its generation', async () => {
    answer('get_folder_contents', contents('a'));
    sendFolderReadAhead('left', root);
    const reply = await readFolder('left', folderReadOf(1, '/data', tab, false), () => false);
    expect(reply).toEqual(contents('a'));
    const reads = callsOf('get_folder_contents');
    expect(reads).toHaveLength(1);
    expect(reads[0]).toMatchObject({ sourceId: 1, folderPath: '/data', cancelGroup: 'left:folder', cancelGen: currentReadGeneration('left:folder') });
  });

  it('is taken over once only; the next read of the pane asks again', async () => {
    answer('get_folder_contents', contents('a'));
    sendFolderReadAhead('left', root);
    await readFolder('left', root, () => false);
    await readFolder('left', root, () => false);
    expect(callsOf('get_folder_contents')).toHaveLength(2);
  });

  it('is not taken over for another folder, sort, hidden-files choice or pane', async () => {
    for (const other of [
      { pane: 'left' as const, read: folderReadOf(1, '/data/sub', tab, false) },
      { pane: 'left' as const, read: folderReadOf(1, '/data', { ...tab, sortDirection: 'desc' }, false) },
      { pane: 'left' as const, read: folderReadOf(1, '/data', tab, true) },
      { pane: 'right' as const, read: root },
    ]) {
      resetCore();
      answer('cancel_reads', null);
      answer('get_folder_contents', (args: Record<string, unknown>) => contents(String(args.folderPath)));
      sendFolderReadAhead('left', root);
      await readFolder(other.pane, other.read, () => false);
      expect(callsOf('get_folder_contents')).toHaveLength(2);
    }
  });

  it('is not taken over once a newer read of the pane has begun, and that read cancels it', async () => {
    const ahead = deferred<FolderContents>();
    answer('get_folder_contents', () => ahead.promise);
    sendFolderReadAhead('left', root);
    const aheadGen = currentReadGeneration('left:folder');
    beginReadGeneration(readGroupKey('left', 'folder'));
    answer('get_folder_contents', contents('fresh'));
    const reply = await readFolder('left', root, () => false);
    expect(reply).toEqual(contents('fresh'));
    expect(callsOf('cancel_reads').at(-1)).toEqual({ group: 'left:folder', belowGen: currentReadGeneration('left:folder') });
    expect(currentReadGeneration('left:folder')).toBeGreaterThan(aheadGen);
    ahead.resolve(contents('late'));
  });

  it('answers a view that is already stale with a silent stale read, and the read is not sent', async () => {
    answer('get_folder_contents', contents('a'));
    const failure = await readFolder('left', folderReadOf(2, '/x', tab, false), () => true).catch((e) => e);
    expect(isStaleRead(failure)).toBe(true);
    expect(callsOf('get_folder_contents')).toHaveLength(0);
  });

  it('lists by name for the colour-label order and sends only filters beyond the source', () => {
    const read = folderReadOf(3, '/m', { sortColumn: 'color_label', sortDirection: 'desc', filters: { ...emptyFilters(), sourceIds: [3] } }, true);
    expect(read).toEqual({ sourceId: 3, folderPath: '/m', sortBy: 'name', sortDir: 'desc', showHidden: true, filters: null });
    const named = folderReadOf(3, '/m', { ...tab, filters: { ...emptyFilters(), typeFilters: ['pdf'] } }, false);
    expect(named.filters).toMatchObject({ typeFilters: ['pdf'] });
  });
});

describe('a long folder read in two steps', () => {
  const entries = (n: number) => Array.from({ length: n }, (_, i) => ({ id: i + 1, name: `f${i}` }) as FileEntry);
  const level = (n: number): FolderContents => ({ files: entries(n), subfolders: [], cloudSubfolders: null, bundles: [] });

  it('shows the first page, then asks for the whole level under the same generation', async () => {
    answer('get_folder_contents', (args: Record<string, unknown>) => (args.limit === FIRST_PAGE ? level(FIRST_PAGE) : level(1000)));
    const pages: number[] = [];
    const reply = await readFolder('left', root, () => false, (page) => pages.push(page.files.length));
    expect(pages).toEqual([FIRST_PAGE]);
    expect(reply.files).toHaveLength(1000);
    const [first, whole] = callsOf('get_folder_contents');
    expect(first).toMatchObject({ limit: FIRST_PAGE });
    expect(whole).not.toHaveProperty('limit');
    expect(whole.cancelGen).toBe(first.cancelGen);
  });

  it('takes a page shorter than its limit for the whole level: one read, no page shown apart', async () => {
    answer('get_folder_contents', level(FIRST_PAGE - 1));
    const pages: number[] = [];
    const reply = await readFolder('left', root, () => false, (page) => pages.push(page.files.length));
    expect(reply.files).toHaveLength(FIRST_PAGE - 1);
    expect(pages).toEqual([]);
    expect(callsOf('get_folder_contents')).toHaveLength(1);
  });

  it('does not ask for the rest once a newer read of the pane has begun, and shows no page', async () => {
    const page = deferred<FolderContents>();
    answer('get_folder_contents', () => page.promise);
    let stale = false;
    const pages: number[] = [];
    const reading = readFolder('left', root, () => stale, (p) => pages.push(p.files.length)).catch((e) => e);
    await vi.waitFor(() => expect(callsOf('get_folder_contents')).toHaveLength(1));
    beginReadGeneration(readGroupKey('left', 'folder'));
    stale = true;
    page.resolve(level(FIRST_PAGE));
    expect(isStaleRead(await reading)).toBe(true);
    expect(pages).toEqual([]);
    expect(callsOf('get_folder_contents')).toHaveLength(1);
  });
});
