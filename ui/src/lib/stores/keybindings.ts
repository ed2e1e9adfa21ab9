// The keyboard shortcuts of the main window: actions, their default keys, the user's own keys
// merged over them, matching a key press, conflicts and display texts.
import { derived, writable } from 'svelte/store';
import { invoke } from '../bridge';
import type { BindingMap, HotkeyDef, Modifier, KeyDef } from '../bridgeTypes';
export type { BindingMap, HotkeyDef, Modifier, KeyDef };

export interface Binding extends KeyDef {
  action: string;
}

export type Category = 'navigation' | 'file-operations' | 'tabs-panes' | 'view' | 'tags-labels' | 'app';
export const CATEGORIES: { id: Category; label: string }[] = [
  { id: 'navigation', label: 'Navigation' },
  { id: 'file-operations', label: 'File Operations' },
  { id: 'tabs-panes', label: 'Tabs & Panes' },
  { id: 'view', label: 'View' },
  { id: 'tags-labels', label: 'Tags & Labels' },
  { id: 'app', label: 'App' },
];

export interface ActionInfo {
  id: string;
  label: string;
  category: Category;
}

const numbered = (prefix: string, label: string, category: Category): ActionInfo[] =>
  Array.from({ length: 9 }, (_, i) => ({ id: `${prefix}${i + 1}`, label: `${label} ${i + 1}`, category }));

export const ACTIONS: ActionInfo[] = [
  { id: 'navigateUp', label: 'Navigate Up', category: 'navigation' },
  { id: 'navigateDown', label: 'Navigate Down', category: 'navigation' },
  { id: 'expandSelected', label: 'Expand Archive', category: 'navigation' },
  { id: 'collapseSelected', label: 'Collapse Archive', category: 'navigation' },
  { id: 'openSelected', label: 'Open Selected', category: 'navigation' },
  { id: 'revealSelected', label: 'Reveal in File Manager', category: 'file-operations' },
  { id: 'switchFocus', label: 'Switch Focus', category: 'navigation' },
  { id: 'openPreferences', label: 'Open Preferences', category: 'app' },
  { id: 'openHelp', label: 'Open Help', category: 'app' },
  { id: 'copy', label: 'Copy', category: 'file-operations' },
  { id: 'paste', label: 'Paste', category: 'file-operations' },
  { id: 'cut', label: 'Cut', category: 'file-operations' },
  { id: 'delete', label: 'Delete', category: 'file-operations' },
  { id: 'undo', label: 'Undo', category: 'file-operations' },
  { id: 'rename', label: 'Rename', category: 'file-operations' },
  { id: 'selectAll', label: 'Select All', category: 'navigation' },
  { id: 'newFolder', label: 'New Folder', category: 'file-operations' },
  { id: 'toggleSelection', label: 'Toggle Selection', category: 'navigation' },
  { id: 'focusSearch', label: 'Focus Search', category: 'navigation' },
  { id: 'toggleShowHidden', label: 'Toggle Hidden Files', category: 'view' },
  { id: 'historyBack', label: 'Go Back', category: 'navigation' },
  { id: 'historyForward', label: 'Go Forward', category: 'navigation' },
  { id: 'newTab', label: 'New Tab', category: 'tabs-panes' },
  { id: 'closeTab', label: 'Close Tab', category: 'tabs-panes' },
  { id: 'nextTab', label: 'Next Tab', category: 'tabs-panes' },
  { id: 'prevTab', label: 'Previous Tab', category: 'tabs-panes' },
  ...numbered('switchToTab', 'Switch to Tab', 'tabs-panes'),
  { id: 'moveTabLeft', label: 'Move Tab Left', category: 'tabs-panes' },
  { id: 'moveTabRight', label: 'Move Tab Right', category: 'tabs-panes' },
  { id: 'toggleSplitPane', label: 'Toggle Split View', category: 'tabs-panes' },
  { id: 'switchPane', label: 'Switch Pane', category: 'tabs-panes' },
  { id: 'copyToOtherPane', label: 'Copy to Other Pane', category: 'file-operations' },
  { id: 'moveToOtherPane', label: 'Move to Other Pane', category: 'file-operations' },
  { id: 'navigateUpDirectory', label: 'Navigate to Parent Folder', category: 'navigation' },
  { id: 'togglePreviewPane', label: 'Toggle Preview Pane', category: 'view' },
  { id: 'focusContentSearch', label: 'Content Search', category: 'navigation' },
  { id: 'tagFiles', label: 'Tag Files', category: 'tags-labels' },
  ...numbered('applyColorLabel', 'Apply Color Label', 'tags-labels'),
  { id: 'openCommandPalette', label: 'Command Palette', category: 'app' },
  { id: 'openShortcutsOverlay', label: 'Keyboard Shortcuts', category: 'app' },
];

const b = (action: string, key: string, modifiers: Modifier[] = [], ignoreShift?: boolean): Binding =>
  ignoreShift ? { action, key, modifiers, ignoreShift } : { action, key, modifiers };

