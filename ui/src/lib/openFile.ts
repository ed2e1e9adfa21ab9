// Opens an item with the system's default application and tells the user what went wrong.
import { invoke } from './bridge';
import { errorText } from './stores/reads';
import { toasts } from './stores/toasts';

type OpenFileResult =
  | { type: 'Success' }
  | { type: 'FileNotFound'; path: string }
  | { type: 'NoHandler'; path: string }
  | { type: 'ArchiveNotFound'; archive_path: string }
  | { type: 'ExtractionFailed'; archive_path: string; error: string }
  | { type: 'Error'; message: string };

// A remote file's source (cloud or network) goes with its remote id, which another source may
// hold too: a network file's remote id is its path inside the source.
type Openable = { path: string; archiveId: number | null; archivePath: string | null; remoteId: string | null; remoteSourceId?: number | null };

// The notice and the row's own text for a reply that is not a success, or null.
export function openFailure(result: OpenFileResult): { toast: string; inline: string } | null {
  switch (result.type) {
    case 'Success':
      return null;
    case 'FileNotFound':
      return { toast: 'File no longer exists', inline: 'File not found' };
    case 'NoHandler':
      return { toast: 'No application to open this file', inline: 'No application to open this file' };
    case 'ArchiveNotFound':
      return { toast: 'Archive no longer exists', inline: 'Archive not found' };
    case 'ExtractionFailed':
      return { toast: `Extraction failed: ${result.error}`, inline: 'Failed to extract file' };
    default:
      return { toast: result.message || 'Failed to open file', inline: result.message || 'Failed to open file' };
  }
}

const request = (item: Openable) =>
  invoke('open_file', {
    path: item.path,
    archiveId: item.archiveId,
    archivePath: item.archivePath,
    remoteId: item.remoteId,
    sourceId: item.remoteSourceId,
  });

// Opens the item; a failure is told by a notice and its row text is answered (null on success).
export async function openWithNotice(item: Openable): Promise<string | null> {
  try {
    const failure = openFailure(await request(item));
    if (failure) toasts.error(failure.toast);
    return failure?.inline ?? null;
  } catch (error) {
    const text = errorText(error);
    toasts.error(text);
    return text;
  }
}

export async function openItem(item: Openable): Promise<void> {
  await openWithNotice(item);
}

// ---- Search hits ----

// A hit comes from an index that may be older than the disk: a path gone since says so.
const VANISHED = 'File no longer exists at this location';
const isVanished = (text: string) => ['not found', 'No such file', 'does not exist'].some((sign) => text.includes(sign));

export async function openSearchHit(path: string): Promise<void> {
  try {
    const result = await request({ path, archiveId: null, archivePath: null, remoteId: null });
    if (result.type === 'Success') return;
    const text = result.type === 'Error' ? result.message : '';
    toasts.error(result.type === 'FileNotFound' || isVanished(text) ? VANISHED : 'Failed to open file');
  } catch (error) {
    toasts.error(isVanished(errorText(error)) ? VANISHED : 'Failed to open file');
  }
}

export async function revealSearchHit(path: string): Promise<void> {
  try {
    await invoke('reveal_in_file_manager', { path });
  } catch (error) {
    toasts.error(isVanished(errorText(error)) ? VANISHED : 'Failed to reveal file');
  }
}
