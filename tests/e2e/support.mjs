// Shared set-up of the browser tests: the test host, a client for it, Debian's chromium and the
// built interface served from a fake origin.
import { spawn } from 'node:child_process';
import http from 'node:http';
import { createRequire } from 'node:module';
import { existsSync, mkdtempSync, readFileSync, rmSync, mkdirSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const root = path.resolve(here, '../..');
const uiRequire = createRequire(path.join(root, 'ui/package.json'));
const { chromium } = uiRequire('playwright-core');
const WebSocket = uiRequire('ws');

export const CHROMIUM = '/usr/bin/chromium';
export const hostBinary = () => process.env.KORVANE_TEST_HOST ?? path.join(root, 'build/tests/harness/korvane_test_host');
export const FAKE_CLAUDE = path.join(root, 'tests/fixtures/fake_agent_claude');

/// What the browser tests need; the runner skips them when something is missing.
export function missingPrerequisites() {
  const missing = [];
  if (!existsSync(CHROMIUM)) missing.push(CHROMIUM);
  if (!existsSync(hostBinary())) missing.push(hostBinary());
  if (!existsSync(path.join(root, 'ui/dist/index.html'))) missing.push('ui/dist (npm run build)');
  return missing;
}

/// The desktop of a test: HOME and TMPDIR of its own, the fake agents, no session bus, a
/// notify-send that records what it was asked to show (notifications.jsonl) and a default web
/// browser that records the addresses it was given (opened.txt). Nothing is shown or opened.
export function desktopEnv(home) {
  const bin = path.join(home, 'bin');
  mkdirSync(bin, { recursive: true });
  symlinkSync(path.join(root, 'tests/fixtures/recording_notify_send'), path.join(bin, 'notify-send'));
  const apps = path.join(home, '.local/share/applications');
  mkdirSync(apps, { recursive: true });
  writeFileSync(path.join(apps, 'korvane-test-browser.desktop'),
    `[Desktop Entry]\nType=Application\nName=Recorder\nExec=${path.join(root, 'tests/fixtures/recording_browser')} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n`);
  mkdirSync(path.join(home, '.config'), { recursive: true });
  writeFileSync(path.join(home, '.config/mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/http=korvane-test-browser.desktop\nx-scheme-handler/https=korvane-test-browser.desktop\n');
  return {
    ...process.env,
    HOME: home,
    TMPDIR: path.join(home, 'tmp'),
    PATH: `${bin}:${process.env.PATH}`,
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_DATA_HOME: path.join(home, '.local/share'),
    DBUS_SESSION_BUS_ADDRESS: `unix:path=${path.join(home, 'no-session-bus')}`,
    KORVANE_NOTIFY_LOG: path.join(home, 'notifications.jsonl'),
    KORVANE_OPENED_LOG: path.join(home, 'opened.txt'),
    KORVANE_CLAUDE_BIN: FAKE_CLAUDE,
    FAKE_AGENT_LOG: path.join(home, 'agent.jsonl'),
  };
}

/// The notifications notify-send was asked for, oldest first: {title, body, sound}.
export function recordedNotifications(home) {
  let text = '';
  try {
    text = readFileSync(path.join(home, 'notifications.jsonl'), 'utf8');
  } catch {
    return [];
  }
  return text.split('\n').filter(Boolean).map((l) => {
    const { argv } = JSON.parse(l);
    const rest = argv.slice(argv.indexOf('--') + 1);
    const hint = argv.find((a) => a.startsWith('--hint=string:sound-name:'));
    return { title: rest[0], body: rest[1], sound: hint ? hint.slice('--hint=string:sound-name:'.length) : null };
  });
}

/// Starts the host with a temporary HOME and TMPDIR; answers its address and a command client.
/// The memory hub counts as set up (its first-run overlay would cover the page) unless
/// `firstRun` is asked for.
export async function startHost(extraEnv = {}, { firstRun = false } = {}) {
  const home = mkdtempSync(path.join(tmpdir(), 'korvane-e2e-'));
  mkdirSync(path.join(home, 'tmp'));
  if (!firstRun) {
    mkdirSync(path.join(home, '.claude/memory-hub'), { recursive: true });
    writeFileSync(path.join(home, '.claude/memory-hub/.onboarded'), '1');
  }
  const child = spawn(hostBinary(), [], { env: { ...desktopEnv(home), ...extraEnv }, stdio: ['ignore', 'pipe', 'inherit'] });
  const line = await new Promise((resolve, reject) => {
    let text = '';
    child.stdout.on('data', (d) => {
      text += d;
      const m = /KORVANE_HARNESS port=(\d+) token=(\S+)/.exec(text);
      if (m) resolve(m);
    });
    child.once('exit', (code) => reject(new Error(`test host exited with ${code}`)));
  });
  const url = `ws://127.0.0.1:${line[1]}/?token=${line[2]}`;
  const client = await connect(url);
  return {
    url,
    home,
    call: client.call,
    async stop() {
      client.close();
      child.kill('SIGTERM');
      await new Promise((r) => child.once('exit', r));
      rmSync(home, { recursive: true, force: true });
    },
  };
}

function connect(url) {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(url);
    const pending = new Map();
    let next = 1;
    ws.on('message', (data, binary) => {
      if (binary) return;
      const m = JSON.parse(String(data));
      if (m.t !== 'reply') return;
      const p = pending.get(m.id);
      pending.delete(m.id);
      if (p) (m.ok ? p.resolve(m.value) : p.reject(new Error(m.error)));
    });
    ws.once('error', reject);
    ws.once('open', () =>
      resolve({
        call: (name, args = {}) =>
          new Promise((res, rej) => {
            const id = next++;
            pending.set(id, { resolve: res, reject: rej });
            ws.send(JSON.stringify({ t: 'invoke', id, name, args }));
          }),
        close: () => ws.close(),
      }),
    );
  });
}

