// The card size of the grid view: read once at start-up, changed at once by the slider, and
// written to the core 300 ms after the last change.
import { writable } from 'svelte/store';
import { invoke } from '../bridge';

export const MIN_THUMBNAIL_SIZE = 80;
export const MAX_THUMBNAIL_SIZE = 256;
export const SAVE_DELAY_MS = 300;

export const thumbnailSize = writable(128);

export async function loadGridSize(): Promise<void> {
  try {
    thumbnailSize.set(await invoke<number>('get_grid_thumbnail_size'));
  } catch (error) {
    console.error('Failed to load grid thumbnail size:', error);
  }
}

let saveTimer: ReturnType<typeof setTimeout> | null = null;

export function setThumbnailSize(size: number): void {
  const value = Math.round(size);
  thumbnailSize.set(value);
  if (saveTimer) clearTimeout(saveTimer);
  saveTimer = setTimeout(() => {
    saveTimer = null;
    invoke('set_grid_thumbnail_size', { size: value }).catch((error) => console.error('Failed to save grid thumbnail size:', error));
  }, SAVE_DELAY_MS);
}
