import { describe, expect, it } from 'vitest';
import { commonParent, pasteDestination, viewOfSource } from '../../src/lib/pasteDestination';
import { cursorStep, extendSelection, nextTabIndex, prevTabIndex } from '../../src/lib/keyboard';
import type { Source } from '../../src/lib/stores/types';

const local = { type: 'local', id: 1, path: '/home/me' } as Source;
const network = { type: 'network', id: 2 } as Source;
const cloud = { type: 'cloud', id: 3, accountId: 'acc', provider: 'onedrive' } as Source;
const folder = (path: string) => ({ type: 'folder' as const, name: path.split('/').pop()!, path });
const file = (path: string, isCloud = false) => ({ path, isCloud });

describe('paste destination', () => {
  it.each([
    ['local folder view in a sub-folder', 'folder', [folder('/home/me/Projects/2024')], local, [], null, { type: 'local', path: '/home/me/Projects/2024' }],
    ['local flat list, files from one folder', 'flat', [], local, [file('/home/me/a/x'), file('/home/me/a/y')], null, { type: 'local', path: '/home/me/a' }],
    ['local flat list, files from two folders', 'flat', [], local, [file('/home/me/a/x'), file('/home/me/b/y')], null, { type: 'local', path: '/home/me' }],
    ['local flat list with a cloud file', 'flat', [], local, [file('/a/x', true)], null, { type: 'local', path: '/home/me' }],
    ['local inside an archive', 'folder', [{ type: 'archive', name: 'z', path: '/home/me/z.zip', archiveId: 1, internalPath: '' }], local, [], null, { type: 'local', path: '/home/me' }],
    ['inside a bundle', 'grid', [{ type: 'bundle', name: 'b', path: '/home/me/b.app' }], local, [], null, null],
    ['column view inside a bundle', 'column', [], local, [], { folderPath: '/x', bundlePath: '/x.app' }, null],
    ['network column view', 'column', [], network, [], { folderPath: '/deep' }, { type: 'network', sourceId: 2, folderPath: '' }],
    ['cloud root', 'folder', [], cloud, [], null, { type: 'cloud', accountId: 'acc', folderId: 'root', folderPath: '/', provider: 'onedrive' }],
    ['cloud folder', 'folder', [{ type: 'cloud-folder', name: 'd', path: '/d', cloudFolderId: 'F1', cloudAccountId: 'acc' }], cloud, [], null, { type: 'cloud', accountId: 'acc', folderId: 'F1', folderPath: '/d', provider: 'onedrive' }],
  ] as const)('%s', (_name, view, path, source, files, column, expected) => {
    expect(pasteDestination(view, [...path] as never, source, [...files], [], column as never)).toEqual(expected);
  });

  it('uses the inactive pane when only it shows the source', () => {
    const views = [
      { paneId: 'left' as const, sourceId: 9, viewMode: 'flat' as const, navigationPath: [] },
      { paneId: 'right' as const, sourceId: 1, viewMode: 'folder' as const, navigationPath: [folder('/home/me/x')] },
    ];
    expect(viewOfSource(1, views, 'left', 'flat')).toEqual({ viewMode: 'folder', navigationPath: [folder('/home/me/x')] });
    expect(viewOfSource(5, views, 'left', 'grid')).toEqual({ viewMode: 'grid', navigationPath: [] });
    expect(commonParent([file('/x')])).toBeNull();
  });
});

describe('keyboard rules', () => {
  it('moves the cursor without wrapping', () => {
    expect(cursorStep(-1, 1, 0)).toBeNull();
    expect(cursorStep(-1, 1, 10)).toBe(0);
    expect(cursorStep(-1, -1, 10)).toBe(9);
    expect(cursorStep(9, 5, 10)).toBe(9);
    expect(cursorStep(7, 5, 10)).toBe(9);
  });

  it('grows the selection with Shift and never shrinks it', () => {
    expect(extendSelection(3, 3, 1, 10)).toEqual({ cursor: 4, anchor: 3, range: [3, 4] });
    expect(extendSelection(4, 4, 1, 10)).toEqual({ cursor: 5, anchor: 4, range: [4, 5] });
    expect(extendSelection(5, 5, -1, 10)).toEqual({ cursor: 4, anchor: 5, range: [5, 4] });
    expect(extendSelection(0, 0, -1, 10)).toEqual({ cursor: 0, anchor: 0, range: [0, 0] });
    expect(extendSelection(-1, -1, -1, 10)).toEqual({ cursor: 9, anchor: null, range: null });
  });

  it('cycles tabs and does nothing with one', () => {
    expect(nextTabIndex(2, 3)).toBe(0);
    expect(prevTabIndex(0, 3)).toBe(2);
    expect(nextTabIndex(0, 1)).toBeNull();
  });
});
