import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
vi.mock('../../src/lib/bridge', () => import('./fakeCore'));
import { get } from 'svelte/store';
import { answer, callsOf, resetCore } from './fakeCore';
import { confirmTexts, deleteConfirmStore, outcomeToast, runDeleteFlow, splitSourceRoots, type DeletePermanence } from '../../src/lib/deleteFlow';
import { actionTarget, areaPasteLabel, parentFolder } from '../../src/lib/itemActions';
import { folderNameError, refusedCharacters } from '../../src/lib/newFolder';
import * as edit from '../../src/lib/editOperations';
import { clipboard } from '../../src/lib/stores/clipboard';
import { conflictStore, crossSourceEffect, crossSourceStore } from '../../src/lib/stores/fileOperations';
import { toasts } from '../../src/lib/stores/toasts';
import { sources } from '../../src/lib/stores/sources';
import { createWindowState } from '../../src/lib/stores/windowState';
import { offersCreate, tagState, visibleTags } from '../../src/lib/components/items/TagPicker.svelte';
import type { DisplayFile } from '../../src/lib/stores/listing';
import type { LocalSource, NetworkSource } from '../../src/lib/stores/types';

const shown: string[] = [];
const file = (id: number, name: string, dir = '/w/Inbox'): DisplayFile => ({
  id, name, path: `${dir}/${name}`, archiveId: null, archivePath: null, remoteId: null, modifiedAt: 0, type: 'TXT',
  sizeBytes: 1, sizeFormatted: '1 B', dateFormatted: '', remoteSourceId: null, cloudSourceId: null, onDisk: true,
});
const local: LocalSource = {
  id: 1, type: 'local', name: 'Work', path: '/w', fileCount: 3, lastSyncedAt: null, createdAt: 0, ignorePatterns: [],
  syncStatus: 'idle', lastIndexDurationMs: null,
};

beforeEach(() => {
  resetCore();
  shown.length = 0;
  for (const kind of ['show', 'error', 'success', 'info'] as const) {
    vi.spyOn(toasts, kind).mockImplementation((message: string) => (shown.push(message), 0));
  }
  clipboard.clear();
  sources.set([local]);
});
afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

// Answers every confirmation the test is about to meet.
function answerConfirmations(yes: boolean) {
  return deleteConfirmStore.subscribe((request) => {
    if (request) queueMicrotask(() => (yes ? deleteConfirmStore.confirm() : deleteConfirmStore.cancel()));
  });
}

