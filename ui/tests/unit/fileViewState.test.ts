import { afterEach, describe, expect, it, vi } from 'vitest';
vi.mock('../../src/lib/bridge', () => import('./fakeCore'));
import { answer, callsOf, deferred, resetCore } from './fakeCore';
import { FileViewState } from '../../src/lib/fileViewState.svelte';
import { createWindowState } from '../../src/lib/stores/windowState';

const label = (id: number, name: string) => ({ id, name, color: '#f00', position: id });
const settle = () => new Promise((resolve) => setTimeout(resolve));

afterEach(() => resetCore());

// The tests run the interface's server build, where a view's effects do not run: the reads
// here are the ones the views ask for themselves.
const viewState = (shown: () => number[], withTags: boolean, renamed = () => {}) =>
  new FileViewState({ shownFileIds: shown, withTags, renamed });

describe('labels and tags of the shown files', () => {
  it('asks once for the files not yet known, and again for those a change made stale', async () => {
    answer('get_file_color_labels', ({ fileIds }: Record<string, unknown>) =>
      Object.fromEntries((fileIds as number[]).map((id) => [String(id), id === 2 ? label(1, 'Red') : null])),
    );
    answer('get_file_tags', { 2: [{ id: 4, name: 'work' }] });
    let shown = [1, 2];
    const state = viewState(() => shown, true);
    state.ensureDetails();
    await settle();
    expect(state.labels.get(2)).toMatchObject({ name: 'Red' });
    expect(state.withDetails({ id: 2 })).toMatchObject({ tags: [{ name: 'work' }] });
    shown = [1, 2, 3];
    state.ensureDetails();
    await settle();
    expect(callsOf('get_file_tags').map((c) => c.fileIds)).toEqual([[1, 2], [3]]);
    state.invalidateTagCache([2]);
    await settle();
    expect(callsOf('get_file_tags').map((c) => c.fileIds)).toEqual([[1, 2], [3], [2]]);
  });

  it('asks the column view no tags', async () => {
    answer('get_file_color_labels', { 5: label(2, 'Blue') });
    const state = viewState(() => [5], false);
    state.ensureDetails();
    await settle();
    expect(state.labels.get(5)).toMatchObject({ name: 'Blue' });
    expect(callsOf('get_file_tags')).toEqual([]);
  });
});

describe('inline rename', () => {
  it('shows the new name while the core renames, and lists the rows again after', async () => {
    const reply = deferred<unknown>();
    answer('rename_file', () => reply.promise);
    const renamed = vi.fn();
    const state = viewState(() => [], true, renamed);
    state.startRename(7);
    const saving = state.saveRename(7, 'b.txt');
    expect([state.renamingFileId, state.pendingNames.get(7)]).toEqual([null, 'b.txt']);
    reply.resolve({ type: 'success' });
    await saving;
    expect([state.pendingNames.size, renamed.mock.calls.length]).toEqual([0, 1]);
  });
});

describe('the row selected after a delete', () => {
  const keyed = (keys: string[]) => ({ count: keys.length, keyAt: (i: number) => keys[i] ?? null });

  it('waits while the deleted rows are listed, then selects the row that took their place, once', () => {
    const { navigation } = createWindowState();
    let rows = keyed(['file:1', 'file:2', 'file:3']);
    const state = new FileViewState({ shownFileIds: () => [], withTags: true, renamed: () => {}, successor: { navigation, tabId: () => 't', rows: () => rows } });
    const handOver = state.captureDeleteSuccessor({ fileIds: [2], folderPaths: [] }, 1);
    const selected: number[] = [];
    state.selectSuccessor((i) => selected.push(i));
    expect(navigation.peekPendingSuccessor('t')).toBeUndefined();
    handOver();
    state.selectSuccessor((i) => selected.push(i));
    expect([selected, navigation.peekPendingSuccessor('t') !== undefined]).toEqual([[], true]);
    rows = keyed(['file:1', 'file:3']);
    state.selectSuccessor((i) => selected.push(i));
    state.selectSuccessor((i) => selected.push(i));
    expect(selected).toEqual([1]);
  });

  it('drops the choice when the reloaded view is empty, and makes none in a view without successors', () => {
    const { navigation } = createWindowState();
    let rows = keyed(['file:1', 'file:2']);
    const list = new FileViewState({ shownFileIds: () => [], withTags: true, renamed: () => {}, successor: { navigation, tabId: () => 't', rows: () => rows } });
    list.captureDeleteSuccessor({ fileIds: [1], folderPaths: [] }, 0)();
    rows = keyed([]);
    const selected: number[] = [];
    list.selectSuccessor((i) => selected.push(i));
    expect([selected, navigation.peekPendingSuccessor('t')]).toEqual([[], undefined]);

    const grid = viewState(() => [], true);
    grid.captureDeleteSuccessor({ fileIds: [1], folderPaths: [] }, 0)();
    grid.selectSuccessor((i) => selected.push(i));
    expect(selected).toEqual([]);
  });
});
