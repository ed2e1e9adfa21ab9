// Every preference the interface shows: loaded once at start-up, written through the core's
// setting commands before the store changes, and kept current by the core's change events.
// A setting whose command the core does not offer yet keeps its default.
import { derived, get, writable } from 'svelte/store';
import { invoke, listen, type Unsubscribe } from '../bridge';
import type { EventName, Events } from '../bridgeEvents';
import type { CommandArgs, CommandName, CommandWithoutRequiredArgs } from '../bridgeCommands';
import { errorText } from './reads';
import type { SortColumn, SortDirection, ViewMode } from './viewState';
import { FONT_SIZE_PX, type FontSize } from '../fontSizes';
import { customKeybindings, globalHotkey, reduceBindings, type BindingMap, type HotkeyDef } from './keybindings';
import type { RowDensity, CompactionEstimate } from '../bridgeTypes';
export type { RowDensity, CompactionEstimate };

export { FONT_SIZE_PX, type FontSize };
export const FONT_SIZE_KEY = 'kendrivel-font-size';

export const MIN_PREVIEW_WIDTH = 200;
export const MAX_PREVIEW_WIDTH = 10000;
export const DEFAULT_PREVIEW_WIDTH = 350;
export const MIN_FILE_AREA_WIDTH = 340;
export const DIVIDER_WIDTH = 4;

export function clampPreviewWidth(width: number, windowWidth?: number): number {
  let max = MAX_PREVIEW_WIDTH;
  if (windowWidth !== undefined) {
    max = Math.max(MIN_PREVIEW_WIDTH, Math.min(max, windowWidth - MIN_FILE_AREA_WIDTH - DIVIDER_WIDTH));
  }
  return Math.max(MIN_PREVIEW_WIDTH, Math.min(width, max));
}

export function clampSidebarWidth(width: number): number {
  return Math.max(200, Math.min(400, width));
}

export function fontSizePx(size: string): number {
  return FONT_SIZE_PX[size as FontSize] ?? 16;
}

export const firstRunCompleted = writable<boolean | null>(null);
export const showHidden = writable(false);
export const defaultStartupType = writable<'' | 'source' | 'scope'>('');
export const defaultStartupId = writable<number | null>(null);
export const syncInterval = writable(10);
export const startAtLogin = writable(false);
export const defaultSourceView = writable<ViewMode>('folder');
export const rowDensity = writable<RowDensity>('comfortable');
export const fontSize = writable<FontSize>('medium');
export const sidebarWidth = writable(256);
export const indexHiddenFiles = writable(false);
export const mcpServerEnabled = writable(false);
export const allowSystemDriveSources = writable(false);
export const previewPaneVisibleSetting = writable(false);
export const previewPaneWidthSetting = writable(DEFAULT_PREVIEW_WIDTH);
export const defaultSortColumn = writable<SortColumn>('name');
export const defaultSortDirection = writable<SortDirection>('asc');
export const isLoadingSettings = writable(false);

export const fontScale = derived(fontSize, (size) => fontSizePx(size) / 16);
export const isDefaultStartup = derived([defaultStartupType, defaultStartupId], ([type, id]) => ({
  isSource: (sourceId: number) => type === 'source' && id === sourceId,
  isScope: (scopeId: number) => type === 'scope' && id === scopeId,
}));

function platformName(): string {
  return typeof navigator === 'undefined' ? '' : (navigator.platform ?? '').toUpperCase();
}
// Windows and macOS start programs at login, and so does a Linux desktop, through an XDG
// autostart entry.
export const startAtLoginSupported = () => /MAC|WIN|LINUX/.test(platformName());

// Every read of the start-up load is sent at once, so that the load takes one round trip to the
// core rather than one per setting; the replies are still taken strictly in the order below, and
// once a step fails the replies after it are left unused, as if they had not been asked for.
function asked<T>(reply: Promise<T>): Promise<T> {
  reply.catch(() => {});
  return reply;
}

