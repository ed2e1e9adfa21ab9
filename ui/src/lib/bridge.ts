// The page's transport to the native core: `invoke` calls a named command with one argument
// object and resolves with its JSON reply or rejects with the error text; `listen` follows a
// named event. Inside the desktop window the calls go through the web view's message handler
// and events arrive from the host; in the end-to-end test mode the page is served by the test
// bridge and carries calls, replies and events over its one WebSocket channel instead.

import type { CommandArgs, CommandName, CommandReply, CommandWithoutRequiredArgs } from './bridgeCommands';
import type { EventName, Events } from './bridgeEvents';

export interface EventDelivery<T = unknown> {
  event: string;
  id: number;
  payload: T;
}
export type EventHandler<T = unknown> = (delivery: EventDelivery<T>) => void;
export type Unsubscribe = () => Promise<void>;

interface MessageHandler {
  postMessage(message: unknown): Promise<unknown>;
}
declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, MessageHandler | undefined> };
    __kendrivelDeliver?: (event: string, payload: unknown) => void;
    __KENDRIVEL__?: { invoke: typeof invoke; listen: typeof listen; transport: string };
    // The test bridge's channel as index.html opened it, before the interface's scripts ran.
    __kendrivelChannel?: WebSocket;
  }
}

const handlers = new Map<string, Set<EventHandler>>();
let nextDeliveryId = 1;

function deliver(event: string, payload: unknown): void {
  const subscribers = handlers.get(event);
  if (!subscribers) return;
  const delivery = { event, id: nextDeliveryId++, payload };
  for (const handler of [...subscribers]) {
    try {
      handler(delivery);
    } catch (error) {
      console.error(`Failed to handle event ${event}:`, error);
    }
  }
}

// A rejection always carries the core's message as a plain string.
function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

interface Transport {
  readonly name: string;
  // The address under which the page loads a local file (pictures, PDF files, thumbnails).
  fileUrl(encodedPath: string): string;
  call(command: string, args: Record<string, unknown>): Promise<unknown>;
  // Resolves once events are flowing.
  connect(): Promise<void>;
}

function webViewTransport(handler: MessageHandler): Transport {
  window.__kendrivelDeliver = deliver;
  return {
    name: 'webview',
    fileUrl: (encodedPath) => `asset://localhost${encodedPath}`,
    async call(command, args) {
      try {
        // The message handler takes plain data only: a channel travels as its reference.
        return await handler.postMessage(JSON.parse(JSON.stringify({ cmd: command, args })));
      } catch (error) {
        throw errorText(error);
      }
    },
    connect: () => Promise.resolve(),
  };
}

const TOKEN_KEY = 'kendrivel-e2e-token';

// The bridge's token comes in the address fragment (#token=...), which the browser never sends
// to a server; it is kept for the rest of the session so that reloads keep working.
function bridgeToken(): string {
  const fromHash = new URLSearchParams(window.location.hash.slice(1)).get('token');
  if (fromHash) {
    window.sessionStorage.setItem(TOKEN_KEY, fromHash);
    return fromHash;
  }
  return window.sessionStorage.getItem(TOKEN_KEY) ?? '';
}

const RECONNECT_DELAY_MS = 1000;

type ChannelReply = { id: number; ok: true; result: unknown } | { id: number; ok: false; error: string };

