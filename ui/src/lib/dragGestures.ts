// Where drags start and end in the list, grid and column views: the pointer gesture (5 px
// threshold, the target under the pointer highlighted, the drop on release) and the page's
// native drag of files with its drops on the list and grid containers.
import { get } from 'svelte/store';
import { dropRefusalAt, executeDrop, folderDropRefusal, resolveTarget, type ResolvedTarget } from './dragDrop';
import type { DisplayItem } from './listBlocks';
import { dragStore, dragTrace, type DragItem } from './stores/drag';
import { itemKey } from './stores/navigation.svelte';
import type { PaneId } from './stores/reads';
import { isLinux } from './stores/theme';
import { toasts } from './stores/toasts';
import { startDragOut } from './windowDrops';

export const DRAG_THRESHOLD_PX = 5;
export const DRAG_DATA_TYPE = 'application/x-kendrivel-files';

export interface DragSourceView {
  paneId: PaneId;
  // Column views use the pointer path for every item and select no targets inside their own pane.
  isColumnView: boolean;
  // The items a drag of the pressed element carries: null when there are none, "archive" when
  // a dragged file lies inside an archive.
  itemsFor(element: HTMLElement): DragItem[] | 'archive' | null;
  // Whether the press starts a pointer drag instead of the page's native one.
  usesPointerPath(element: HTMLElement): boolean;
}

export const draggableElement = (target: EventTarget | null) =>
  (target as Element | null)?.closest<HTMLElement>('[data-file-id][data-draggable="true"], [data-folder-path][data-draggable="true"]') ?? null;

// ---- Highlight of the target under the pointer ----

let highlighted: Element | null = null;
function highlight(element: Element | null) {
  if (highlighted === element) return;
  highlighted?.removeAttribute('data-drop-target');
  highlighted = element;
  element?.setAttribute('data-drop-target', 'true');
}

function showTarget(element: Element | null, target: ResolvedTarget) {
  if (target && target !== 'scope-blocked' && target.via === 'folder-row') highlight(element?.closest('[data-folder-path]') ?? null);
  else if (target && target !== 'scope-blocked' && target.via === 'parent-row') highlight(element?.closest('[data-parent-row]') ?? null);
  else highlight(null);
  dragStore.setDropHighlight(target && target !== 'scope-blocked' && target.via === 'column' ? `${target.paneId}:${target.columnIndex}` : null);
}

export function clearHighlights(): void {
  highlight(null);
  dragStore.setDropHighlight(null);
}

// ---- Pointer path ----

// Local files (no cloud file, no archive member) may leave the window as an operating-system
// drag of real files.
export const canDragOut = (items: DragItem[]) => items.every((i) => i.kind === 'file' && !i.isCloud && !i.inArchive);

const outsideWindow = (e: MouseEvent) => e.clientX < 0 || e.clientY < 0 || e.clientX >= window.innerWidth || e.clientY >= window.innerHeight;

let pointerActive = false;
export const pointerDragActive = () => pointerActive;

