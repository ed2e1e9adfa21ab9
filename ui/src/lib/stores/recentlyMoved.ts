// Files that an operation just put somewhere, highlighted in the lists for a moment.
import { writable } from 'svelte/store';

export const HIGHLIGHT_MS = 2500;
export const recentlyMoved = writable<Set<number>>(new Set());

export function highlightFiles(ids: number[]): void {
  if (ids.length === 0) return;
  recentlyMoved.update((set) => new Set([...set, ...ids]));
  setTimeout(() => recentlyMoved.update((set) => new Set([...set].filter((id) => !ids.includes(id)))), HIGHLIGHT_MS);
}
