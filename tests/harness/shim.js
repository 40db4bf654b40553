// The page side of the test host: defines the shell's script object over the host's loopback
// WebSocket. Injected before the interface's scripts, as the shell injects its own. Application
// commands go to the host, which serves them from the application's own rows; the shell's own
// services (clipboard, dialogs, ...) are answered here, since the host has no window.
((config) => {
  // Two paths, as the shell keeps them: calls and events on the connection, channel items pulled
  // over HTTP when the host says some wait, so that bytes of busy terminals never stand in front
  // of an answer.
  const page = Math.random().toString(36).slice(2);
  const ws = new WebSocket(`${config.url}&page=${page}`);
  const opened = new Promise((resolve) => ws.addEventListener('open', resolve, { once: true }));
  const hostUrl = new URL(config.url);
  const pullBase = `http://${hostUrl.host}/channel/${page}/`;
  const token = hostUrl.searchParams.get('token');
  const pending = new Map();
  const channels = new Map();
  const listeners = new Map();
  let nextCall = 1;
  let nextChannel = 1;
  const record = { calls: [], clipboard: [], firstFrameAt: new Map() };
  window.__harness = record;

  class Channel {
    constructor(onmessage) {
      this.id = nextChannel++;
      channels.set(this.id, onmessage);
    }
  }

  const encode = (v) => {
    if (v instanceof Channel) return { __channel: v.id };
    if (Array.isArray(v)) return v.map(encode);
    if (v && typeof v === 'object') return Object.fromEntries(Object.entries(v).map(([k, x]) => [k, encode(x)]));
    return v;
  };

  // As the shell's page script does: one pull at a time for every channel the page is ready
  // for; one pull's consecutive byte frames reach the channel as one Uint8Array, and a channel
  // whose handler answered a promise (a terminal still parsing) is busy, left out of pulls until
  // it settles, so that a page that falls behind leaves the bytes with the host.
  const decoder = new TextDecoder();
  const deliverFrames = (id, bytes, start, end) => {
    const handler = channels.get(id);
    if (!handler) return undefined;
    const view = new DataView(bytes.buffer);
    const waits = [];
    const hand = (m) => {
      try {
        const r = handler(m);
        if (r && typeof r.then === 'function') waits.push(r);
      } catch (err) {
        console.error('[harness] channel', err);
      }
    };
    let run = [];
    let runBytes = 0;
    const flushRun = () => {
      if (run.length === 0) return;
      if (run.length === 1) hand(run[0]);
      else {
        const joined = new Uint8Array(runBytes);
        let at = 0;
        for (const part of run) {
          joined.set(part, at);
          at += part.length;
        }
        hand(joined);
      }
      run = [];
      runBytes = 0;
    };
    for (let off = start; off + 5 <= end; ) {
      const kind = view.getUint8(off);
      const len = view.getUint32(off + 1, true);
      off += 5;
      const data = bytes.subarray(off, off + len);
      off += len;
      if (kind === 0) {
        if (!record.firstFrameAt.has(id)) record.firstFrameAt.set(id, performance.now());
        run.push(data);
        runBytes += len;
        continue;
      }
      flushRun();
      hand(JSON.parse(decoder.decode(data)));
    }
    flushRun();
    return waits.length ? Promise.all(waits).then(() => undefined, () => undefined) : undefined;
  };
  const busy = new Map();
  const held = new Set();
  let pulling = false;
  let wanted = false;
  record.pulls = 0;
  const deliverBlocks = (buf) => {
    const view = new DataView(buf);
    const bytes = new Uint8Array(buf);
    for (let off = 0; off + 8 <= buf.byteLength; ) {
      const id = view.getUint32(off, true);
      const len = view.getUint32(off + 4, true);
      off += 8;
      if (len === 0) {
        if (busy.has(id)) held.add(id);
        else wanted = true;
        continue;
      }
      const wait = deliverFrames(id, bytes, off, off + len);
      off += len;
      if (!wait) continue;
      busy.set(id, wait);
      wait.then(() => {
        if (busy.get(id) === wait) busy.delete(id);
        if (held.delete(id)) {
          wanted = true;
          pull();
        }
      });
    }
  };
  const pull = () => {
    if (pulling || !wanted) return;
    pulling = true;
    wanted = false;
    record.pulls++;
    fetch(`${pullBase}?token=${token}&busy=${[...busy.keys()].join(',')}`, { cache: 'no-store' })
      .then((r) => r.arrayBuffer())
      .then(deliverBlocks)
      .catch((err) => console.error('[harness] channel pull', err))
      .then(() => {
        pulling = false;
        pull();
      });
  };

  ws.addEventListener('message', (ev) => {
    const m = JSON.parse(ev.data);
    if (m.t === 'reply') {
      const p = pending.get(m.id);
      pending.delete(m.id);
      if (p) (m.ok ? p.resolve(m.value) : p.reject(m.error));
    } else if (m.t === 'pull') {
      wanted = true;
      pull();
    } else if (m.t === 'event') {
      for (const h of listeners.get(m.event) ?? []) h({ event: m.event, payload: m.payload });
    }
  });

  const local = {
    'plugin:clipboard-manager|write_text': (args) => {
      record.clipboard.push(args.text);
      return null;
    },
    'plugin:app|version': () => '0.28.0',
  };

  window.__KORVANE_SHELL__ = {
    async invoke(name, args = {}) {
      const wire = encode(args);
      record.calls.push({ name, args: wire, at: performance.now() });
      if (name in local) return local[name](args);
      if (name.startsWith('plugin:')) throw `${name} is not available in the test host`;
      await opened;
      const id = nextCall++;
      return new Promise((resolve, reject) => {
        pending.set(id, { resolve, reject });
        ws.send(JSON.stringify({ t: 'invoke', id, name, args: wire }));
      });
    },
    async listen(event, handler) {
      const set = listeners.get(event) ?? new Set();
      set.add(handler);
      listeners.set(event, set);
      return () => set.delete(handler);
    },
    Channel,
  };
})(__HARNESS_CONFIG__);
