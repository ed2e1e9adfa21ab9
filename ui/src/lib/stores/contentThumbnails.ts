// Small content previews for grid cards: a few hundred bytes of text, a corner of a
// spreadsheet, one slide's text or the first page of a PDF. Entries are keyed by file id and
// modification time, at most 500 are kept (least recently used first out), and at most six
// loads run at once, two of them PDFs.
import { writable, type Readable } from 'svelte/store';
import { invoke } from '../bridge';
import { fileCategory, extensionOf, type PreviewCategory } from '../preview/kinds';

export type ThumbnailEntry =
  | { status: 'loading' }
  | { status: 'error' }
  | { status: 'loaded'; type: 'text'; content: string; proportional: boolean }
  | { status: 'loaded'; type: 'spreadsheet'; headers: string[]; rows: string[][] }
  | { status: 'loaded'; type: 'pdf'; blobUrl: string };
export type LoadedThumbnail = Exclude<ThumbnailEntry, { status: 'loading' } | { status: 'error' }>;

export interface ThumbnailFile {
  id: number;
  name: string;
  path: string;
  modifiedAt: number;
  sizeBytes: number;
  archivePath: string | null;
  remoteSourceId: number | null;
}

type PreviewKind = 'text' | 'pdf' | 'spreadsheet' | 'document' | 'presentation';
export type ThumbnailLoader = (file: ThumbnailFile, kind: PreviewKind) => Promise<LoadedThumbnail>;

export const MAX_ENTRIES = 500;
export const MAX_LOADS = 6;
export const MAX_PDF_LOADS = 2;
const MiB = 1024 * 1024;

export const thumbnailKey = (file: ThumbnailFile) => `${file.id}-${file.modifiedAt}`;

// The kind of preview a card may show for this file, or null when it gets its icon only.
export function previewKindFor(file: ThumbnailFile): PreviewKind | null {
  if (file.remoteSourceId !== null || file.archivePath !== null) return null;
  const kind: PreviewCategory = fileCategory(file.name);
  switch (kind) {
    case 'text':
    case 'pdf':
      return kind;
    case 'spreadsheet': {
      const ext = extensionOf(file.name);
      const limit = ext === 'xlsx' || ext === 'xlsm' ? 10 * MiB : 2 * MiB;
      return file.sizeBytes <= limit ? kind : null;
    }
    case 'document':
    case 'presentation':
      return file.sizeBytes <= 10 * MiB ? kind : null;
    default:
      return null;
  }
}

export function createThumbnailCache(load: ThumbnailLoader, releaseUrl: (url: string) => void = (url) => URL.revokeObjectURL(url)) {
  // A Map keeps insertion order: re-inserting on use makes its first key the least recently used.
  const entries = new Map<string, ThumbnailEntry>();
  const queue: { key: string; file: ThumbnailFile; kind: PreviewKind }[] = [];
  let running = 0;
  let runningPdfs = 0;
  const versionStore = writable(0);
  const bump = () => versionStore.update((v) => v + 1);

  function store(key: string, entry: ThumbnailEntry) {
    entries.delete(key);
    entries.set(key, entry);
    while (entries.size > MAX_ENTRIES) {
      const [oldest, evicted] = entries.entries().next().value as [string, ThumbnailEntry];
      entries.delete(oldest);
      if (evicted.status === 'loaded' && evicted.type === 'pdf') releaseUrl(evicted.blobUrl);
    }
    bump();
  }

  function pump() {
    for (let i = 0; i < queue.length && running < MAX_LOADS; ) {
      const job = queue[i];
      if (entries.get(job.key)?.status !== 'loading') {
        queue.splice(i, 1);
        continue;
      }
      if (job.kind === 'pdf' && runningPdfs >= MAX_PDF_LOADS) {
        i++;
        continue;
      }
      queue.splice(i, 1);
      start(job);
    }
  }

  function start(job: (typeof queue)[number]) {
    running++;
    if (job.kind === 'pdf') runningPdfs++;
    load(job.file, job.kind)
      .then(
        (loaded) => {
          if (entries.has(job.key)) store(job.key, loaded);
          else if (loaded.type === 'pdf') releaseUrl(loaded.blobUrl);
        },
        () => {
          if (entries.has(job.key)) store(job.key, { status: 'error' });
        },
      )
      .finally(() => {
        running--;
        if (job.kind === 'pdf') runningPdfs--;
        pump();
      });
  }

  return {
    version: { subscribe: versionStore.subscribe } as Readable<number>,
    requestThumbnail(file: ThumbnailFile): void {
      const key = thumbnailKey(file);
      if (entries.has(key)) return;
      const kind = previewKindFor(file);
      if (kind === null) return;
      store(key, { status: 'loading' });
      queue.push({ key, file, kind });
      pump();
    },
    getThumbnail(file: ThumbnailFile): ThumbnailEntry | undefined {
      const key = thumbnailKey(file);
      const entry = entries.get(key);
      if (entry) {
        entries.delete(key);
        entries.set(key, entry);
      }
      return entry;
    },
    get size() {
      return entries.size;
    },
  };
}

// ---- Loads from the core ----


async function loadFromCore(file: ThumbnailFile, kind: PreviewKind): Promise<LoadedThumbnail> {
  const text = (content: string, proportional: boolean): LoadedThumbnail => ({ status: 'loaded', type: 'text', content, proportional });
  switch (kind) {
    case 'text': {
      const reply = await invoke('read_text_file_preview', { path: file.path, maxBytes: 500 });
      return text(reply.content, false);
    }
    case 'document': {
      const reply = await invoke('extract_document_text', { path: file.path, maxBytes: 500 });
      return text(reply.content, true);
    }
    case 'presentation': {
      const reply = await invoke('extract_presentation_text', { path: file.path, maxSlides: 1 });
      const lines = reply.slides.flatMap((s) => [s.title, s.subtitle, ...(s.body ?? []).map((b) => b.text)]);
      return text(lines.filter((l): l is string => !!l && l.trim() !== '').join('\n'), true);
    }
    case 'spreadsheet': {
      const reply = await invoke('extract_spreadsheet_preview', { path: file.path, maxRows: 8, maxCols: 5 });
      return { status: 'loaded', type: 'spreadsheet', headers: reply.headers, rows: reply.rows };
    }
    case 'pdf': {
      const { renderFirstPage } = await import('../pdfThumbnail');
      return { status: 'loaded', type: 'pdf', blobUrl: await renderFirstPage(file.path) };
    }
  }
}

export const contentThumbnails = createThumbnailCache(loadFromCore);
