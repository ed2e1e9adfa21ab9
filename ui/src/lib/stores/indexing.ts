// The latest indexing progress of each local source.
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

// Follows the core's indexing events into `indexingProgress` and runs `onComplete` when a
// source's index run ends, until the returned cleanup runs.
export async function followIndexing(onComplete: (sourceId: number) => void): Promise<() => Promise<void>> {
  const lastUpdate = new Map<number, number>();
  const handles: Unsubscribe[] = [];
  const stop = async () => {
    await Promise.all(handles.splice(0).map((u) => u()));
  };
  try {
    handles.push(
      await listen('indexing-progress', ({ payload }) => {
        const now = Date.now();
        const last = lastUpdate.get(payload.sourceId) ?? 0;
        if (!payload.isComplete && now - last < THROTTLE_MS) return;
        lastUpdate.set(payload.sourceId, now);
        indexingProgress.update((map) => ({ ...map, [payload.sourceId]: payload }));
      }),
    );
    handles.push(
      await listen('indexing-complete', ({ payload }) => {
        indexingProgress.update((map) => {
          const previous = map[payload.sourceId];
          return {
            ...map,
            [payload.sourceId]: { ...(previous ?? { filesDiscovered: payload.fileCount }), sourceId: payload.sourceId, isComplete: true },
          };
        });
        onComplete(payload.sourceId);
      }),
    );
  } catch (error) {
    await stop();
    console.error('Failed to follow indexing events:', error);
  }
  return stop;
}
