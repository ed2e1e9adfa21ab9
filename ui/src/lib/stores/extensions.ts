// The file extensions of the catalogue that the type filter offers.
import { writable } from 'svelte/store';
import { invoke } from '../bridge';
import { readPool } from './reads';

export const availableExtensions = writable<string[]>([]);

export async function loadExtensions(): Promise<void> {
  try {
    availableExtensions.set(await readPool.run(() => invoke('get_extensions')));
  } catch (error) {
    console.error('Failed to load extensions:', error);
  }
}
