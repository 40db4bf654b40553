import { afterEach, describe, expect, it, vi } from 'vitest';
import { WebSocket as NodeWebSocket, WebSocketServer, type WebSocket as ServerSocket } from 'ws';
import { BridgeClient, PING_INTERVAL_MS, type SocketLike } from './bridge';

type Msg = Record<string, unknown>;

interface Server {
  port: number;
  received: Msg[];
  sockets: ServerSocket[];
  close(): Promise<void>;
}

const servers: Server[] = [];

/// A bridge stand-in on 127.0.0.1 that checks the token and answers each message with `answer`.
async function startServer(answer: (m: Msg, send: (r: Msg) => void) => void, port = 0): Promise<Server> {
  const wss = new WebSocketServer({ host: '127.0.0.1', port });
  await new Promise<void>((r) => wss.once('listening', () => r()));
  const server: Server = {
    port: (wss.address() as { port: number }).port,
    received: [],
    sockets: [],
    close: () =>
      new Promise<void>((r) => {
        for (const s of wss.clients) s.terminate();
        wss.close(() => r());
      }),
  };
  wss.on('connection', (sock) => {
    server.sockets.push(sock);
    let authed = false;
    sock.on('message', (raw) => {
      const m = JSON.parse(raw.toString()) as Msg;
      server.received.push(m);
      const send = (r: Msg) => sock.send(JSON.stringify(r));
      if (m.type === 'auth') {
        authed = m.token === 'secret-token';
        send(authed ? { type: 'auth_ok', httpPort: 0 } : { type: 'auth_err', message: 'bad token' });
        return;
      }
      if (!authed) return send({ type: 'auth_err', message: 'not authenticated' });
      answer(m, send);
    });
  });
  servers.push(server);
  return server;
}

interface Timers {
  timeouts: Array<{ fn: () => void; ms: number }>;
  intervals: Array<{ fn: () => void; ms: number; cleared: boolean }>;
}

function client(port: number, token = 'secret-token'): { c: BridgeClient; timers: Timers } {
  const timers: Timers = { timeouts: [], intervals: [] };
  const c = new BridgeClient({
    config: () => ({ host: '127.0.0.1', wsPort: port, token }),
    openSocket: (url) => new NodeWebSocket(url) as unknown as SocketLike,
    setTimeout: (fn, ms) => timers.timeouts.push({ fn, ms }),
    setInterval: (fn, ms) => {
      const t = { fn, ms, cleared: false };
      timers.intervals.push(t);
      return t;
    },
    clearInterval: (t) => {
      (t as { cleared: boolean }).cleared = true;
    },
  });
  return { c, timers };
}

async function until(cond: () => boolean): Promise<void> {
  await vi.waitFor(
    () => {
      if (!cond()) throw new Error('not yet');
    },
    { timeout: 3000, interval: 5 },
  );
}

async function freePort(): Promise<number> {
  const s = await startServer(() => undefined);
  await s.close();
  servers.splice(servers.indexOf(s), 1);
  return s.port;
}

afterEach(async () => {
  await Promise.all(servers.splice(0).map((s) => s.close()));
  delete window.__KORVANE_BRIDGE__;
  delete window.__KORVANE_SHELL__;
});

