// Keeps Tab and Shift+Tab inside an element, and walks the window's Tab order.
const FOCUSABLE =
  'button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

// The elements Tab stops at inside `root`, in document order: those in the Tab order that are
// drawn (a control of a hidden part, or one taken out with tabindex -1, is passed over).
export function tabStopsIn(root: ParentNode): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(`a[href], ${FOCUSABLE}`)].filter(
    (element) => element.tabIndex >= 0 && element.getClientRects().length > 0 && element.closest('[inert]') === null,
  );
}

// Moves the focus to the next (step 1) or previous (step -1) Tab stop inside `root`, round from
// the last to the first and back; from an element that is no stop itself (a row of a list), to
// the first stop after it or the last before it. Answers the element focused.
export function stepFocus(root: ParentNode, step: 1 | -1): HTMLElement | null {
  const stops = tabStopsIn(root);
  if (stops.length === 0) return null;
  const active = document.activeElement;
  let next: HTMLElement | undefined;
  if (active === null || active === document.body || !root.contains(active)) {
    next = step > 0 ? stops[0] : stops[stops.length - 1];
  } else {
    const at = stops.indexOf(active as HTMLElement);
    if (at >= 0) next = stops[(at + step + stops.length) % stops.length];
    else {
      // An ancestor of the active element counts as before it.
      const follows = (stop: HTMLElement) => (active.compareDocumentPosition(stop) & Node.DOCUMENT_POSITION_FOLLOWING) !== 0 && !stop.contains(active);
      next = step > 0 ? (stops.find(follows) ?? stops[0]) : ([...stops].reverse().find((stop) => !follows(stop)) ?? stops[stops.length - 1]);
    }
  }
  next.focus();
  return next;
}

export interface FocusTrapOptions {
  enabled?: boolean;
  skipAutoFocus?: boolean;
}

export function trapFocus(element: HTMLElement, options: FocusTrapOptions = {}): () => void {
  if (options.enabled === false) return () => {};
  const focusables = () => [...element.querySelectorAll<HTMLElement>(FOCUSABLE)];
  const onKeydown = (event: KeyboardEvent) => {
    if (event.key !== 'Tab') return;
    const list = focusables();
    if (list.length === 0) return;
    const first = list[0];
    const last = list[list.length - 1];
    if (event.shiftKey && document.activeElement === first) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && document.activeElement === last) {
      event.preventDefault();
      first.focus();
    }
  };
  element.addEventListener('keydown', onKeydown);
  if (!options.skipAutoFocus) focusables()[0]?.focus();
  return () => element.removeEventListener('keydown', onKeydown);
}

// Gives `field` the focus once a dialog that just opened has settled (after `delayMs`), unless
// the user has meanwhile put the focus inside that dialog themselves: what they click or type
// into keeps it. Answers the cleanup that cancels the pending focus.
export function focusWhenSettled(field: () => HTMLElement | null, delayMs = 50): () => void {
  const timer = setTimeout(() => {
    const target = field();
    if (target === null) return;
    const dialog = target.closest('[role="dialog"]') ?? target.parentElement;
    const active = document.activeElement;
    if (dialog !== null && active !== null && active !== target && dialog.contains(active)) return;
    target.focus();
  }, delayMs);
  return () => clearTimeout(timer);
}