// The default bindings in matching order.
export const DEFAULT_KEYBINDINGS: Binding[] = [
  b('navigateUp', 'ArrowUp'),
  b('navigateDown', 'ArrowDown'),
  b('expandSelected', 'ArrowRight'),
  b('collapseSelected', 'ArrowLeft'),
  b('openSelected', 'Enter'),
  b('revealSelected', 'r', ['shift', 'cmdOrCtrl']),
  b('openPreferences', ',', ['cmdOrCtrl']),
  b('openHelp', 'F1'),
  b('copy', 'c', ['cmdOrCtrl']),
  b('paste', 'v', ['cmdOrCtrl']),
  b('cut', 'x', ['cmdOrCtrl']),
  b('delete', 'Backspace', ['cmdOrCtrl']),
  b('delete', 'Delete'),
  b('undo', 'z', ['cmdOrCtrl']),
  b('rename', 'F2'),
  b('selectAll', 'a', ['cmdOrCtrl']),
  b('newFolder', 'n', ['shift', 'cmdOrCtrl']),
  b('toggleSelection', ' '),
  b('focusSearch', 'f', ['cmdOrCtrl']),
  b('toggleShowHidden', 'h', ['ctrl']),
  b('historyBack', 'ArrowLeft', ['alt']),
  b('historyForward', 'ArrowRight', ['alt']),
  b('navigateUpDirectory', 'ArrowUp', ['alt']),
  b('newTab', 't', ['cmdOrCtrl']),
  b('closeTab', 'w', ['cmdOrCtrl']),
  b('nextTab', 'Tab', ['ctrl']),
  b('prevTab', 'Tab', ['ctrl', 'shift']),
  b('nextTab', 'PageDown', ['ctrl']),
  b('prevTab', 'PageUp', ['ctrl']),
  ...Array.from({ length: 9 }, (_, i) => b(`switchToTab${i + 1}`, String(i + 1), ['cmdOrCtrl'])),
  b('moveTabLeft', 'ArrowLeft', ['cmdOrCtrl', 'shift']),
  b('moveTabRight', 'ArrowRight', ['cmdOrCtrl', 'shift']),
  b('toggleSplitPane', 's', ['ctrl', 'shift']),
  b('copyToOtherPane', 'F5'),
  b('moveToOtherPane', 'F6'),
  b('tagFiles', 'l', ['shift', 'cmdOrCtrl']),
  ...Array.from({ length: 9 }, (_, i) => b(`applyColorLabel${i + 1}`, String(i + 1), ['alt'])),
  b('openCommandPalette', 'k', ['cmdOrCtrl']),
  b('openShortcutsOverlay', '?', [], true),
  b('focusContentSearch', 'f', ['shift', 'cmdOrCtrl']),
];

let macOverride: boolean | null = null;
export function isMac(): boolean {
  if (macOverride !== null) return macOverride;
  return typeof navigator !== 'undefined' && (navigator.platform ?? '').toUpperCase().includes('MAC');
}
// Lets tests see the page as it behaves on a Mac or elsewhere.
export function setMacForTests(value: boolean | null): void {
  macOverride = value;
}

export const customKeybindings = writable<BindingMap>({});
export const globalHotkey = writable<HotkeyDef | null>(null);

export function reduceBindings(map: BindingMap | null | undefined): BindingMap {
  const reduced: BindingMap = {};
  for (const [action, def] of Object.entries(map ?? {})) {
    if (def && def.key) reduced[action] = { key: def.key, modifiers: def.modifiers ?? [] };
  }
  return reduced;
}

const withOwnKey = (action: string, own: KeyDef): Binding => {
  const merged: Binding = { action, key: own.key, modifiers: own.modifiers ?? [] };
  if (own.ignoreShift) merged.ignoreShift = true;
  return merged;
};

// The defaults in their matching order with the user's keys in place, then the user's keys for
// the actions that have no default (Switch Focus, Switch Pane, Toggle Preview Pane), so that
// every action the shortcut editor offers works once it has a key. Tab and Shift+Tab walk the
// window's controls unless the user gives Tab to an action.
export function mergeKeybindings(custom: BindingMap): Binding[] {
  const merged = DEFAULT_KEYBINDINGS.map((binding) => {
    const own = custom[binding.action];
    return own ? withOwnKey(binding.action, own) : binding;
  });
  const unbound = ACTIONS.filter((action) => !DEFAULT_KEYBINDINGS.some((b) => b.action === action.id));
  for (const { id } of unbound) if (custom[id]?.key) merged.push(withOwnKey(id, custom[id]));
  return merged;
}

export const effectiveKeybindings = derived(customKeybindings, mergeKeybindings);

export interface KeyPress {
  key: string;
  code?: string;
  shiftKey: boolean;
  ctrlKey: boolean;
  altKey: boolean;
  metaKey: boolean;
}

