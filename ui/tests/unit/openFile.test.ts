import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
vi.mock('../../src/lib/bridge', () => import('./fakeCore'));
import { answer, callsOf, resetCore } from './fakeCore';
import { openItem, openSearchHit, revealSearchHit } from '../../src/lib/openFile';
import { shareFile } from '../../src/lib/itemActions';
import { toDisplayFile } from '../../src/lib/stores/listing';
import { sources } from '../../src/lib/stores/sources';
import { toasts } from '../../src/lib/stores/toasts';

const shown: string[] = [];
beforeEach(() => {
  resetCore();
  shown.length = 0;
  vi.spyOn(toasts, 'error').mockImplementation((message: string) => (shown.push(message), 0));
});
afterEach(() => vi.restoreAllMocks());

describe('rows', () => {
  // A remote id is only unique inside its source: a network file's is its path there.
  it.each([
    ['local', null, undefined],
    ['OneDrive', 'item-7', 2],
    ['WebDAV', '/Previews/notes what?.txt', 2],
    ['S3', '/Previews/notes what?.txt', 2],
  ])('opening and sharing a %s file name its source with its remote id %s', async (kind, remoteId, sourceId) => {
    const type = kind === 'local' ? 'local' : kind === 'OneDrive' ? 'cloud' : 'network';
    sources.set([{ type, id: 2, name: kind, fileCount: 1 } as never]);
    const file = toDisplayFile({ id: 9, sourceId: 2, name: 'notes what?.txt', extension: 'txt', path: remoteId ?? '/home/u/notes what?.txt', size: 1, modifiedAt: 0, archiveId: null, archivePath: null, remoteId, mimeType: null, isBundle: false, isHidden: false } as never);
    answer('open_file', { type: 'Success' });
    answer('resolve_share_path', { type: 'Resolved', path: '/tmp/copy.txt' });
    answer('plugin:sharekit|share_file', null);
    await openItem(file);
    await shareFile({ ...file, remoteSourceId: file.remoteSourceId, name: file.name });
    for (const command of ['open_file', 'resolve_share_path'] as const) {
      expect(callsOf(command)[0]).toMatchObject({ path: file.path, remoteId });
      expect(callsOf(command)[0].sourceId ?? undefined).toBe(sourceId);
    }
    expect(shown).toEqual([]);
  });
});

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
