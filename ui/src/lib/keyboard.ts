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
