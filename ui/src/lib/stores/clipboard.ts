// The page's own clipboard of files and folders (not the system clipboard), and the one
// context-menu state of the page, so that at most one context menu is open at a time.
import { derived, writable } from 'svelte/store';
import type { DisplayFile } from './listing';

export interface ClipboardFolder {
  path: string;
  name: string;
  sourceId: number;
  isCloud: boolean;
  cloudFolderId: string | null;
}
export interface ClipboardContents {
  files: DisplayFile[];
  folders: ClipboardFolder[];
  operation: 'copy' | 'cut';
}

function createClipboard() {
  const { subscribe, set } = writable<ClipboardContents | null>(null);
  return {
    subscribe,
    copy: (files: DisplayFile[], folders: ClipboardFolder[] = []) => set({ files, folders, operation: 'copy' }),
    cut: (files: DisplayFile[], folders: ClipboardFolder[] = []) => set({ files, folders, operation: 'cut' }),
    clear: () => set(null),
  };
}
export const clipboard = createClipboard();
export const clipboardCount = (c: ClipboardContents | null) => (c ? c.files.length + c.folders.length : 0);

export interface AnchorRect {
  left: number;
  top: number;
  right: number;
  bottom: number;
}
export interface ContextMenuState {
  isOpen: boolean;
  x: number;
  y: number;
  menuId: string | null;
  anchorRect: AnchorRect | null;
}

function createContextMenu() {
  const { subscribe, set } = writable<ContextMenuState>({ isOpen: false, x: 0, y: 0, menuId: null, anchorRect: null });
  return {
    subscribe,
    open: (menuId: string, x: number, y: number, anchorRect: AnchorRect | null = null) =>
      set({ isOpen: true, x, y, menuId, anchorRect }),
    close: () => set({ isOpen: false, x: 0, y: 0, menuId: null, anchorRect: null }),
  };
}
export const contextMenu = createContextMenu();
export const shareAnchor = derived(contextMenu, (m) => ({ x: m.x, y: m.anchorRect ? m.anchorRect.bottom : m.y }));
export const isMenuOpen = (state: ContextMenuState, id: string) => state.isOpen && state.menuId === id;

const MARGIN = 8;

// Where a floating element of the given size goes so that it stays 8 px inside the window.
export function placeInside(x: number, y: number, width: number, height: number, windowWidth: number, windowHeight: number) {
  let left = x;
  let top = y;
  if (left + width > windowWidth - MARGIN) left = windowWidth - width - MARGIN;
  if (top + height > windowHeight - MARGIN) top = windowHeight - height - MARGIN;
  return { left: Math.max(MARGIN, left), top: Math.max(MARGIN, top) };
}

// Svelte action: keeps a fixed-position element at {x, y}, moved inside the window, also when
// its size changes.
export function placement(node: HTMLElement, position: { x: number; y: number }) {
  let current = position;
  const apply = () => {
    const { left, top } = placeInside(current.x, current.y, node.offsetWidth, node.offsetHeight, window.innerWidth, window.innerHeight);
    node.style.left = `${left}px`;
    node.style.top = `${top}px`;
  };
  const observer = new ResizeObserver(apply);
  observer.observe(node);
  apply();
  return {
    update(next: { x: number; y: number }) {
      current = next;
      apply();
    },
    destroy: () => observer.disconnect(),
  };
}

// Svelte action: lifts an overlay to the end of the page so that no container clips it.
export function portal(node: HTMLElement) {
  document.body.appendChild(node);
  return { destroy: () => node.remove() };
}

// Whether the system can share a file: asked once, the first time a screen wants to know;
// unavailable until the answer arrives.
export const shareAvailable = writable(false);
let shareAsked = false;
export function askShareAvailable(ask: () => Promise<boolean>): void {
  if (shareAsked) return;
  shareAsked = true;
  ask().then(
    (available) => shareAvailable.set(available === true),
    () => shareAvailable.set(false),
  );
}
