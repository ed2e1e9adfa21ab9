// The preview state: what the preview pane shows for the selection, loaded after a short delay
// so that quick moves through a list load only the last file, with a cache of cloud downloads.
// The main preview pane shares `previewState`; every column view makes its own.
import { get, writable, type Readable } from 'svelte/store';
import { assetUrl, invoke } from '../bridge';
import type { CommandReply } from '../bridgeCommands';
import { codeLanguage, extensionOf, fileCategory, previewErrorText, searchHitId, summarise, type MultiSelectionSummary, type PreviewCategory } from '../preview/kinds';
import type { DisplayItem } from '../listBlocks';
import type { DisplayFile } from './listing';
import type { ResultItem } from './contentSearch';
import type { ColorLabel } from './colorLabels';
import type { FileEntry } from './types';
import type { SpreadsheetPreview, DocumentPreview, PresentationPreview, DocumentParagraph, PresentationSlide } from '../bridgeTypes';
export type { SpreadsheetPreview, DocumentPreview, PresentationPreview, DocumentParagraph, PresentationSlide };

export interface PreviewFileInfo {
  fileId: number;
  name: string;
  extension: string | null;
  path: string;
  size: number;
  modifiedAt: number;
  category: PreviewCategory;
  isCloud: boolean;
  sourceId: number;
  remoteId: string | null;
  archiveId: number | null;
  // A member's path inside its archive.
  archivePath?: string | null;
  colorLabel?: ColorLabel | null;
}

export interface PreviewContent {
  fileId: number;
  category: PreviewCategory;
  assetUrl: string | null;
  textContent: string | null;
  language: string | null;
  error: null;
  truncated?: boolean;
  totalSize?: number;
  spreadsheetData?: SpreadsheetPreview;
  documentData?: DocumentPreview;
  presentationData?: PresentationPreview;
  archiveContents?: FileEntry[];
  shellThumbnailUrl?: string | null;
}

export interface PreviewCacheEntry {
  fileId: number;
  category: PreviewCategory;
  sizeBytes: number;
  // The modification time the copy was made at: a file synchronised since has other content.
  modifiedAt: number;
  accessedAt: number;
  tempPath: string;
}

export interface PreviewStateValue {
  currentFile: PreviewFileInfo | null;
  content: PreviewContent | null;
  isLoading: boolean;
  error: string | null;
  cache: ReadonlyMap<number, PreviewCacheEntry>;
  totalCacheSize: number;
  multiSelectionSummary: MultiSelectionSummary | null;
}

export interface PreviewState extends Readable<PreviewStateValue> {
  setFile(file: PreviewFileInfo | null): void;
  setMultiSelection(rows: { type?: string | null; sizeBytes?: number | null }[]): void;
  clearPreview(): void;
  cancelLoad(): void;
  evictCache(): void;
  getCacheTempPaths(): string[];
  // Forgets every downloaded copy and asks the core to remove them (failures ignored).
  releaseCopies(): void;
}

export const LOAD_DELAY_MS = 150;
export const CACHE_LIMIT_BYTES = 100 * 1024 * 1024;
const THUMBNAIL_SIZE = 512;

// Thrown inside a load that a newer request superseded; never shown.
class Superseded extends Error {}

const errorText = (error: unknown) => (typeof error === 'string' ? error : error instanceof Error ? error.message : String(error));

