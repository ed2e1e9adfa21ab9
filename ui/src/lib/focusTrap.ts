// Keeps Tab and Shift+Tab inside an element.
const FOCUSABLE =
  'button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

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
