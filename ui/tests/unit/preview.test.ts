import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
vi.mock('../../src/lib/bridge', () => import('./fakeCore'));
import { get } from 'svelte/store';
import { answer, callsOf, deferred, resetCore } from './fakeCore';
import { CACHE_LIMIT_BYTES, LOAD_DELAY_MS, buildPreviewFileInfoFromSearchHit, createPreviewState, type PreviewFileInfo } from '../../src/lib/stores/preview';
import { fileCategory, extensionOf } from '../../src/lib/preview/kinds';

const file = (id: number, name: string, fields: Partial<PreviewFileInfo> = {}): PreviewFileInfo => ({
  fileId: id,
  name,
  extension: extensionOf(name),
  path: `/home/u/${name}`,
  size: 10,
  modifiedAt: 1700000000,
  category: fileCategory(name),
  isCloud: false,
  sourceId: 0,
  remoteId: null,
  archiveId: null,
  ...fields,
});

// Lets the pending delay fire and every awaited reply settle.
async function settle() {
  await vi.advanceTimersByTimeAsync(LOAD_DELAY_MS);
  await vi.runAllTimersAsync();
}

describe('preview state', () => {
  beforeEach(() => {
    resetCore();
    vi.useFakeTimers();
    vi.spyOn(console, 'warn').mockImplementation(() => {});
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it('loads only the last of quick moves, after the delay', async () => {
    answer('read_text_file_preview', ({ path }: Record<string, unknown>) => ({ content: `text of ${path}`, truncated: false, totalSize: 7 }));
    const preview = createPreviewState();
    preview.setFile(file(1, 'a.ts'));
    await vi.advanceTimersByTimeAsync(LOAD_DELAY_MS - 10);
    preview.setFile(file(2, 'b.py'));
    expect(get(preview).isLoading).toBe(true);
    await settle();
    expect(callsOf('read_text_file_preview')).toEqual([{ path: '/home/u/b.py' }]);
    const { content, isLoading } = get(preview);
    expect(isLoading).toBe(false);
    expect(content).toMatchObject({ fileId: 2, category: 'text', textContent: 'text of /home/u/b.py', language: 'python', totalSize: 7 });
  });

  it('keeps the shown file when it is chosen again, dropping only the summary and taking its new label', async () => {
    answer('read_text_file_preview', { content: 'x', truncated: false, totalSize: 1 });
    const preview = createPreviewState();
    preview.setFile(file(1, 'a.txt'));
    await settle();
    const red = { id: 3, name: 'Red', colorKey: 'red' as const, sortOrder: 0, createdAt: 0 };
    preview.setFile(file(1, 'a.txt', { colorLabel: red }));
    await settle();
    expect(callsOf('read_text_file_preview')).toHaveLength(1);
    expect(get(preview).content?.textContent).toBe('x');
    expect(get(preview).currentFile?.colorLabel).toEqual(red);
  });

  it('drops the reply of a load that a newer file superseded', async () => {
    const slow = deferred<unknown>();
    answer('read_text_file_preview', ({ path }: Record<string, unknown>) => (path === '/home/u/old.txt' ? slow.promise : { content: 'new', truncated: false, totalSize: 3 }));
    const preview = createPreviewState();
    preview.setFile(file(1, 'old.txt'));
    await vi.advanceTimersByTimeAsync(LOAD_DELAY_MS);
    preview.setFile(file(2, 'new.txt'));
    await settle();
    slow.resolve({ content: 'old', truncated: false, totalSize: 3 });
    await vi.runAllTimersAsync();
    expect(get(preview).content).toMatchObject({ fileId: 2, textContent: 'new' });
  });

  it('turns load failures into the texts of the pane and ignores aborts', async () => {
    const preview = createPreviewState();
    answer('read_text_file_preview', () => Promise.reject('Cannot read file: No such file or directory'));
    preview.setFile(file(1, 'gone.txt'));
    await settle();
    expect(get(preview)).toMatchObject({ error: 'File no longer accessible', isLoading: false });
    answer('read_text_file_preview', () => Promise.reject('Aborted'));
    preview.setFile(file(2, 'other.txt'));
    await settle();
    expect(get(preview)).toMatchObject({ error: null, isLoading: true });
  });

  it.each([
    ['letter.docx', 'extract_enriched_document_text'],
    ['deck.pptx', 'extract_presentation_text'],
    ['table.xlsx', 'extract_spreadsheet_preview'],
  ])('shows the shell thumbnail of %s when the reader finds it too large', async (name, command) => {
    answer(command, () => Promise.reject('File is too large to preview (60 MB)'));
    answer('generate_shell_thumbnail', { thumbnailPath: '/tmp/preview/thumb.png' });
    const preview = createPreviewState();
    preview.setFile(file(1, name));
    await settle();
    expect(callsOf('generate_shell_thumbnail')).toEqual([{ path: `/home/u/${name}`, maxSize: 512 }]);
    expect(get(preview).content).toMatchObject({ category: 'unsupported', shellThumbnailUrl: 'asset://localhost/tmp/preview/thumb.png' });
  });

  it('gives other files their thumbnail, or none when the shell has none', async () => {
    answer('generate_shell_thumbnail', () => Promise.reject('no thumbnail'));
    const preview = createPreviewState();
    preview.setFile(file(1, 'README'));
    await settle();
    expect(get(preview)).toMatchObject({ error: null, content: { category: 'unsupported', shellThumbnailUrl: null } });
  });

  it('loads nothing for a member of an archive and lists the members of an archive', async () => {
    answer('get_archive_contents', [{ id: 9, name: 'in.txt', archivePath: 'docs/in.txt', size: 4 }]);
    const preview = createPreviewState();
    preview.setFile(file(5, 'in.txt', { archiveId: 3, path: '/home/u/pack.zip' }));
    await settle();
    expect(get(preview).content).toMatchObject({ category: 'unsupported', shellThumbnailUrl: null });
    preview.setFile(file(3, 'pack.zip'));
    await settle();
    expect(callsOf('get_archive_contents')).toEqual([{ archiveId: 3 }]);
    expect(callsOf('read_text_file_preview')).toEqual([]);
    expect(get(preview).content?.archiveContents).toHaveLength(1);
  });

  it('gives pictures and PDF files the asset address of their path', async () => {
    const preview = createPreviewState();
    preview.setFile(file(1, 'scan.pdf'));
    await settle();
    expect(get(preview).content).toMatchObject({ category: 'pdf', assetUrl: 'asset://localhost/home/u/scan.pdf' });
  });

  it('downloads a cloud file once, says when it has no provider id, and evicts the oldest copies past the budget', async () => {
    let n = 0;
    answer('download_cloud_file_for_preview', () => `/tmp/preview/copy${++n}.png`);
    answer('cleanup_preview_temp_files', 1);
    const preview = createPreviewState();
    const cloud = (id: number, size: number) => file(id, `p${id}.png`, { isCloud: true, sourceId: 4, remoteId: `r${id}`, size });

    preview.setFile(cloud(1, CACHE_LIMIT_BYTES / 2));
    await settle();
    expect(callsOf('download_cloud_file_for_preview')).toEqual([{ sourceId: 4, remoteId: 'r1', fileName: 'p1.png' }]);
    expect(get(preview).content?.assetUrl).toBe('asset://localhost/tmp/preview/copy1.png');
    vi.advanceTimersByTime(1000);
    preview.setFile(cloud(2, CACHE_LIMIT_BYTES / 2));
    await settle();
    vi.advanceTimersByTime(1000);
    preview.setFile(cloud(1, CACHE_LIMIT_BYTES / 2));
    await settle();
    expect(callsOf('download_cloud_file_for_preview')).toHaveLength(2);

    vi.advanceTimersByTime(1000);
    preview.setFile(cloud(3, 10));
    await settle();
    expect(callsOf('cleanup_preview_temp_files')).toEqual([{ paths: ['/tmp/preview/copy2.png'] }]);
    expect(get(preview).totalCacheSize).toBe(CACHE_LIMIT_BYTES / 2 + 10);
    expect(preview.getCacheTempPaths().sort()).toEqual(['/tmp/preview/copy1.png', '/tmp/preview/copy3.png']);

    // The window closed: every copy goes, and the next look downloads afresh.
    preview.releaseCopies();
    expect((callsOf('cleanup_preview_temp_files').at(-1)?.paths as string[]).sort()).toEqual(['/tmp/preview/copy1.png', '/tmp/preview/copy3.png']);
    expect(preview.getCacheTempPaths()).toEqual([]);
    expect(get(preview).totalCacheSize).toBe(0);
    vi.advanceTimersByTime(1000);
    preview.setFile(cloud(1, 10));
    await settle();
    expect(callsOf('download_cloud_file_for_preview')).toHaveLength(4);

    preview.setFile(file(7, 'offline.png', { isCloud: true, sourceId: 4 }));
    await settle();
    expect(get(preview).error).toBe('File unavailable offline');
  });

  it('removes the copy of a download that was answered after the window let its copies go, and loads the file afresh next time', async () => {
    const gate = deferred<string>();
    answer('download_cloud_file_for_preview', () => gate.promise);
    answer('cleanup_preview_temp_files', 1);
    const preview = createPreviewState();
    const remote = file(6, 'late.png', { isCloud: true, sourceId: 4, remoteId: '/late.png' });

    preview.setFile(remote);
    await vi.advanceTimersByTimeAsync(LOAD_DELAY_MS);
    expect(callsOf('download_cloud_file_for_preview')).toHaveLength(1);
    preview.releaseCopies();
    expect(get(preview)).toMatchObject({ currentFile: null, isLoading: false });
    gate.resolve('/tmp/preview/late.png');
    await vi.runAllTimersAsync();
    expect(callsOf('cleanup_preview_temp_files')).toEqual([{ paths: ['/tmp/preview/late.png'] }]);
    expect(preview.getCacheTempPaths()).toEqual([]);
    expect(get(preview).content).toBeNull();

    answer('download_cloud_file_for_preview', '/tmp/preview/late.png');
    preview.setFile(remote);
    await settle();
    expect(callsOf('download_cloud_file_for_preview')).toHaveLength(2);
    expect(get(preview).content?.assetUrl).toBe('asset://localhost/tmp/preview/late.png');
    expect(preview.getCacheTempPaths()).toEqual(['/tmp/preview/late.png']);
  });

  it('shows a remote file again once a sync gave it another size or time, and drops the old copy', async () => {
    let n = 0;
    answer('download_cloud_file_for_preview', () => `/tmp/preview/copy${++n}.txt`);
    answer('read_text_file_preview', ({ path }: Record<string, unknown>) => ({ content: `text of ${path}`, truncated: false, totalSize: 1 }));
    answer('cleanup_preview_temp_files', 1);
    const preview = createPreviewState();
    const remote = (fields: Partial<PreviewFileInfo>) => file(5, 'notes.txt', { isCloud: true, sourceId: 4, remoteId: '/notes.txt', ...fields });

    preview.setFile(remote({}));
    await settle();
    expect(get(preview).content?.textContent).toBe('text of /tmp/preview/copy1.txt');
    // The same record drawn again loads nothing.
    preview.setFile(remote({}));
    await settle();
    expect(callsOf('download_cloud_file_for_preview')).toHaveLength(1);

    for (const [changed, copy] of [[{ size: 11 }, 2], [{ size: 11, modifiedAt: 1700000100 }, 3]] as const) {
      preview.setFile(remote(changed));
      await settle();
      expect(get(preview).content?.textContent).toBe(`text of /tmp/preview/copy${copy}.txt`);
      expect(callsOf('cleanup_preview_temp_files').at(-1)).toEqual({ paths: [`/tmp/preview/copy${copy - 1}.txt`] });
    }
    expect(preview.getCacheTempPaths()).toEqual(['/tmp/preview/copy3.txt']);
  });

  it('summarises several rows and clears the file', async () => {
    answer('read_text_file_preview', { content: 'x', truncated: false, totalSize: 1 });
    const preview = createPreviewState();
    preview.setFile(file(1, 'a.txt'));
    preview.setMultiSelection([{ type: 'PDF', sizeBytes: 5 }, { type: 'TXT', sizeBytes: 1 }, { type: 'PDF', sizeBytes: 2 }]);
    await settle();
    const value = get(preview);
    expect(callsOf('read_text_file_preview')).toEqual([]);
    expect(value.currentFile).toBeNull();
    expect(value.multiSelectionSummary?.count).toBe(3);
    expect([...value.multiSelectionSummary!.typeBreakdown]).toEqual([['PDF', 2], ['TXT', 1]]);
  });

  it('builds the record of a search hit with a negative id', () => {
    const info = buildPreviewFileInfoFromSearchHit({
      name: 'notes.md',
      isCloud: false,
      hit: { path: '/home/u/notes.md', size: 12, modified_at: 5, source_id: '3', remote_id: null },
    });
    expect(info).toMatchObject({ name: 'notes.md', extension: 'md', category: 'text', sourceId: 3, archiveId: null, size: 12 });
    expect(info.fileId).toBeLessThan(0);
  });
});
