import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
vi.mock('../../src/lib/bridge', () => import('./fakeCore'));
import { get } from 'svelte/store';
import { answer, callsOf, deferred, resetCore } from './fakeCore';
import { Welcome, type WelcomeMode } from '../../src/lib/welcome.svelte';
import { Walkthrough } from '../../src/lib/stores/walkthrough.svelte';
import { firstRunCompleted } from '../../src/lib/stores/settings';
import { connectDropbox, connectOneDrive, sources } from '../../src/lib/stores/sources';
import { toasts } from '../../src/lib/stores/toasts';
import { createWindowState } from '../../src/lib/stores/windowState';
import { createKeyActions, type KeyTargets } from '../../src/routes/keyActions';
import type { Source } from '../../src/lib/stores/types';

const local = (id: number, path: string, name = path): Source =>
  ({ id, type: 'local', name, path, fileCount: 0, lastSyncedAt: null, createdAt: 0, ignorePatterns: [], syncStatus: 'idle', lastIndexDurationMs: null }) as Source;
const cloud = (id: number): Source =>
  ({ id, type: 'cloud', name: 'Drive', provider: 'onedrive', accountId: 'a', email: null, fileCount: 0, lastSyncedAt: null, createdAt: 0, ignorePatterns: [], syncStatus: 'idle' }) as Source;

let walkthrough: Walkthrough;
let selected: number[];
let closed: number;

function welcome(mode: WelcomeMode = 'first-run') {
  return new Welcome({
    mode,
    close: () => closed++,
    selectSource: (id) => selected.push(id),
    // The sign-in straight away, as the add-account form does once an app id is kept.
    connectCloud: (provider) => (provider === 'onedrive' ? connectOneDrive() : connectDropbox()),
    walkthrough,
  });
}

// Adds what the core's add would: the path as a new source.
function answerAdd() {
  let next = 10;
  answer('add_local_source', ({ path }: { path: string }) => ({ type: 'success', source: local(next++, path) }));
}

