// The client of the mobile bridge, used when the page runs outside the application window.
import { bridgeConfig, type BridgeConfig } from './shell';
import type { SessionMeta } from './types';

/// The part of the browser's WebSocket this client uses; the tests pass another implementation.
export interface SocketLike {
  onopen: ((ev: unknown) => void) | null;
  onmessage: ((ev: { data: unknown }) => void) | null;
  onclose: ((ev: unknown) => void) | null;
  onerror: ((ev: unknown) => void) | null;
  send(data: string): void;
  close(): void;
}

export interface BridgeDeps {
  config: () => BridgeConfig | undefined;
  openSocket: (url: string) => SocketLike;
  setTimeout: (fn: () => void, ms: number) => unknown;
  setInterval: (fn: () => void, ms: number) => unknown;
  clearInterval: (handle: unknown) => void;
}

export const PING_INTERVAL_MS = 20_000;
const MAX_ATTEMPT = 5;

/// The wait before the next connection attempt: 1, 2, 4, 8, 16, then 30 seconds.
export function reconnectDelayMs(attempt: number): number {
  return Math.min(2 ** attempt, 30) * 1000;
}

interface Pending {
  resolve: (value: unknown) => void;
  reject: (error: Error) => void;
}

type Message = { type?: unknown; reqId?: unknown; [key: string]: unknown };

export class BridgeClient {
  private socket: SocketLike | null = null;
  private ready: Promise<void> | null = null;
  private readyResolve: (() => void) | null = null;
  private readyReject: ((e: Error) => void) | null = null;
  private nextReqId = 1;
  private readonly pending = new Map<number, Pending>();
  private listWaiters: Array<(sessions: SessionMeta[]) => void> = [];
  private pingTimer: unknown = null;
  private reconnectPending = false;
  reconnectAttempt = 0;

  constructor(private readonly deps: BridgeDeps) {}

  readFile(path: string): Promise<string> {
    return this.request('read_file', { path }) as Promise<string>;
  }

  async writeFile(path: string, contents: string): Promise<void> {
    await this.request('write_file', { path, contents });
  }

  async writeTo(sessionId: string, data: string): Promise<void> {
    await this.request('write_to', { sessionId, data });
  }

  async list(): Promise<SessionMeta[]> {
    await this.connect();
    return new Promise((resolve) => {
      this.listWaiters.push(resolve);
      try {
        this.requireSocket().send(JSON.stringify({ type: 'list' }));
      } catch {
        this.listWaiters = this.listWaiters.filter((w) => w !== resolve);
        resolve([]);
      }
    });
  }

  private async request(type: string, fields: Record<string, unknown>): Promise<unknown> {
    await this.connect();
    const reqId = this.nextReqId++;
    return new Promise((resolve, reject) => {
      this.pending.set(reqId, { resolve, reject });
      try {
        this.requireSocket().send(JSON.stringify({ type, reqId, ...fields }));
      } catch (e) {
        this.pending.delete(reqId);
        reject(asError(e));
      }
    });
  }

  private requireSocket(): SocketLike {
    if (!this.socket) throw new Error('ws closed');
    return this.socket;
  }

  private connect(): Promise<void> {
    const config = this.deps.config();
    if (!config) return Promise.reject(new Error('bridge config missing (window.__KORVANE_BRIDGE__)'));
    if (this.ready) return this.ready;

    const ready = new Promise<void>((resolve, reject) => {
      this.readyResolve = resolve;
      this.readyReject = reject;
    });
    // A connection made by a reconnect has no waiter; its failure must not surface as an
    // unhandled rejection.
    ready.catch(() => undefined);
    this.ready = ready;

    let socket: SocketLike;
    try {
      socket = this.deps.openSocket(`ws://${config.host}:${config.wsPort}`);
    } catch (e) {
      this.ready = null;
      this.readyResolve = null;
      this.readyReject = null;
      this.scheduleReconnect();
      return Promise.reject(asError(e));
    }
    this.socket = socket;
    socket.onopen = () => {
      try {
        socket.send(JSON.stringify({ type: 'auth', token: config.token }));
      } catch {
        // The close that follows a dead socket does the clean-up.
      }
    };
    socket.onmessage = (ev) => {
      if (this.socket === socket) this.onMessage(ev.data);
    };
    socket.onclose = () => {
      if (this.socket === socket) this.onClose();
    };
    // An error is always followed by a close, which does the work.
    socket.onerror = () => undefined;
    return ready;
  }

