// Drags across the window's edge: local files dragged out of a list as an operating-system drag
// (with a picture of one file, of several items or of a folder), and the window's drag-drop events, which are
// either that drag coming back (a move or copy inside the catalogue) or outside files dropped
// on a folder (copied into a local source, uploaded to a cloud account, imported into a network
// source).
import { get } from 'svelte/store';
import { Channel, invoke } from './bridge';
import type { OperationResult } from './bridgeCommands';
import type { WindowDragDrop } from './bridgeEvents';
import { executeDrop, resolveTarget, trimSlash, type DropPoint, type DropWindow } from './dragDrop';
import { dragStore, dragTrace, markRecentlyMoved, type DragItem } from './stores/drag';
import { invokeFileOperation } from './stores/fileOperations';
import { errorText } from './stores/reads';
import { sources } from './stores/sources';
import { toasts } from './stores/toasts';

// ---- The drag picture ----

// The pictures of the resource folder's "icons/drag": one file, several items, one folder.
const RESOURCE_DIRECTORY = 11;
const DRAG_ICON_NAMES = ['drag-file.png', 'drag-files.png', 'drag-folder.png'];

export function dragIconName(items: DragItem[]): string {
  if (items.length > 1) return 'drag-files.png';
  return items[0]?.kind === 'folder' ? 'drag-folder.png' : 'drag-file.png';
}

let iconPaths: Map<string, string> | null = null;
let resolving: Promise<void> | null = null;

// Resolves the pictures' paths in the resource folder, all at once; a list calls it when shown.
export function prepareDragIcons(): Promise<void> {
  if (iconPaths || resolving) return resolving ?? Promise.resolve();
  const names = DRAG_ICON_NAMES;
  resolving = Promise.all(
    names.map((name) =>
      invoke('plugin:path|resolve_directory', { directory: RESOURCE_DIRECTORY, path: `icons/drag/${name}` }).then(
        (path) => [name, path] as const,
        (error) => {
          console.error(`Failed to resolve drag icon ${name}:`, error);
          throw error;
        },
      ),
    ),
  )
    .then((found) => {
      iconPaths = new Map(found);
    })
    .catch(() => {})
    .finally(() => {
      resolving = null;
    });
  return resolving;
}

// ---- Drag-out ----