beforeEach(() => {
  resetCore();
  sources.set([]);
  firstRunCompleted.set(false);
  walkthrough = new Walkthrough();
  selected = [];
  closed = 0;
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe('welcome steps', () => {
  it('moves within the three steps, clearing the inline error, and keeps what was added', async () => {
    answer('add_local_source', { type: 'alreadyExists', path: '/a' });
    const screen = welcome();
    screen.back();
    expect(screen.step).toBe(1);
    screen.continue();
    await screen.addPath('/a');
    expect(screen.error?.title).toBe('Already added');
    screen.back();
    expect([screen.step, screen.error]).toEqual([1, null]);
    sources.set([local(1, '/b')]);
    screen.continue();
    screen.continue();
    screen.continue();
    expect(screen.step).toBe(3);
    expect(screen.sources.map((s) => (s.type === 'local' ? s.path : null))).toEqual(['/b']);
  });
});

describe('adding a folder from the welcome', () => {
  it('adds the path alone, lists and selects the new source', async () => {
    answerAdd();
    const screen = welcome();
    const adding = screen.addPath('/home/me/Work');
    expect(screen.adding && screen.busy).toBe(true);
    await adding;
    expect(callsOf('add_local_source')).toEqual([{ path: '/home/me/Work' }]);
    expect(screen.sources.map((s) => (s.type === 'local' ? s.path : null))).toEqual(['/home/me/Work']);
    expect(selected).toEqual([10]);
    expect(screen.busy).toBe(false);
  });

  const existing = local(1, '/home/me');
  it.each([
    ['pathOverlap', { type: 'pathOverlap', new_path: '/home/me/a', existing_source: existing, overlap_type: 'child' }, null, { overlap: { newPath: '/home/me/a', existingSource: existing, overlapType: 'child' } }],
    ['systemRootBlocked', { type: 'systemRootBlocked', path: '/' }, null, { systemDrive: { mode: 'blocked', path: '/' } }],
    ['alreadyExists', { type: 'alreadyExists', path: '/p' }, { title: 'Already added', detail: 'This folder is already one of your sources.' }, {}],
    ['permissionDenied', { type: 'permissionDenied', path: '/p' }, { title: "Kendrivel can't read that folder", detail: 'Check that you have permission to read this folder, then try again.' }, {}],
    ['notADirectory', { type: 'notADirectory', path: '/other' }, { title: 'Not a folder', detail: "/p isn't a folder. Pick a folder to index." }, {}],
    ['error', { type: 'error', message: 'Disk gone' }, { title: "Couldn't add that folder", detail: 'Disk gone' }, {}],
    ['valid', { type: 'valid' }, null, {}],
  ])('answers a %s reply', async (_type, reply, error, dialogs) => {
    answer('add_local_source', reply);
    const screen = welcome();
    await screen.addPath('/p');
    expect({ error: screen.error, overlap: screen.overlap, systemDrive: screen.systemDrive }).toEqual({ error, overlap: null, systemDrive: null, ...dialogs });
    expect(selected).toEqual([]);
    expect(screen.busy).toBe(false);
  });

  it('says when the add itself fails', async () => {
    answer('add_local_source', () => Promise.reject('database is locked'));
    const screen = welcome();
    await screen.addPath('/p');
    expect(screen.error).toEqual({ title: "Couldn't add that folder", detail: 'Something went wrong. Please try again.' });
    expect(screen.adding).toBe(false);
  });

  it('adds the chosen folder, stops on a cancelled dialog and says when the dialog fails', async () => {
    answerAdd();
    answer('is_system_drive_root', false);
    answer('plugin:dialog|open', null);
    const screen = welcome();
    await screen.chooseFolder();
    expect(callsOf('add_local_source')).toEqual([]);
    answer('plugin:dialog|open', '/data');
    await screen.chooseFolder();
    expect(callsOf('plugin:dialog|open')[1]).toEqual({ options: { directory: true, title: 'Select a folder to index' } });
    expect(callsOf('add_local_source')).toEqual([{ path: '/data' }]);
    answer('plugin:dialog|open', () => Promise.reject('no dialog'));
    await screen.chooseFolder();
    expect(screen.error).toEqual({ title: "Couldn't open the folder picker", detail: 'Please try again.' });
  });

  it('refuses the system drive while the setting is off and asks before it when on', async () => {
    answerAdd();
    answer('plugin:dialog|open', '/');
    answer('is_system_drive_root', true);
    answer('check_source_path', { type: 'systemRootBlocked', path: '/' });
    const screen = welcome();
    await screen.chooseFolder();
    expect(screen.systemDrive).toEqual({ mode: 'blocked', path: '/' });
    screen.closeSystemDrive();

    answer('check_source_path', { type: 'valid' });
    await screen.chooseFolder();
    expect(screen.systemDrive).toEqual({ mode: 'confirm', path: '/' });
    screen.closeSystemDrive();
    expect(callsOf('add_local_source')).toEqual([]);
    await screen.chooseFolder();
    await screen.confirmSystemDrive();
    expect(screen.systemDrive).toBeNull();
    expect(callsOf('add_local_source')).toEqual([{ path: '/' }]);
  });

  it('adds a folder normally when the system-drive test fails', async () => {
    answerAdd();
    answer('plugin:dialog|open', '/data');
    answer('is_system_drive_root', () => Promise.reject('no such command'));
    await welcome().chooseFolder();
    expect(callsOf('check_source_path')).toEqual([]);
    expect(callsOf('add_local_source')).toEqual([{ path: '/data' }]);
  });
});

describe('suggested folders', () => {
  it('keeps those the system names, in order, and refuses one already added', async () => {
    answer('plugin:path|resolve_directory', ({ directory }: { directory: number }) => {
      if (directory === 6) return '/home/me/Documents';
      if (directory === 18) return Promise.reject('unknown folder');
      return '/home/me/Downloads';
    });
    answerAdd();
    const screen = welcome();
    await screen.loadQuickPicks();
    expect(screen.quickPicks).toEqual([
      { label: 'Documents', path: '/home/me/Documents' },
      { label: 'Downloads', path: '/home/me/Downloads' },
    ]);
    sources.set([cloud(3), local(1, '/home/me/Documents')]);
    expect(screen.quickPicks.map((p) => screen.isSource(p.path))).toEqual([true, false]);
    await screen.pickQuick(screen.quickPicks[0]);
    expect(screen.error).toEqual({ title: 'Already added', detail: 'Documents is already one of your sources.' });
    await screen.pickQuick(screen.quickPicks[1]);
    expect(callsOf('add_local_source')).toEqual([{ path: '/home/me/Downloads' }]);
    expect(callsOf('is_system_drive_root')).toEqual([]);
  });

  it('drops the answer of a screen that is gone', async () => {
    const path = deferred<string>();
    answer('plugin:path|resolve_directory', () => path.promise);
    const screen = welcome();
    const loading = screen.loadQuickPicks();
    screen.dispose();
    path.resolve('/home/me/Documents');
    await loading;
    expect(screen.quickPicks).toEqual([]);
  });
});

describe('connecting a cloud account from the welcome', () => {
  it('selects the connected account', async () => {
    answer('connect_dropbox', cloud(4));
    const screen = welcome();
    await screen.connectOrCancel('dropbox');
    expect(selected).toEqual([4]);
    expect(screen.connecting).toBeNull();
  });

  it('cancels the running connection quietly and frees the buttons', async () => {
    const login = deferred<Source>();
    answer('connect_onedrive', () => login.promise);
    answer('cancel_oauth', () => login.reject('Connection attempt abandoned'));
    const shown = vi.spyOn(toasts, 'error');
    const screen = welcome();
    const connecting = screen.connectOrCancel('onedrive');
    expect([screen.connecting, screen.busy]).toEqual(['onedrive', true]);
    await screen.connectOrCancel('dropbox');
    expect(callsOf('connect_dropbox')).toEqual([]);
    await screen.connectOrCancel('onedrive');
    await connecting;
    expect(callsOf('cancel_oauth')).toHaveLength(1);
    expect([screen.connecting, screen.busy, screen.error, selected]).toEqual([null, false, null, []]);
    expect(shown).not.toHaveBeenCalled();
  });
});

describe('leaving the welcome', () => {
  beforeEach(() => {
    answer('set_first_run_completed', null);
    answer('set_walkthrough_status', null);
  });

  it('on the first run, "Explore on my own" stores the tour as skipped and completes the first run', async () => {
    await welcome().exploreOnMyOwn();
    expect(callsOf('set_walkthrough_status')).toEqual([{ status: 'skipped' }]);
    expect(walkthrough.persistedStatus).toBe('skipped');
    expect(walkthrough.isActive).toBe(false);
    expect(get(firstRunCompleted)).toBe(true);
  });

  it('on the first run, "Take the tour" completes the first run and leaves the tour to the page', async () => {
    answer('set_first_run_completed', () => Promise.reject('disk full'));
    await welcome().takeTour();
    expect(get(firstRunCompleted)).toBe(true);
    expect(callsOf('set_walkthrough_status')).toEqual([]);
    expect(walkthrough.persistedStatus).toBe('not_started');
    expect(closed).toBe(0);
  });

  it('in a replay, only closes, and "Take the tour" starts it whatever was stored', async () => {
    firstRunCompleted.set(true);
    await walkthrough.skipWalkthrough();
    resetCore();
    await welcome('replay').exploreOnMyOwn();
    expect([closed, walkthrough.isActive]).toEqual([1, false]);
    await welcome('replay').takeTour();
    expect([closed, walkthrough.isActive]).toEqual([2, true]);
    expect(callsOf('set_first_run_completed')).toEqual([]);
    expect(callsOf('set_walkthrough_status')).toEqual([]);
  });

  it.each([
    ['starts once the welcome completes the first run', 'not_started', [null, false, true], true],
    ['does not start after a run that skipped it', 'skipped', [null, false, true], false],
    ['does not start on a window whose first run was done before', 'not_started', [null, true], false],
  ])('the tour %s', async (_name, status, flags, active) => {
    answer('get_walkthrough_status', status);
    await walkthrough.loadWalkthroughStatus();
    for (const flag of flags as (boolean | null)[]) walkthrough.firstRunChanged(flag);
    expect(walkthrough.isActive).toBe(active);
  });

  it('skips a running tour when the first run counts as not completed', async () => {
    walkthrough.startWalkthrough();
    walkthrough.firstRunChanged(false);
    expect(walkthrough.isActive).toBe(false);
    expect(callsOf('set_walkthrough_status')).toEqual([{ status: 'skipped' }]);
  });

  it('reads the stored tour status, and counts it not started when it cannot be read', async () => {
    answer('get_walkthrough_status', 'completed');
    await walkthrough.loadWalkthroughStatus();
    expect(walkthrough.persistedStatus).toBe('completed');
    const fresh = new Walkthrough();
    answer('get_walkthrough_status', () => Promise.reject('database is locked'));
    await fresh.loadWalkthroughStatus();
    expect(fresh.persistedStatus).toBe('not_started');
  });

  it('opens the window\'s keyboard once the first run is completed', async () => {
    const { tabs, view, navigation } = createWindowState();
    tabs.createTab({ location: { type: 'source', sourceId: 1 } });
    const keys = createKeyActions({ tabs, view, navigation, activeView: () => null, activeColumns: () => null, filterBar: () => null } as unknown as KeyTargets);
    const ctrlT = () => keys.onkeydown({ key: 't', ctrlKey: true, metaKey: false, shiftKey: false, altKey: false, target: null, preventDefault() {} } as unknown as KeyboardEvent);
    ctrlT();
    expect(get(tabs.tabsArray)).toHaveLength(1);
    await welcome().exploreOnMyOwn();
    ctrlT();
    expect(get(tabs.tabsArray)).toHaveLength(2);
  });
});
