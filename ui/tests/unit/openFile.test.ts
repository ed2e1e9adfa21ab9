import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
vi.mock('../../src/lib/bridge', () => import('./fakeCore'));
import { answer, callsOf, resetCore } from './fakeCore';
import { openSearchHit, revealSearchHit } from '../../src/lib/openFile';
import { toasts } from '../../src/lib/stores/toasts';

const shown: string[] = [];
beforeEach(() => {
  resetCore();
  shown.length = 0;
  vi.spyOn(toasts, 'error').mockImplementation((message: string) => (shown.push(message), 0));
});
afterEach(() => vi.restoreAllMocks());

describe('search hits', () => {
  it.each([
    ['the file is gone', { type: 'FileNotFound', path: '/a' }, 'File no longer exists at this location'],
    ['the core says it is missing', { type: 'Error', message: 'Open failed: No such file or directory' }, 'File no longer exists at this location'],
    ['no application takes it', { type: 'NoHandler', path: '/a' }, 'Failed to open file'],
  ])('opening a hit when %s tells the user so', async (_case, reply, text) => {
    answer('open_file', reply);
    await openSearchHit('/a');
    expect(callsOf('open_file')).toEqual([{ path: '/a', archiveId: null, archivePath: null, remoteId: null }]);
    expect(shown).toEqual([text]);
  });

  it('says nothing when the hit opens', async () => {
    answer('open_file', { type: 'Success' });
    await openSearchHit('/a');
    expect(shown).toEqual([]);
  });

  it.each([
    ['Failed to reveal: /a does not exist', 'File no longer exists at this location'],
    ['No file manager answered', 'Failed to reveal file'],
  ])('showing a hit in the file manager that fails with "%s" says "%s"', async (error, text) => {
    answer('reveal_in_file_manager', () => Promise.reject(error));
    await revealSearchHit('/a');
    expect(shown).toEqual([text]);
  });
});