describe('bridge client', () => {
  it('authenticates first, numbers requests from 1 and matches answers by reqId', async () => {
    const held: Array<[Msg, (r: Msg) => void]> = [];
    const server = await startServer((m, send) => {
      if (m.type === 'write_file') return send({ type: 'write_ok', reqId: m.reqId });
      held.push([m, send]);
      // Answer only once all three are in, newest first, so only reqId can match them.
      if (held.length === 3) {
        for (const [hm, hs] of held.reverse()) {
          if (hm.type === 'read_file') hs({ type: 'read_file_ok', reqId: hm.reqId, contents: `text of ${String(hm.path)}` });
          else hs({ type: 'write_ok', reqId: hm.reqId });
        }
      }
    });
    const { c } = client(server.port);
    const [a, w, bb] = await Promise.all([c.readFile('/a'), c.writeTo('s1', 'hi\r'), c.readFile('/b')]);
    expect([a, w, bb]).toEqual(['text of /a', undefined, 'text of /b']);
    expect(server.received[0]).toEqual({ type: 'auth', token: 'secret-token' });
    expect(server.received.slice(1)).toEqual([
      { type: 'read_file', reqId: 1, path: '/a' },
      { type: 'write_to', reqId: 2, sessionId: 's1', data: 'hi\r' },
      { type: 'read_file', reqId: 3, path: '/b' },
    ]);
    await c.writeFile('/c', 'x');
    expect(server.received.at(-1)).toEqual({ type: 'write_file', reqId: 4, path: '/c', contents: 'x' });
  });

  it('rejects with the answer message, or its fallback, and ignores unknown reqIds', async () => {
    const cases: Array<{ name: string; reply: (reqId: unknown) => Msg[]; error: string }> = [
      { name: 'read error with message', reply: (id) => [{ type: 'read_file_err', reqId: id, message: 'file too large' }], error: 'file too large' },
      { name: 'read error without message', reply: (id) => [{ type: 'read_file_err', reqId: id }], error: 'read_file failed' },
      {
        name: 'generic error with message',
        reply: (id) => [{ type: 'error', reqId: id, message: 'path escapes plugins dir' }],
        error: 'path escapes plugins dir',
      },
      { name: 'generic error without message', reply: (id) => [{ type: 'error', reqId: id }], error: 'bridge error' },
      {
        name: 'stray answers first',
        reply: (id) => [
          { type: 'read_file_ok', reqId: 999, contents: 'wrong' },
          { type: 'read_file_ok', reqId: String(id), contents: 'wrong' },
          { type: 'error', message: 'parse: no reqId' },
          { type: 'read_file_err', reqId: id, message: 'right' },
        ],
        error: 'right',
      },
    ];
    for (const row of cases) {
      const server = await startServer((m, send) => {
        for (const r of row.reply(m.reqId)) send(r);
      });
      const { c } = client(server.port);
      await expect(c.readFile('/p'), row.name).rejects.toThrow(row.error);
    }
  });

  it('pings every 20 seconds once authenticated and stops when the socket closes', async () => {
    const server = await startServer((m, send) => {
      if (m.type === 'list') send({ type: 'sessions', sessions: [{ id: 'x' }] });
    });
    const { c, timers } = client(server.port);
    expect(await c.list()).toEqual([{ id: 'x' }]);
    expect(timers.intervals.map((t) => t.ms)).toEqual([PING_INTERVAL_MS]);
    timers.intervals[0]!.fn();
    await until(() => server.received.some((m) => m.type === 'ping'));
    server.sockets[0]!.close();
    await until(() => timers.intervals[0]!.cleared);
  });

  it('on a drop rejects pending reads with "ws closed" and answers pending lists empty', async () => {
    const server = await startServer((m) => {
      // Never answers; the test drops the connection once both requests are in.
      void m;
    });
    const { c } = client(server.port);
    const read = c.readFile('/p');
    const list = c.list();
    await until(() => server.received.filter((m) => m.type !== 'auth').length === 2);
    server.sockets[0]!.terminate();
    await expect(read).rejects.toThrow('ws closed');
    await expect(list).resolves.toEqual([]);
  });

  it('waits 1, 2, 4, 8, 16 and then 30 seconds between attempts, and 1 again after auth_ok', async () => {
    const port = await freePort();
    const { c, timers } = client(port);
    // Nothing listens: the first request fails and every attempt schedules the next.
    await expect(c.readFile('/p')).rejects.toThrow('ws closed');
    for (let attempt = 1; attempt <= 7; attempt++) {
      await until(() => timers.timeouts.length === attempt);
      if (attempt < 7) timers.timeouts[attempt - 1]!.fn();
    }
    expect(timers.timeouts.map((t) => t.ms / 1000)).toEqual([1, 2, 4, 8, 16, 30, 30]);

    // The bridge comes up: the next attempt authenticates and resets the count.
    const server = await startServer((m, send) => {
      if (m.type === 'read_file') send({ type: 'read_file_ok', reqId: m.reqId, contents: 'ok' });
    }, port);
    timers.timeouts[6]!.fn();
    await until(() => c.reconnectAttempt === 0);
    expect(await c.readFile('/p')).toBe('ok');
    server.sockets[0]!.terminate();
    await until(() => timers.timeouts.length === 8);
    expect(timers.timeouts[7]!.ms).toBe(1000);
  });

  it('refuses every operation without the bridge settings', async () => {
    const c = new BridgeClient({
      config: () => undefined,
      openSocket: () => {
        throw new Error('must not open');
      },
      setTimeout: () => 0,
      setInterval: () => 0,
      clearInterval: () => undefined,
    });
    for (const op of [() => c.readFile('/p'), () => c.writeTo('s', 'x'), () => c.list()]) {
      await expect(op()).rejects.toThrow('bridge config missing (window.__KORVANE_BRIDGE__)');
    }
  });
});

describe('command layer in bridge mode', () => {
  it('sends input, lists and file operations over the bridge, without an origin', async () => {
    const server = await startServer((m, send) => {
      if (m.type === 'list') send({ type: 'sessions', sessions: [{ id: 's1' }] });
      else if (m.type === 'read_file') send({ type: 'read_file_ok', reqId: m.reqId, contents: 'c' });
      else send({ type: 'write_ok', reqId: m.reqId });
    });
    window.__KORVANE_BRIDGE__ = { host: '127.0.0.1', wsPort: server.port, token: 'secret-token' };
    vi.resetModules();
    const c = await import('./commands');
    await c.sessionWrite('s1', 'ls\r', 'human');
    expect(await c.sessionList()).toEqual([{ id: 's1' }]);
    expect(await c.readTextFile('/f')).toBe('c');
    await c.writeTextFile('/f', 'new');
    expect(server.received.slice(1)).toEqual([
      { type: 'write_to', reqId: 1, sessionId: 's1', data: 'ls\r' },
      { type: 'list' },
      { type: 'read_file', reqId: 2, path: '/f' },
      { type: 'write_file', reqId: 3, path: '/f', contents: 'new' },
    ]);
  });
});
