import { describe, expect, it, vi } from 'vitest';
vi.mock('../../src/lib/bridge', () => import('./fakeCore'));
import { cardIconSize, cardsPerRow, gridScrollTarget, gridWindow, previewFontSize, rowPitch } from '../../src/lib/grid';
import { createThumbnailCache, previewKindFor, MAX_ENTRIES, type ThumbnailFile, type LoadedThumbnail } from '../../src/lib/stores/contentThumbnails';
import { deferred } from './fakeCore';

describe('grid geometry', () => {
  it.each([
    [1000, 128, 7],
    [100, 128, 1],
    [136 * 3 - 8, 128, 3],
    [136 * 3 - 9, 128, 2],
    [0, 80, 1],
  ])('a view %i px wide with %i px cards holds %i per row', (width, card, expected) => {
    expect(cardsPerRow(width, card)).toBe(expected);
  });

  it('sizes cards, icons and preview text from the card width', () => {
    expect(rowPitch(128)).toBe(176);
    expect(cardIconSize(128)).toBe(51);
    expect(previewFontSize(80)).toBe(4);
    expect(previewFontSize(256)).toBe(10);
  });

  it('draws the visible rows with three rows of overscan and clamps the scroll', () => {
    // 100 cards, 5 per row = 20 rows of 176 px; 400 px view scrolled to row 10.
    const w = gridWindow(100, 5, 176, 1760, 400);
    expect(w.first).toBe((10 - 3) * 5);
    expect(w.last).toBe(Math.min(99, (Math.ceil((1760 + 400) / 176) + 3 + 1) * 5 - 1));
    expect(w.offsetTop).toBe(7 * 176);
    expect(w.totalHeight).toBe(20 * 176);
    // A scroll position past the end counts as the end.
    const end = gridWindow(100, 5, 176, 99999, 400);
    expect(end.maxScroll).toBe(20 * 176 - 400);
    expect(end.last).toBe(99);
    expect(gridWindow(0, 5, 176, 0, 400).last).toBe(-1);
  });

  it('scrolls a card into view only when its row is outside', () => {
    // 10 rows of 100 px in a 300 px view scrolled to 200 (rows 2..4 visible).
    expect(gridScrollTarget(12, 'auto', 50, 5, 100, 200, 300)).toBeNull();
    expect(gridScrollTarget(3, 'auto', 50, 5, 100, 200, 300)?.scrollTop).toBe(0);
    expect(gridScrollTarget(31, 'auto', 50, 5, 100, 200, 300)?.scrollTop).toBe(700 - 300);
    expect(gridScrollTarget(31, 'start', 50, 5, 100, 200, 300)?.scrollTop).toBe(600);
  });
});

const file = (id: number, name: string, extra: Partial<ThumbnailFile> = {}): ThumbnailFile => ({
  id, name, path: `/d/${name}`, modifiedAt: 100, sizeBytes: 1000, archivePath: null, remoteSourceId: null, ...extra,
});
const MiB = 1024 * 1024;

describe('content previews of cards', () => {
  it.each([
    ['notes.txt', 50 * MiB, 'text'],
    ['paper.pdf', 500 * MiB, 'pdf'],
    ['old.xls', 3 * MiB, null],
    ['new.xlsx', 3 * MiB, 'spreadsheet'],
    ['big.xlsx', 11 * MiB, null],
    ['report.docx', 10 * MiB, 'document'],
    ['slides.pptx', 10 * MiB + 1, null],
    ['photo.png', 10, null],
  ])('%s of %i bytes gets preview kind %s', (name, size, kind) => {
    expect(previewKindFor(file(1, name, { sizeBytes: size as number }))).toBe(kind);
  });

  it('gives cloud files and archive members no preview', () => {
    expect(previewKindFor(file(1, 'a.txt', { remoteSourceId: 3 }))).toBeNull();
    expect(previewKindFor(file(1, 'a.txt', { archivePath: 'x/a.txt' }))).toBeNull();
  });

  it('runs at most six loads and two PDFs at once, letting other files pass waiting PDFs', async () => {
    const pending = new Map<number, ReturnType<typeof deferred<LoadedThumbnail>>>();
    const cache = createThumbnailCache((f) => {
      const d = deferred<LoadedThumbnail>();
      pending.set(f.id, d);
      return d.promise;
    });
    for (let i = 1; i <= 20; i++) cache.requestThumbnail(file(i, `p${i}.pdf`));
    for (let i = 21; i <= 30; i++) cache.requestThumbnail(file(i, `t${i}.txt`));
    expect([...pending.keys()]).toEqual([1, 2, 21, 22, 23, 24]);
    pending.get(21)!.resolve({ status: 'loaded', type: 'text', content: 'hello', proportional: false });
    await new Promise((r) => setTimeout(r, 0));
    expect(pending.has(25)).toBe(true);
    expect(pending.has(3)).toBe(false);
    expect(cache.getThumbnail(file(21, 't21.txt'))).toMatchObject({ status: 'loaded', content: 'hello' });
    pending.get(1)!.reject('broken');
    await new Promise((r) => setTimeout(r, 0));
    expect(pending.has(3)).toBe(true);
    expect(cache.getThumbnail(file(1, 'p1.pdf'))).toEqual({ status: 'error' });
  });

  it('keys entries by modification time and drops the least recently used, releasing PDF pictures', async () => {
    const released: string[] = [];
    const cache = createThumbnailCache(async (f, kind) =>
      kind === 'pdf' ? { status: 'loaded', type: 'pdf', blobUrl: `blob:${f.id}` } : { status: 'loaded', type: 'text', content: String(f.id), proportional: false },
      (url) => released.push(url),
    );
    cache.requestThumbnail(file(1, 'first.pdf'));
    await new Promise((r) => setTimeout(r, 0));
    cache.requestThumbnail(file(2, 'kept.txt'));
    await new Promise((r) => setTimeout(r, 0));
    for (let i = 3; i <= MAX_ENTRIES; i++) cache.requestThumbnail(file(i, `f${i}.txt`));
    await new Promise((r) => setTimeout(r, 10));
    expect(cache.getThumbnail(file(2, 'kept.txt'))?.status).toBe('loaded');
    // A changed file is a new entry; the oldest unused one goes.
    cache.requestThumbnail(file(2, 'kept.txt', { modifiedAt: 200 }));
    await new Promise((r) => setTimeout(r, 10));
    expect(cache.size).toBe(MAX_ENTRIES);
    expect(cache.getThumbnail(file(1, 'first.pdf'))).toBeUndefined();
    expect(released).toEqual(['blob:1']);
    expect(cache.getThumbnail(file(2, 'kept.txt', { modifiedAt: 200 }))?.status).toBe('loaded');
  });
});