export async function loadSettings(): Promise<void> {
  isLoadingSettings.set(true);
  const ask = <K extends CommandWithoutRequiredArgs>(command: K) => asked(invoke(command));
  const replies = {
    firstRun: ask('get_first_run_completed'),
    showHidden: ask('get_show_hidden'),
    startup: ask('get_default_startup'),
    syncInterval: ask('get_sync_interval'),
    keybindings: ask('get_keybindings'),
    globalHotkey: ask('get_global_hotkey'),
    startAtLogin: startAtLoginSupported() ? asked(invoke('plugin:autostart|is_enabled')) : null,
    sourceView: ask('get_default_source_view'),
    rowDensity: ask('get_row_density'),
    fontSize: ask('get_font_size'),
    sidebarWidth: ask('get_sidebar_width'),
    indexHiddenFiles: ask('get_index_hidden_files'),
    mcpServerEnabled: ask('get_mcp_server_enabled'),
    allowSystemDrive: ask('get_allow_system_drive_sources'),
    previewPaneVisible: ask('get_preview_pane_visible'),
    previewPaneWidth: ask('get_preview_pane_width'),
    sort: ask('get_default_sort'),
  };
  try {
    firstRunCompleted.set(await replies.firstRun);
    showHidden.set(await replies.showHidden);
    const startup = await replies.startup;
    defaultStartupType.set((startup?.type ?? '') as '' | 'source' | 'scope');
    defaultStartupId.set(startup?.id ?? null);
    syncInterval.set(await replies.syncInterval);
    customKeybindings.set(reduceBindings(await replies.keybindings));
    globalHotkey.set(await replies.globalHotkey);
    if (replies.startAtLogin) {
      try {
        startAtLogin.set(await replies.startAtLogin);
      } catch (error) {
        console.debug('Autostart not available:', error);
      }
    }
    defaultSourceView.set(await replies.sourceView);
    rowDensity.set(await replies.rowDensity);
    fontSize.set(await replies.fontSize);
    sidebarWidth.set(clampSidebarWidth(await replies.sidebarWidth));
    indexHiddenFiles.set(await replies.indexHiddenFiles);
    mcpServerEnabled.set(await replies.mcpServerEnabled);
    allowSystemDriveSources.set(await replies.allowSystemDrive);
    previewPaneVisibleSetting.set(await replies.previewPaneVisible);
    previewPaneWidthSetting.set(clampPreviewWidth(await replies.previewPaneWidth));
    try {
      const sort = await replies.sort;
      defaultSortColumn.set(sort.column);
      defaultSortDirection.set(sort.direction);
    } catch (error) {
      console.error('Failed to load default sort:', error);
    }
  } catch (error) {
    console.error('Failed to load settings:', error);
    firstRunCompleted.set(true);
  } finally {
    isLoadingSettings.set(false);
  }
}

export async function markFirstRunCompleted(): Promise<void> {
  try {
    await invoke('set_first_run_completed');
  } catch (error) {
    console.error('Failed to mark first run completed:', error);
  }
  firstRunCompleted.set(true);
}

// Writers whose failure is only logged.
async function writeQuietly<K extends CommandName>(label: string, command: K, args: CommandArgs<K>, apply: () => void) {
  try {
    await invoke(command, args);
    apply();
  } catch (error) {
    console.error(`Failed to set ${label}:`, error);
  }
}

// Writers whose failure is logged and passed on.
async function writeOrThrow<K extends CommandName>(label: string, command: K, args: CommandArgs<K>, apply: () => void) {
  try {
    await invoke(command, args);
    apply();
  } catch (error) {
    console.error(`Failed to set ${label}:`, error);
    throw error;
  }
}

// The page shows the new value at once, so a second toggle turns it back even before the first
// write has answered; the writes reach the core one after another, in the order of the toggles.
let showHiddenWrites: Promise<void> = Promise.resolve();
export function setShowHidden(show: boolean): Promise<void> {
  const before = get(showHidden);
  showHidden.set(show);
  showHiddenWrites = showHiddenWrites.then(async () => {
    try {
      await invoke('set_show_hidden', { show });
    } catch (error) {
      console.error('Failed to set show_hidden:', error);
      showHidden.set(before);
    }
  });
  return showHiddenWrites;
}
export const setDefaultStartup = (startupType: 'source' | 'scope', id: number) =>
  writeQuietly('default startup', 'set_default_startup', { startupType, id }, () => {
    defaultStartupType.set(startupType);
    defaultStartupId.set(id);
  });
export const clearDefaultStartup = () =>
  writeQuietly('default startup', 'clear_default_startup', {}, () => {
    defaultStartupType.set('');
    defaultStartupId.set(null);
  });
export const setPreviewPaneVisible = (visible: boolean) =>
  writeQuietly('preview pane visible', 'set_preview_pane_visible', { visible }, () => previewPaneVisibleSetting.set(visible));
