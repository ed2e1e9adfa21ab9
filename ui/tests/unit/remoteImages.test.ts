import { beforeEach, describe, expect, it, vi } from 'vitest';
vi.mock('../../src/lib/bridge', () => import('./fakeCore'));
import { answer, callsOf, deferred, resetCore } from './fakeCore';
import { MAX_DOWNLOADS, MAX_REMOTE_IMAGE_BYTES, releaseRemoteImages, remoteImagePath } from '../../src/lib/stores/remoteImages';

const image = (n: number, fields: Partial<{ sizeBytes: number; modifiedAt: number }> = {}) => ({
  sourceId: 3, remoteId: `/p${n}.png`, name: `p${n}.png`, sizeBytes: 100, modifiedAt: 1, ...fields,
});

beforeEach(async () => {
  resetCore();
  answer('cleanup_preview_temp_files', 0);
  answer('download_cloud_file_for_preview', (args: Record<string, unknown>) => `/run/previews/${args.fileName}`);
  await releaseRemoteImages();
  resetCore();
  answer('cleanup_preview_temp_files', 0);
});

describe('remote images of grid cards', () => {
  it('downloads each picture once, again when it changed, a few at a time, and lets them go together', async () => {
    const gate = deferred<string>();
    answer('download_cloud_file_for_preview', (args: Record<string, unknown>) => (args.fileName === 'p0.png' ? gate.promise : `/run/previews/${args.fileName}`));
    const many = Array.from({ length: MAX_DOWNLOADS + 2 }, (_, i) => remoteImagePath(image(i)));
    await Promise.resolve();
    expect(callsOf('download_cloud_file_for_preview').length).toBeLessThanOrEqual(MAX_DOWNLOADS);
    gate.resolve('/run/previews/p0.png');
    await Promise.all(many);
    expect(await remoteImagePath(image(1))).toBe('/run/previews/p1.png');
    await remoteImagePath(image(1, { modifiedAt: 2 }));
    expect(callsOf('download_cloud_file_for_preview')).toHaveLength(MAX_DOWNLOADS + 3);
    await releaseRemoteImages();
    expect(callsOf('cleanup_preview_temp_files')[0].paths).toHaveLength(MAX_DOWNLOADS + 3);
  });

  it('lets a picture still downloading go once it is made, and keeps one asked for after the release', async () => {
    const gate = deferred<string>();
    answer('download_cloud_file_for_preview', (args: Record<string, unknown>) => (args.fileName === 'p0.png' ? gate.promise : `/run/previews/${args.fileName}`));
    void remoteImagePath(image(0));
    const released = releaseRemoteImages();
    const later = remoteImagePath(image(1));
    gate.resolve('/run/previews/p0.png');
    await released;
    expect(callsOf('cleanup_preview_temp_files')).toEqual([{ paths: ['/run/previews/p0.png'] }]);
    expect(await later).toBe('/run/previews/p1.png');
    await releaseRemoteImages();
    expect(callsOf('cleanup_preview_temp_files').at(-1)).toEqual({ paths: ['/run/previews/p1.png'] });
  });

  it('leaves pictures too large for a card to their icon, and tries a failed download again', async () => {
    await expect(remoteImagePath(image(9, { sizeBytes: MAX_REMOTE_IMAGE_BYTES + 1 }))).rejects.toThrow();
    answer('download_cloud_file_for_preview', () => Promise.reject('Cannot reach the server'));
    await expect(remoteImagePath(image(8))).rejects.toBe('Cannot reach the server');
    answer('download_cloud_file_for_preview', '/run/previews/p8.png');
    expect(await remoteImagePath(image(8))).toBe('/run/previews/p8.png');
  });
});