describe('delete flow', () => {
  it('leaves source roots out, still offers the rest, and tells the outcome once', async () => {
    const stop = answerConfirmations(true);
    answer('delete_files', { type: 'success', filesProcessed: 1 });
    const refreshed = vi.fn();
    const successor = vi.fn();
    const result = await runDeleteFlow({
      folders: [{ path: '/w/', name: 'Work', isCloud: false }],
      files: [{ id: 7, name: 'a.txt', sourceId: null }],
      allSources: [local],
      resolveFolderSource: () => null,
      onRefresh: refreshed,
      onSelectSuccessor: successor,
    });
    stop();
    expect(shown).toEqual(['"Work" is one of your Sources. To stop using it, remove it under Sources.', 'Moved 1 file to trash']);
    expect(callsOf('delete_files')).toEqual([{ fileIds: [7] }]);
    expect(callsOf('delete_folders')).toEqual([]);
    expect(result).toMatchObject({ confirmed: true, filesDeleted: 1 });
    expect(successor).toHaveBeenCalledOnce();
    expect(refreshed).toHaveBeenCalledOnce();
  });

  it('sends nothing when declined or when only a source root is asked for', async () => {
    const stop = answerConfirmations(false);
    const refreshed = vi.fn();
    const base = { allSources: [local], resolveFolderSource: () => null, onRefresh: refreshed };
    expect((await runDeleteFlow({ ...base, folders: [], files: [{ id: 1, name: 'a', sourceId: null }] })).confirmed).toBe(false);
    expect((await runDeleteFlow({ ...base, folders: [{ path: '/w', name: 'Work', isCloud: false }], files: [] })).confirmed).toBe(false);
    stop();
    expect(callsOf('delete_files')).toEqual([]);
    expect(refreshed).not.toHaveBeenCalled();
  });

  it('collects failures of every group and clears the selection instead of moving it', async () => {
    const stop = answerConfirmations(true);
    answer('delete_files', { type: 'partial_success', filesProcessed: 1, failed: [{ path: '/w/b', error: 'Permission denied' }] });
    answer('delete_folders', () => {
      throw 'Disk gone';
    });
    const cleared = vi.fn();
    const result = await runDeleteFlow({
      folders: [{ path: '/w/Old', name: 'Old', isCloud: false }, { path: '/c/x', name: 'x', isCloud: true, sourceId: 4 }],
      files: [{ id: 1, name: 'a', sourceId: null }, { id: 2, name: 'b', sourceId: null }],
      allSources: [local],
      resolveFolderSource: () => null,
      onRefresh: () => {},
      onClearSelection: cleared,
      onSelectSuccessor: () => {
        throw new Error('not after a failure');
      },
    });
    stop();
    expect(result).toMatchObject({ filesDeleted: 1, filesFailed: 1, foldersFailed: 2 });
    expect(shown.at(-1)).toBe("Moved 1 file to trash. 2 folders and 1 file failed. Cannot determine the folder's source; Permission denied");
    expect(cleared).toHaveBeenCalledOnce();
  });

  it.each([
    [{ foldersDeleted: 1, filesDeleted: 0 }, 1, 'success', 'Folder moved to trash'],
    [{ foldersDeleted: 1, filesDeleted: 2 }, 1, 'success', 'Moved 1 folder and 2 files to trash'],
    [{ filesDeleted: 0, filesFailed: 2, errors: ['Locked'] }, 0, 'error', 'Locked'],
    [{ filesDeleted: 0, filesFailed: 2 }, 0, 'error', 'Failed to delete 2 files'],
    [
      { filesDeleted: 1, filesFailed: 4, failed: ['e1', 'e2', 'e3', 'e4'].map((error) => ({ path: '', error })) },
      0,
      'info',
      'Moved 1 file to trash. 4 files failed. e1; e2; and 2 more',
    ],
    [{ filesDeleted: 1, filesFailed: 3, failed: Array(3).fill({ path: '', error: 'same' }) }, 0, 'info', 'Moved 1 file to trash. 3 files failed. same'],
    [{ foldersDeleted: 1, filesDeleted: 0 }, 1, 'success', 'Folder deleted permanently', 'permanent'],
    [{ filesDeleted: 2 }, 0, 'success', 'Deleted 2 files permanently', 'permanent'],
    [{ filesDeleted: 1, filesFailed: 1, failed: [{ path: '', error: 'Locked' }] }, 0, 'info', 'Deleted 1 file permanently. 1 file failed. Locked', 'permanent'],
    [{ filesDeleted: 2 }, 0, 'success', 'Deleted 2 files: moved to trash, or deleted permanently from network sources', 'mixed'],
  ] as const)('outcome %#', (counts, folders, type, text, permanence: DeletePermanence = 'trash') => {
    const none = { foldersDeleted: 0, filesDeleted: 0, foldersFailed: 0, filesFailed: 0, failed: [], errors: [] };
    const tally = { ...none, ...counts } as Parameters<typeof outcomeToast>[0];
    expect(outcomeToast(tally, folders, permanence)).toEqual({ type, text });
  });

  it.each([
    [{ fileCount: 0, folderCount: 1, folderName: 'Reports', permanence: 'trash' as const }, 'Delete folder "Reports"?', 'This folder and all its contents will be moved to the system trash.'],
    [{ fileCount: 3, folderCount: 2, folderName: null, permanence: 'trash' as const }, 'Delete 2 folders and 3 files?', 'These items, and everything inside the selected folders, will be moved to the system trash.'],
    [{ fileCount: 1, folderCount: 0, folderName: null, permanence: 'trash' as const }, 'Delete 1 file?', 'This file will be moved to the system trash.'],
    [{ fileCount: 1, folderCount: 1, folderName: 'Reports', permanence: 'trash' as const }, 'Delete 1 folder and 1 file?', 'These items, and everything inside the selected folders, will be moved to the system trash.'],
    [{ fileCount: 4, folderCount: 0, folderName: null, permanence: 'trash' as const }, 'Delete 4 files?', 'These files will be moved to the system trash.'],
    [{ fileCount: 0, folderCount: 1, folderName: 'Old', permanence: 'permanent' as const }, 'Delete folder "Old"?', 'This folder and all its contents will be deleted permanently. This cannot be undone.'],
    [{ fileCount: 1, folderCount: 0, folderName: null, permanence: 'permanent' as const }, 'Delete 1 file?', 'This file will be deleted permanently. This cannot be undone.'],
    [{ fileCount: 2, folderCount: 0, folderName: null, permanence: 'mixed' as const }, 'Delete 2 files?', 'These files will be moved to the system trash, except those on network sources, which will be deleted permanently.'],
  ])('confirmation %#', (request, title, text) => {
    expect(confirmTexts(request)).toEqual({ title, text });
  });

  it('asks and tells "permanently" when what is deleted lives on a network source, which has no trash', async () => {
    const nas: NetworkSource = { id: 5, type: 'network', name: 'NAS', protocol: 'webdav', displayEndpoint: 'dav', fileCount: 2, lastSyncedAt: null, createdAt: 0, ignorePatterns: [], syncStatus: 'idle' };
    const asked: string[] = [];
    const stop = deleteConfirmStore.subscribe((request) => {
      if (!request) return;
      asked.push(confirmTexts(request).text);
      queueMicrotask(() => deleteConfirmStore.confirm());
    });
    answer('delete_files', { type: 'success', filesProcessed: 1 });
    answer('delete_network_folder', { type: 'success' });
    const base = { allSources: [local, nas], resolveFolderSource: () => ({ id: 5, kind: 'network' as const }), onRefresh: () => {} };
    await runDeleteFlow({ ...base, folders: [], files: [{ id: 1, name: 'a.txt', sourceId: 5 }] });
    await runDeleteFlow({ ...base, folders: [{ path: '/Scratch', name: 'Scratch', isCloud: true, sourceId: 5 }], files: [] });
    await runDeleteFlow({ ...base, folders: [], files: [{ id: 1, name: 'a.txt', sourceId: 5 }, { id: 2, name: 'b.txt', sourceId: null }] });
    stop();
    expect(asked).toEqual([
      'This file will be deleted permanently. This cannot be undone.',
      'This folder and all its contents will be deleted permanently. This cannot be undone.',
      'These files will be moved to the system trash, except those on network sources, which will be deleted permanently.',
    ]);
    expect(shown).toEqual(['Deleted 1 file permanently', 'Folder deleted permanently', 'Deleted 1 file: moved to trash, or deleted permanently from network sources']);
  });

  it('matches a source root whatever its separators and, on case-folding systems, its case', () => {
    const photos = { ...local, path: 'd:/photos' };
    expect(splitSourceRoots([{ path: 'D:\\Photos\\', name: 'Photos', isCloud: false }], [photos], true).roots).toEqual([photos]);
    expect(splitSourceRoots([{ path: 'D:\\Photos\\', name: 'Photos', isCloud: false }], [photos], false).roots).toEqual([]);
  });
});