export function setPreviewPaneWidth(width: number) {
  const clamped = clampPreviewWidth(width);
  return writeQuietly('preview pane width', 'set_preview_pane_width', { width: clamped }, () =>
    previewPaneWidthSetting.set(clamped),
  );
}
export const setSyncInterval = (minutes: number) =>
  writeOrThrow('sync interval', 'set_sync_interval', { minutes }, () => syncInterval.set(minutes));
export const setDefaultSourceView = (view: ViewMode) =>
  writeOrThrow('default source view', 'set_default_source_view', { view }, () => defaultSourceView.set(view));
export const setRowDensity = (density: RowDensity) =>
  writeOrThrow('row density', 'set_row_density', { density }, () => rowDensity.set(density));
export const setFontSize = (value: FontSize) =>
  writeOrThrow('font size', 'set_font_size', { value }, () => fontSize.set(value));
export function setSidebarWidth(width: number) {
  const clamped = clampSidebarWidth(width);
  return writeOrThrow('sidebar width', 'set_sidebar_width', { width: clamped }, () => sidebarWidth.set(clamped));
}
export const setIndexHiddenFiles = (value: boolean) =>
  writeOrThrow('index hidden files', 'set_index_hidden_files', { value }, () => indexHiddenFiles.set(value));
export const setMcpServerEnabled = (value: boolean) =>
  writeOrThrow('MCP server', 'set_mcp_server_enabled', { value }, () => mcpServerEnabled.set(value));
export const setAllowSystemDriveSources = (allow: boolean) =>
  writeOrThrow('allow system drive sources', 'set_allow_system_drive_sources', { allow }, () =>
    allowSystemDriveSources.set(allow),
  );
export const setDefaultSort = (column: SortColumn, direction: SortDirection) =>
  writeOrThrow('default sort', 'set_default_sort', { column, direction }, () => {
    defaultSortColumn.set(column);
    defaultSortDirection.set(direction);
  });
export async function setStartAtLogin(enabled: boolean): Promise<void> {
  if (!startAtLoginSupported()) return;
  await writeOrThrow('start at login', enabled ? 'plugin:autostart|enable' : 'plugin:autostart|disable', {}, () =>
    startAtLogin.set(enabled),
  );
}

export const getCompactionEstimate = () => invoke('get_compaction_estimate');
export const compactDatabase = () => invoke('compact_database');

// Mirrors the font size into the root element and local storage for the next first paint.
export function applyFontSize(root: HTMLElement = document.documentElement): () => void {
  return fontSize.subscribe((size) => {
    root.style.fontSize = `${fontSizePx(size)}px`;
    try {
      window.localStorage.setItem(FONT_SIZE_KEY, size);
    } catch {
      // storage may be unavailable
    }
  });
}

let handles: Unsubscribe[] | null = null;

export async function subscribeSettingEvents(): Promise<void> {
  if (handles) return;
  handles = [];
  const on = async <E extends EventName>(event: E, handler: (payload: Events[E]) => void) => {
    try {
      handles?.push(await listen(event, (delivery) => handler(delivery.payload)));
    } catch (error) {
      console.error(`Failed to follow ${event}:`, errorText(error));
    }
  };
  await Promise.all([
    on('setting-changed', ({ key, value }) => {
      if (key === 'show_hidden') showHidden.set(Boolean(value));
    }),
    on('default-startup-changed', ({ type, id }) => {
      defaultStartupType.set(type as '' | 'source' | 'scope');
      defaultStartupId.set(id ?? null);
    }),
    on('sync-interval-changed', (minutes) => syncInterval.set(minutes)),
    on('keybindings-changed', (map) => customKeybindings.set(reduceBindings(map))),
    on('global-hotkey-changed', (hotkey) => globalHotkey.set(hotkey)),
    on('default-source-view-changed', (view) => defaultSourceView.set(view)),
    on('row-density-changed', (density) => rowDensity.set(density)),
    on('index-hidden-files-changed', (value) => indexHiddenFiles.set(value)),
    on('preview-pane-visible-changed', (value) => previewPaneVisibleSetting.set(value)),
    on('default-sort-changed', ({ column, direction }) => {
      defaultSortColumn.set(column);
      defaultSortDirection.set(direction);
    }),
    on('font-size-changed', (size) => fontSize.set(size)),
  ]);
}

export async function unsubscribeSettingEvents(): Promise<void> {
  const list = handles ?? [];
  handles = null;
  await Promise.all(list.map((unsubscribe) => unsubscribe()));
}
