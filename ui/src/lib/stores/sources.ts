// The list of sources, every source command, and the file counts and sync states that the
// core's events keep current.
import { derived, get, writable } from 'svelte/store';
import { invoke, listen, type Unsubscribe } from '../bridge';
import type { EventName, Events } from '../bridgeEvents';
import type { CloudAppRegistration } from '../bridgeCommands';
import { errorText, isSilentOAuthOutcome } from './reads';
import { toasts } from './toasts';
import type { CloudSource, LocalSource, NetworkSource, Source } from './types';
import type { ConnectorDescriptor } from '../networkForm';
import type { SourceCheckResult } from '../bridgeTypes';
export type { SourceCheckResult };

export const isLocalSource = (s: Source): s is LocalSource => s.type === 'local';
export const isCloudSource = (s: Source): s is CloudSource => s.type === 'cloud';
export const isNetworkSource = (s: Source): s is NetworkSource => s.type === 'network';
export const isOneDriveSource = (s: Source) => isCloudSource(s) && s.provider === 'onedrive';
export const isDropboxSource = (s: Source) => isCloudSource(s) && s.provider === 'dropbox';

export const sources = writable<Source[]>([]);
export const localSources = derived(sources, (list) => list.filter(isLocalSource));
export const cloudSources = derived(sources, (list) => list.filter(isCloudSource));
export const networkSources = derived(sources, (list) => list.filter(isNetworkSource));
export const isConnecting = writable(false);
export const isOnline = writable(typeof navigator === 'undefined' || navigator.onLine !== false);

export const findSource = (id: number) => get(sources).find((s) => s.id === id);
export const knownFileCount = (id: number) => findSource(id)?.fileCount ?? 0;
export const rootPathOf = (id: number) => {
  const source = findSource(id);
  return source && isLocalSource(source) ? source.path : null;
};

function insertByName(source: Source) {
  sources.update((list) => {
    if (list.some((s) => s.id === source.id)) return list;
    return [...list, source].sort((a, b) => a.name.localeCompare(b.name));
  });
}

export function updateSource(id: number, fields: Partial<Source>): void {
  sources.update((list) => list.map((s) => (s.id === id ? ({ ...s, ...fields } as Source) : s)));
}

const replaceSource = (source: Source) => sources.update((list) => list.map((s) => (s.id === source.id ? source : s)));

export async function loadSources(): Promise<void> {
  try {
    sources.set(await invoke('list_sources'));
  } catch (error) {
    console.error('Failed to load sources:', error);
  }
}

export const checkSourcePath = (path: string) => invoke('check_source_path', { path });

export async function isSystemDriveRoot(path: string): Promise<boolean> {
  try {
    return await invoke('is_system_drive_root', { path });
  } catch {
    return false;
  }
}

export async function addLocalSource(path: string, name?: string, ignorePatterns?: string[]): Promise<SourceCheckResult> {
  const result = await invoke('add_local_source', { path, name, ignorePatterns });
  if (result.type === 'success') insertByName(result.source);
  return result;
}

export type CloudProviderId = 'onedrive' | 'dropbox';
export const cloudProviderName = (provider: CloudProviderId) => (provider === 'onedrive' ? 'OneDrive' : 'Dropbox');

// A failure is told by a notice, or handed to `onFailure` (the add-account form shows it itself).
async function connect(provider: CloudProviderId, onFailure?: (text: string) => void): Promise<Source | null> {
  const name = cloudProviderName(provider);
  isConnecting.set(true);
  try {
    const source = await invoke(provider === 'onedrive' ? 'connect_onedrive' : 'connect_dropbox');
    insertByName(source);
    toasts.success(`Connected to ${name} as ${source.name}`);
    return source;
  } catch (error) {
    if (isSilentOAuthOutcome(error)) return null;
    if (onFailure) onFailure(errorText(error));
    else toasts.error(`Couldn't connect ${name}. ${errorText(error)}`);
    return null;
  } finally {
    isConnecting.set(false);
  }
}
export const connectOneDrive = (onFailure?: (text: string) => void) => connect('onedrive', onFailure);
export const connectDropbox = (onFailure?: (text: string) => void) => connect('dropbox', onFailure);