describe('row helpers', () => {
  it.each([
    ['/w/Inbox/a.txt', '/w/Inbox'],
    ['C:\\w\\a.txt', 'C:\\w'],
    ['/a.txt', '/a.txt'],
    ['a.txt', 'a.txt'],
  ])('the folder of %s is %s', (path, folder) => expect(parentFolder(path)).toBe(folder));

  it('applies an action to the whole selection only when the clicked item is part of it', () => {
    const selection = { folders: [{ path: '/w/A', name: 'A', isCloud: false, sourceId: null }], files: [{ id: 1, name: 'a', sourceId: null }, { id: 2, name: 'b', sourceId: null }] };
    expect(actionTarget({ kind: 'file', id: 2, name: 'b', sourceId: null }, selection)).toMatchObject({ fromSelection: true, files: selection.files });
    expect(actionTarget({ kind: 'file', id: 3, name: 'c', sourceId: null }, selection)).toEqual({ folders: [], files: [{ id: 3, name: 'c', sourceId: null }], fromSelection: false });
    expect(actionTarget({ kind: 'folder', path: '/w/B', name: 'B', isCloud: false }, selection)).toEqual({
      folders: [{ path: '/w/B', name: 'B', isCloud: false }], files: [], fromSelection: false,
    });
    expect(actionTarget(null, selection).fromSelection).toBe(true);
  });

  it.each([
    [{ files: [1, 2], folders: [1], operation: 'cut' as const }, 'Move 2 files and 1 folder'],
    [{ files: [], folders: [1, 2], operation: 'copy' as const }, 'Paste 2 folders'],
    [{ files: [1, 2, 3], folders: [], operation: 'copy' as const }, 'Paste 3 files'],
    [{ files: [1], folders: [], operation: 'cut' as const }, 'Move Here'],
    [null, null],
  ])('the empty area paste entry %#', (clip, label) => expect(areaPasteLabel(clip)).toBe(label));

  it.each([
    ['', 'cloud', 'Folder name cannot be empty'],
    ['x'.repeat(256), 'network', 'Folder name cannot exceed 255 characters'],
    ['..', 'local', 'Invalid folder name'],
    ['a:b', 'cloud', "Folder name cannot contain ':'"],
    ['a|b/c', 'cloud', "Folder name cannot contain '/'"],
    ['a|b/c', 'network', "Folder name cannot contain '/'"],
    ['New? #Folder', 'cloud', "Folder name cannot contain '?'"],
    ['New? #Folder', 'network', null],
    ['New? #Folder: a*b', 'local', null],
    ['  Reports  ', 'cloud', null],
  ] as const)('folder name %j in a %s source', (name, type, error) => expect(folderNameError(name, refusedCharacters(type))).toBe(error));
});

