// Which theme is in force: the user's theme settings, the system's light or dark appearance,
// and the theme put on the page and remembered for the next first paint.
import { derived, writable } from 'svelte/store';
import { invoke, listen, type Unsubscribe } from '../bridge';
import type { CommandArgs, CommandName } from '../bridgeCommands';
import { applyTheme, DEFAULT_LIGHT_THEME_ID, DEFAULT_THEME_ID, findTheme, THEMES, type Theme } from '../themes';
import type { ThemeSettings } from '../bridgeTypes';
export type { ThemeSettings };

export const THEME_KEY = 'kendrivel-theme-id';
type Mode = 'follow-os' | 'manual';
export const themeMode = writable<Mode>('manual');
export const lightThemeId = writable(DEFAULT_LIGHT_THEME_ID);
export const darkThemeId = writable(DEFAULT_THEME_ID);
export const manualThemeId = writable(DEFAULT_THEME_ID);
export const systemPrefersDark = writable(false);

export const lookupTheme = (id: string): Theme => findTheme(id) ?? THEMES[0];

export const effectiveTheme = derived(
  [themeMode, lightThemeId, darkThemeId, manualThemeId, systemPrefersDark],
  ([mode, light, dark, manual, prefersDark]) => lookupTheme(mode === 'manual' ? manual : prefersDark ? dark : light),
);

let linuxOverride: boolean | null = null;
export function isLinux(): boolean {
  if (linuxOverride !== null) return linuxOverride;
  return typeof navigator !== 'undefined' && (navigator.platform ?? '').toLowerCase().includes('linux');
}
export function setLinuxForTests(value: boolean | null): void {
  linuxOverride = value;
}

function applySettings(settings: Partial<ThemeSettings>) {
  themeMode.set(!settings.mode ? 'manual' : (settings.mode as Mode));
  lightThemeId.set(settings.lightTheme || DEFAULT_LIGHT_THEME_ID);
  darkThemeId.set(settings.darkTheme || DEFAULT_THEME_ID);
  manualThemeId.set(settings.manualTheme || DEFAULT_THEME_ID);
}

export async function loadThemeSettings(): Promise<void> {
  try {
    applySettings(await invoke('get_theme_settings'));
  } catch (error) {
    console.error('Failed to load theme settings:', error);
    applySettings({});
  }
}

async function write<K extends CommandName>(label: string, command: K, args: CommandArgs<K>, apply: () => void) {
  try {
    await invoke(command, args);
    apply();
  } catch (error) {
    console.error(`Failed to set ${label}:`, error);
    throw error;
  }
}

export async function setThemeMode(mode: Mode): Promise<void> {
  await write('theme mode', 'set_theme_mode', { mode }, () => themeMode.set(mode));
}
export const setLightTheme = (themeId: string) =>
  write('light theme', 'set_theme_light', { themeId }, () => lightThemeId.set(themeId));
export const setDarkTheme = (themeId: string) =>
  write('dark theme', 'set_theme_dark', { themeId }, () => darkThemeId.set(themeId));
export const setManualTheme = (themeId: string) =>
  write('manual theme', 'set_theme_manual', { themeId }, () => manualThemeId.set(themeId));

let eventHandle: Unsubscribe | null | 'opening' = null;
let stopMediaWatch: (() => void) | null = null;

export async function listenThemeSettings(): Promise<void> {
  if (eventHandle) return;
  eventHandle = 'opening';
  try {
    eventHandle = await listen('theme-settings-changed', ({ payload }) => applySettings(payload));
  } catch (error) {
    eventHandle = null;
    console.error('Failed to follow theme-settings-changed:', error);
  }
}

// On Linux the core reads the desktop's appearance (the freedesktop portal, else GTK's
// settings) and says when it changes; elsewhere the web view's media query tells it.
function watchDesktopColorScheme(): () => void {
  let stopped = false;
  let unlisten: Unsubscribe | null = null;
  void listen('system-color-scheme-changed', ({ payload }) => systemPrefersDark.set(payload.prefersDark))
    .then((handle) => {
      if (stopped) void handle();
      else unlisten = handle;
    })
    .catch((error) => console.error('Failed to follow system-color-scheme-changed:', error));
  void invoke('get_system_color_scheme')
    .then((scheme) => systemPrefersDark.set(scheme.prefersDark))
    .catch((error) => console.error('Failed to read the system color scheme:', error));
  return () => {
    stopped = true;
    void unlisten?.();
  };
}

export function watchSystemColorScheme(): () => void {
  if (isLinux()) {
    stopMediaWatch = watchDesktopColorScheme();
    return stopMediaWatch;
  }
  if (typeof window === 'undefined' || !window.matchMedia) return () => {};
  const query = window.matchMedia('(prefers-color-scheme: dark)');
  systemPrefersDark.set(query.matches);
  const onChange = (event: MediaQueryListEvent) => systemPrefersDark.set(event.matches);
  query.addEventListener('change', onChange);
  stopMediaWatch = () => query.removeEventListener('change', onChange);
  return stopMediaWatch;
}

export function applyThemeChanges(root: HTMLElement = document.documentElement): () => void {
  return effectiveTheme.subscribe((theme) => {
    applyTheme(theme, root);
    try {
      window.localStorage.setItem(THEME_KEY, theme.id);
    } catch {
      // storage may be unavailable
    }
  });
}

export async function stopThemeListeners(): Promise<void> {
  const handle = eventHandle;
  eventHandle = null;
  if (typeof handle === 'function') await handle();
  stopMediaWatch?.();
  stopMediaWatch = null;
}
