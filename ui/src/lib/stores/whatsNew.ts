// Whether the What's New dialog is open and at which release, and the start-up check that opens
// it once after an update, at the newest release the user has not been told about.
import { writable, type Writable } from 'svelte/store';
import { invoke } from '../bridge';
import { findReleaseNotes, getAppVersion, releaseNotesNewerThan } from '../releaseNotes';

const isOpen = writable(false);
const initialVersion = writable<string | null>(null);

// A version that names no entry opens the dialog at the newest one.
export function openWhatsNew(version?: string): void {
  initialVersion.set(version !== undefined && findReleaseNotes(version) ? version : null);
  isOpen.set(true);
}

export function getWhatsNewState(): { isOpen: Writable<boolean>; initialVersion: { subscribe: Writable<string | null>['subscribe'] } } {
  return { isOpen, initialVersion: { subscribe: initialVersion.subscribe } };
}

// A fresh installation stores the running version without showing anything; when any step
// fails, the stored version stays as it was, so the next start tries again.
export async function checkWhatsNew(): Promise<void> {
  try {
    const [lastSeen, running] = await Promise.all([invoke('get_last_seen_release_notes'), getAppVersion()]);
    if (lastSeen && lastSeen !== running) {
      const newer = releaseNotesNewerThan(lastSeen);
      if (newer.length > 0) openWhatsNew(newer[0].version);
    }
    await invoke('set_last_seen_release_notes', { version: running });
  } catch (error) {
    console.warn("What's New check failed:", error);
  }
}
