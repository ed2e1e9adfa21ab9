import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
vi.mock('../../src/lib/bridge', () => import('./fakeCore'));
import { get } from 'svelte/store';
import { answer, callsOf, resetCore } from './fakeCore';
import { emptyListing, folderNameOf, isFirstSyncRunning, namingDialogLead, statusLine, syncedAgo } from '../../src/lib/sourceStatus';
import { createAddFolderFlow, type AddFolderState } from '../../src/lib/addFolder';
import { placeInside } from '../../src/lib/stores/clipboard';
import { tabLabel } from '../../src/lib/tabLabel';
import { sources } from '../../src/lib/stores/sources';
import { toasts } from '../../src/lib/stores/toasts';
import type { Source, Tab } from '../../src/lib/stores/types';

const now = Date.UTC(2026, 5, 1, 12, 0, 0);
const local = (fields: Partial<Source> = {}) =>
  ({ id: 1, type: 'local', name: 'Home', path: '/home/me', fileCount: 1, lastSyncedAt: null, createdAt: 0, ignorePatterns: [], syncStatus: 'idle', lastIndexDurationMs: null, ...fields }) as Source;
const cloud = (fields: Partial<Source> = {}) =>
  ({ id: 2, type: 'cloud', name: 'Drive', provider: 'onedrive', accountId: 'a', email: null, fileCount: 3, lastSyncedAt: null, createdAt: 0, ignorePatterns: [], syncStatus: 'idle', ...fields }) as Source;

describe('source status line', () => {
  it.each([
    [null, 'Never synced'],
    [(now - 59_900) / 1000, 'Just now'],
    [(now - 60_000) / 1000, '1 minute ago'],
    [(now - 3 * 3_600_000 - 5) / 1000, '3 hours ago'],
  ])('last synced %s reads %s', (at, text) => {
    expect(syncedAgo(at, now)).toBe(text);
  });

  it('takes the first state that applies', () => {
    const progress = { sourceId: 1, filesDiscovered: 1234, isComplete: false };
    expect(statusLine(local({ syncStatus: 'error' }), progress, now)).toEqual({ kind: 'indexing', text: `Indexing... (${(1234).toLocaleString()} files)` });
    expect(statusLine(local({ syncStatus: 'error' }), undefined, now)).toEqual({ kind: 'plain', text: 'Index error - Never synced' });
    expect(statusLine(local(), { ...progress, isComplete: true }, now)).toEqual({ kind: 'plain', text: '1 file' });
    expect(statusLine(cloud({ syncStatus: 'syncing' }), undefined, now)).toEqual({ kind: 'syncing', text: 'Syncing... (3 files)' });
    expect(statusLine(cloud({ syncStatus: 'auth_required' }), undefined, now)).toEqual({ kind: 'reauth' });
    expect(statusLine(cloud({ fileCount: 1 }), undefined, now)).toEqual({ kind: 'plain', text: '1 file - Never synced' });
  });

  it.each([
    ['a cloud account whose first sync runs', cloud({ syncStatus: 'syncing' }), undefined, true],
    ['a cloud account synced before, syncing again', cloud({ syncStatus: 'syncing', lastSyncedAt: now / 1000 }), undefined, false],
    ['a folder whose first index runs', local(), { sourceId: 1, filesDiscovered: 0, isComplete: false }, true],
    ['a folder whose first index has ended', local(), { sourceId: 1, filesDiscovered: 0, isComplete: true }, false],
    ['an idle account never synced', cloud(), undefined, false],
  ])('%s: its files may still be coming = %s', (_name, source, progress, expected) => {
    expect(isFirstSyncRunning(source, progress)).toBe(expected);
  });

  it.each([
    ['rows not come yet', { loading: true, firstSync: false, filtered: false, insideFolder: false }, { kind: 'loading', firstSync: false }],
    ['the first sync still running', { loading: false, firstSync: true, filtered: false, insideFolder: false }, { kind: 'loading', firstSync: true }],
    ['nothing at the root', { loading: false, firstSync: false, filtered: false, insideFolder: false }, { kind: 'empty', text: 'No files in this source' }],
    ['nothing in a folder', { loading: false, firstSync: false, filtered: false, insideFolder: true }, { kind: 'empty', text: 'This folder is empty' }],
    ['nothing matching', { loading: false, firstSync: false, filtered: true, insideFolder: true }, { kind: 'empty', text: 'No files match the filters' }],
  ])('a list without rows, %s, shows %j', (_name, state, expected) => {
    expect(emptyListing(state)).toEqual(expected);
  });

  it.each([
    ['/home/me/Photos', 'Photos'],
    ['/home/me/Photos/', 'Photos'],
    ['C:\\', 'C:'],
    ['/', '/'],
  ])('names the folder %s %s', (path, name) => expect(folderNameOf(path)).toBe(name));
});

