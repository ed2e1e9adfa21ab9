import { beforeEach, describe, expect, it, vi } from 'vitest';
vi.mock('../../src/lib/bridge', () => import('./fakeCore'));
import { get } from 'svelte/store';
import { answer, callsOf, deferred, emit, listenerCount, resetCore } from './fakeCore';
import * as s from '../../src/lib/stores/settings';
import { customKeybindings } from '../../src/lib/stores/keybindings';

// What a fresh catalogue answers for every setting the start-up load reads.
const FRESH_SETTINGS = {
  get_first_run_completed: true,
  get_show_hidden: false,
  get_default_startup: { type: '', id: null },
  get_sync_interval: 10,
  get_keybindings: {},
  get_global_hotkey: null,
  get_default_source_view: 'folder',
  get_row_density: 'comfortable',
  get_font_size: 'medium',
  get_sidebar_width: 256,
  get_index_hidden_files: false,
  get_mcp_server_enabled: false,
  get_allow_system_drive_sources: false,
  get_preview_pane_visible: false,
  get_preview_pane_width: 350,
  get_default_sort: { column: 'name', direction: 'asc' },
};

beforeEach(async () => {
  await s.unsubscribeSettingEvents();
  resetCore();
  for (const [command, reply] of Object.entries(FRESH_SETTINGS)) answer(command, reply);
});

describe('loading settings', () => {
  it('takes what the core answers, the widths within their bounds', async () => {
    answer('get_show_hidden', true);
    answer('get_sidebar_width', 150);
    answer('get_preview_pane_width', 50000);
    answer('get_font_size', 'large');
    await s.loadSettings();
    expect(get(s.firstRunCompleted)).toBe(true);
    expect(get(s.showHidden)).toBe(true);
    expect(get(s.sidebarWidth)).toBe(200);
    expect(get(s.previewPaneWidthSetting)).toBe(10000);
    expect(get(s.fontSize)).toBe('large');
    expect(get(s.defaultSourceView)).toBe('folder');
    expect(get(s.isLoadingSettings)).toBe(false);
  });

  it('stops at a real failure and opens the main window', async () => {
    answer('get_first_run_completed', false);
    answer('get_show_hidden', () => Promise.reject('Failed to read setting: database is locked'));
    answer('get_row_density', 'compact');
    await s.loadSettings();
    expect(get(s.firstRunCompleted)).toBe(true);
    expect(get(s.rowDensity)).toBe('comfortable');
  });

  it('asks for every setting at once and still takes the replies in order', async () => {
    const firstRun = deferred<boolean>();
    answer('get_first_run_completed', () => firstRun.promise);
    answer('get_row_density', 'spacious');
    answer('get_default_sort', { column: 'modified_at', direction: 'desc' });
    const loading = s.loadSettings();
    await Promise.resolve();
    expect(callsOf('get_default_sort')).toHaveLength(1);
    await new Promise((r) => setTimeout(r, 10));
    expect(get(s.rowDensity)).toBe('comfortable');
    firstRun.resolve(true);
    await loading;
    expect(get(s.rowDensity)).toBe('spacious');
    expect(get(s.defaultSortColumn)).toBe('modified_at');
    expect(get(s.isLoadingSettings)).toBe(false);
  });

  it('takes the default sort and the custom key bindings', async () => {
    answer('get_default_sort', { column: 'size', direction: 'desc' });
    answer('get_keybindings', { copy: { key: 'y', modifiers: ['alt'], ignoreShift: true } });
    await s.loadSettings();
    expect([get(s.defaultSortColumn), get(s.defaultSortDirection)]).toEqual(['size', 'desc']);
    expect(get(customKeybindings)).toEqual({ copy: { key: 'y', modifiers: ['alt'] } });
  });
});

describe('writing settings', () => {
  it('clamps the sidebar and preview widths before sending them', async () => {
    answer('set_sidebar_width', null);
    answer('set_preview_pane_width', null);
    await s.setSidebarWidth(500);
    await s.setPreviewPaneWidth(50);
    expect(callsOf('set_sidebar_width')).toEqual([{ width: 400 }]);
    expect(get(s.sidebarWidth)).toBe(400);
    expect(callsOf('set_preview_pane_width')).toEqual([{ width: 200 }]);
  });

  it('leaves the store alone when a write fails, passing the error on where it should', async () => {
    answer('set_sync_interval', () => Promise.reject('Sync interval must be between 5 and 60 minutes'));
    await expect(s.setSyncInterval(2)).rejects.toBe('Sync interval must be between 5 and 60 minutes');
    expect(get(s.syncInterval)).toBe(10);
    answer('set_show_hidden', () => Promise.reject('boom'));
    await expect(s.setShowHidden(true)).resolves.toBeUndefined();
    expect(get(s.showHidden)).toBe(false);
  });

  it('turns hidden files on and off again at once, the writes in the order of the toggles', async () => {
    let release = () => {};
    answer('set_show_hidden', () => new Promise<null>((resolve) => (release = () => resolve(null))));
    const first = s.setShowHidden(true);
    expect(get(s.showHidden)).toBe(true);
    const second = s.setShowHidden(false);
    expect(get(s.showHidden)).toBe(false);
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(callsOf('set_show_hidden')).toEqual([{ show: true }]);
    release();
    await first;
    release();
    await second;
    expect(callsOf('set_show_hidden')).toEqual([{ show: true }, { show: false }]);
    expect(get(s.showHidden)).toBe(false);
  });

  it('limits the preview width by the window', () => {
    expect(s.clampPreviewWidth(50000, 1000)).toBe(656);
    expect(s.clampPreviewWidth(300, 300)).toBe(200);
    expect(s.clampPreviewWidth(50)).toBe(200);
  });
});

describe('change events', () => {
  it('follow each event once and act on show_hidden only', async () => {
    await s.subscribeSettingEvents();
    await s.subscribeSettingEvents();
    expect(listenerCount('setting-changed')).toBe(1);
    s.showHidden.set(false);
    emit('setting-changed', { key: 'allow_system_drive_sources', value: true });
    expect(get(s.showHidden)).toBe(false);
    emit('setting-changed', { key: 'show_hidden', value: true });
    expect(get(s.showHidden)).toBe(true);
    emit('font-size-changed', 'xlarge');
    expect(get(s.fontScale)).toBe(1.25);
    emit('default-startup-changed', { type: '', id: null });
    expect([get(s.defaultStartupType), get(s.defaultStartupId)]).toEqual(['', null]);
    await s.unsubscribeSettingEvents();
    await s.subscribeSettingEvents();
    expect(listenerCount('setting-changed')).toBe(1);
  });
});