function bridgeTransport(): Transport {
  const token = bridgeToken();
  const pending = new Map<number, { resolve: (value: unknown) => void; reject: (reason: string) => void }>();
  let nextCallId = 1;
  let socket: Promise<WebSocket> | null = null;
  // The channel while it is open, so that a call sends at once rather than a turn later.
  let openChannel: WebSocket | null = null;

  // The first connection is the one index.html opened, when it is for this token.
  function connection(): WebSocket {
    const url = new URL(`/channel?token=${encodeURIComponent(token)}`, window.location.href);
    url.protocol = url.protocol === 'https:' ? 'wss:' : 'ws:';
    const early = window.__kendrivelChannel;
    delete window.__kendrivelChannel;
    if (early && early.url === url.href && early.readyState <= WebSocket.OPEN) return early;
    early?.close();
    return new WebSocket(url);
  }

  // One connection carries every call and every event, as the window's message channel does; a
  // connection that closed or was lost is opened again. Calls that were waiting for a reply on
  // it fail; handlers stay registered, so events flow again once it is back.
  function open(): Promise<WebSocket> {
    socket ??= new Promise((resolve) => {
      const channel = connection();
      let opened = false;
      const onOpen = () => {
        opened = true;
        openChannel = channel;
        resolve(channel);
      };
      if (channel.readyState === WebSocket.OPEN) onOpen();
      else channel.onopen = onOpen;
      channel.onmessage = (message) => {
        const data = JSON.parse(message.data as string) as ChannelReply | { event: string; payload: unknown };
        if ('event' in data) {
          deliver(data.event, data.payload);
          return;
        }
        const call = pending.get(data.id);
        if (!call) return;
        pending.delete(data.id);
        if (data.ok) call.resolve(data.result);
        else call.reject(data.error);
      };
      channel.onclose = () => {
        console.warn('Failed to follow the test bridge: the connection closed; reconnecting');
        for (const call of pending.values()) call.reject('Failed to reach the test bridge: the connection closed');
        pending.clear();
        socket = null;
        openChannel = null;
        setTimeout(() => {
          void open().then(opened ? undefined : resolve);
        }, RECONNECT_DELAY_MS);
      };
    });
    return socket;
  }

  // The channel opens at once, while the interface is still starting.
  void open();
  return {
    name: 'bridge',
    fileUrl: (encodedPath) => `/asset${encodedPath}?token=${encodeURIComponent(token)}`,
    async call(command, args) {
      const channel = openChannel ?? (await open());
      const id = nextCallId++;
      return new Promise((resolve, reject) => {
        pending.set(id, { resolve, reject });
        channel.send(JSON.stringify({ id, command, args }));
      });
    },
    connect: () => open().then(() => undefined),
  };
}

const messageHandler = window.webkit?.messageHandlers?.kendrivel;
const transport: Transport = messageHandler ? webViewTransport(messageHandler) : bridgeTransport();

// The command's name picks its arguments and its reply (bridgeCommands.ts); the arguments may be
// left out only where none is required.
export function invoke<K extends CommandWithoutRequiredArgs>(command: K, args?: CommandArgs<K>): Promise<CommandReply<K>>;
export function invoke<K extends CommandName>(command: K, args: CommandArgs<K>): Promise<CommandReply<K>>;
export function invoke(command: CommandName, args: object = {}): Promise<unknown> {
  return transport.call(command, args as Record<string, unknown>);
}

export async function listen<E extends EventName>(event: E, handler: EventHandler<Events[E]>): Promise<Unsubscribe> {
  await transport.connect();
  let subscribers = handlers.get(event);
  if (!subscribers) {
    subscribers = new Set();
    handlers.set(event, subscribers);
  }
  const entry = handler as EventHandler;
  subscribers.add(entry);
  return async () => {
    subscribers.delete(entry);
  };
}

export const transportName = transport.name;

// A local path as an address of the asset protocol; every name of the path is escaped, so "#",
// "?" and "%" in file names reach the core as they are.
export function assetUrl(path: string): string {
  return transport.fileUrl(path.split('/').map(encodeURIComponent).join('/'));
}

let nextChannelId = 1;

// An ordered message channel that a command posts to while it runs (the core sends each
// message as the event "__CHANNEL__:<id>"); passed as a command argument, it travels as that
// reference. `close` stops following it.
export class Channel<T = unknown> {
  readonly id = nextChannelId++;
  private readonly entry: EventHandler;

  constructor(onMessage: (message: T) => void) {
    this.entry = (delivery) => onMessage(delivery.payload as T);
    const name = `__CHANNEL__:${this.id}`;
    const subscribers = handlers.get(name) ?? new Set<EventHandler>();
    subscribers.add(this.entry);
    handlers.set(name, subscribers);
  }

  close(): void {
    handlers.delete(`__CHANNEL__:${this.id}`);
  }

  toJSON(): string {
    return `__CHANNEL__:${this.id}`;
  }
}
