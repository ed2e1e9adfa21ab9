import { beforeEach, describe, expect, it, vi } from 'vitest';
vi.mock('../../src/lib/bridge', () => import('./fakeCore'));
import { answer, callsOf, channels, resetCore } from './fakeCore';
import { classifyDrop, dragIconName, pointOf, prepareDragIcons, startDragOut } from '../../src/lib/windowDrops';
import { dragStore, type DragItem } from '../../src/lib/stores/drag';

const file = (id: number, path: string): DragItem => ({ kind: 'file', id, path, name: path.split('/').pop()!, sourceId: 1, isCloud: false, cloudFolderId: null, inArchive: false });

beforeEach(() => {
  resetCore();
  dragStore.endOsDragOut();
  dragStore.cancelDrag();
});

describe('drag-out', () => {
  it.each([
    ['/a/Report.PDF', 'drag-file-text.png'],
    ['/a/data.tsv', 'drag-file-spreadsheet.png'],
    ['/a/main.svelte', 'drag-file-code.png'],
    ['/a/x.json', 'drag-file-json.png'],
    ['/a/photo.HEIC', 'drag-file-image.png'],
    ['/a/song.opus', 'drag-file-audio.png'],
    ['/a/clip.3gp', 'drag-file-video.png'],
    ['/a/bundle.tar.gz', 'drag-file-archive.png'],
    ['/a/font.woff2', 'drag-file-type.png'],
    ['/a/cat.sqlite3', 'drag-database.png'],
    ['/a/README', 'drag-file.png'],
    ['/a/.bashrc', 'drag-file.png'],
  ])('%s is shown as %s', (path, icon) => {
    expect(dragIconName(path)).toBe(icon);
  });

  it('waits for the pictures, then records the drag and starts it with the first file type', async () => {
    answer('plugin:path|resolve_directory', ({ path }: Record<string, unknown>) => `/opt/kendrivel/${path}`);
    let started: () => void = () => {};
    answer('start_native_drag', () => new Promise((resolve) => (started = () => resolve(null))));
    const items = [file(4, '/home/u/docs/a.csv'), file(5, '/home/u/docs/b.txt')];
    expect(startDragOut(items, false)).toBe(false);
    await prepareDragIcons();
    expect(startDragOut(items, true)).toBe(true);
    expect(callsOf('start_native_drag')).toEqual([
      { paths: ['/home/u/docs/a.csv', '/home/u/docs/b.txt'], icon: '/opt/kendrivel/icons/drag/drag-file-spreadsheet.png', onEvent: channels.at(-1) },
    ]);
    expect(dragStore.osDragOut()).toMatchObject({ fileIds: [4, 5], originDir: '/home/u/docs', copy: true });
    started();
    await vi.waitFor(() => expect(channels.at(-1)!.closed).toBe(true));
    // The record stays, so that the drag coming back into the window is recognised.
    expect(dragStore.osDragOut()).not.toBeNull();
  });
});

describe('window drag-drop events', () => {
  const at = { x: 10, y: 20 };
  it.each([
    ['the drag-out coming back with its files', ['/d/b', '/d/a'], 'drop', true, false, 'own'],
    ['the drag-out hovering (no paths)', [], 'over', true, false, 'own'],
    ['other files while a drag-out is recorded', ['/d/c'], 'drop', true, false, 'external'],
    ['anything during an internal drag', ['/d/c'], 'drop', false, true, 'ignore'],
    ['outside files', ['/x/y'], 'drop', false, false, 'external'],
  ] as const)('%s: %s', (_name, paths, type, recorded, internal, kind) => {
    if (recorded) dragStore.startOsDragOut({ fileIds: [1, 2], paths: ['/d/a', '/d/b'], items: [], originDir: '/d', copy: false });
    if (internal) dragStore.startInternalDrag([file(1, '/d/a')], 'left');
    expect(classifyDrop({ type, paths: [...paths], position: at })).toBe(kind);
  });

  it.each([
    [1, { x: 30, y: 50 }, 0, [{ x: 30, y: 50 }]],
    [1, { x: 30, y: 50 }, 24, [{ x: 30, y: 26 }]],
    [1.5, { x: 300, y: 150 }, 0, [{ x: 300, y: 150 }, { x: 200, y: 100 }]],
    [1.5, { x: 1500, y: 900 }, 0, [{ x: 1000, y: 600 }]],
  ])('ratio %d, position %o, %d above the page: candidates %o', (ratio, position, offset, expected) => {
    expect(pointOf(position, offset, ratio, { width: 1280, height: 800 })).toEqual(expected);
  });
});