const normalise = (key: string) => (key.length === 1 ? key.toLowerCase() : key);

function matches(event: KeyPress, binding: Binding): boolean {
  const key = normalise(binding.key);
  const sameKey = normalise(event.key) === key || (/^[0-9]$/.test(key) && event.code === `Digit${key}`);
  if (!sameKey) return false;
  const mods = binding.modifiers ?? [];
  const mac = isMac();
  const cmdOrCtrl = mods.includes('cmdOrCtrl');
  const wantCtrl = mods.includes('ctrl') || (cmdOrCtrl && !mac);
  const wantMeta = mods.includes('meta') || (cmdOrCtrl && mac);
  const wantAlt = mods.includes('alt');
  const wantShift = mods.includes('shift');
  if (event.ctrlKey !== wantCtrl || event.metaKey !== wantMeta || event.altKey !== wantAlt) return false;
  return binding.ignoreShift === true || event.shiftKey === wantShift;
}

export function matchKeybinding(event: KeyPress, bindings: Binding[]): string | null {
  return bindings.find((binding) => matches(event, binding))?.action ?? null;
}

export function keyCombo(key: string, modifiers: Modifier[] = []): string {
  if (modifiers.length === 0) return key;
  return `${[...modifiers].sort().join('+')}+${key}`;
}

export function findKeybindingConflict(binding: KeyDef, action: string, bindings: Binding[]): string | null {
  const combo = keyCombo(binding.key, binding.modifiers);
  const other = bindings.find((b) => b.action !== action && keyCombo(b.key, b.modifiers) === combo);
  return other?.action ?? null;
}

const ARROWS: Record<string, string> = { ArrowUp: '↑', ArrowDown: '↓', ArrowLeft: '←', ArrowRight: '→' };

function keyText(key: string, compact: boolean): string {
  if (ARROWS[key]) return ARROWS[key];
  if (key === ' ') return 'Space';
  if (compact && key === 'Enter') return '↵';
  if (key.length === 1) return key.toUpperCase();
  return key;
}

const MODIFIER_ORDER: Modifier[] = ['shift', 'cmdOrCtrl', 'ctrl', 'alt', 'meta'];

export function formatKeybinding(binding: KeyDef): string {
  const mac = isMac();
  const names: Record<Modifier, string> = {
    shift: 'Shift',
    cmdOrCtrl: mac ? 'Cmd' : 'Ctrl',
    ctrl: 'Ctrl',
    alt: mac ? 'Option' : 'Alt',
    meta: mac ? 'Cmd' : 'Win',
  };
  const mods = binding.modifiers ?? [];
  const parts = MODIFIER_ORDER.filter((m) => mods.includes(m)).map((m) => names[m]);
  return [...parts, keyText(binding.key, false)].join(' + ');
}

export function formatKeybindingCompact(binding: KeyDef): string {
  const mac = isMac();
  const names: Record<Modifier, string> = mac
    ? { shift: '⇧', cmdOrCtrl: '⌘', ctrl: '⌃', alt: '⌥', meta: '⌘' }
    : { shift: 'Shift+', cmdOrCtrl: 'Ctrl+', ctrl: 'Ctrl+', alt: 'Alt+', meta: 'Win+' };
  const mods = binding.modifiers ?? [];
  return MODIFIER_ORDER.filter((m) => mods.includes(m)).map((m) => names[m]).join('') + keyText(binding.key, true);
}

export function shortcutLabel(action: string, bindings: Binding[]): string | undefined {
  const binding = bindings.find((b) => b.action === action);
  return binding ? formatKeybindingCompact(binding) : undefined;
}

// A control's tooltip: its name and, when the action has a key, that key ("Split View (Shift+Ctrl+S)").
export function withShortcut(text: string, action: string, bindings: Binding[]): string {
  const key = shortcutLabel(action, bindings);
  return key ? `${text} (${key})` : text;
}

export async function setKeybindings(map: BindingMap): Promise<void> {
  try {
    await invoke('set_keybindings', { keybindings: reduceBindings(map) });
    customKeybindings.set(map);
  } catch (error) {
    console.error('Failed to set keybindings:', error);
    throw error;
  }
}

export async function resetKeybindings(): Promise<void> {
  try {
    await invoke('reset_keybindings');
    customKeybindings.set({});
  } catch (error) {
    console.error('Failed to set keybindings:', error);
    throw error;
  }
}

export async function setGlobalHotkey(hotkey: HotkeyDef): Promise<void> {
  try {
    await invoke('set_global_hotkey', { hotkey });
    globalHotkey.set(hotkey);
  } catch (error) {
    console.error('Failed to set global hotkey:', error);
    throw error;
  }
}

export async function resetGlobalHotkey(): Promise<HotkeyDef> {
  try {
    const hotkey = await invoke('reset_global_hotkey');
    globalHotkey.set(hotkey);
    return hotkey;
  } catch (error) {
    console.error('Failed to reset global hotkey:', error);
    throw error;
  }
}
