import { describe, expect, it, vi } from 'vitest';
import { loadPart, whenIdle } from '../../src/lib/deferredParts';

describe('loading a part of the window from its own chunk', () => {
  it('loads a part once for every caller and hands out its default export', async () => {
    let calls = 0;
    const load = async () => ((calls += 1), { default: 'palette' });
    const [a, b] = await Promise.all([loadPart(load), loadPart(load)]);
    expect([a, b, await loadPart(load)]).toEqual(['palette', 'palette', 'palette']);
    expect(calls).toBe(1);
  });

  it('forgets a failed load so that the next use tries again', async () => {
    let calls = 0;
    const load = async () => {
      calls += 1;
      if (calls === 1) throw new Error('chunk missing');
      return { default: 'preferences' };
    };
    await expect(loadPart(load)).rejects.toThrow('chunk missing');
    expect(await loadPart(load)).toBe('preferences');
    expect(calls).toBe(2);
  });

  it('starts the loads that can wait one per idle turn, in the order they were asked for', async () => {
    vi.useFakeTimers();
    try {
      const started: string[] = [];
      for (const part of ['palette', 'preferences', 'archive viewer']) whenIdle(() => started.push(part));
      expect(started).toEqual([]);
      await vi.advanceTimersToNextTimerAsync();
      expect(started).toEqual(['palette']);
      await vi.runAllTimersAsync();
      expect(started).toEqual(['palette', 'preferences', 'archive viewer']);
      whenIdle(() => started.push('drag layer'));
      await vi.runAllTimersAsync();
      expect(started.at(-1)).toBe('drag layer');
    } finally {
      vi.useRealTimers();
    }
  });
});