export function createPreviewState(): PreviewState {
  const state = writable<PreviewStateValue>({
    currentFile: null,
    content: null,
    isLoading: false,
    error: null,
    cache: new Map(),
    totalCacheSize: 0,
    multiSelectionSummary: null,
  });
  const cache = new Map<number, PreviewCacheEntry>();
  let timer: ReturnType<typeof setTimeout> | null = null;
  let running: AbortController | null = null;
  // Counts the releases of every copy: a download answered after one made its copy for a window
  // that has let its copies go, so that copy goes too.
  let releases = 0;

  const patch = (fields: Partial<PreviewStateValue>) => state.update((s) => ({ ...s, ...fields }));
  const publishCache = () => patch({ cache: new Map(cache), totalCacheSize: [...cache.values()].reduce((sum, e) => sum + e.sizeBytes, 0) });

  function cancelLoad() {
    if (timer !== null) clearTimeout(timer);
    timer = null;
    running?.abort();
    running = null;
  }

  // A copy made of the file as it is now: the same size and modification time.
  const isCopyOf = (entry: PreviewCacheEntry, file: PreviewFileInfo) => entry.sizeBytes === file.size && entry.modifiedAt === file.modifiedAt;

  // Drops an entry whose file has changed since, and its copy.
  function forget(entry: PreviewCacheEntry) {
    cache.delete(entry.fileId);
    publishCache();
    if (entry.tempPath) invoke('cleanup_preview_temp_files', { paths: [entry.tempPath] }).catch(() => {});
  }

  const getCacheTempPaths = () => [...cache.values()].map((e) => e.tempPath).filter(Boolean);

  function evictCache() {
    let total = [...cache.values()].reduce((sum, e) => sum + e.sizeBytes, 0);
    while (total > CACHE_LIMIT_BYTES && cache.size > 0) {
      const oldest = [...cache.values()].reduce((a, b) => (b.accessedAt < a.accessedAt ? b : a));
      total -= oldest.sizeBytes;
      cache.delete(oldest.fileId);
      invoke('cleanup_preview_temp_files', { paths: [oldest.tempPath] }).catch(() => {});
    }
    publishCache();
  }

  async function localPath(file: PreviewFileInfo, signal: AbortSignal): Promise<string> {
    if (!file.isCloud) return file.path;
    const cached = cache.get(file.fileId);
    if (cached?.tempPath && isCopyOf(cached, file)) {
      cached.accessedAt = Date.now();
      publishCache();
      return cached.tempPath;
    }
    if (cached) forget(cached);
    if (!file.remoteId) throw 'File unavailable offline';
    const releasesBefore = releases;
    const tempPath = await invoke('download_cloud_file_for_preview', { sourceId: file.sourceId, remoteId: file.remoteId, fileName: file.name });
    if (releases !== releasesBefore) {
      invoke('cleanup_preview_temp_files', { paths: [tempPath] }).catch(() => {});
      throw new Superseded();
    }
    // The copy stays cached even when this load was superseded: coming back to it is then free.
    cache.set(file.fileId, { fileId: file.fileId, category: file.category, sizeBytes: file.size, modifiedAt: file.modifiedAt, accessedAt: Date.now(), tempPath });
    evictCache();
    if (signal.aborted) throw new Superseded();
    return tempPath;
  }

  async function shellThumbnail(path: string, signal: AbortSignal): Promise<string | null> {
    try {
      const reply = await invoke('generate_shell_thumbnail', { path, maxSize: THUMBNAIL_SIZE });
      return assetUrl(reply.thumbnailPath);
    } catch (error) {
      if (signal.aborted) throw new Superseded();
      console.warn('shell thumbnail unavailable:', error);
      return null;
    }
  }

  async function loadContent(file: PreviewFileInfo, signal: AbortSignal): Promise<PreviewContent> {
    const base: PreviewContent = { fileId: file.fileId, category: file.category, assetUrl: null, textContent: null, language: null, error: null };
    const checked = <T>(value: T): T => {
      if (signal.aborted) throw new Superseded();
      return value;
    };
    if (file.archiveId !== null) return { ...base, category: 'unsupported', shellThumbnailUrl: null };
    const path = checked(await localPath(file, signal));
    const unsupported = async (): Promise<PreviewContent> => ({ ...base, category: 'unsupported', shellThumbnailUrl: checked(await shellThumbnail(path, signal)) });
    const extract = async <K extends 'extract_spreadsheet_preview' | 'extract_enriched_document_text' | 'extract_presentation_text'>(command: K): Promise<CommandReply<K> | null> => {
      try {
        return checked(await invoke(command, { path }));
      } catch (error) {
        if (error instanceof Superseded) throw error;
        if (errorText(error).includes('too large to preview')) return null;
        throw error;
      }
    };
    switch (file.category) {
      case 'image':
      case 'pdf':
        return { ...base, assetUrl: assetUrl(path) };
      case 'text': {
        const reply = checked(await invoke('read_text_file_preview', { path }));
        return { ...base, textContent: reply.content, truncated: reply.truncated, totalSize: reply.totalSize, language: codeLanguage(file.extension) };
      }
      case 'spreadsheet': {
        const data = await extract('extract_spreadsheet_preview');
        return data ? { ...base, spreadsheetData: data } : unsupported();
      }
      case 'document': {
        const data = await extract('extract_enriched_document_text');
        return data ? { ...base, documentData: data, truncated: data.truncated } : unsupported();
      }
      case 'presentation': {
        const data = await extract('extract_presentation_text');
        return data ? { ...base, presentationData: data } : unsupported();
      }
      case 'archive':
        return { ...base, archiveContents: checked(await invoke('get_archive_contents', { archiveId: file.fileId })) };
      default:
        return unsupported();
    }
  }

  async function load(file: PreviewFileInfo) {
    const controller = new AbortController();
    running = controller;
    try {
      const content = await loadContent(file, controller.signal);
      if (controller.signal.aborted) return;
      patch({ content, isLoading: false });
    } catch (error) {
      if (error instanceof Superseded || controller.signal.aborted) return;
      const shown = previewErrorText(errorText(error));
      if (shown !== null) patch({ error: shown, isLoading: false });
    } finally {
      if (running === controller) running = null;
    }
  }

  function clearPreview() {
    cancelLoad();
    patch({ currentFile: null, content: null, error: null, isLoading: false, multiSelectionSummary: null });
  }

  function setFile(file: PreviewFileInfo | null) {
    if (file === null) return clearPreview();
    // The shown file chosen again keeps its content; only what is drawn around it (such as a
    // colour label set meanwhile) follows the new record. A file whose size or time changed
    // (written again, or synchronised from its server) is loaded again.
    const shown = get(state).currentFile;
    if (shown?.fileId === file.fileId && shown.size === file.size && shown.modifiedAt === file.modifiedAt) {
      patch({ currentFile: file, multiSelectionSummary: null });
      return;
    }
    cancelLoad();
    patch({ currentFile: file, content: null, error: null, isLoading: true, multiSelectionSummary: null });
    timer = setTimeout(() => {
      timer = null;
      void load(file);
    }, LOAD_DELAY_MS);
  }

  function setMultiSelection(rows: { type?: string | null; sizeBytes?: number | null }[]) {
    cancelLoad();
    patch({ currentFile: null, content: null, error: null, isLoading: false, multiSelectionSummary: summarise(rows) });
  }

  return {
    subscribe: state.subscribe,
    setFile,
    setMultiSelection,
    clearPreview,
    cancelLoad,
    evictCache,
    getCacheTempPaths,
    releaseCopies() {
      releases += 1;
      // A load still running is given up, and the file is loaded afresh when it is chosen again.
      if (timer !== null || running !== null) {
        cancelLoad();
        patch({ currentFile: null, content: null, isLoading: false });
      }
      const paths = getCacheTempPaths();
      cache.clear();
      publishCache();
      if (paths.length > 0) invoke('cleanup_preview_temp_files', { paths }).catch(() => {});
    },
  };
}