export function pointerPress(event: MouseEvent, view: DragSourceView): void {
  if (event.button !== 0) return;
  const pressed = draggableElement(event.target);
  if (!pressed) return;
  if (view.isColumnView && (event.ctrlKey || event.metaKey || event.shiftKey)) return;
  if (!view.isColumnView && !view.usesPointerPath(pressed)) return;
  pointerActive = true;
  const startX = event.clientX;
  const startY = event.clientY;
  let items: DragItem[] | null = null;

  const end = () => {
    pointerActive = false;
    window.removeEventListener('mousemove', move, true);
    window.removeEventListener('mouseup', up, true);
    window.removeEventListener('blur', cancel);
    window.removeEventListener('pointercancel', cancel);
  };
  const cancel = () => {
    end();
    if (items) {
      clearHighlights();
      dragStore.cancelDrag();
    }
  };
  function move(e: MouseEvent) {
    if (!items) {
      if (Math.hypot(e.clientX - startX, e.clientY - startY) < DRAG_THRESHOLD_PX) return;
      const found = view.itemsFor(pressed!);
      if (found === 'archive') {
        toasts.error('Files inside archives cannot be dragged. Extract them first.');
        end();
        return;
      }
      if (!found || found.length === 0) {
        end();
        return;
      }
      items = found;
      dragStore.startInternalDrag(items, view.paneId);
      dragTrace('pointer drag started', { pane: view.paneId, items: items.length });
    }
    // The pressed button keeps sending the moves here after the pointer has left the window:
    // from there the files go on as the operating-system drag, and the page's drag ends.
    if (!view.isColumnView && outsideWindow(e) && canDragOut(items)) {
      if (startDragOut(items, e.altKey)) {
        dragTrace('drag-out started', { items: items.length });
        end();
        clearHighlights();
        dragStore.cancelDrag();
        return;
      }
      dragTrace('drag-out skipped: pictures not resolved yet', {});
    }
    dragStore.setAltHeld(e.altKey);
    dragStore.setDragCursorPosition({ x: e.clientX, y: e.clientY });
    const under = document.elementFromPoint(e.clientX, e.clientY);
    showTarget(under, resolveTarget(under, view.paneId));
  }
  function up(e: MouseEvent) {
    end();
    if (!items) return;
    // The click that follows the release belongs to the drag.
    window.addEventListener('click', swallow, { capture: true, once: true });
    setTimeout(() => window.removeEventListener('click', swallow, true), 0);
    clearHighlights();
    const under = document.elementFromPoint(e.clientX, e.clientY);
    const target = resolveTarget(under, view.paneId);
    if (!view.isColumnView && ignoredListDrop(under, items, view.paneId)) {
      dragTrace('ignored: no target in the list', {});
      dragStore.completeDrag();
      return;
    }
    const refusal = target === null ? dropRefusalAt(under) : null;
    if (refusal) {
      toasts.error(refusal);
      dragStore.completeDrag();
      return;
    }
    void executeDrop(items, target, { copy: e.altKey, fromList: !view.isColumnView });
  }
  const swallow = (c: MouseEvent) => {
    c.stopPropagation();
    c.preventDefault();
  };
  window.addEventListener('mousemove', move, true);
  window.addEventListener('mouseup', up, true);
  window.addEventListener('blur', cancel);
  window.addEventListener('pointercancel', cancel);
}

// Drags from the list and grid are ignored outside a pane, and inside their own pane unless
// they end on a folder or the parent row, or carry folders.
function ignoredListDrop(under: Element | null, items: DragItem[], pane: PaneId): boolean {
  const paneEl = under?.closest('[data-pane-id]');
  if (!paneEl) return true;
  if (paneEl.getAttribute('data-pane-id') !== pane) return false;
  const filesOnly = items.every((i) => i.kind === 'file');
  return filesOnly && !under?.closest('[data-folder-path], [data-parent-row]');
}

// ---- Native drags of files (list and grid) ----

let invisible: HTMLElement | null = null;
function invisibleDragImage(): HTMLElement {
  if (!invisible) {
    invisible = document.createElement('div');
    invisible.style.cssText = 'position:fixed;top:-10px;left:-10px;width:1px;height:1px;opacity:0;pointer-events:none';
    document.body.appendChild(invisible);
  }
  return invisible;
}

function followDragOver(e: DragEvent) {
  dragStore.setDragCursorPosition({ x: e.clientX, y: e.clientY });
  dragStore.setAltHeld(e.altKey);
  if (e.dataTransfer) e.dataTransfer.dropEffect = e.altKey ? 'copy' : 'move';
}

export function nativeDragStart(event: DragEvent, view: DragSourceView, splitShown: boolean): void {
  const pressed = (event.target as Element | null)?.closest<HTMLElement>('[data-file-id]');
  if (!pressed || pointerActive || splitShown || pressed.hasAttribute('data-folder-path')) {
    event.preventDefault();
    return;
  }
  const items = view.itemsFor(pressed);
  if (items === null) {
    console.warn('File not found for ID:', pressed.getAttribute('data-file-id'));
    event.preventDefault();
    return;
  }
  if (items === 'archive') {
    toasts.error('Files inside archives cannot be dragged out. Extract them first.');
    event.preventDefault();
    return;
  }
  dragStore.startInternalDrag(items, view.paneId);
  if (event.dataTransfer) {
    event.dataTransfer.setData(DRAG_DATA_TYPE, JSON.stringify({ fileIds: items.map((i) => i.id) }));
    event.dataTransfer.effectAllowed = 'copyMove';
    event.dataTransfer.setDragImage(invisibleDragImage(), 0, 0);
  }
  window.addEventListener('dragover', followDragOver);
  dragTrace('native drag started', { pane: view.paneId, items: items.length });
}

export function nativeDragEnd(): void {
  window.removeEventListener('dragover', followDragOver);
  clearHighlights();
  dragStore.completeDrag();
}

const carriesOurFiles = (e: DragEvent) => e.dataTransfer?.types.includes(DRAG_DATA_TYPE) ?? false;

