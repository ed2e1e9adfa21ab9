// Every command that changes files runs through one first-in first-out queue, as the core runs
// them under one lock; around it the progress cards and the two questions an operation may ask.
import { get, writable } from 'svelte/store';
import { listen } from '../bridge';
import type { Source } from './types';
import type { ConflictResolution } from '../bridgeTypes';
export type { ConflictResolution };

export const STALL_MS = 60000;

export class FileOperationQueue {
  readonly isFileOperationInProgress = writable(false);
  readonly fileOperationQueueDepth = writable(0);
  private running = false;
  private started = 0;
  private readonly waiting: (() => void)[] = [];
  private readonly byKey = new Map<string, Promise<unknown>>();

  constructor(private readonly stallMs: number = STALL_MS) {}

  // How many operations have begun: an undo applies only to the one that ran last.
  get startedCount(): number {
    return this.started;
  }

  enqueue<T>(operation: () => Promise<T>, options: { key?: string } = {}): Promise<T> {
    const { key } = options;
    if (key !== undefined) {
      const pending = this.byKey.get(key);
      if (pending) return pending as Promise<T>;
    }
    const result = new Promise<T>((resolve, reject) => {
      const start = () => {
        this.running = true;
        this.started += 1;
        this.publish();
        let released = false;
        const release = () => {
          if (released) return;
          released = true;
          clearTimeout(timer);
          this.running = false;
          const next = this.waiting.shift();
          if (next) next();
          else this.publish();
        };
        const timer = setTimeout(release, this.stallMs);
        operation().then(
          (value) => {
            release();
            resolve(value);
          },
          (error) => {
            release();
            reject(error);
          },
        );
      };
      if (this.running) {
        this.waiting.push(start);
        this.publish();
      } else {
        start();
      }
    });
    if (key !== undefined) {
      this.byKey.set(key, result);
      const forget = () => {
        if (this.byKey.get(key) === result) this.byKey.delete(key);
      };
      result.then(forget, forget);
    }
    return result;
  }

  private publish() {
    this.isFileOperationInProgress.set(this.running);
    this.fileOperationQueueDepth.set(this.waiting.length);
  }
}

export const fileOperationQueue = new FileOperationQueue();
export const isFileOperationInProgress = fileOperationQueue.isFileOperationInProgress;
export const fileOperationQueueDepth = fileOperationQueue.fileOperationQueueDepth;

export function invokeFileOperation<T>(operation: () => Promise<T>, options: { key?: string } = {}): Promise<T> {
  return fileOperationQueue.enqueue(operation, options);
}

// ---- Progress cards ----

export type OperationStatus = 'pending' | 'in_progress' | 'completed' | 'failed' | 'cancelled';
export interface OperationProgress {
  operationId: string;
  action: string;
  status: OperationStatus;
  current: number;
  total: number;
  currentFile: string | null;
  error: string | null;
}
export interface ProgressCard {
  id: string;
  action: string;
  status: OperationStatus;
  current: number;
  total: number;
  currentFile: string | null;
  error: string | null;
  startedAt: number;
  completedAt?: number;
}

function createOperations() {
  const store = writable<ProgressCard[]>([]);
  const apply = (p: OperationProgress) =>
    store.update((cards) => {
      const at = cards.findIndex((card) => card.id === p.operationId);
      const now = Date.now();
      const card: ProgressCard = {
        id: p.operationId,
        action: p.action,
        status: p.status,
        current: p.current,
        total: p.total,
        currentFile: p.currentFile,
        error: p.error,
        startedAt: at >= 0 ? cards[at].startedAt : now,
        completedAt: p.status === 'completed' ? now : at >= 0 ? cards[at].completedAt : undefined,
      };
      if (at < 0) return [...cards, card];
      const next = [...cards];
      next[at] = card;
      return next;
    });
  return {
    subscribe: store.subscribe,
    apply,
    remove: (id: string) => store.update((cards) => cards.filter((card) => card.id !== id)),
    clear: () => store.set([]),
  };
}

