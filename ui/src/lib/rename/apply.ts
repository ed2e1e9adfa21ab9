// Sends a batch of renames through the file-operation queue and offers its undo.
import { invoke } from '../bridge';
import { fileOperationQueue, invokeFileOperation } from '../stores/fileOperations';
import { errorText } from '../stores/reads';
import { toasts } from '../stores/toasts';
import type { BatchRenameResult } from '../bridgeTypes';
export type { BatchRenameResult };

export interface Rename {
  fileId: number;
  newName: string;
}

// A batch rename is the one operation that can be undone, and only while no other operation has
// begun since.
let undoable: { undoId: string; done: () => void; startedCount: number } | null = null;
const remember = (undoId: string | null, done: () => void) => {
  undoable = undoId ? { undoId, done, startedCount: fileOperationQueue.startedCount } : null;
};

export const NOTHING_TO_UNDO = 'Nothing to undo. Only a batch rename can be undone, until another file operation runs.';

// Ctrl+Z: undoes the batch rename that ran last, or says why nothing can be undone.
export async function undoLastOperation(): Promise<void> {
  if (!undoable || undoable.startedCount !== fileOperationQueue.startedCount) {
    toasts.info(NOTHING_TO_UNDO);
    return;
  }
  await undoBatchRename(undoable.undoId, undoable.done);
}

export async function applyBatchRename(renames: Rename[], done: () => void): Promise<void> {
  if (renames.length === 0) return;
  const key = `batch_rename:${renames.map((r) => `${r.fileId}>${r.newName}`).join(',')}`;
  try {
    const result = await invokeFileOperation(() => invoke('batch_rename', { renames }), { key });
    const undo = (id: string | null) => (id ? { action: { label: 'Undo', callback: () => void undoBatchRename(id, done) } } : {});
    if (result.type !== 'error') remember(result.undoId, done);
    if (result.type === 'success') {
      const n = result.filesProcessed;
      toasts.show(`Renamed ${n} file${n === 1 ? '' : 's'}`, 'success', undo(result.undoId));
      done();
    } else if (result.type === 'partial_success') {
      toasts.show(`Renamed ${result.filesProcessed} files, ${result.failed.length} failed`, 'error', { ...undo(result.undoId), duration: 10000 });
      done();
    } else toasts.error(result.message);
  } catch (error) {
    toasts.error(errorText(error));
  }
}

export async function undoBatchRename(undoId: string, done: () => void): Promise<void> {
  try {
    const result = await invokeFileOperation(() => invoke('undo_batch_rename', { undoId }), {
      key: `undo_batch_rename:${undoId}`,
    });
    if (result.type === 'success') {
      if (undoable?.undoId === undoId) undoable = null;
      toasts.success(`Undid batch rename (${result.filesProcessed} files)`);
      done();
    } else if (result.type === 'error') toasts.error(`Undo failed: ${result.message}`);
  } catch (error) {
    toasts.error(`Undo failed: ${errorText(error)}`);
  }
}

export const CUT_BATCH_RENAME = 'A batch rename was interrupted before it finished';

// A batch rename (or its undo) that the last run did not finish, because the app was killed or
// crashed part-way, is offered for undo once, at the next start.
export async function offerCutBatchRename(done: () => void): Promise<void> {
  let cut: { undoId: string; files: number } | null;
  try {
    cut = await invoke('take_cut_batch_rename');
  } catch (error) {
    console.error('Reading the interrupted batch rename failed:', error);
    return;
  }
  if (!cut) return;
  const { undoId } = cut;
  remember(undoId, done);
  toasts.show(CUT_BATCH_RENAME, 'error', { action: { label: 'Undo', callback: () => void undoBatchRename(undoId, done) }, duration: 10000 });
}