export const previewState = createPreviewState();

export function buildPreviewFileInfo(file: DisplayFile, isCloud?: boolean): PreviewFileInfo {
  return {
    fileId: file.id,
    name: file.name,
    extension: extensionOf(file.name),
    path: file.path,
    size: file.sizeBytes,
    modifiedAt: file.modifiedAt,
    category: fileCategory(file.name),
    isCloud: Boolean(isCloud) || file.remoteSourceId !== null,
    sourceId: file.remoteSourceId ?? 0,
    remoteId: file.remoteId,
    archiveId: file.archiveId,
    archivePath: file.archivePath,
  };
}

const rowFile = (row: DisplayItem): DisplayFile | null => (row.type === 'archive' ? row.archive : 'file' in row ? row.file : null);

// Shows what the selected rows of a view call for: nothing, one file, or the summary of several.
export function previewSelectedRows(preview: PreviewState, rows: DisplayItem[], isCloud: boolean): void {
  if (rows.length > 1) return preview.setMultiSelection(rows.map((row) => rowFile(row) ?? {}));
  const file = rows.length === 1 ? rowFile(rows[0]) : null;
  preview.setFile(file ? buildPreviewFileInfo(file, isCloud) : null);
}

export function buildPreviewFileInfoFromSearchHit(result: Pick<ResultItem, 'name' | 'isCloud'> & { hit: Pick<ResultItem['hit'], 'path' | 'size' | 'modified_at' | 'source_id' | 'remote_id'> }): PreviewFileInfo {
  const { hit } = result;
  const sourceId = Number.parseInt(hit.source_id ?? '', 10);
  return {
    fileId: searchHitId(hit.path),
    name: result.name,
    extension: extensionOf(result.name),
    path: hit.path,
    size: hit.size ?? 0,
    modifiedAt: hit.modified_at ?? 0,
    category: fileCategory(result.name),
    isCloud: result.isCloud,
    sourceId: Number.isFinite(sourceId) ? sourceId : 0,
    remoteId: hit.remote_id ?? null,
    archiveId: null,
  };
}

export { formatSize as formatFileSize } from '../format';
