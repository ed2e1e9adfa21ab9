// What the sidebar's source and scope rows share: opening their menu by pointer or keyboard,
// the middle click, the make-default entry, and a change whose failure is told by a notice.
import type { MenuEntry } from '../menus/menuEntry';
import { contextMenu } from '../../stores/clipboard';
import { errorText } from '../../stores/reads';
import { clearDefaultStartup, setDefaultStartup } from '../../stores/settings';
import { toasts } from '../../stores/toasts';

export function openRowMenu(menuId: string, event: MouseEvent): void {
  event.preventDefault();
  contextMenu.open(menuId, event.clientX, event.clientY);
}

// The context-menu key or Shift+F10 opens the row's menu below the row.
export function openRowMenuFromKey(menuId: string, event: KeyboardEvent): void {
  if (event.key !== 'ContextMenu' && !(event.shiftKey && event.key === 'F10')) return;
  event.preventDefault();
  event.stopPropagation();
  const rect = (event.currentTarget as HTMLElement).getBoundingClientRect();
  contextMenu.open(menuId, rect.left + 16, rect.bottom, rect);
}

export const onMiddleClick = (action: () => void) => (event: MouseEvent) => {
  if (event.button !== 1) return;
  event.preventDefault();
  action();
};

export const defaultStartupEntry = (isDefault: boolean, type: 'source' | 'scope', id: number): MenuEntry =>
  isDefault
    ? { label: 'Remove as Default', action: () => void clearDefaultStartup() }
    : { label: 'Make Default', action: () => void setDefaultStartup(type, id) };

export async function withNotice(change: () => Promise<unknown>): Promise<void> {
  try {
    await change();
  } catch (error) {
    toasts.error(errorText(error));
  }
}
