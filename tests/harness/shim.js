// The page side of the test host: defines the shell's script object over the host's loopback
// WebSocket. Injected before the interface's scripts, as the shell injects its own. Application
// commands go to the host, which serves them from the application's own rows; the shell's own
// services (clipboard, dialogs, ...) are answered here, since the host has no window.
((config) => {
  // Two connections, as the shell keeps two paths: calls and events on one, channel bytes on the
  // other, so that bytes of busy terminals never stand in front of an answer.
  const page = Math.random().toString(36).slice(2);
  const ws = new WebSocket(`${config.url}&page=${page}`);
  const data = new WebSocket(`${config.url}&page=${page}&role=data`);
  ws.binaryType = 'arraybuffer';
  data.binaryType = 'arraybuffer';
  const opened = Promise.all([ws, data].map((s) => new Promise((resolve) => s.addEventListener('open', resolve, { once: true }))));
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

  const onMessage = (ev) => {
    if (typeof ev.data !== 'string') {
      const id = new DataView(ev.data).getUint32(0, true);
      if (!record.firstFrameAt.has(id)) record.firstFrameAt.set(id, performance.now());
      channels.get(id)?.(new Uint8Array(ev.data, 4));
      return;
    }
    const m = JSON.parse(ev.data);
    if (m.t === 'reply') {
      const p = pending.get(m.id);
      pending.delete(m.id);
      if (p) (m.ok ? p.resolve(m.value) : p.reject(m.error));
    } else if (m.t === 'channel') {
      channels.get(m.id)?.(m.value);
    } else if (m.t === 'event') {
      for (const h of listeners.get(m.event) ?? []) h({ event: m.event, payload: m.payload });
    }
  };
  ws.addEventListener('message', onMessage);
  data.addEventListener('message', onMessage);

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