const MIME = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml', '.png': 'image/png', '.woff2': 'font/woff2' };

/// Serves the built interface on 127.0.0.1. A real loopback server, not request interception:
/// chromium lets a page reach the loopback test host only when the page itself came from a
/// loopback address, and 127.0.0.1 is a secure context, which the clipboard needs.
export async function serveInterface(dist = path.join(root, 'ui/dist')) {
  const server = http.createServer((req, res) => {
    const rel = decodeURIComponent(new URL(req.url, 'http://x').pathname).replace(/^\/+/, '') || 'index.html';
    const file = path.join(dist, rel);
    if (!file.startsWith(dist + path.sep) || !existsSync(file)) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'content-type': MIME[path.extname(file)] ?? 'application/octet-stream' }).end(readFileSync(file));
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { origin: `http://127.0.0.1:${server.address().port}`, close: () => new Promise((r) => server.close(r)) };
}

/// A fresh headless chromium with its own profile folder; `dist` is the built interface it is
/// served (ui/dist unless given).
export async function launchBrowser({ dist } = {}) {
  const site = await serveInterface(dist);
  const profile = mkdtempSync(path.join(tmpdir(), 'korvane-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    viewport: { width: 1400, height: 900 },
  });
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: site.origin });
  return {
    context,
    origin: site.origin,
    async close() {
      await context.close();
      await site.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

/// The test host's sessions never leave "running" on their own, which would turn the stage into
/// tiles as soon as two exist (follow mode's automatic tile view): pages start with follow mode
/// off unless a test asks for it.
export async function followModeOff(page) {
  await page.addInitScript(() => window.localStorage.setItem('korvane.followMode.v1', '0'));
}

/// Opens the built interface with the shim pointing at the host.
export async function openInterface(browser, hostUrl, { follow = false } = {}) {
  const page = await browser.context.newPage();
  const shim = readFileSync(path.join(root, 'tests/harness/shim.js'), 'utf8').replace('__HARNESS_CONFIG__', JSON.stringify({ url: hostUrl }));
  if (!follow) await followModeOff(page);
  await page.addInitScript(shim);
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  await page.goto(`${browser.origin}/index.html`);
  return { page, errors };
}

/// The text of a session's terminal buffer (scroll-back included), read from the page.
export function terminalText(page, id) {
  return page.evaluate((sid) => {
    const el = document.querySelector(`.term-wrapper[data-session-id="${sid}"]`);
    const term = el?.__korvane?.term;
    if (!term) return null;
    const buf = term.buffer.active;
    const lines = [];
    for (let i = 0; i < buf.length; i++) lines.push(buf.getLine(i)?.translateToString(true) ?? '');
    return lines.join('\n');
  }, id);
}

export async function waitFor(fn, what, timeoutMs = 20_000) {
  const end = Date.now() + timeoutMs;
  let last;
  while (Date.now() < end) {
    last = await fn();
    if (last) return last;
    await new Promise((r) => setTimeout(r, 25));
  }
  throw new Error(`timed out waiting for ${what} (last: ${JSON.stringify(last)?.slice(0, 300)})`);
}

export const createAgent = (host, label) =>
  host.call('session_create', { args: { cwd: host.home, cols: 120, rows: 32, label } });

/// Text under `selector` whose contrast against what lies behind it is below the WCAG figure
/// (4.5:1, or 3:1 for large text): one entry per element, with its text, colours and ratio. The
/// background is the first opaque one among the element and its ancestors, with the
/// translucent ones between composed over it; the text colour takes the opacity of every
/// ancestor. Gradients count by their first colour.
export function contrastFaults(page, selector) {
  return page.evaluate((sel) => {
    const parse = (c) => {
      const m = /rgba?\(([^)]+)\)/.exec(c ?? '');
      if (!m) return null;
      const [r, g, b, a = 1] = m[1].split(/[ ,/]+/).filter(Boolean).map(Number);
      return { r, g, b, a };
    };
    const over = (top, under) => ({
      r: top.r * top.a + under.r * (1 - top.a), g: top.g * top.a + under.g * (1 - top.a), b: top.b * top.a + under.b * (1 - top.a), a: 1,
    });
    const lum = ({ r, g, b }) => {
      const ch = (v) => ((v /= 255) <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
      return 0.2126 * ch(r) + 0.7152 * ch(g) + 0.0722 * ch(b);
    };
    const layerOf = (el) => {
      const s = getComputedStyle(el);
      const c = parse(s.backgroundColor);
      if (c && c.a > 0) return c;
      const g = /gradient\((?:[^,(]|\([^)]*\))*,\s*(rgba?\([^)]+\))/.exec(s.backgroundImage);
      return g ? parse(g[1]) : null;
    };
    const behind = (el) => {
      const layers = [];
      for (let at = el; at; at = at.parentElement) {
        const c = layerOf(at);
        if (!c) continue;
        layers.push(c);
        if (c.a >= 1) break;
      }
      let bg = { r: 255, g: 255, b: 255, a: 1 };
      for (const c of layers.reverse()) bg = over(c, bg);
      return bg;
    };
    const faults = [];
    for (const el of document.querySelectorAll(`${sel}, ${sel} *`)) {
      const own = el instanceof HTMLSelectElement ? el.selectedOptions[0]?.textContent ?? ''
        : [...el.childNodes].filter((n) => n.nodeType === 3).map((n) => n.textContent).join('');
      if (!own.trim() || el instanceof HTMLOptionElement) continue;
      const box = el.getBoundingClientRect();
      const s = getComputedStyle(el);
      if (box.width === 0 || box.height === 0 || s.visibility === 'hidden') continue;
      let opacity = 1;
      for (let at = el; at; at = at.parentElement) opacity *= Number(getComputedStyle(at).opacity);
      // Text drawn faded on purpose (a disabled control, a struck-out row) is not body text.
      if (el.closest('[disabled], [aria-disabled="true"], .is-dim, .deleting')) continue;
      const fg = parse(s.color);
      if (!fg) continue;
      const bg = behind(el);
      const shown = over({ ...fg, a: fg.a * opacity }, bg);
      const [hi, lo] = [lum(shown), lum(bg)].sort((a, b) => b - a);
      const ratio = (hi + 0.05) / (lo + 0.05);
      const size = parseFloat(s.fontSize);
      const large = size >= 24 || (size >= 18.66 && Number(s.fontWeight) >= 700);
      if (ratio < (large ? 3 : 4.5)) {
        faults.push({ text: own.trim().slice(0, 40), cls: el.className?.baseVal ?? el.className, tag: el.tagName, color: s.color, opacity: Math.round(opacity * 100) / 100, background: `rgb(${bg.r | 0}, ${bg.g | 0}, ${bg.b | 0})`, ratio: Math.round(ratio * 100) / 100 });
      }
    }
    return faults;
  }, selector);
}
