import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
vi.mock('../../src/lib/bridge', () => import('./fakeCore'));
import { answer, callsOf, resetCore } from './fakeCore';
import { Walkthrough, walkthroughSteps } from '../../src/lib/stores/walkthrough.svelte';
import { cardPosition, dimPanels } from '../../src/lib/walkthroughLayout';

beforeEach(() => {
  resetCore();
  answer('set_walkthrough_status', null);
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe('walkthrough steps', () => {
  it('go forward and back within the six steps and end as completed on the last', async () => {
    const tour = new Walkthrough();
    tour.startWalkthrough();
    expect([tour.currentStep?.id, tour.isFirstStep, tour.stepCount]).toEqual(['how-it-works', true, 6]);
    tour.previousWalkthroughStep();
    expect(tour.currentStepIndex).toBe(0);
    for (let i = 0; i < 5; i++) await tour.nextWalkthroughStep();
    expect([tour.currentStep?.id, tour.isLastStep]).toEqual(['send-feedback', true]);
    tour.previousWalkthroughStep();
    expect(tour.currentStep?.id).toBe('saved-scopes');
    await tour.nextWalkthroughStep();
    await tour.nextWalkthroughStep();
    expect([tour.isActive, tour.persistedStatus]).toEqual([false, 'completed']);
    expect(callsOf('set_walkthrough_status')).toEqual([{ status: 'completed' }]);
    // A replay starts again at the first step, whatever was stored.
    tour.startWalkthrough();
    expect([tour.isActive, tour.currentStepIndex]).toEqual([true, 0]);
  });

  it('keeps the new status in memory when storing it fails', async () => {
    answer('set_walkthrough_status', () => Promise.reject('disk full'));
    const tour = new Walkthrough();
    tour.startWalkthrough();
    await tour.skipWalkthrough();
    expect(tour.persistedStatus).toBe('skipped');
    expect(console.error).toHaveBeenCalledWith('Failed to persist walkthrough skip:', 'disk full');
  });

  it.each([
    ['filter-bar', { hasActiveFilters: true, scopeCount: 0 }, { hasActiveFilters: false, scopeCount: 0 }, true],
    ['filter-bar', { hasActiveFilters: true, scopeCount: 0 }, { hasActiveFilters: true, scopeCount: 0 }, false],
    ['save-scope', { hasActiveFilters: true, scopeCount: 2 }, { hasActiveFilters: true, scopeCount: 1 }, true],
    ['save-scope', { hasActiveFilters: false, scopeCount: 1 }, { hasActiveFilters: true, scopeCount: 1 }, false],
  ])('step %s moves on by itself for %j after %j: %s', (id, now, atStart, advances) => {
    const step = walkthroughSteps.find((s) => s.id === id)!;
    expect(step.advanceWhen?.(now, atStart)).toBe(advances);
  });
});

describe('walkthrough card and spotlight', () => {
  const viewport = { width: 1280, height: 800 };

  it.each([
    ['no target: the centre of the window', null, 'bottom', { top: 400, left: 640, centred: true }],
    ['right of a sidebar heading', { top: 100, left: 10, width: 200, height: 30 }, 'right', { top: 16, left: 230, centred: false }],
    ['right near the right edge goes left', { top: 300, left: 1100, width: 150, height: 40 }, 'right', { top: 220, left: 760, centred: false }],
    ['neither right nor left fits: below', { top: 100, left: 100, width: 1080, height: 40 }, 'right', { top: 160, left: 480, centred: false }],
    ['below the filter bar', { top: 40, left: 240, width: 1040, height: 44 }, 'bottom', { top: 104, left: 600, centred: false }],
    ['below does not fit: above, kept inside', { top: 700, left: 1240, width: 30, height: 30 }, 'bottom', { top: 480, left: 944, centred: false }],
  ] as const)('%s', (_what, rect, preferred, expected) => {
    expect(cardPosition(rect, preferred, viewport)).toEqual(expected);
  });

  it('dims around the target grown by 8 px, and the whole window without one', () => {
    expect(dimPanels(null, viewport)).toEqual([{ top: 0, left: 0, width: 1280, height: 800 }]);
    expect(dimPanels({ top: 4, left: 100, width: 50, height: 20 }, viewport)).toEqual([
      { top: 0, left: 0, width: 1280, height: 0 },
      { top: 32, left: 0, width: 1280, height: 768 },
      { top: -4, left: 0, width: 92, height: 36 },
      { top: -4, left: 158, width: 1122, height: 36 },
    ]);
  });
});
