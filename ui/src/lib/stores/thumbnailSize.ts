// The grid's card size: changed at once, written once the user has stopped moving the slider.
import { writable } from 'svelte/store';
import { invoke } from '../bridge';

export const thumbnailSize = writable(128);
export const THUMBNAIL_SAVE_DELAY_MS = 300;
let saveTimer: ReturnType<typeof setTimeout> | null = null;

export async function loadThumbnailSize(): Promise<void> {
  try {
    thumbnailSize.set(await invoke('get_grid_thumbnail_size'));
  } catch (error) {
    console.error('Failed to load grid thumbnail size:', error);
  }
}

export function setThumbnailSize(size: number): void {
  const value = Math.round(size);
  thumbnailSize.set(value);
  if (saveTimer) clearTimeout(saveTimer);
  saveTimer = setTimeout(() => {
    saveTimer = null;
    invoke('set_grid_thumbnail_size', { size: value }).catch((error) => console.error('Failed to save grid thumbnail size:', error));
  }, THUMBNAIL_SAVE_DELAY_MS);
}
