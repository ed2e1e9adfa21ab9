// Making a folder from the file views: the name checks of the New Folder dialog and the call
// for the kind of source it goes into.
import { invoke } from './bridge';
import { invokeFileOperation } from './stores/fileOperations';
import { errorText } from './stores/reads';
import { refreshSource } from './stores/sources';
import { toasts } from './stores/toasts';
import type { NavigationSegment, Source } from './stores/types';

// The characters a folder's name may not hold where it goes: "/" anywhere; the cloud services
// refuse these too, a local disk, a WebDAV server or a bucket does not.
const REFUSED_BY_CLOUD = ['\\', ':', '*', '?', '"', '<', '>', '|'];
export const refusedCharacters = (type: Source['type'] | undefined): string[] => (type === 'cloud' ? ['/', ...REFUSED_BY_CLOUD] : ['/']);

// The refusal of a folder name, or null when it may be created (the name is trimmed first).
export function folderNameError(raw: string, refused: readonly string[]): string | null {
  const name = raw.trim();
  if (name === '') return 'Folder name cannot be empty';
  if (name.length > 255) return 'Folder name cannot exceed 255 characters';
  if (name === '.' || name === '..') return 'Invalid folder name';
  const bad = refused.find((c) => name.includes(c));
  return bad ? `Folder name cannot contain '${bad}'` : null;
}

// Where a new folder goes: its parent, its source, and the navigation path that names the
// provider folder of a cloud parent; a parent picked from its own row names that folder itself.
export interface FolderPlace {
  parentPath: string;
  sourceId: number;
  navigationPath: NavigationSegment[];
  cloudFolderId?: string | null;
}

type CreateReply = { type: 'success' } | { type: 'already_exists' } | { type: 'error'; message: string };

// The provider folder a new cloud folder goes under: the folder its row named, the account's
// root at the source root, else the innermost cloud folder of the navigation path.
function cloudParent(parentPath: string, source: Source, navigationPath: NavigationSegment[], cloudFolderId: string | null) {
  if (source.type !== 'cloud') return null;
  if (cloudFolderId) return { folderId: cloudFolderId, path: parentPath };
  if (parentPath === '/') return { folderId: 'root', path: '/' };
  const inner = [...navigationPath].reverse().find((s) => s.type === 'cloud-folder');
  return inner && inner.type === 'cloud-folder' && inner.cloudFolderId ? { folderId: inner.cloudFolderId, path: inner.path } : null;
}

export async function createFolderIn(
  parentPath: string,
  rawName: string,
  source: Source,
  navigationPath: NavigationSegment[],
  refresh: () => void | Promise<void>,
  cloudFolderId: string | null = null,
): Promise<void> {
  const folderName = rawName.trim();
  try {
    let reply: CreateReply;
    if (source.type === 'cloud') {
      const parent = cloudParent(parentPath, source, navigationPath, cloudFolderId);
      if (!parent) {
        toasts.error('Cannot determine cloud folder location');
        return;
      }
      reply = await invokeFileOperation(() =>
        invoke('create_cloud_folder', { sourceId: source.id, parentFolderId: parent.folderId, parentPath: parent.path, folderName }),
      );
    } else if (source.type === 'network') {
      reply = await invokeFileOperation(() => invoke('create_network_folder', { sourceId: source.id, parentPath, folderName }));
    } else {
      reply = await invokeFileOperation(() => invoke('create_folder', { parentPath, folderName }));
      if (reply.type === 'success') void refreshSource(source.id);
    }
    if (reply.type === 'success') {
      toasts.success('Folder created');
      await refresh();
    } else if (reply.type === 'already_exists') toasts.error(`A folder named "${folderName}" already exists`);
    else toasts.error(reply.message);
  } catch (error) {
    toasts.error(errorText(error));
  }
}
