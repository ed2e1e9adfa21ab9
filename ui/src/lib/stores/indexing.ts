// The latest indexing progress of each local source, and the callback run when an index run
// ends.
import { derived, writable } from 'svelte/store';
import { listen, type Unsubscribe } from '../bridge';

export interface IndexingProgress {
  sourceId: number;
  filesDiscovered: number;
  filesTotal?: number | null;
  isComplete: boolean;
  error?: string | null;
  currentArchive?: string | null;
}

export const indexingProgress = writable<Record<number, IndexingProgress>>({});
export const isAnyIndexing = derived(indexingProgress, (map) => Object.values(map).some((p) => !p.isComplete));

const THROTTLE_MS = 150;
let handles: Unsubscribe[] = [];
let completion: ((sourceId: number) => void) | null = null;
const lastUpdate = new Map<number, number>();

export function onIndexingComplete(callback: ((sourceId: number) => void) | null): () => void {
  completion = callback;
  return () => {
    if (completion === callback) completion = null;
  };
}

export async function subscribeIndexingEvents(): Promise<void> {
  if (handles.length > 0) return;
  const list: Unsubscribe[] = [];
  handles = list;
  try {
    list.push(
      await listen('indexing-progress', ({ payload }) => {
        const now = Date.now();
        const last = lastUpdate.get(payload.sourceId) ?? 0;
        if (!payload.isComplete && now - last < THROTTLE_MS) return;
        lastUpdate.set(payload.sourceId, now);
        indexingProgress.update((map) => ({ ...map, [payload.sourceId]: payload }));
      }),
    );
    list.push(
      await listen('indexing-complete', ({ payload }) => {
        indexingProgress.update((map) => {
          const previous = map[payload.sourceId];
          return {
            ...map,
            [payload.sourceId]: { ...(previous ?? { filesDiscovered: payload.fileCount }), sourceId: payload.sourceId, isComplete: true },
          };
        });
        completion?.(payload.sourceId);
      }),
    );
  } catch (error) {
    handles = [];
    console.error('Failed to follow indexing events:', error);
  }
}

export async function unsubscribeIndexingEvents(): Promise<void> {
  const list = handles;
  handles = [];
  await Promise.all(list.map((u) => u()));
}
