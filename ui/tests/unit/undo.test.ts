import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
vi.mock('../../src/lib/bridge', () => import('./fakeCore'));
import { answer, callsOf, resetCore } from './fakeCore';
import { CUT_BATCH_RENAME, NOTHING_TO_UNDO, applyBatchRename, offerCutBatchRename, undoLastOperation } from '../../src/lib/rename/apply';
import { invokeFileOperation } from '../../src/lib/stores/fileOperations';
import { toasts } from '../../src/lib/stores/toasts';

const shown: string[] = [];
beforeEach(() => {
  resetCore();
  shown.length = 0;
  for (const kind of ['show', 'info', 'success', 'error'] as const) {
    vi.spyOn(toasts, kind).mockImplementation((message: string) => (shown.push(message), 0));
  }
  answer('batch_rename', { type: 'success', filesProcessed: 2, undoId: 'u1' });
  answer('undo_batch_rename', { type: 'success', filesProcessed: 2, undoId: null });
});
afterEach(() => vi.restoreAllMocks());

describe('Ctrl+Z', () => {
  it('undoes the batch rename that ran last, once', async () => {
    const refreshed = vi.fn();
    await applyBatchRename([{ fileId: 1, newName: 'a' }, { fileId: 2, newName: 'b' }], refreshed);
    await undoLastOperation();
    expect(callsOf('undo_batch_rename')).toEqual([{ undoId: 'u1' }]);
    await undoLastOperation();
    expect(callsOf('undo_batch_rename')).toHaveLength(1);
    expect(shown).toEqual(['Renamed 2 files', 'Undid batch rename (2 files)', NOTHING_TO_UNDO]);
  });

  it('says that nothing can be undone once a copy has run since', async () => {
    await applyBatchRename([{ fileId: 1, newName: 'a' }], () => {});
    await invokeFileOperation(async () => ({ type: 'success', filesProcessed: 1 }));
    await undoLastOperation();
    expect(callsOf('undo_batch_rename')).toEqual([]);
    expect(shown.at(-1)).toBe(NOTHING_TO_UNDO);
  });
});

describe('a batch rename cut by the end of the last run', () => {
  it('is offered for undo once at the start, and Ctrl+Z undoes it', async () => {
    answer('take_cut_batch_rename', { undoId: 'cut1', files: 3 });
    const refreshed = vi.fn();
    await offerCutBatchRename(refreshed);
    expect(shown).toEqual([CUT_BATCH_RENAME]);
    await undoLastOperation();
    expect(callsOf('undo_batch_rename')).toEqual([{ undoId: 'cut1' }]);
    expect(refreshed).toHaveBeenCalledOnce();
  });

  it('offers nothing when every batch ended', async () => {
    answer('take_cut_batch_rename', null);
    await offerCutBatchRename(() => {});
    expect(shown).toEqual([]);
  });
});
