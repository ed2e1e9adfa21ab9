// Turning a folder of the computer into a local source: the system's folder dialog, the core's
// check, an explanation of every refusal, the name and skip patterns, and the add itself. The
// flow's state is one store that the sidebar draws as its dialogs.
import { get, writable } from 'svelte/store';
import { invoke } from './bridge';
import { addLocalSource, checkSourcePath, isSystemDriveRoot, type SourceCheckResult } from './stores/sources';
import { toasts } from './stores/toasts';
import type { Source } from './stores/types';

export interface OverlapState {
  newPath: string;
  existingSource: Source;
  overlapType: 'child' | 'parent';
}
export interface AddFolderState {
  pendingPath: string | null;
  adding: boolean;
  naming: boolean;
  overlap: OverlapState | null;
  systemDrive: { mode: 'blocked' | 'confirm'; path: string } | null;
}

const idle = (): AddFolderState => ({ pendingPath: null, adding: false, naming: false, overlap: null, systemDrive: null });

// The system's folder dialog; answers a path, or null when the user cancels.
export async function chooseFolder(title: string): Promise<string | null> {
  const options = Object.freeze({ directory: true, title });
  const chosen = await invoke('plugin:dialog|open', { options });
  return typeof chosen === 'string' ? chosen : null;
}

// `onAdded` gets the new source, which the window then shows while it is indexed.
export function createAddFolderFlow(onAdded: (source: Source) => void) {
  const state = writable<AddFolderState>(idle());
  const patch = (fields: Partial<AddFolderState>) => state.update((s) => ({ ...s, ...fields }));

  // The refusals shared by the check and the add; true when the reply was one.
  function explain(reply: SourceCheckResult): boolean {
    switch (reply.type) {
      case 'pathOverlap':
        patch({ overlap: { newPath: reply.new_path, existingSource: reply.existing_source, overlapType: reply.overlap_type } });
        return true;
      case 'alreadyExists':
        toasts.error('This folder is already added');
        return true;
      case 'permissionDenied':
        toasts.error('Permission denied to access this folder');
        return true;
      case 'notADirectory':
        toasts.error('The selected path is not a directory');
        return true;
      case 'systemRootBlocked':
        patch({ systemDrive: { mode: 'blocked', path: reply.path } });
        return true;
      case 'error':
        toasts.error(reply.message);
        return true;
      default:
        return false;
    }
  }

  async function start(): Promise<void> {
    try {
      const path = await chooseFolder('Select a folder to index');
      if (path === null) return;
      if (explain(await checkSourcePath(path))) return;
      if (await isSystemDriveRoot(path)) {
        patch({ pendingPath: path, systemDrive: { mode: 'confirm', path } });
        return;
      }
      patch({ pendingPath: path, naming: true });
    } catch (error) {
      console.error('Failed to open folder picker:', error);
      toasts.error('Failed to open folder picker');
    }
  }

  async function confirmName(name: string, ignorePatterns: string[]): Promise<void> {
    const path = get(state).pendingPath;
    patch({ naming: false });
    if (path === null) return;
    patch({ adding: true });
    try {
      const reply = await addLocalSource(path, name, ignorePatterns);
      if (reply.type === 'success') onAdded(reply.source);
      else explain(reply);
    } catch (error) {
      console.error('Failed to add source:', error);
      toasts.error('Failed to add source');
    } finally {
      patch({ adding: false, pendingPath: null });
    }
  }

  return {
    state,
    start,
    confirmName,
    cancelName: () => patch({ naming: false }),
    closeOverlap: () => patch({ overlap: null }),
    // "Add anyway" on the system drive: name the still pending path.
    confirmSystemDrive: () => patch({ systemDrive: null, naming: get(state).pendingPath !== null }),
    closeSystemDrive: () => {
      const confirm = get(state).systemDrive?.mode === 'confirm';
      patch({ systemDrive: null, ...(confirm ? { pendingPath: null } : {}) });
    },
  };
}
export type AddFolderFlow = ReturnType<typeof createAddFolderFlow>;