// The user's own app registration with the provider; null when the core cannot say.
export async function cloudAppRegistration(provider: CloudProviderId): Promise<CloudAppRegistration | null> {
  try {
    return await invoke('get_cloud_app_registration', { provider });
  } catch (error) {
    console.error('Failed to read the app registration:', error);
    return null;
  }
}
export const saveCloudAppId = (provider: CloudProviderId, clientId: string) =>
  invoke('set_cloud_app_id', { provider, clientId });

export async function cancelOAuth(): Promise<void> {
  try {
    await invoke('cancel_oauth');
  } catch (error) {
    console.error('Failed to cancel authorization:', error);
  }
}

export async function listNetworkProtocols(): Promise<ConnectorDescriptor[]> {
  try {
    return await invoke('list_network_protocols');
  } catch {
    return [];
  }
}
export const testNetworkConnection = (protocol: string, config: unknown, secrets: unknown) =>
  invoke('test_network_connection', { protocol, config, secrets });
export async function addNetworkSource(protocol: string, config: unknown, secrets: unknown, name?: string) {
  const result = await invoke('add_network_source', { protocol, config, secrets, name });
  if (result.type === 'success') insertByName(result.source);
  return result;
}

export async function removeSource(id: number): Promise<void> {
  try {
    await invoke('remove_source', { id });
    sources.update((list) => list.filter((s) => s.id !== id));
  } catch (error) {
    console.error('Failed to remove source:', error);
    throw error;
  }
}

export async function sourceHasUserMetadata(id: number): Promise<boolean> {
  try {
    return await invoke('source_has_user_metadata', { id });
  } catch {
    return true;
  }
}

// Sources whose sync the page has asked for and not yet heard the answer of.
const syncRequests = new Set<number>();

export async function syncSource(id: number): Promise<void> {
  if (syncRequests.has(id)) return;
  syncRequests.add(id);
  try {
    await invoke('sync_source', { id });
  } catch (error) {
    // A run that began meanwhile (the scheduler's, or one asked for elsewhere) does what was
    // asked: only a source that is not synchronising failed to.
    await loadSources();
    if (findSource(id)?.syncStatus !== 'syncing') toasts.error(`Failed to sync: ${errorText(error)}`);
  } finally {
    syncRequests.delete(id);
  }
}

// A cloud account announces its changes one file at a time (a batch rename, a copy of many
// files): a burst asks for one sync once it has settled, and changes heard while a run goes on
// ask for one more after it completes.
export const CHANGES_SETTLE_MS = 1000;
const changeTimers = new Map<number, ReturnType<typeof setTimeout>>();
const syncAgain = new Set<number>();

export function syncAfterChanges(id: number): void {
  clearTimeout(changeTimers.get(id));
  changeTimers.set(
    id,
    setTimeout(() => {
      changeTimers.delete(id);
      const status = findSource(id)?.syncStatus;
      if (syncRequests.has(id) || status === 'syncing') syncAgain.add(id);
      else if (status === 'idle') void syncSource(id);
    }, CHANGES_SETTLE_MS),
  );
}

function afterRun(id: number, completed: boolean): void {
  if (syncAgain.delete(id) && completed) syncAfterChanges(id);
}

async function replaceWith(command: 'refresh_source' | 'force_full_resync', id: number, failure: string): Promise<Source | null> {
  try {
    const source = await invoke(command, { id });
    replaceSource(source);
    return source;
  } catch (error) {
    toasts.error(`${failure}: ${errorText(error)}`);
    return null;
  }
}
export const refreshSource = (id: number) => replaceWith('refresh_source', id, 'Failed to refresh');
export const forceFullResync = (id: number) => replaceWith('force_full_resync', id, 'Failed to full resync');

// "Re-index": a local folder is walked again through its refresh; a cloud or network source
// synchronises.
export async function reindexSource(id: number): Promise<void> {
  if (findSource(id)?.type === 'local') await refreshSource(id);
  else await syncSource(id);
}

async function answerOrFalse(command: 'cancel_sync' | 'cancel_indexing', id: number): Promise<boolean> {
  try {
    return Boolean(await invoke(command, { id }));
  } catch {
    return false;
  }
}
export const cancelSync = (id: number) => answerOrFalse('cancel_sync', id);
export const cancelIndexing = (id: number) => answerOrFalse('cancel_indexing', id);

export async function reauthenticate(id: number): Promise<void> {
  try {
    await invoke('reauthenticate_source', { id });
    await loadSources();
    toasts.success('Re-authentication successful');
  } catch (error) {
    if (!isSilentOAuthOutcome(error)) toasts.error(`Couldn't re-authenticate. ${errorText(error)}`);
  }
}

