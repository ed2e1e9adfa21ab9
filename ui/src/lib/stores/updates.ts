// Where the application's own update stands: the last check's answer, the state of a download
// and installation with its progress, and the last failure, shared by the About dialog and the
// update notices.
import { writable } from 'svelte/store';
import { invoke, listen } from '../bridge';
import type { Events } from '../bridgeEvents';

export type UpdateState =
  | 'idle'
  | 'checking'
  | 'available'
  | 'up_to_date'
  | 'downloading'
  | 'downloading_major'
  | 'installing'
  | 'error'
  | 'dismissed';
export interface MinorUpdateInfo {
  version: string;
  notes: string;
  pubDate: string | null;
}
export interface UpdateInfo extends MinorUpdateInfo {
  majorVersion: number;
}
export interface UpdateCheck {
  currentVersion: string;
  minorUpdate: MinorUpdateInfo | null;
  majorUpdate: UpdateInfo | null;
}
export type UpdateProgress = Events['update-install-progress'];

export const updateState = writable<UpdateState>('idle');
export const updateCheckResult = writable<UpdateCheck | null>(null);
export const updateProgress = writable<UpdateProgress | null>(null);
export const updateError = writable<string | null>(null);

// A failed check is only logged: the store is ready to check again.
export async function checkForUpdates(): Promise<void> {
  updateState.set('checking');
  updateError.set(null);
  try {
    const result = await invoke('check_for_updates');
    updateCheckResult.set(result);
    updateState.set(result.minorUpdate || result.majorUpdate ? 'available' : 'up_to_date');
  } catch (error) {
    console.warn('Update check failed:', error);
    updateState.set('idle');
  }
}

async function install(downloading: 'downloading' | 'downloading_major', restartFailed: string): Promise<string> {
  updateState.set(downloading);
  updateError.set(null);
  const stop = await listen('update-install-progress', ({ payload }) => {
    updateProgress.set(payload);
    if (payload.phase === 'installing') updateState.set('installing');
    if (payload.phase === 'error') {
      updateState.set('error');
      updateError.set('Download failed');
    }
  });
  try {
    // A successful installation restarts the application: the call then never returns.
    await invoke('install_update');
    return restartFailed;
  } catch (error) {
    const text = error instanceof Error ? error.message : String(error);
    updateError.set(text);
    updateState.set('error');
    return text;
  } finally {
    await stop();
  }
}

export const installUpdate = () => install('downloading', 'Update installed but restart failed. Please restart the app.');
export const installMajorUpdate = () => install('downloading_major', 'Upgrade installed but restart failed. Please restart the app.');

export const dismissUpdate = () => updateState.set('dismissed');
