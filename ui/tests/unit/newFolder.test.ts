import { beforeEach, describe, expect, it, vi } from 'vitest';
vi.mock('../../src/lib/bridge', () => import('./fakeCore'));
import { get } from 'svelte/store';
import { answer, callsOf, resetCore } from './fakeCore';
import { createFolderIn } from '../../src/lib/newFolder';
import { toasts } from '../../src/lib/stores/toasts';
import type { NavigationSegment, Source } from '../../src/lib/stores/types';

const drive: Source = { id: 2, type: 'cloud', name: 'Drive', provider: 'onedrive', accountId: 'acc', email: null, fileCount: 0, lastSyncedAt: null, createdAt: 0, ignorePatterns: [], syncStatus: 'idle' };
const insideWork: NavigationSegment[] = [{ type: 'cloud-folder', name: 'Work', path: '/Work', cloudFolderId: 'WORK-ID', cloudAccountId: 'acc' }];

beforeEach(() => {
  resetCore();
  for (const t of get(toasts)) toasts.dismiss(t.id);
  answer('create_cloud_folder', { type: 'success' });
});

describe('a new folder in a cloud source', () => {
  it.each([
    ['at the root', '/', [], null, { parentFolderId: 'root', parentPath: '/' }],
    ['in the folder shown', '/Work', insideWork, null, { parentFolderId: 'WORK-ID', parentPath: '/Work' }],
    ['in a folder picked from its row, not the one shown', '/Docs', [], 'DOCS-ID', { parentFolderId: 'DOCS-ID', parentPath: '/Docs' }],
    ['in a subfolder row of the folder shown', '/Work/Plans', insideWork, 'PLANS-ID', { parentFolderId: 'PLANS-ID', parentPath: '/Work/Plans' }],
  ])('%s goes under its provider folder', async (_, parentPath, navigation, rowFolderId, expected) => {
    const refresh = vi.fn();
    await createFolderIn(parentPath, ' New ', drive, navigation as NavigationSegment[], refresh, rowFolderId);
    expect(callsOf('create_cloud_folder')).toEqual([{ sourceId: 2, folderName: 'New', ...expected }]);
    expect(get(toasts).map((t) => t.message)).toEqual(['Folder created']);
    expect(refresh).toHaveBeenCalled();
  });

  it('refuses a folder whose provider folder is unknown and asks nothing', async () => {
    await createFolderIn('/Docs', 'New', drive, [], () => {});
    expect(callsOf('create_cloud_folder')).toEqual([]);
    expect(get(toasts).map((t) => t.message)).toEqual(['Cannot determine cloud folder location']);
  });
});
