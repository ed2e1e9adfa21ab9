import { beforeEach, describe, expect, it, vi } from 'vitest';
vi.mock('../../src/lib/bridge', () => import('./fakeCore'));
import { answer, callsOf, resetCore } from './fakeCore';
import {
  ReadPool,
  StaleReadError,
  beginPaneLoad,
  beginReadGeneration,
  currentReadGeneration,
  isConnectionPoolError,
  isInvalidQuery,
  isPaneLoadStale,
  isReadCancelled,
  isSilentOAuthOutcome,
  readGroupKey,
} from '../../src/lib/stores/reads';

beforeEach(() => {
  resetCore();
  answer('cancel_reads', null);
});

describe('read generations', () => {
  it('hands out generations per group and asks the core to cancel the ones below', () => {
    const group = readGroupKey('left', 'gens-test');
    expect(currentReadGeneration(group)).toBe(0);
    expect(beginReadGeneration(group)).toBe(1);
    expect(beginReadGeneration(group)).toBe(2);
    expect(currentReadGeneration(readGroupKey('right', 'gens-test'))).toBe(0);
    expect(callsOf('cancel_reads')).toEqual([
      { group: 'left:gens-test', belowGen: 1 },
      { group: 'left:gens-test', belowGen: 2 },
    ]);
  });

  it('names the global group when no pane is given', () => {
    expect(readGroupKey(null, 'files')).toBe('__global__:files');
    expect(readGroupKey(undefined, 'folder')).toBe('__global__:folder');
  });

  it('ignores a failing cancel_reads', async () => {
    answer('cancel_reads', () => Promise.reject('boom'));
    expect(() => beginReadGeneration('left:failing')).not.toThrow();
    await Promise.resolve();
  });

  it('marks a load stale once the pane starts another', () => {
    const token = beginPaneLoad('right');
    expect(isPaneLoadStale('right', token)).toBe(false);
    beginPaneLoad('right');
    expect(isPaneLoadStale('right', token)).toBe(true);
  });
});

describe('read pool', () => {
  it('refuses a read that is stale before dispatch without running it', async () => {
    const task = vi.fn(async () => 1);
    const pool = new ReadPool(0);
    const failure = await pool.run(task, () => true).catch((e) => e);
    expect(failure).toBeInstanceOf(StaleReadError);
    expect(failure.message).toBe('read superseded before dispatch');
    expect(failure.name).toBe('StaleReadError');
    expect(task).not.toHaveBeenCalled();
  });

  it('queues beyond its limit and drops a waiter that turned stale', async () => {
    const pool = new ReadPool(1);
    let release!: () => void;
    const first = pool.run(() => new Promise<void>((r) => (release = r)));
    let stale = false;
    const second = pool.run(async () => 'ran', () => stale);
    expect(pool.activeCount).toBe(1);
    expect(pool.queuedCount).toBe(1);
    stale = true;
    await vi.waitFor(() => expect(release).toBeTypeOf('function'));
    release();
    await first;
    await expect(second).rejects.toBeInstanceOf(StaleReadError);
    expect(pool.activeCount).toBe(0);
  });
});

describe('error predicates', () => {
  it.each([
    ['string READ_CANCELLED', 'Failed to list: READ_CANCELLED', isReadCancelled, true],
    ['error object READ_CANCELLED', new Error('READ_CANCELLED'), isReadCancelled, false],
    ['invalid query prefix', 'INVALID_QUERY: Unbalanced parenthesis', isInvalidQuery, true],
    ['invalid query elsewhere', 'Failed: INVALID_QUERY:', isInvalidQuery, false],
    ['pool error string', 'Connection pool error: busy', isConnectionPoolError, true],
    ['pool timeout object', new Error('timed out waiting for connection'), isConnectionPoolError, true],
    ['superseded oauth', 'Authorization superseded by a newer attempt', isSilentOAuthOutcome, true],
    ['abandoned oauth', 'Connection attempt abandoned', isSilentOAuthOutcome, true],
  ])('%s', (_name, error, predicate, expected) => {
    expect((predicate as (e: unknown) => boolean)(error)).toBe(expected);
  });
});