export const operations = createOperations();
let progressFollowed = false;

// Follows "file-operation-progress" once for the life of the page.
export function followOperationProgress(): void {
  if (progressFollowed) return;
  progressFollowed = true;
  listen('file-operation-progress', ({ payload }) => operations.apply(payload)).catch((error) => {
    progressFollowed = false;
    console.error('Failed to follow file-operation-progress:', error);
  });
}

// ---- Questions an operation asks ----

export interface FileConflict {
  sourcePath: string;
  destinationPath: string;
  sourceSize: number;
  sourceModified: number | null;
  destinationSize: number;
  destinationModified: number | null;
  isFolder: boolean;
  canReplace: boolean;
}
export type ResolutionMap = Record<string, ConflictResolution>;

interface Pending<Q, A> {
  id: string;
  request: Q;
  answer: (value: A) => void;
}

const requestId = () =>
  typeof crypto !== 'undefined' && 'randomUUID' in crypto ? crypto.randomUUID() : String(Math.random());

function createConflictStore() {
  const store = writable<(Pending<FileConflict[], ResolutionMap | null> & { conflicts: FileConflict[] }) | null>(null);
  const settle = (value: ResolutionMap | null) => {
    const pending = get(store);
    store.set(null);
    pending?.answer(value);
  };
  return {
    subscribe: store.subscribe,
    requestResolution(conflicts: FileConflict[]): Promise<ResolutionMap | null> {
      if (conflicts.length === 0) return Promise.resolve({});
      return new Promise((answer) => store.set({ id: requestId(), request: conflicts, conflicts, answer }));
    },
    complete: (map: ResolutionMap) => settle(map),
    cancel: () => settle(null),
  };
}

export interface CrossSourceRequest {
  sourceNames: string[];
  // The kinds of storage the items leave and the one they reach, as `storageKind` names them.
  sourceKinds: string[];
  destinationType: 'local' | 'cloud' | 'network';
  destinationKind: string;
  destinationName: string;
  // The source that receives the items, when the destination folder lies in one.
  destinationSourceName?: string;
  fileCount: number;
}

// The kind of storage a source is, in the words a user knows it by.
export function storageKind(source: Source | undefined): string {
  if (!source || source.type === 'local') return 'local';
  if (source.type === 'cloud') return source.provider === 'dropbox' ? 'Dropbox' : 'OneDrive';
  return source.protocol === 's3' ? 'S3' : source.protocol === 'webdav' ? 'WebDAV' : source.protocol;
}

// What a move between sources does with the files, named by where they come from and go.
export function crossSourceEffect(request: Pick<CrossSourceRequest, 'sourceKinds' | 'destinationKind'>): string {
  const kinds = [...new Set(request.sourceKinds)];
  const from = kinds.map((k, i) => (i === 0 && k === 'local' ? 'Local' : k)).join(' and ') || 'The';
  if (request.destinationKind === 'local') {
    return kinds.every((k) => k === 'local')
      ? `${from} files will be moved to another local folder.`
      : `${from} files will be downloaded to your local storage.`;
  }
  return `${from} files will be uploaded to ${request.destinationKind} storage.`;
}

function createCrossSourceStore() {
  const store = writable<(Pending<CrossSourceRequest, boolean> & CrossSourceRequest) | null>(null);
  const settle = (value: boolean) => {
    const pending = get(store);
    store.set(null);
    pending?.answer(value);
  };
  return {
    subscribe: store.subscribe,
    requestConfirmation(request: CrossSourceRequest): Promise<boolean> {
      return new Promise((answer) => store.set({ id: requestId(), request, ...request, answer }));
    },
    confirm: () => settle(true),
    cancel: () => settle(false),
  };
}

export const conflictStore = createConflictStore();
export const crossSourceStore = createCrossSourceStore();
