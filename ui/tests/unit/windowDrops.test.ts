import { beforeEach, describe, expect, it, vi } from 'vitest';
vi.mock('../../src/lib/bridge', () => import('./fakeCore'));
import { answer, callsOf, channels, resetCore } from './fakeCore';
import { get } from 'svelte/store';
import { classifyDrop, dragIconName, pointOf, prepareDragIcons, startDragOut } from '../../src/lib/windowDrops';
import { pointerPress } from '../../src/lib/dragGestures';
import { dragStore, type DragItem } from '../../src/lib/stores/drag';

const file = (id: number, path: string): DragItem => ({ kind: 'file', id, path, name: path.split('/').pop()!, sourceId: 1, isCloud: false, cloudFolderId: null, inArchive: false });

beforeEach(() => {
  resetCore();
  dragStore.endOsDragOut();
  dragStore.cancelDrag();
});

describe('drag-out', () => {
  const folder = (path: string): DragItem => ({ ...file(0, path), kind: 'folder', id: null });
  it.each([
    ['one file', [file(1, '/a/Report.PDF')], 'drag-file.png'],
    ['one folder', [folder('/a/Photos')], 'drag-folder.png'],
    ['several files', [file(1, '/a/x.json'), file(2, '/a/y.txt')], 'drag-files.png'],
    ['a folder and a file', [folder('/a/Photos'), file(2, '/a/y.txt')], 'drag-files.png'],
  ])('%s is shown as %s', (_name, items, icon) => {
    expect(dragIconName(items)).toBe(icon);
  });

  it('waits for the pictures, then records the drag and starts it with the picture of several items', async () => {
    answer('plugin:path|resolve_directory', ({ path }: Record<string, unknown>) => `/opt/kendrivel/${path}`);
    let started: () => void = () => {};
    answer('start_native_drag', () => new Promise((resolve) => (started = () => resolve(null))));
    const items = [file(4, '/home/u/docs/a.csv'), file(5, '/home/u/docs/b.txt')];
    expect(startDragOut(items, false)).toBe(false);
    await prepareDragIcons();
    expect(startDragOut(items, true)).toBe(true);
    expect(callsOf('start_native_drag')).toEqual([
      { paths: ['/home/u/docs/a.csv', '/home/u/docs/b.txt'], icon: '/opt/kendrivel/icons/drag/drag-files.png', onEvent: channels.at(-1) },
    ]);
    expect(dragStore.osDragOut()).toMatchObject({ fileIds: [4, 5], originDir: '/home/u/docs', copy: true });
    started();
    await vi.waitFor(() => expect(channels.at(-1)!.closed).toBe(true));
    // The record stays, so that the drag coming back into the window is recognised.
    expect(dragStore.osDragOut()).not.toBeNull();
  });
});

describe('a pointer drag leaving the window', () => {
  // The page as the pointer path sees it: a window 800 x 600 that takes listeners, a row to press.
  const page = () => {
    const target = new EventTarget();
    vi.stubGlobal('window', Object.assign(target, { innerWidth: 800, innerHeight: 600 }));
    vi.stubGlobal('document', { elementFromPoint: () => null });
    const row = { closest: () => row, getAttribute: () => 'true', hasAttribute: () => false };
    const mouse = (type: string, clientX: number, clientY: number) =>
      target.dispatchEvent(Object.assign(new Event(type), { clientX, clientY, altKey: false, button: 0 }));
    return { row, mouse };
  };
  const cloudFile: DragItem = { ...file(7, '/cloud/x.txt'), isCloud: true };
  const member: DragItem = { ...file(8, '/home/u/a.zip/in.txt'), inArchive: true };

  it.each([
    ['local files past the right edge', [file(4, '/home/u/docs/a.txt')], false, 900, 100, true],
    ['local files above the page', [file(4, '/home/u/docs/a.txt')], false, 100, -3, true],
    ['local files still inside', [file(4, '/home/u/docs/a.txt')], false, 790, 590, false],
    ['a cloud file', [file(4, '/home/u/docs/a.txt'), cloudFile], false, 900, 100, false],
    ['an archive member', [member], false, 900, 100, false],
    ['a drag of the column view', [file(4, '/home/u/docs/a.txt')], true, 900, 100, false],
  ] as const)('%s', async (_name, items, isColumnView, x, y, leaves) => {
    answer('plugin:path|resolve_directory', ({ path }: Record<string, unknown>) => `/opt/kendrivel/${path}`);
    answer('start_native_drag', null);
    await prepareDragIcons();
    const { row, mouse } = page();
    pointerPress({ button: 0, clientX: 100, clientY: 100, target: row } as unknown as MouseEvent, {
      paneId: 'left',
      isColumnView,
      itemsFor: () => [...items],
      usesPointerPath: () => true,
    });
    mouse('mousemove', 120, 100);
    mouse('mousemove', x, y);
    expect(callsOf('start_native_drag').map((call) => call.paths)).toEqual(leaves ? [items.map((i) => i.path)] : []);
    // The page's own drag ends where the operating-system drag begins.
    expect(get(dragStore).isDragging).toBe(!leaves);
    vi.unstubAllGlobals();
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