describe('tag picker rows', () => {
  const tags = [{ id: 1, name: 'Émile' }, { id: 2, name: 'alpha' }, { id: 3, name: 'Beta' }];
  it('sorts ignoring case and accents, filters by the query and offers a create row only for a new name', () => {
    expect(visibleTags(tags, '').map((t) => t.name)).toEqual(['alpha', 'Beta', 'Émile']);
    expect(visibleTags(tags, ' bet ').map((t) => t.name)).toEqual(['Beta']);
    expect(offersCreate(visibleTags(tags, 'BETA'), 'BETA')).toBe(false);
    expect(offersCreate(visibleTags(tags, 'bet'), 'bet')).toBe(true);
  });
  it('ticks a tag on every file and dashes one on some', () => {
    const fileTags = { '1': [tags[0]], '2': [tags[0], tags[1]] };
    expect([1, 2, 3].map((id) => tagState(id, [1, 2], fileTags))).toEqual(['checked', 'indeterminate', 'empty']);
  });
});

describe('edit operations', () => {
  it('copies a cloud search hit with the source id the core resolved for its path', async () => {
    answer('get_file_ids_by_paths_cmd', [{ id: 5, source_id: 9, path: '/c/a.txt' }]);
    const hit = {
      hit: { path: '/c/a.txt', source_id: '9', match_type: 'Filename' as const, modified_at: 0, size: 1, snippet: null, remote_id: 'r1' },
      name: 'a.txt', type: 'TXT', sizeFormatted: '1 B', dateFormatted: '', sourceName: 'Cloud', isCloud: true, breadcrumb: '',
    };
    await edit.putSearchHitOnClipboard(hit, 'copy');
    expect(get(clipboard)?.files[0]).toMatchObject({ id: 5, path: '/c/a.txt', remoteId: 'r1', cloudSourceId: 9 });
  });

  const view = (files: DisplayFile[], extra: Partial<edit.EditView> = {}): edit.EditView => ({
    getSelectedFiles: () => files,
    getSelectedFolders: () => [],
    getSelectedDisplayRows: () => files.map((f) => ({ type: 'file' as const, file: f, fileIndex: 0 })),
    getItemAtIndex: (i) => (files[i] ? { type: 'file', file: files[i], fileIndex: i } : null),
    getAllSelectionKeys: () => files.map((f) => `file:${f.id}`),
    hasArchiveContent: () => false,
    captureDeleteSuccessor: () => () => {},
    startRename: vi.fn(),
    startFolderRename: vi.fn(),
    triggerNewFolder: vi.fn(),
    ...extra,
  });
  // Each case starts on a window of its own.
  let windowState = createWindowState();
  beforeEach(() => {
    windowState = createWindowState();
  });
  const context = (v: edit.EditView | null, extra: Partial<edit.EditContext> = {}): edit.EditContext => ({
    tabs: windowState.tabs,
    view: windowState.view,
    navigation: windowState.navigation,
    activeView: () => v,
    activeTabId: () => windowState.tabs.panes.getCurrentActiveTabId(),
    paneViews: () => [],
    focusedColumn: () => null,
    refreshActiveView: vi.fn(),
    reloadPane: vi.fn(),
    openBatchRename: vi.fn(),
    openTagPicker: vi.fn(),
    selectedSearchHit: () => null,
    ...extra,
  });

  it.each([
    ['cut', 'move_files_to', 'Moved 3 files, some failed', { crossSourceConfirmed: true }],
    ['copy', 'copy_files_to', 'Copied 3 files, some failed', {}],
  ] as const)('pastes a %s into a named folder, says that some failed and keeps the clipboard', async (op, command, text, extra) => {
    const kind = vi.mocked(toasts.info);
    answer(command, { type: 'partial_success', filesProcessed: 3, newFileIds: [], failed: [{ path: '/w/d', error: 'busy' }] });
    const files = [1, 2, 3, 4].map((id) => file(id, `${id}.txt`));
    clipboard[op](files);
    const ctx = context(view([]));
    await edit.paste(ctx, '/w/Archive');
    expect(callsOf(command)).toEqual([
      { fileIds: [1, 2, 3, 4], destination: { type: 'local', path: '/w/Archive' }, conflictResolutions: {}, ...extra },
    ]);
    expect(shown).toEqual([text]);
    expect(kind).toHaveBeenCalledWith(text);
    expect(get(clipboard)?.files).toHaveLength(4);
    expect(ctx.refreshActiveView).toHaveBeenCalled();
  });

  describe('a move that leaves its source', () => {
    const dav: NetworkSource = { id: 5, type: 'network', name: 'NAS', protocol: 'webdav', displayEndpoint: 'dav', fileCount: 1, lastSyncedAt: null, createdAt: 0, ignorePatterns: [], syncStatus: 'idle' };
    const s3: NetworkSource = { ...dav, id: 6, name: 'Bucket', protocol: 's3' };
    const onDav = { ...file(2, 'b.txt', '/Shared'), remoteId: '/Shared/b.txt', remoteSourceId: 5 };
    const toDav = { type: 'network' as const, sourceId: 5, folderPath: '/Shared' };
    const toS3 = { type: 'network' as const, sourceId: 6, folderPath: '' };
    const toDisk = { type: 'local' as const, path: '/w/Archive' };

    it.each([
      ['local to WebDAV', file(1, 'a.txt'), toDav, 'Local files will be uploaded to WebDAV storage. (Work to /Shared on NAS)'],
      ['WebDAV to local', onDav, toDisk, 'WebDAV files will be downloaded to your local storage. (NAS to /w/Archive on Work)'],
      ['WebDAV to S3', onDav, toS3, 'WebDAV files will be uploaded to S3 storage. (NAS to / on Bucket)'],
      ['local to local', file(1, 'a.txt'), toDisk, null],
    ])('%s: asks first, naming both sources, and sends nothing when declined', async (_name, moved, destination, asked) => {
      sources.set([local, dav, s3]);
      const questions: string[] = [];
      const stop = crossSourceStore.subscribe((request) => {
        if (!request) return;
        questions.push(`${crossSourceEffect(request)} (${request.sourceNames.join()} to ${request.destinationName} on ${request.destinationSourceName})`);
        queueMicrotask(() => crossSourceStore.cancel());
      });
      answer('move_files_to', { type: 'success', filesProcessed: 1, newFileIds: [] });
      clipboard.cut([moved]);
      await edit.paste(context(view([])), destination);
      stop();
      expect(questions).toEqual(asked === null ? [] : [asked]);
      expect(callsOf('move_files_to')).toHaveLength(asked === null ? 1 : 0);
    });
  });

  it('selects the pasted files in the active tab and leaves the first to be revealed', async () => {
    windowState.tabs.createTab({ location: { type: 'source', sourceId: 1 } });
    answer('copy_files_to', { type: 'success', filesProcessed: 2, newFileIds: [8, 9] });
    clipboard.copy([file(1, 'a'), file(2, 'b')]);
    const ctx = context(view([]));
    await edit.paste(ctx, '/w/B');
    const id = windowState.tabs.panes.getCurrentActiveTabId()!;
    expect(windowState.tabs.getTabState(id)!.selection).toEqual(new Set(['file:8', 'file:9']));
    expect(ctx.navigation.takePendingReveal(id)).toBe(8);
  });

  it('asks about conflicts, and a cancelled prompt leaves the clipboard filled', async () => {
    answer('copy_files_to', { type: 'conflicts', conflicts: [{ sourcePath: '/w/a', destinationPath: '/w/B/a' }] });
    const asked = conflictStore.subscribe((request) => {
      if (request) queueMicrotask(() => conflictStore.cancel());
    });
    clipboard.copy([file(1, 'a')]);
    await edit.paste(context(view([])), '/w/B');
    asked();
    expect(callsOf('copy_files_to')).toHaveLength(1);
    expect(shown).toEqual([]);
    expect(get(clipboard)?.operation).toBe('copy');
  });

  it('needs a selected source when no folder is named', async () => {
    clipboard.copy([file(1, 'a')]);
    await edit.paste(context(view([])));
    expect(shown).toEqual(['Select a destination to paste files']);
  });

  it('copies the selection with its count and refuses archive content', async () => {
    await edit.copy(context(view([file(1, 'a'), file(2, 'b')])));
    expect(shown).toEqual(['Copied 2 files']);
    expect(get(clipboard)).toMatchObject({ operation: 'copy' });
    await edit.cut(context(view([file(1, 'a')], { hasArchiveContent: () => true })));
    expect(shown.at(-1)).toBe('Cannot cut files from archives');
    expect(get(clipboard)?.operation).toBe('copy');
  });

  it('runs a menu edit once when the key press already ran it', async () => {
    vi.stubGlobal('document', { activeElement: null });
    const v = view([file(1, 'a')]);
    edit.recordEditAction('copy', 1000);
    await edit.routeMenuEdit(context(v), 'copy', 1100);
    expect(shown).toEqual([]);
    await edit.routeMenuEdit(context(v), 'copy', 1300);
    expect(shown).toEqual(['Copied 1 file']);
  });

  it('pastes the system clipboard into a focused text field and tells its input handler', async () => {
    const input = {
      tagName: 'INPUT', type: 'text', value: 'ab', selectionStart: 1, selectionEnd: 1,
      setRangeText: vi.fn(), dispatchEvent: vi.fn(), select: vi.fn(),
    };
    vi.stubGlobal('document', { activeElement: input });
    vi.stubGlobal('navigator', { clipboard: { readText: async () => 'XY', writeText: vi.fn() } });
    vi.stubGlobal('Event', class { constructor(readonly type: string, readonly init: object) {} });
    await edit.routeMenuEdit(context(view([])), 'paste', 99999);
    expect(input.setRangeText).toHaveBeenCalledWith('XY', 1, 1, 'end');
    expect(input.dispatchEvent).toHaveBeenCalledOnce();
  });

  it('renames by what the cursor row is', () => {
    windowState.tabs.createTab({ location: { type: 'source', sourceId: 1 } });
    const id = windowState.tabs.panes.getCurrentActiveTabId()!;
    const v = view([file(5, 'a.txt')]);
    const update = (selection: string[], index: number) => {
      const state = windowState.tabs.getTabState(id)!;
      state.selection = new Set(selection);
      state.selectedDisplayIndex = index;
    };
    update([], -1);
    edit.rename(context(v));
    expect(shown).toEqual(['Select a file to rename']);
    update(['file:5', 'file:6'], 0);
    const ctx = context(v);
    edit.rename(ctx);
    expect(ctx.openBatchRename).toHaveBeenCalledOnce();
    update(['file:5'], 0);
    edit.rename(context(v));
    expect(v.startRename).toHaveBeenCalledWith(5);
  });
});
