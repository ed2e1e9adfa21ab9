// The pictures of grid cards for images on cloud and network sources: each downloaded once into
// the core's folder of preview copies (the window serves it), a few at a time, and let go with
// the preview's copies when the window closes.
import { invoke } from '../bridge';

export const MAX_REMOTE_IMAGE_BYTES = 20 * 1024 * 1024;
export const MAX_DOWNLOADS = 4;

export interface RemoteImage {
  sourceId: number;
  remoteId: string;
  name: string;
  sizeBytes: number;
  modifiedAt: number;
}

const copies = new Map<string, Promise<string>>();
const waiting: (() => void)[] = [];
let running = 0;

// A changed file (another size or time) is another picture.
const keyOf = (image: RemoteImage) => `${image.sourceId}:${image.remoteId}:${image.sizeBytes}:${image.modifiedAt}`;

async function inTurn<T>(work: () => Promise<T>): Promise<T> {
  if (running >= MAX_DOWNLOADS) await new Promise<void>((go) => waiting.push(go));
  running += 1;
  try {
    return await work();
  } finally {
    running -= 1;
    waiting.shift()?.();
  }
}

// The local path of the image's copy; a refused or failed download rejects, and is tried again
// the next time the card asks.
export function remoteImagePath(image: RemoteImage): Promise<string> {
  if (image.sizeBytes > MAX_REMOTE_IMAGE_BYTES) return Promise.reject(new Error('too large for a card'));
  const key = keyOf(image);
  let copy = copies.get(key);
  if (!copy) {
    copy = inTurn(() => invoke('download_cloud_file_for_preview', { sourceId: image.sourceId, remoteId: image.remoteId, fileName: image.name }));
    copy.catch(() => copies.delete(key));
    copies.set(key, copy);
  }
  return copy;
}

// Forgets every copy and asks the core to remove them (failures ignored).
export async function releaseRemoteImages(): Promise<void> {
  // The copies asked for until now, downloads still running among them (their copies go once
  // they are made); a picture asked for meanwhile is a copy of the next showing.
  const released = [...copies.values()];
  copies.clear();
  const settled = await Promise.allSettled(released);
  const paths = settled.flatMap((s) => (s.status === 'fulfilled' ? [s.value] : []));
  if (paths.length > 0) invoke('cleanup_preview_temp_files', { paths }).catch(() => {});
}