describe('naming a connected cloud source', () => {
  it('speaks of the first sync while it runs and of its end once it is over', () => {
    expect(namingDialogLead('OneDrive', { syncStatus: 'syncing' })).toBe('Configure your OneDrive source while its first sync runs.');
    expect(namingDialogLead('Dropbox', { syncStatus: 'idle' })).toBe(
      'Your Dropbox source has finished syncing. You can still rename it; patterns added here sync it again without what they match.',
    );
    expect(namingDialogLead('Dropbox', { syncStatus: 'error' })).toBe('Configure your Dropbox source.');
  });
});

describe('adding a local folder', () => {
  beforeEach(() => {
    resetCore();
    sources.set([]);
  });
  afterEach(() => vi.restoreAllMocks());
  const neverAdded = () => expect.unreachable('no source is added');

  it('checks the chosen folder, names it and adds it with its patterns', async () => {
    answer('plugin:dialog|open', '/data/Work');
    answer('check_source_path', { type: 'valid' });
    answer('is_system_drive_root', false);
    answer('add_local_source', (args: { path: string; name: string }) => ({ type: 'success', source: local({ id: 7, name: args.name, path: args.path }) }));
    const added: number[] = [];
    const flow = createAddFolderFlow((source) => added.push(source.id));
    await flow.start();
    expect(callsOf('plugin:dialog|open')).toEqual([{ options: { directory: true, title: 'Select a folder to index' } }]);
    expect(get(flow.state)).toMatchObject({ pendingPath: '/data/Work', naming: true });
    await flow.confirmName('Work', ['node_modules']);
    expect(callsOf('add_local_source')).toEqual([{ path: '/data/Work', name: 'Work', ignorePatterns: ['node_modules'] }]);
    expect(get(sources).map((s) => s.name)).toEqual(['Work']);
    expect(added).toEqual([7]);
    expect(get(flow.state)).toMatchObject({ pendingPath: null, adding: false, naming: false });
  });

  it('explains each refusal and adds nothing', async () => {
    const shown = vi.spyOn(toasts, 'error');
    const cases: [unknown, string | null, Partial<AddFolderState>][] = [
      [{ type: 'alreadyExists', path: '/x' }, 'This folder is already added', {}],
      [{ type: 'permissionDenied', path: '/x' }, 'Permission denied to access this folder', {}],
      [{ type: 'notADirectory', path: '/x' }, 'The selected path is not a directory', {}],
      [{ type: 'error', message: 'Disk gone' }, 'Disk gone', {}],
      [{ type: 'systemRootBlocked', path: '/' }, null, { systemDrive: { mode: 'blocked', path: '/' } }],
      [{ type: 'pathOverlap', new_path: '/home/me/a', existing_source: local(), overlap_type: 'child' }, null, { overlap: { newPath: '/home/me/a', existingSource: local(), overlapType: 'child' } }],
    ];
    for (const [reply, text, state] of cases) {
      resetCore();
      shown.mockClear();
      answer('plugin:dialog|open', '/x');
      answer('check_source_path', reply);
      const flow = createAddFolderFlow(neverAdded);
      await flow.start();
      expect(shown.mock.calls.map((c) => c[0])).toEqual(text ? [text] : []);
      expect(get(flow.state)).toMatchObject({ naming: false, pendingPath: null, ...state });
      expect(callsOf('add_local_source')).toEqual([]);
    }
  });

  it('ends silently on a cancelled dialog and says when the dialog fails', async () => {
    const shown = vi.spyOn(toasts, 'error');
    answer('plugin:dialog|open', null);
    await createAddFolderFlow(neverAdded).start();
    expect(callsOf('check_source_path')).toEqual([]);
    expect(shown).not.toHaveBeenCalled();
    answer('plugin:dialog|open', () => Promise.reject('Command plugin:dialog|open not found'));
    await createAddFolderFlow(neverAdded).start();
    expect(shown).toHaveBeenCalledWith('Failed to open folder picker');
  });

  it('asks before the system drive and forgets the folder when declined', async () => {
    answer('plugin:dialog|open', '/');
    answer('check_source_path', { type: 'valid' });
    answer('is_system_drive_root', true);
    const flow = createAddFolderFlow(neverAdded);
    await flow.start();
    expect(get(flow.state)).toMatchObject({ pendingPath: '/', systemDrive: { mode: 'confirm', path: '/' }, naming: false });
    flow.confirmSystemDrive();
    expect(get(flow.state)).toMatchObject({ pendingPath: '/', systemDrive: null, naming: true });
    await flow.start();
    flow.closeSystemDrive();
    expect(get(flow.state)).toMatchObject({ pendingPath: null, systemDrive: null });
  });

  it('shows the overlap found by the add itself, and a failed add', async () => {
    const shown = vi.spyOn(toasts, 'error');
    answer('plugin:dialog|open', '/home/me/a');
    answer('check_source_path', { type: 'valid' });
    answer('is_system_drive_root', false);
    answer('add_local_source', { type: 'pathOverlap', new_path: '/home/me/a', existing_source: local(), overlap_type: 'child' });
    const flow = createAddFolderFlow(neverAdded);
    await flow.start();
    await flow.confirmName('a', []);
    expect(get(flow.state).overlap?.overlapType).toBe('child');
    answer('add_local_source', () => Promise.reject('boom'));
    await flow.start();
    await flow.confirmName('a', []);
    expect(shown).toHaveBeenCalledWith('Failed to add source');
    expect(get(flow.state).adding).toBe(false);
  });
});

