// The Cancel of the progress cards: which operations the user asked to stop, so that a card
// shows "Cancelling…" until the operation's last event arrives. The core answers true once the
// operation was told to stop, and null when it had already ended.
import { SvelteSet } from 'svelte/reactivity';
import { toasts } from './toasts';

export type CancelOperation = (operationId: string) => Promise<true | null>;

export class OperationCancels {
  private readonly asked = new SvelteSet<string>();

  constructor(private readonly cancelOperation: CancelOperation) {}

  isCancelling(operationId: string): boolean {
    return this.asked.has(operationId);
  }

  async cancel(operationId: string): Promise<void> {
    if (this.asked.has(operationId)) return;
    this.asked.add(operationId);
    try {
      if ((await this.cancelOperation(operationId)) !== true) this.asked.delete(operationId);
    } catch (error) {
      this.asked.delete(operationId);
      toasts.error(`Failed to cancel: ${String(error)}`);
    }
  }

  forget(operationId: string): void {
    this.asked.delete(operationId);
  }
}
