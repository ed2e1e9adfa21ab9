// Where the application's own update stands: the last check's answer, the state of a download
// and installation with its progress, the last failure, and whether the notice of a newer major
// version was dismissed, shared by the About dialog and the update notices.
import { derived, writable } from 'svelte/store';
import { invoke, listen } from '../bridge';
import { getAppVersion } from '../releaseNotes';
import { errorText } from './reads';
import type { Events } from '../bridgeEvents';
import type { UpdateCheck, MinorUpdateInfo, UpdateInfo } from '../bridgeTypes';
export type { UpdateCheck, MinorUpdateInfo, UpdateInfo };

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
export type UpdateProgress = Events['update-install-progress'];

export const updateState = writable<UpdateState>('idle');
export const updateCheckResult = writable<UpdateCheck | null>(null);
export const updateProgress = writable<UpdateProgress | null>(null);
export const updateError = writable<string | null>(null);
// The notice of a newer major version: closed for this run, or dismissed for good.
export const majorNoticeDismissed = writable(false);
export const eolBannerDismissed = writable(false);
export const showEolBanner = derived(
  [updateCheckResult, majorNoticeDismissed, eolBannerDismissed],
  ([result, forNow, forGood]) => Boolean(result?.majorUpdate) && !forNow && !forGood,
);

// The running application's major version, once its version has been read.
export const currentMajorVersion = writable<number | null>(null);

// A failed check is logged and the store is ready to check again; a check the user asked for
// (`showFailure`) also says why it failed, as the "error" state. Answers the reply, or null.
export async function checkForUpdates(showFailure = false): Promise<UpdateCheck | null> {
  updateState.set('checking');
  updateError.set(null);
  try {
    const result = await invoke('check_for_updates');
    updateCheckResult.set(result);
    updateState.set(result.minorUpdate || result.majorUpdate ? 'available' : 'up_to_date');
    return result;
  } catch (error) {
    console.warn('Update check failed:', error);
    if (showFailure) updateError.set(errorText(error));
    updateState.set(showFailure ? 'error' : 'idle');
    return null;
  }
}

// The check of the window's start: an offer opens the update dialog, and a major one brings the
// stored dismissal of its notice, read for the running major version.
export async function checkForUpdatesAtStart(openDialog: () => void): Promise<void> {
  const [result, version] = await Promise.all([checkForUpdates(), getAppVersion().catch(() => null)]);
  const major = version === null ? null : majorVersionOf(version);
  currentMajorVersion.set(major);
  if (!result || (!result.minorUpdate && !result.majorUpdate)) return;
  openDialog();
  if (result.majorUpdate && major !== null) await loadEolBannerState(major);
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

export const dismissMajorNotice = () => majorNoticeDismissed.set(true);

// The running application's major version: the first number of its version text.
export function majorVersionOf(version: string): number | null {
  const major = Number.parseInt(version.split('.')[0] ?? '', 10);
  return Number.isFinite(major) && major >= 0 ? major : null;
}

export async function dismissEolBanner(majorVersion: number): Promise<void> {
  try {
    await invoke('dismiss_eol_banner', { majorVersion, permanent: true });
    eolBannerDismissed.set(true);
  } catch (error) {
    console.error('Failed to dismiss EOL banner:', error);
  }
}

export async function loadEolBannerState(majorVersion: number): Promise<void> {
  try {
    eolBannerDismissed.set(await invoke('get_eol_banner_state', { majorVersion }));
  } catch (error) {
    console.error('Failed to load EOL banner state:', error);
  }
}
