// The guided tour over the main window: whether it runs, and how far the user got, as stored by
// the core, so that it starts by itself only once, after the first-run welcome. One per window,
// made where the page starts and found by its parts through the context.
import { createContext } from 'svelte';
import { invoke } from '../bridge';

export type WalkthroughStatus = 'not_started' | 'completed' | 'skipped';
export type CardPosition = 'top' | 'bottom' | 'left' | 'right';

// What the tour watches to move on by itself when the user does what a step asks.
export interface WalkthroughSnapshot {
  hasActiveFilters: boolean;
  scopeCount: number;
}

export interface WalkthroughStep {
  id: string;
  targetSelector: string | null;
  title: string;
  description: string;
  preferredPosition: CardPosition;
  // Compares the snapshot now with the one taken when the step began.
  advanceWhen?: (now: WalkthroughSnapshot, atStart: WalkthroughSnapshot) => boolean;
}

export const walkthroughSteps: WalkthroughStep[] = [
  {
    id: 'how-it-works',
    targetSelector: null,
    title: 'How Kendrivel works',
    description:
      'Indexing leaves your files where they live and as they are; they move only when you move them. Everything from here is about finding: point Kendrivel at your folders, filter down to what you want, and save that filter so it keeps working.',
    preferredPosition: 'bottom',
  },
  {
    id: 'sources-panel',
    targetSelector: '[data-walkthrough="sources-panel"]',
    title: 'Your Sources',
    description:
      'These are the folders and accounts feeding your index — everything Kendrivel can find lives in one of them. Add more any time; nothing gets moved or copied.',
    preferredPosition: 'right',
  },
  {
    id: 'filter-bar',
    targetSelector: '[data-walkthrough="filter-bar"]',
    title: 'Find anything',
    description:
      'Looking for the file someone sent you last Tuesday? Type a few letters of its name, or filter by type or date. Try one now — filters combine, and they search across every source at once.',
    preferredPosition: 'bottom',
    advanceWhen: (now, atStart) => now.hasActiveFilters && !atStart.hasActiveFilters,
  },
  {
    id: 'save-scope',
    targetSelector: '[data-walkthrough="save-scope"]',
    title: 'Save it as a Scope',
    description:
      'Found something worth keeping? Save the filter as a Scope. It lands in your sidebar and keeps finding matching files as they arrive, change, or move — you never run that search again.',
    preferredPosition: 'bottom',
    advanceWhen: (now, atStart) => now.scopeCount > atStart.scopeCount,
  },
  {
    id: 'saved-scopes',
    targetSelector: '[data-walkthrough="saved-scopes"]',
    title: 'Your Scopes',
    description:
      'Saved Scopes live in your sidebar. Click one to jump straight back to those files — always current, across every source. This is the payoff: the finding stays done.',
    preferredPosition: 'right',
  },
  {
    id: 'send-feedback',
    targetSelector: '[data-walkthrough="send-feedback"]',
    title: 'Share Your Feedback',
    description:
      'Found a bug, have an idea, or just want to tell us what you think? Click here anytime to send us feedback — we read every message and use it to make Kendrivel better.',
    preferredPosition: 'bottom',
  },
];

export class Walkthrough {
  #isActive = $state(false);
  #currentStepIndex = $state(0);
  #persistedStatus = $state<WalkthroughStatus>('not_started');
  #firstRunWas: boolean | null = null;

  get isActive(): boolean {
    return this.#isActive;
  }
  get persistedStatus(): WalkthroughStatus {
    return this.#persistedStatus;
  }
  get currentStepIndex(): number {
    return this.#currentStepIndex;
  }
  get currentStep(): WalkthroughStep | undefined {
    return walkthroughSteps[this.#currentStepIndex];
  }
  get isFirstStep(): boolean {
    return this.#currentStepIndex === 0;
  }
  get isLastStep(): boolean {
    return this.#currentStepIndex === walkthroughSteps.length - 1;
  }
  get stepCount(): number {
    return walkthroughSteps.length;
  }

  async loadWalkthroughStatus(): Promise<void> {
    try {
      this.#persistedStatus = await invoke('get_walkthrough_status');
    } catch (error) {
      console.error('Failed to load walkthrough status:', error);
    }
  }

  // Leaves the stored status alone, so that the tour can be replayed at any time.
  startWalkthrough(): void {
    this.#currentStepIndex = 0;
    this.#isActive = true;
  }

  async nextWalkthroughStep(): Promise<void> {
    if (this.isLastStep) return this.completeWalkthrough();
    this.#currentStepIndex += 1;
  }

  previousWalkthroughStep(): void {
    if (this.#currentStepIndex > 0) this.#currentStepIndex -= 1;
  }

  // Follows the settings' first-run flag: the tour cannot run before the first run is completed,
  // and starts by itself when the welcome completes it, unless it was finished or skipped before.
  firstRunChanged(completed: boolean | null): void {
    const was = this.#firstRunWas;
    this.#firstRunWas = completed;
    if (completed === false && this.#isActive) void this.skipWalkthrough();
    if (was === false && completed === true && this.#persistedStatus === 'not_started') this.startWalkthrough();
  }

  // The in-memory status keeps the new value even when storing it fails.
  skipWalkthrough(): Promise<void> {
    return this.#finish('skipped', 'Failed to persist walkthrough skip:');
  }

  completeWalkthrough(): Promise<void> {
    return this.#finish('completed', 'Failed to persist walkthrough completion:');
  }

  async #finish(status: 'skipped' | 'completed', failure: string): Promise<void> {
    this.#isActive = false;
    this.#persistedStatus = status;
    try {
      await invoke('set_walkthrough_status', { status });
    } catch (error) {
      console.error(failure, error);
    }
  }
}

export const [getWalkthrough, setWalkthroughContext] = createContext<Walkthrough>();
