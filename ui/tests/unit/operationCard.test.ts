import { afterEach, describe, expect, it, vi } from 'vitest';
vi.mock('../../src/lib/bridge', () => import('./fakeCore'));
import { render } from 'svelte/server';
import { flushSync } from 'svelte';
import { answer, callsOf, deferred, resetCore } from './fakeCore';
import { invoke } from '../../src/lib/bridge';
import OperationCard from '../../src/lib/components/operations/OperationCard.svelte';
import { OperationCancels } from '../../src/lib/stores/operationCancels.svelte';
import type { ProgressCard } from '../../src/lib/stores/fileOperations';

afterEach(() => resetCore());

const card = (status: ProgressCard['status'], action = 'copy'): ProgressCard => ({
  id: 'op_1',
  action,
  status,
  current: 1,
  total: 3,
  currentFile: 'big.iso',
  error: null,
  startedAt: 0,
});

const cancels = () => new OperationCancels((operationId) => invoke('cancel_operation', { operationId }));
const shown = (status: ProgressCard['status'], with_ = cancels(), action = 'copy') =>
  render(OperationCard, { props: { card: card(status, action), cancels: with_, ondismiss: () => {} } }).body;

describe('file operation card', () => {
  it.each([
    ['in_progress', true, 'big.iso'],
    ['pending', true, 'Waiting for another file operation…'],
    ['cancelled', false, 'Cancelled'],
    ['completed', false, 'Done'],
  ] as const)('a %s card offers Cancel: %s, and shows "%s"', (status, cancellable, text) => {
    const html = shown(status);
    expect(html.includes('data-testid="file-operation-cancel"')).toBe(cancellable);
    expect(html).toContain(text);
  });

  it('a delete, which runs to its end, offers no Cancel', () => {
    expect(shown('in_progress', cancels(), 'delete')).not.toContain('data-testid="file-operation-cancel"');
  });

  it('Cancel asks the core to stop the card\'s operation and shows it cancelling until it ends', async () => {
    const reply = deferred<true | null>();
    answer('cancel_operation', () => reply.promise);
    const asked = cancels();
    const pressed = asked.cancel('op_1');
    flushSync();
    expect(callsOf('cancel_operation')).toEqual([{ operationId: 'op_1' }]);
    expect(shown('in_progress', asked)).toContain('Cancelling…');
    // A second press sends nothing more.
    await asked.cancel('op_1');
    expect(callsOf('cancel_operation')).toHaveLength(1);
    reply.resolve(true);
    await pressed;
    expect(asked.isCancelling('op_1')).toBe(true);
  });

  it('an operation that had already ended is not shown cancelling', async () => {
    answer('cancel_operation', null);
    const asked = cancels();
    await asked.cancel('op_1');
    expect(asked.isCancelling('op_1')).toBe(false);
    expect(shown('in_progress', asked)).toContain('>Cancel<');
  });
});
