// What a file list offers the rows it draws (under the context key "fileList"), and the
// selection click, keys and menu opening every row kind shares.
import { getContext, setContext } from 'svelte';
import { get } from 'svelte/store';
import type { ClipboardFolder } from './stores/clipboard';
import type { DeleteFile, DeleteFolder } from './deleteFlow';
import type { DisplayFile, Listing } from './stores/listing';
import type { Navigation } from './stores/navigation.svelte';
import { dragStore } from './stores/drag';
import { contextMenu } from './stores/clipboard';
import { isModalOpen } from './stores/toasts';
import type { PaneId } from './stores/reads';

export interface FileListContext {
  paneId?: PaneId;
  getLastSelectedIndex?: () => number;
  getRangeSelectionKeys?: (from: number, to: number) => string[];
  getClipboardSelection?: () => { files: DisplayFile[]; folders: ClipboardFolder[] };
  getDeleteSelection?: () => { folders: DeleteFolder[]; files: DeleteFile[] };
  hasArchiveContent?: () => boolean;
  captureDeleteSuccessor?: (target: { fileIds: number[]; folderPaths: string[] }, index: number) => () => void;
  paneAwareRefresh?: () => void | Promise<void>;
  invalidateColorLabelCache?: (ids: number[]) => void;
  invalidateTagCache?: (ids: number[]) => void;
  captureScrollForRestore?: () => void;
  startRenameAt?: (index: number) => void;
  openNewFolder?: (parentPath: string, sourceId: number | null) => void;
}

const KEY = 'fileList';
export const provideFileList = (context: FileListContext) => setContext(KEY, context);
export const useFileList = (): FileListContext => getContext<FileListContext | undefined>(KEY) ?? {};

export const refreshFrom = (list: FileListContext, listing: Listing) =>
  list.paneAwareRefresh ? list.paneAwareRefresh() : listing.refreshCurrentList();

export const isMacPlatform = () => typeof navigator !== 'undefined' && navigator.platform.toUpperCase().includes('MAC');

// A click on a row: Shift adds the range from the last selected row, the platform modifier
// toggles the row, a plain click selects it alone and gives the file list the focus.
export function selectionClick(
  event: { shiftKey: boolean; ctrlKey: boolean; metaKey: boolean },
  index: number,
  key: string | null,
  list: FileListContext,
  navigation: Navigation,
): void {
  if (key === null || dragStore.inGracePeriod()) return;
  const modifier = isMacPlatform() ? event.metaKey : event.ctrlKey;
  if (event.shiftKey) {
    const last = list.getLastSelectedIndex?.() ?? -1;
    const keys = last >= 0 ? list.getRangeSelectionKeys?.(last, index) : undefined;
    if (keys && keys.length > 0) navigation.addToSelection(keys, index);
    else navigation.selectItem(key, index);
    return;
  }
  if (modifier) {
    navigation.toggleItemSelection(key, index);
    return;
  }
  navigation.selectItem(key, index);
}

// Enter and Space on a focused file or archive row (not while it is renamed or a dialog is open):
// Enter runs the row's own action, Space toggles the row in the selection.
export function fileRowKey(
  event: KeyboardEvent,
  renaming: boolean,
  index: number,
  key: string | null,
  onEnter: () => void,
  navigation: Navigation,
): void {
  if (renaming || get(isModalOpen) || (event.key !== 'Enter' && event.key !== ' ')) return;
  event.preventDefault();
  event.stopPropagation();
  if (event.key === 'Enter') onEnter();
  else if (key) navigation.toggleItemSelection(key, index);
}

// Enter and Space on a focused folder or bundle row act as a click with the key's modifiers.
export function clickingRowKey(event: KeyboardEvent, renaming: boolean, click: (event: KeyboardEvent) => void): void {
  if (renaming || get(isModalOpen) || (event.key !== 'Enter' && event.key !== ' ')) return;
  event.preventDefault();
  click(event);
}

// Opens an item's context menu at the pointer (or beside the item when the keyboard asked), with
// the item's rectangle as the share anchor unless `anchored` is false.
export function openItemMenu(event: MouseEvent, menuId: string, anchored = true, element = event.currentTarget as Element): void {
  event.preventDefault();
  event.stopPropagation();
  const { x, y } = menuPoint(event, element);
  const rect = element.getBoundingClientRect();
  contextMenu.open(menuId, x, y, anchored ? { left: rect.left, top: rect.top, right: rect.right, bottom: rect.bottom } : null);
}

// Where a keyboard-opened context menu goes: the pointer position when the event has one, else
// the lower left of the row.
export function menuPoint(event: MouseEvent, element: Element): { x: number; y: number } {
  if (event.clientX !== 0 || event.clientY !== 0) return { x: event.clientX, y: event.clientY };
  const rect = element.getBoundingClientRect();
  return { x: Math.round(rect.left + 24), y: Math.round(rect.bottom) };
}
