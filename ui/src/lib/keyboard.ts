// The rules of the window's key handling that do not depend on the page: moving the keyboard
// cursor, growing a selection with Shift, cycling tabs and whether a key press is for the page.

// The row a cursor step lands on, or null when the list is empty.
export function cursorStep(index: number, step: number, total: number): number | null {
  if (total === 0) return null;
  if (index === -1) return step > 0 ? 0 : total - 1;
  return Math.max(0, Math.min(total - 1, index + step));
}

export interface ExtendResult {
  cursor: number;
  anchor: number | null;
  // null: select the cursor row alone.
  range: [number, number] | null;
}

export function extendSelection(cursor: number, lastSelected: number, step: number, total: number): ExtendResult | null {
  if (total === 0) return null;
  if (cursor === -1) return { cursor: step > 0 ? 0 : total - 1, anchor: null, range: null };
  const next = Math.max(0, Math.min(total - 1, cursor + step));
  const anchor = lastSelected >= 0 ? lastSelected : cursor;
  return { cursor: next, anchor, range: [anchor, next] };
}

export const nextTabIndex = (i: number, n: number) => (n <= 1 ? null : (i + 1) % n);
export const prevTabIndex = (i: number, n: number) => (n <= 1 ? null : i === 0 ? n - 1 : i - 1);

export function isTextTarget(target: EventTarget | null): boolean {
  if (!target || typeof (target as HTMLElement).tagName !== 'string') return false;
  const element = target as HTMLElement;
  return element.tagName === 'INPUT' || element.tagName === 'TEXTAREA' || element.isContentEditable;
}

// A focused button, link, menu entry or other control keeps Enter, Space and the arrow keys
// (pressing it, moving in its menu), which the window would otherwise take for the file list.
// The rows of the sidebar and of the views (inside an element marked `data-window-keys`) are
// no such control, whatever their role: the window's keys move among them.
const CONTROL_KEYS = new Set(['Enter', ' ', 'ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight', 'Home', 'End']);
const CONTROL_ROLES = new Set(['button', 'link', 'menuitem', 'menuitemcheckbox', 'menuitemradio', 'option', 'tab', 'checkbox', 'radio', 'switch', 'slider', 'combobox']);
export function keepsOwnKey(event: { key: string; target: EventTarget | null; ctrlKey: boolean; metaKey: boolean; altKey: boolean }): boolean {
  if (event.ctrlKey || event.metaKey || event.altKey || !CONTROL_KEYS.has(event.key)) return false;
  const element = event.target as HTMLElement | null;
  if (!element || typeof element.tagName !== 'string') return false;
  const tag = element.tagName;
  if (tag === 'BUTTON' || tag === 'SELECT' || tag === 'SUMMARY' || (tag === 'A' && element.hasAttribute('href'))) return true;
  return CONTROL_ROLES.has(element.getAttribute('role') ?? '') && element.closest('[data-window-keys]') === null;
}
