import { afterEach, describe, expect, it, vi } from 'vitest';
vi.mock('../../src/lib/bridge', () => import('./fakeCore'));
import {
  DEFAULT_KEYBINDINGS,
  findKeybindingConflict,
  formatKeybinding,
  formatKeybindingCompact,
  matchKeybinding,
  mergeKeybindings,
  setMacForTests,
  type KeyPress,
} from '../../src/lib/stores/keybindings';

const press = (key: string, mods: Partial<KeyPress> = {}): KeyPress => ({
  key,
  shiftKey: false,
  ctrlKey: false,
  altKey: false,
  metaKey: false,
  ...mods,
});

afterEach(() => setMacForTests(null));

describe('matching key presses', () => {
  it.each([
    ['Shift + / gives "?"', press('?', { shiftKey: true }), 'openShortcutsOverlay'],
    ['"?" without Shift on another layout', press('?'), 'openShortcutsOverlay'],
    ['Alt + digit by key code', press('¡', { altKey: true, code: 'Digit1' }), 'applyColorLabel1'],
    ['Ctrl + Tab', press('Tab', { ctrlKey: true }), 'nextTab'],
    ['Ctrl + Shift + Tab', press('Tab', { ctrlKey: true, shiftKey: true }), 'prevTab'],
    ['Ctrl + K with Caps Lock', press('K', { ctrlKey: true }), 'openCommandPalette'],
    ['Ctrl + Shift + F', press('F', { ctrlKey: true, shiftKey: true }), 'focusContentSearch'],
    ['plain arrow', press('ArrowDown'), 'navigateDown'],
    ['Alt + ArrowUp', press('ArrowUp', { altKey: true }), 'navigateUpDirectory'],
    ['Ctrl + Backspace', press('Backspace', { ctrlKey: true }), 'delete'],
    ['space', press(' '), 'toggleSelection'],
    ['Ctrl + 9', press('9', { ctrlKey: true }), 'switchToTab9'],
    ['unbound key', press('q'), null],
    ['extra modifier', press('t', { ctrlKey: true, altKey: true }), null],
  ])('%s', (_name, event, action) => {
    expect(matchKeybinding(event, DEFAULT_KEYBINDINGS)).toBe(action);
  });

  it('reads cmdOrCtrl as Meta on a Mac', () => {
    setMacForTests(true);
    expect(matchKeybinding(press('k', { metaKey: true }), DEFAULT_KEYBINDINGS)).toBe('openCommandPalette');
    expect(matchKeybinding(press('k', { ctrlKey: true }), DEFAULT_KEYBINDINGS)).toBeNull();
  });
});

describe('user bindings', () => {
  it('replace every default of their action, and give actions without defaults their key after the defaults', () => {
    const merged = mergeKeybindings({ delete: { key: 'd', modifiers: ['alt'] }, switchPane: { key: 'p' } });
    expect(merged.filter((b) => b.action === 'delete')).toEqual([
      { action: 'delete', key: 'd', modifiers: ['alt'] },
      { action: 'delete', key: 'd', modifiers: ['alt'] },
    ]);
    expect(merged).toHaveLength(DEFAULT_KEYBINDINGS.length + 1);
    expect(merged.at(-1)).toEqual({ action: 'switchPane', key: 'p', modifiers: [] });
    expect(matchKeybinding(press('p'), merged)).toBe('switchPane');
    expect(mergeKeybindings({})).toEqual(DEFAULT_KEYBINDINGS);
  });

  it('find conflicts by exact combination', () => {
    expect(findKeybindingConflict({ key: 't', modifiers: ['cmdOrCtrl'] }, 'copy', DEFAULT_KEYBINDINGS)).toBe('newTab');
    expect(findKeybindingConflict({ key: 't', modifiers: ['ctrl'] }, 'copy', DEFAULT_KEYBINDINGS)).toBeNull();
    expect(findKeybindingConflict({ key: 't', modifiers: ['cmdOrCtrl'] }, 'newTab', DEFAULT_KEYBINDINGS)).toBeNull();
  });
});

describe('display texts', () => {
  it.each([
    [false, { key: 'r', modifiers: ['shift', 'cmdOrCtrl'] }, 'Shift + Ctrl + R', 'Shift+Ctrl+R'],
    [true, { key: 'r', modifiers: ['shift', 'cmdOrCtrl'] }, 'Shift + Cmd + R', '⇧⌘R'],
    [false, { key: 'ArrowLeft', modifiers: ['alt'] }, 'Alt + ←', 'Alt+←'],
    [true, { key: 'ArrowLeft', modifiers: ['alt'] }, 'Option + ←', '⌥←'],
    [false, { key: ' ' }, 'Space', 'Space'],
    [false, { key: 'Enter' }, 'Enter', '↵'],
  ] as const)('mac %s: %j', (mac, binding, long, compact) => {
    setMacForTests(mac);
    const modifiers = 'modifiers' in binding ? [...binding.modifiers] : [];
    expect(formatKeybinding({ ...binding, modifiers })).toBe(long);
    expect(formatKeybindingCompact({ ...binding, modifiers })).toBe(compact);
  });
});
