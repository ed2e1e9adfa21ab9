// Turns a key press into a binding for the shortcut editor and the global hotkey recorder.
import { isMac, type HotkeyDef, type KeyDef, type Modifier } from './stores/keybindings';

export const isModifierKey = (key: string) => ['Shift', 'Control', 'Alt', 'Meta'].includes(key);

interface Press {
  key: string;
  shiftKey: boolean;
  ctrlKey: boolean;
  altKey: boolean;
  metaKey: boolean;
}

export function recordedBinding(event: Press, mac: boolean = isMac()): KeyDef {
  const modifiers: Modifier[] = [];
  if (event.shiftKey) modifiers.push('shift');
  if (mac ? event.metaKey : event.ctrlKey) modifiers.push('cmdOrCtrl');
  if (mac && event.ctrlKey) modifiers.push('ctrl');
  if (event.altKey) modifiers.push('alt');
  if (!mac && event.metaKey) modifiers.push('meta');
  return modifiers.length > 0 ? { key: event.key, modifiers } : { key: event.key };
}

export function recordedHotkey(event: Press): HotkeyDef {
  const modifiers: Modifier[] = [];
  if (event.shiftKey) modifiers.push('shift');
  if (event.ctrlKey) modifiers.push('ctrl');
  if (event.altKey) modifiers.push('alt');
  if (event.metaKey) modifiers.push('meta');
  return { key: event.key, modifiers };
}

export function hotkeyText(hotkey: HotkeyDef | null, mac: boolean = isMac()): string {
  if (!hotkey) return 'Not set';
  const mods = hotkey.modifiers ?? [];
  const parts: string[] = [];
  if (mods.includes('ctrl')) parts.push('Ctrl');
  if (mods.includes('alt')) parts.push(mac ? 'Option' : 'Alt');
  if (mods.includes('shift')) parts.push('Shift');
  if (mods.includes('meta')) parts.push(mac ? 'Cmd' : 'Win');
  parts.push(hotkey.key === ' ' ? 'Space' : hotkey.key.length === 1 ? hotkey.key.toUpperCase() : hotkey.key);
  return parts.join(' + ');
}
