// The one state of drags inside the window: what is dragged and from which pane, the target
// under the pointer, the Alt key, the grace period after a drop, the scope-blocked dialog and
// the files each tab highlights as recently moved.
import { get, writable } from 'svelte/store';
import type { PaneId } from './reads';

export const GRACE_MS = 300;
export const RECENTLY_MOVED_MS = 2500;
// A drag-out record or an internal drag older than this counts as none.
export const DRAG_STALE_MS = 30_000;

export interface DragItem {
  kind: 'file' | 'folder';
  // Catalogue id of a file; folders have none.
  id: number | null;
  path: string;
  name: string;
  sourceId: number;
  isCloud: boolean;
  cloudFolderId: string | null;
  inArchive: boolean;
}

export interface DropTarget {
  type: 'folder' | 'cloud-folder';
  path: string;
  name: string;
  isCloud: boolean;
  cloudFolderId: string | null;
}

// Files dragged out of the window as an operating-system drag, kept until they come back.
export interface OsDragOut {
  fileIds: number[];
  paths: string[];
  items: DragItem[];
  // The first file's folder.
  originDir: string;
  startedAt: number;
  // Alt was held when the drag started.
  copy: boolean;
}

// Kept on the window itself (globalThis in the page).
declare global {
  var __kendrivelOsDragOut: OsDragOut | null | undefined;
}

export interface DragState {
  isDragging: boolean;
  source: 'internal' | null;
  items: DragItem[];
  sourcePaneId: PaneId | null;
  startedAt: number | null;
  dropTarget: DropTarget | null;
  dropTargetValid: boolean;
  // Column index that shows its drop ring, as "{paneId}:{index}".
  dropHighlight: string | null;
  internalDropCompleted: boolean;
  altHeld: boolean;
  cursor: { x: number; y: number } | null;
  scopeBlockedVisible: boolean;
  // Outside files hover over the window.
  externalDragHovering: boolean;
}

const idle = (): DragState => ({
  isDragging: false,
  source: null,
  items: [],
  sourcePaneId: null,
  startedAt: null,
  dropTarget: null,
  dropTargetValid: true,
  dropHighlight: null,
  internalDropCompleted: false,
  altHeld: false,
  cursor: null,
  scopeBlockedVisible: false,
  externalDragHovering: false,
});

function createDragStore(now: () => number = () => Date.now()) {
  const store = writable<DragState>(idle());
  let graceStartedAt: number | null = null;
  const patch = (fields: Partial<DragState>) => store.update((s) => ({ ...s, ...fields }));
  // The scope-blocked dialog outlives the drag that opened it.
  const reset = () => store.update((s) => ({ ...idle(), scopeBlockedVisible: s.scopeBlockedVisible }));

  return {
    subscribe: store.subscribe,
    startInternalDrag(items: DragItem[], paneId: PaneId) {
      store.update((s) => ({ ...idle(), scopeBlockedVisible: s.scopeBlockedVisible, isDragging: true, source: 'internal', items, sourcePaneId: paneId, startedAt: now() }));
    },
    completeDrag() {
      if (get(store).source === 'internal') graceStartedAt = now();
      reset();
    },
    cancelDrag: reset,
    // True for a short while after an internal drop, so the click that follows it is not taken as a click.
    inGracePeriod: () => graceStartedAt !== null && now() - graceStartedAt < GRACE_MS,
    setDropTarget: (target: DropTarget, valid = true) => patch({ dropTarget: target, dropTargetValid: valid }),
    clearDropTarget: () => patch({ dropTarget: null, dropTargetValid: true }),
    setDropHighlight(value: string | null) {
      if (get(store).dropHighlight !== value) patch({ dropHighlight: value });
    },
    markInternalDropCompleted: () => patch({ internalDropCompleted: true }),
    showScopeBlocked: () => patch({ scopeBlockedVisible: true }),
    hideScopeBlocked: () => patch({ scopeBlockedVisible: false }),
    // True while an internal drag older than the stale limit is still recorded.
    isInternalDragStale() {
      const state = get(store);
      return state.source === 'internal' && state.startedAt !== null && now() - state.startedAt >= DRAG_STALE_MS;
    },
    startOsDragOut(record: Omit<OsDragOut, 'startedAt'>) {
      globalThis.__kendrivelOsDragOut = { ...record, startedAt: now() };
    },
    endOsDragOut() {
      globalThis.__kendrivelOsDragOut = null;
    },
    osDragOut(): OsDragOut | null {
      const record = globalThis.__kendrivelOsDragOut ?? null;
      return record && now() - record.startedAt < DRAG_STALE_MS ? record : null;
    },
    setExternalDragHover(position: { x: number; y: number } | null) {
      patch({ externalDragHovering: position !== null, cursor: position });
    },
    setAltHeld(value: boolean) {
      if (get(store).altHeld !== value) patch({ altHeld: value });
    },
    setDragCursorPosition: (cursor: { x: number; y: number } | null) => patch({ cursor }),
  };
}

export const dragStore = createDragStore();
export { createDragStore };

// ---- Recently moved ----

export const recentlyMoved = writable<Map<string, Set<number>>>(new Map());
const expiry = new Map<string, ReturnType<typeof setTimeout>>();

export function markRecentlyMoved(tabId: string, fileIds: number[]): void {
  recentlyMoved.update((map) => new Map(map).set(tabId, new Set(fileIds)));
  clearTimeout(expiry.get(tabId));
  expiry.set(
    tabId,
    setTimeout(() => {
      expiry.delete(tabId);
      recentlyMoved.update((map) => {
        const next = new Map(map);
        next.delete(tabId);
        return next;
      });
    }, RECENTLY_MOVED_MS),
  );
}

// ---- Trace ----

export function dragTrace(step: string, details: Record<string, unknown> = {}): void {
  try {
    if (typeof localStorage !== 'undefined' && localStorage.getItem('kendrivelDragTrace') === '1') console.debug(`[drag] ${step}`, details);
  } catch {
    // Storage can be unavailable; tracing is optional.
  }
}