  private onMessage(data: unknown): void {
    if (typeof data !== 'string') return;
    let msg: Message;
    try {
      const parsed: unknown = JSON.parse(data);
      if (typeof parsed !== 'object' || parsed === null) return;
      msg = parsed as Message;
    } catch {
      return;
    }
    switch (msg.type) {
      case 'auth_ok':
        this.reconnectAttempt = 0;
        this.readyResolve?.();
        this.readyResolve = null;
        this.readyReject = null;
        this.startPing();
        return;
      case 'sessions': {
        const sessions = Array.isArray(msg.sessions) ? (msg.sessions as SessionMeta[]) : [];
        const waiters = this.listWaiters;
        this.listWaiters = [];
        for (const w of waiters) w(sessions);
        return;
      }
      case 'read_file_ok':
        this.settle(msg, (p) => p.resolve(typeof msg.contents === 'string' ? msg.contents : ''));
        return;
      case 'read_file_err':
        this.settle(msg, (p) => p.reject(new Error(textOr(msg.message, 'read_file failed'))));
        return;
      case 'write_ok':
        this.settle(msg, (p) => p.resolve(undefined));
        return;
      case 'error':
        this.settle(msg, (p) => p.reject(new Error(textOr(msg.message, 'bridge error'))));
        return;
      default:
        // auth_err, pong and output frames carry nothing a request waits for.
        return;
    }
  }

  private settle(msg: Message, how: (p: Pending) => void): void {
    if (typeof msg.reqId !== 'number') return;
    const p = this.pending.get(msg.reqId);
    if (!p) return;
    this.pending.delete(msg.reqId);
    how(p);
  }

  private startPing(): void {
    this.stopPing();
    this.pingTimer = this.deps.setInterval(() => {
      try {
        this.socket?.send(JSON.stringify({ type: 'ping' }));
      } catch {
        // A failed ping is noticed by the close that follows.
      }
    }, PING_INTERVAL_MS);
  }

  private stopPing(): void {
    if (this.pingTimer !== null) this.deps.clearInterval(this.pingTimer);
    this.pingTimer = null;
  }

  private onClose(): void {
    const rejectReady = this.readyReject;
    this.ready = null;
    this.readyResolve = null;
    this.readyReject = null;
    this.socket = null;
    this.stopPing();
    // Operations still waiting for authentication would otherwise wait forever: the next
    // connection makes a new ready promise.
    rejectReady?.(new Error('ws closed'));
    const pending = [...this.pending.values()];
    this.pending.clear();
    for (const p of pending) p.reject(new Error('ws closed'));
    const waiters = this.listWaiters;
    this.listWaiters = [];
    for (const w of waiters) w([]);
    this.scheduleReconnect();
  }

  private scheduleReconnect(): void {
    if (this.reconnectPending) return;
    this.reconnectPending = true;
    this.deps.setTimeout(() => {
      this.reconnectPending = false;
      this.reconnectAttempt = Math.min(this.reconnectAttempt + 1, MAX_ATTEMPT);
      // A failed attempt schedules the next one itself.
      this.connect().catch(() => undefined);
    }, reconnectDelayMs(this.reconnectAttempt));
  }
}

function textOr(value: unknown, fallback: string): string {
  return typeof value === 'string' && value !== '' ? value : fallback;
}

function asError(e: unknown): Error {
  return e instanceof Error ? e : new Error(String(e));
}

let shared: BridgeClient | null = null;

/// The one bridge client of the page, made on first use.
export function bridge(): BridgeClient {
  shared ??= new BridgeClient({
    config: bridgeConfig,
    openSocket: (url) => new WebSocket(url) as unknown as SocketLike,
    setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
    setInterval: (fn, ms) => globalThis.setInterval(fn, ms),
    clearInterval: (h) => globalThis.clearInterval(h as ReturnType<typeof setInterval>),
  });
  return shared;
}