describe('menu placement and tab labels', () => {
  it.each([
    [[100, 100], { left: 100, top: 100 }],
    [[790, 590], { left: 800 - 200 - 8, top: 600 - 150 - 8 }],
    [[2, 3], { left: 8, top: 8 }],
  ])('a 200x150 menu at %j in an 800x600 window sits at %j', ([x, y], at) => {
    expect(placeInside(x, y, 200, 150, 800, 600)).toEqual(at);
  });

  it('keeps a menu larger than the window at the top-left margin', () => {
    expect(placeInside(300, 300, 1000, 900, 800, 600)).toEqual({ left: 8, top: 8 });
  });

  it('labels a tab by its source, bookmark folder or scope, and "Tab" when gone', () => {
    const tab = (location: Tab['state']['location']) => ({ id: 't', paneId: 'left', position: 0, state: { location } }) as unknown as Tab;
    const list = [local({ name: 'Archive' })];
    const scopes = [{ id: 4, name: 'Recent PDFs', filters: { sourceIds: [], typeFilters: [] }, view: 'flat', displayOrder: 1 }] as never;
    expect(tabLabel(tab({ type: 'source', sourceId: 1, folderPath: 'D:\\Work\\Reports' }), list, scopes)).toBe('Archive / Reports');
    expect(tabLabel(tab({ type: 'source', sourceId: 1 }), list, scopes)).toBe('Archive');
    expect(tabLabel(tab({ type: 'source', sourceId: 9 }), list, scopes)).toBe('Tab');
    expect(tabLabel(tab({ type: 'scope', scopeId: 4 }), list, scopes)).toBe('Recent PDFs');
    expect(tabLabel(tab({ type: 'scope', scopeId: 5 }), list, scopes)).toBe('Tab');
  });
});