export const originFolder = (path: string) => path.slice(0, Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')));

// Starts the operating-system drag of local files; answers false when it could not start yet
// (the pictures are still being resolved).
export function startDragOut(items: DragItem[], copy: boolean): boolean {
  if (!iconPaths) {
    void prepareDragIcons();
    return false;
  }
  const paths = items.map((item) => item.path);
  const icon = iconPaths.get(dragIconName(items))!;
  dragStore.startOsDragOut({ fileIds: items.flatMap((i) => (i.id === null ? [] : [i.id])), paths, items, originDir: originFolder(paths[0]), copy });
  const channel = new Channel<{ result: 'dropped' | 'cancelled'; cursorPos: { x: number; y: number } }>((outcome) => {
    dragTrace(`drag-out ${outcome.result}`, outcome.cursorPos);
  });
  invoke('start_native_drag', { paths, icon, onEvent: channel })
    .catch((error) => {
      dragStore.endOsDragOut();
      console.error('External drag failed:', error);
    })
    .finally(() => channel.close());
  return true;
}

// ---- The window's drag-drop events ----

export type DropKind = 'own' | 'ignore' | 'external';

const sameSet = (a: string[], b: string[]) => {
  if (a.length === 0 || b.length === 0 || a.length !== b.length) return false;
  const left = [...a].sort();
  const right = [...b].sort();
  return left.every((path, i) => path === right[i]);
};

export function classifyDrop(event: WindowDragDrop): DropKind {
  const record = dragStore.osDragOut();
  if (record && sameSet(record.paths, event.paths ?? [])) return 'own';
  const state = get(dragStore);
  if ((state.source === 'internal' && !dragStore.isInternalDragStale()) || dragStore.inGracePeriod()) return 'ignore';
  if (record && (event.paths ?? []).length === 0) return 'own';
  return 'external';
}

// The page's point of an event's position: corrected for what the window shows above the page,
// then the first candidate that lies on a folder row or the parent row, else the first one.
export function pointOf(position: { x: number; y: number }, topOffset: number, ratio: number, viewport: { width: number; height: number }) {
  const point = { x: position.x, y: position.y - topOffset };
  if (ratio === 1) return [point];
  const inside = point.x >= 0 && point.y >= 0 && point.x <= viewport.width && point.y <= viewport.height;
  return inside ? [point, { x: point.x / ratio, y: point.y / ratio }] : [{ x: point.x / ratio, y: point.y / ratio }];
}

async function topOffset(): Promise<number> {
  try {
    const [size, scale] = await Promise.all([invoke('plugin:window|inner_size'), invoke('plugin:window|scale_factor')]);
    return Math.max(0, size.height / scale - window.innerHeight);
  } catch {
    return 0;
  }
}

async function elementAt(position: { x: number; y: number }): Promise<Element | null> {
  const candidates = pointOf(position, await topOffset(), window.devicePixelRatio || 1, { width: window.innerWidth, height: window.innerHeight });
  let first: Element | null = null;
  for (const point of candidates) {
    const element = document.elementFromPoint(point.x, point.y);
    first ??= element;
    if (element?.closest('[data-folder-path], [data-parent-row]')) return element;
  }
  return first;
}

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;

function refreshAfter(windowState: DropWindow, target: DropPoint) {
  windowState.listing.notifyFolderOperation();
  dragTrace('drop refresh', { pane: target.paneId });
}

async function ownDrop(windowState: DropWindow, position: { x: number; y: number }) {
  const record = dragStore.osDragOut();
  dragStore.endOsDragOut();
  dragStore.cancelDrag();
  if (!record) return;
  const target = resolveTarget(await elementAt(position), null);
  if (target === 'scope-blocked') {
    dragStore.showScopeBlocked();
    return;
  }
  if (get(windowState.view.selectedSourceId) === null) return;
  if (!target) {
    toasts.error('Cannot move files here');
    return;
  }
  if (trimSlash(target.path) === trimSlash(record.originDir)) return;
  try {
    await executeDrop(record.items, target, { copy: record.copy, fromList: true });
  } catch (error) {
    toasts.error(`Failed to ${record.copy ? 'copy' : 'move'} files: ${errorText(error)}`);
  }
}

// The command that brings outside files into the drop folder, by the kind of its source.
function bringIn(paths: string[], target: DropPoint): { run: () => Promise<unknown>; verb: string } | null {
  const source = get(sources).find((s) => s.id === target.sourceId);
  if (!source) return null;
  if (source.type === 'network') {
    return { verb: 'Copied', run: () => invoke('import_external_files_to_network', { sourcePaths: paths, sourceId: source.id, folderPath: target.path }) };
  }
  if (source.type === 'cloud') {
    return {
      verb: 'Uploaded',
      run: () =>
        invoke('upload_external_files', { sourcePaths: paths, accountId: source.accountId, folderId: target.cloudFolderId ?? 'root', folderPath: target.path, provider: source.provider }),
    };
  }
  return { verb: 'Copied', run: () => invoke('copy_external_files', { sourcePaths: paths, destinationPath: target.path }) };
}

async function outsideDrop(windowState: DropWindow, paths: string[], position: { x: number; y: number }) {
  dragStore.cancelDrag();
  const target = resolveTarget(await elementAt(position), null);
  if (target === 'scope-blocked') {
    dragStore.showScopeBlocked();
    return;
  }
  if (get(windowState.view.selectedSourceId) === null) {
    toasts.error('Select a source to drop files into');
    return;
  }
  const action = target ? bringIn(paths, target) : null;
  if (!target || !action) {
    toasts.error('Cannot drop files here');
    return;
  }
  try {
    const reply = (await invokeFileOperation(action.run)) as OperationResult;
    if (reply.type === 'error') {
      toasts.error(reply.message);
    } else if (reply.type === 'success' || reply.type === 'partial_success') {
      const done = `${action.verb} ${plural(reply.filesProcessed, 'file')}`;
      if (reply.type === 'success') toasts.success(done);
      else toasts.info(`${done}, some failed`);
      const newIds = reply.newFileIds ?? [];
      if (newIds.length > 0) {
        windowState.tabs.updateTabState(target.tabId, { selection: new Set(newIds.map((id) => `file:${id}`)) });
        markRecentlyMoved(target.tabId, newIds);
      }
    }
    refreshAfter(windowState, target);
  } catch (error) {
    toasts.error(errorText(error));
  }
}

// Follows one window drag-drop event.
export async function onWindowDragDrop(windowState: DropWindow, event: WindowDragDrop): Promise<void> {
  const kind = classifyDrop(event);
  dragTrace(`window ${event.type}`, { kind, paths: event.paths?.length ?? 0 });
  if (kind === 'ignore') return;
  if (kind === 'own') {
    if (event.type === 'drop') await ownDrop(windowState, event.position);
    return;
  }
  if (event.type === 'enter' || event.type === 'over') dragStore.setExternalDragHover(event.position);
  else if (event.type === 'leave') dragStore.cancelDrag();
  else if (event.type === 'drop' && (event.paths ?? []).length > 0) await outsideDrop(windowState, event.paths, event.position);
}
