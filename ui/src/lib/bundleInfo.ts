// The icon and display name of application bundles, asked of the core once per bundle path
// for the life of the page; a failed answer is kept as nothing so that it is not asked again.
import { writable } from 'svelte/store';
import { invoke } from './bridge';

const icons = new Map<string, string | null>();
const names = new Map<string, string | null>();
const running = new Set<string>();
export const bundleInfoVersion = writable(0);

export function requestBundleInfo(path: string, ask = (bundlePath: string) => invoke('get_bundle_info', { bundlePath })): void {
  if (icons.has(path) || running.has(path)) return;
  running.add(path);
  ask(path)
    .then(
      (reply) => {
        icons.set(path, reply.iconUrl ?? null);
        names.set(path, reply.displayName ?? null);
      },
      () => {
        icons.set(path, null);
        names.set(path, null);
      },
    )
    .finally(() => {
      running.delete(path);
      bundleInfoVersion.update((v) => v + 1);
    });
}

export const bundleIcon = (path: string) => icons.get(path) ?? null;
export const bundleDisplayName = (path: string) => names.get(path) ?? null;
