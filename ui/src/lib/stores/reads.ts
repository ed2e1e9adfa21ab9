// Keeps listing reads from piling up: read groups with generations that ask the core to
// interrupt superseded reads, per-pane load tokens that mark late answers as stale, and the
// read pool that refuses to start a read that is already stale.
import { invoke } from '../bridge';
import type { PaneId } from '../bridgeTypes';
export type { PaneId };

export type PaneKey = 'left' | 'right' | '__global__';

const generations = new Map<string, number>();
const paneLoads = new Map<string, number>();

export function readGroupKey(pane: PaneId | null | undefined, kind: string): string {
  return `${pane ?? '__global__'}:${kind}`;
}

export function currentReadGeneration(group: string): number {
  return generations.get(group) ?? 0;
}

// Takes the group's next generation and asks the core, without waiting, to interrupt every
// read of the group below it.
export function beginReadGeneration(group: string): number {
  const generation = currentReadGeneration(group) + 1;
  generations.set(group, generation);
  invoke('cancel_reads', { group, belowGen: generation }).catch(() => {});
  return generation;
}

export function beginPaneLoad(pane: PaneId | null | undefined): number {
  const key = pane ?? '__global__';
  const token = (paneLoads.get(key) ?? 0) + 1;
  paneLoads.set(key, token);
  return token;
}

export function currentPaneLoad(pane: PaneId | null | undefined): number {
  return paneLoads.get(pane ?? '__global__') ?? 0;
}

export function isPaneLoadStale(pane: PaneId | null | undefined, token: number): boolean {
  return currentPaneLoad(pane) !== token;
}

export class StaleReadError extends Error {
  constructor() {
    super('read superseded before dispatch');
    this.name = 'StaleReadError';
  }
}

type StaleCheck = () => boolean;

export class ReadPool {
  private running = 0;
  private readonly waiters: (() => void)[] = [];

  constructor(private readonly maxConcurrent: number) {}

  get activeCount(): number {
    return this.running;
  }
  get queuedCount(): number {
    return this.waiters.length;
  }

  async run<T>(task: () => Promise<T>, isStale?: StaleCheck): Promise<T> {
    if (isStale?.()) throw new StaleReadError();
    await this.acquire();
    if (isStale?.()) {
      this.release();
      throw new StaleReadError();
    }
    try {
      return await task();
    } finally {
      this.release();
    }
  }

  private acquire(): Promise<void> {
    if (this.maxConcurrent <= 0 || this.running < this.maxConcurrent) {
      this.running++;
      return Promise.resolve();
    }
    return new Promise((resolve) => this.waiters.push(() => resolve()));
  }

  private release(): void {
    const next = this.waiters.shift();
    if (next) next();
    else this.running--;
  }
}

export const readPool = new ReadPool(0);

function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

export function isReadCancelled(error: unknown): boolean {
  return typeof error === 'string' && error.includes('READ_CANCELLED');
}

export function isStaleRead(error: unknown): boolean {
  return error instanceof StaleReadError || isReadCancelled(error);
}

export function isInvalidQuery(error: unknown): boolean {
  return typeof error === 'string' && error.startsWith('INVALID_QUERY:');
}

export function isConnectionPoolError(error: unknown): boolean {
  const text = typeof error === 'string' ? error : error instanceof Error ? error.message : '';
  return text.includes('Connection pool error') || text.includes('timed out waiting for connection');
}

export function isSilentOAuthOutcome(error: unknown): boolean {
  const text = String(error);
  return text.includes('superseded by a newer attempt') || text.includes('Connection attempt abandoned');
}

export { errorText };