export async function renameSource(id: number, name: string): Promise<Source> {
  const source = await invoke('rename_source', { id, name });
  replaceSource(source);
  return source;
}

export async function updateSourceIgnorePatterns(id: number, patterns: string[]): Promise<Source> {
  const source = await invoke('update_source_ignore_patterns', { id, patterns });
  replaceSource(source);
  return source;
}

export function getSources() {
  return {
    get sources() {
      return get(sources);
    },
    loadSources,
    syncSource,
    syncAfterChanges,
    reindexSource,
    removeSource,
    updateSource,
  };
}

// ---- Events ----

let handles: Unsubscribe[] = [];
const remote = (id: number) => {
  const source = findSource(id);
  return source !== undefined && source.type !== 'local';
};

const onlineHandler = () => {
  isOnline.set(true);
  console.info('Network connectivity restored');
};
const offlineHandler = () => {
  isOnline.set(false);
  console.info('Network connectivity lost');
};

// After a run ended without completing, the catalogue holds what it left: the pages it applied,
// counted in the source's file count (the progress events showed the run's own count), and, for
// an account that needs the user, "auth_required". A failed run's error arrives before its status
// is written: a source the catalogue still calls "syncing" then keeps the state the event gave.
async function reloadAfterRun(sourceId: number, failed: boolean, onReloaded: (sourceId: number) => void): Promise<void> {
  await loadSources();
  if (failed && findSource(sourceId)?.syncStatus === 'syncing') updateSource(sourceId, { syncStatus: 'error' });
  onReloaded(sourceId);
}

// `onSynced` hears of a source whose sync ended, once the sources are loaded again, so that a
// list showing it takes in the files the run wrote.
export async function setupEventListeners(onSynced: (sourceId: number) => void = () => {}): Promise<void> {
  await cleanupEventListeners();
  const on = async <E extends EventName>(event: E, handler: (payload: Events[E]) => void) => {
    try {
      handles.push(await listen(event, ({ payload }) => handler(payload)));
    } catch (error) {
      console.error(`Failed to follow ${event}:`, error);
    }
  };
  await Promise.all([
    on('source-added', insertByName),
    on('source-removed', ({ id }) => sources.update((list) => list.filter((s) => s.id !== id))),
    on('cloud-sync-started', ({ sourceId }) => {
      if (remote(sourceId)) updateSource(sourceId, { syncStatus: 'syncing' });
    }),
    on('cloud-sync-progress', ({ sourceId, filesProcessed }) => {
      if (remote(sourceId)) updateSource(sourceId, { fileCount: filesProcessed, syncStatus: 'syncing' });
    }),
    on(
      'cloud-sync-completed',
      async ({ sourceId, filesAdded, filesUpdated, filesDeleted }) => {
        afterRun(sourceId, true);
        if (filesAdded + filesUpdated + filesDeleted > 0) {
          toasts.success(`Sync complete: ${filesAdded} added, ${filesUpdated} updated, ${filesDeleted} deleted`);
        }
        await loadSources();
        onSynced(sourceId);
      },
    ),
    on('cloud-sync-error', async ({ sourceId, error }) => {
      afterRun(sourceId, false);
      const known = remote(sourceId);
      if (known) updateSource(sourceId, { syncStatus: 'error' });
      toasts.error(`Sync failed: ${error}`);
      if (known) await reloadAfterRun(sourceId, true, onSynced);
    }),
    on('source-counts-changed', ({ sourceId, fileCount }) =>
      updateSource(sourceId, { fileCount }),
    ),
    on('cloud-sync-cancelled', async ({ sourceId }) => {
      afterRun(sourceId, false);
      const known = remote(sourceId);
      if (known) updateSource(sourceId, { syncStatus: 'idle' });
      toasts.info('Sync cancelled');
      if (known) await reloadAfterRun(sourceId, false, onSynced);
    }),
  ]);
  if (typeof window !== 'undefined') {
    window.addEventListener('online', onlineHandler);
    window.addEventListener('offline', offlineHandler);
  }
}

export async function cleanupEventListeners(): Promise<void> {
  const list = handles;
  handles = [];
  if (typeof window !== 'undefined') {
    window.removeEventListener('online', onlineHandler);
    window.removeEventListener('offline', offlineHandler);
  }
  await Promise.all(list.map((unsubscribe) => unsubscribe()));
}