// Drag over the list or grid container: accepts only our own drags; folder rows and the parent
// row are marked, archive rows and refused folders are not.
export function containerDragOver(event: DragEvent): void {
  if (!carriesOurFiles(event)) return;
  event.preventDefault();
  const under = event.target as Element | null;
  const state = get(dragStore);
  let effect: 'copy' | 'move' | 'none' = event.altKey ? 'copy' : 'move';
  if (under?.closest('[data-archive-row="true"]')) effect = 'none';
  const target = resolveTarget(under, null);
  if (target && target !== 'scope-blocked' && state.items.some((i) => i.kind === 'folder' && folderDropRefusal(i, target))) effect = 'none';
  if (event.dataTransfer) event.dataTransfer.dropEffect = effect;
  showTarget(effect === 'none' ? null : under, target);
}

export function containerDrop(event: DragEvent): void {
  if (!carriesOurFiles(event)) return;
  event.preventDefault();
  clearHighlights();
  dragStore.markInternalDropCompleted();
  const under = event.target as Element | null;
  if (under?.closest('[data-archive-row="true"]')) {
    toasts.error('Cannot drop files into an archive');
    dragStore.completeDrag();
    return;
  }
  const target = resolveTarget(under, null);
  const refusal = target === null ? (under?.closest('[data-parent-row]') ? 'Cannot drop files here' : dropRefusalAt(under)) : null;
  if (refusal) {
    toasts.error(refusal);
    dragStore.completeDrag();
    return;
  }
  void executeDrop(get(dragStore).items, target, { copy: event.altKey, fromList: true });
}

// ---- Drag sources of the list and grid ----

export function dragItemOf(item: DisplayItem, sourceId: number, cloudSource: boolean): DragItem | null {
  if (item.type === 'folder') {
    return { kind: 'folder', id: null, path: item.path, name: item.name, sourceId: item.sourceId ?? sourceId, isCloud: cloudSource, cloudFolderId: item.cloudFolderId ?? null, inArchive: false };
  }
  const file = item.type === 'archive' ? item.archive : 'file' in item ? item.file : null;
  if (!file) return null;
  return { kind: 'file', id: file.id, path: file.path, name: file.name, sourceId, isCloud: file.remoteSourceId !== null, cloudFolderId: null, inArchive: file.archivePath !== null };
}

interface ListingAccess {
  paneId: PaneId;
  items: () => DisplayItem[];
  selection: () => Set<string>;
  source: () => { id: number; isCloud: boolean } | null;
  splitShown: () => boolean;
}

const keyOf = (item: DisplayItem) => itemKey(item as Parameters<typeof itemKey>[0]);

// The drag source of a list or grid: what a press on a row or card drags, and by which path.
export function listDragSource(access: ListingAccess): DragSourceView {
  const pressedItem = (element: HTMLElement) => {
    const folder = element.getAttribute('data-folder-path');
    const id = element.getAttribute('data-file-id');
    return access.items().find((item) => (folder !== null ? item.type === 'folder' && item.path === folder : keyOf(item) === `file:${id}`)) ?? null;
  };
  const selectedItems = () => {
    const selection = access.selection();
    return access.items().filter((item) => {
      const key = keyOf(item);
      return key !== null && key !== 'parent-dir:..' && selection.has(key);
    });
  };
  const inMultiSelection = (item: DisplayItem) => {
    const key = keyOf(item);
    return key !== null && access.selection().has(key) && access.selection().size > 1;
  };
  return {
    paneId: access.paneId,
    isColumnView: false,
    itemsFor(element) {
      const source = access.source();
      const pressed = pressedItem(element);
      if (!source || !pressed) return null;
      const toDrag = (list: DisplayItem[]) => list.map((i) => dragItemOf(i, source.id, source.isCloud)).filter((i): i is DragItem => i !== null);
      let items: DragItem[];
      if (pointerActive && inMultiSelection(pressed)) items = toDrag(selectedItems());
      else if (pressed.type === 'folder') items = toDrag([pressed]);
      else {
        const files = selectedItems().filter((i) => i.type !== 'folder');
        items = toDrag(inMultiSelection(pressed) && files.length > 1 ? files : [pressed]);
      }
      return items.some((i) => i.kind === 'file' && i.inArchive) ? 'archive' : items;
    },
    usesPointerPath(element) {
      // WebKitGTK's own drag would hold the pointer until the release, and nothing could leave
      // the window: the page follows the pointer itself.
      if (isLinux()) return true;
      if (access.splitShown() || element.hasAttribute('data-folder-path') || element.getAttribute('draggable') !== 'true') return true;
      const pressed = pressedItem(element);
      if (!pressed || !inMultiSelection(pressed)) return false;
      return selectedItems().some((i) => i.type === 'folder' || ('file' in i && i.file.remoteSourceId !== null));
    },
  };
}
