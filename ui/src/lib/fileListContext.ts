// What a file list offers the rows it draws (under the context key "fileList"), and the
// selection click every row kind shares.
import { getContext, setContext } from 'svelte';
import type { ClipboardFolder } from './stores/clipboard';
import type { DeleteFile, DeleteFolder } from './deleteFlow';
import type { DisplayFile } from './stores/listing';
import { refreshCurrentList } from './stores/listing';
import { addToSelection, selectItem, toggleItemSelection } from './stores/navigation';
import { focusedRegion } from './stores/viewState';
import { dragStore } from './stores/drag';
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

export const refreshFrom = (list: FileListContext) => (list.paneAwareRefresh ? list.paneAwareRefresh() : refreshCurrentList());

export const isMacPlatform = () => typeof navigator !== 'undefined' && navigator.platform.toUpperCase().includes('MAC');

// A click on a row: Shift adds the range from the last selected row, the platform modifier
// toggles the row, a plain click selects it alone and gives the file list the focus.
export function selectionClick(
  event: { shiftKey: boolean; ctrlKey: boolean; metaKey: boolean },
  index: number,
  key: string | null,
  list: FileListContext,
): void {
  if (key === null || dragStore.inGracePeriod()) return;
  const modifier = isMacPlatform() ? event.metaKey : event.ctrlKey;
  if (event.shiftKey) {
    const last = list.getLastSelectedIndex?.() ?? -1;
    const keys = last >= 0 ? list.getRangeSelectionKeys?.(last, index) : undefined;
    if (keys && keys.length > 0) addToSelection(keys, index);
    else selectItem(key, index);
    return;
  }
  if (modifier) {
    toggleItemSelection(key, index);
    return;
  }
  selectItem(key, index);
  focusedRegion.set('filelist');
}

// Where a keyboard-opened context menu goes: the pointer position when the event has one, else
// the lower left of the row.
export function menuPoint(event: MouseEvent, element: Element): { x: number; y: number } {
  if (event.clientX !== 0 || event.clientY !== 0) return { x: event.clientX, y: event.clientY };
  const rect = element.getBoundingClientRect();
  return { x: Math.round(rect.left + 24), y: Math.round(rect.bottom) };
}
