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

export async function openItem(item: { path: string; archiveId: number | null; archivePath: string | null; remoteId: string | null }) {
  try {
    const result = await invoke<OpenFileResult>('open_file', {
      path: item.path,
      archiveId: item.archiveId,
      archivePath: item.archivePath,
      remoteId: item.remoteId,
    });
    switch (result.type) {
      case 'Success':
        return;
      case 'FileNotFound':
        toasts.error('File no longer exists');
        return;
      case 'NoHandler':
        toasts.error('No application to open this file');
        return;
      case 'ArchiveNotFound':
        toasts.error('Archive no longer exists');
        return;
      case 'ExtractionFailed':
        toasts.error(`Extraction failed: ${result.error}`);
        return;
      default:
        toasts.error(('message' in result && result.message) || 'Failed to open file');
    }
  } catch (error) {
    toasts.error(errorText(error));
  }
}

export async function revealItem(path: string) {
  try {
    await invoke('reveal_in_file_manager', { path });
  } catch {
    // reveal failures are not reported
  }
}
