// A stand-in for the core behind the page's transport: tests give commands their answers,
// see every call, and deliver events.
type Handler = (args: Record<string, unknown>) => unknown;
type EventHandler = (delivery: { event: string; id: number; payload: unknown }) => void;

export const calls: { command: string; args: Record<string, unknown> }[] = [];
const handlers = new Map<string, Handler>();
const listeners = new Map<string, Set<EventHandler>>();

export function answer(command: string, handler: Handler | unknown): void {
  handlers.set(command, typeof handler === 'function' ? (handler as Handler) : () => handler);
}

export function resetCore(): void {
  calls.length = 0;
  handlers.clear();
  listeners.clear();
}

export const callsOf = (command: string) => calls.filter((c) => c.command === command).map((c) => c.args);

export async function invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  calls.push({ command, args });
  const handler = handlers.get(command);
  if (!handler) throw `Command ${command} not found`;
  return (await handler(args)) as T;
}

export async function listen<T>(event: string, handler: (delivery: { event: string; id: number; payload: T }) => void) {
  let set = listeners.get(event);
  if (!set) listeners.set(event, (set = new Set()));
  set.add(handler as EventHandler);
  return async () => void set.delete(handler as EventHandler);
}

export function emit(event: string, payload: unknown): void {
  for (const handler of listeners.get(event) ?? []) handler({ event, id: 0, payload });
}

export const listenerCount = (event: string) => listeners.get(event)?.size ?? 0;

// A promise the test settles itself.
export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export const transportName = 'fake';
export const assetUrl = (path: string) => `asset://localhost${path}`;

// The page's message channels as the fake core sees them: each one created, in order.
export const channels: Channel[] = [];
let nextChannel = 1;
export class Channel<T = unknown> {
  readonly id = nextChannel++;
  closed = false;
  constructor(readonly onMessage: (message: T) => void) {
    channels.push(this as Channel);
  }
  close(): void {
    this.closed = true;
  }
  toJSON(): string {
    return `__CHANNEL__:${this.id}`;
  }
}
