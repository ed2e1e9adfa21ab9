// The guided tour over the main window: whether it runs, and how far the user got, as stored by
// the core, so that it starts by itself only once, after the first-run welcome. One per window,
// made where the page starts and found by its parts through the context.
import { createContext } from 'svelte';
import { invoke } from '../bridge';

export type WalkthroughStatus = 'not_started' | 'completed' | 'skipped';

export class Walkthrough {
  #isActive = $state(false);
  #persistedStatus = $state<WalkthroughStatus>('not_started');
  #firstRunWas: boolean | null = null;

  get isActive(): boolean {
    return this.#isActive;
  }
  get persistedStatus(): WalkthroughStatus {
    return this.#persistedStatus;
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
    this.#isActive = true;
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
  async skipWalkthrough(): Promise<void> {
    this.#isActive = false;
    this.#persistedStatus = 'skipped';
    try {
      await invoke('set_walkthrough_status', { status: 'skipped' });
    } catch (error) {
      console.error('Failed to persist walkthrough skip:', error);
    }
  }
}

export const [getWalkthrough, setWalkthroughContext] = createContext<Walkthrough>();
