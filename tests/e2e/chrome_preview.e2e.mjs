// The Chrome preview against a real Chromium window on an Xvfb of the test's own: the host's
// Chrome commands list and capture the browser's X11 window and read its tabs over DevTools;
// the interface shows the picture and the tabs for a session whose agent drives Chrome, and
// keeps showing them after the browser restarts on the same DevTools port.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import net from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { CHROMIUM, launchBrowser, missingPrerequisites, startHost, waitFor } from './support.mjs';
import { openStage } from './stage_support.mjs';

const missing = missingPrerequisites();
if (!existsSync('/usr/bin/Xvfb')) missing.push('/usr/bin/Xvfb');
const skip = missing.length ? `missing: ${missing.join(', ')}` : false;

function startXvfb() {
  return new Promise((resolve, reject) => {
    const child = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1920x1200x24', '-nolisten', 'tcp'], { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
    let text = '';
    child.stdio[3].on('data', (d) => {
      text += d;
      if (text.includes('\n')) resolve({ child, display: `:${text.trim()}` });
    });
    child.once('exit', (code) => reject(new Error(`Xvfb exited with ${code}`)));
  });
}

function freePort() {
  return new Promise((resolve) => {
    const s = net.createServer();
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

/// A real browser window of 1600×1000 on `display` with DevTools on `port`, showing a page titled `title`.
async function startChromium(display, port, title) {
  const profile = mkdtempSync(path.join(tmpdir(), 'korvane-chromium-'));
  const page = `data:text/html,<title>${encodeURIComponent(title)}</title><body style="background:%23c33">`;
  const args = ['--ozone-platform=x11', `--remote-debugging-port=${port}`, `--user-data-dir=${profile}`, '--no-first-run',
    '--no-default-browser-check', '--disable-gpu', '--disable-extensions', '--window-size=1600,1000', '--window-position=0,0'];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const child = spawn(CHROMIUM, [...args, page], { env: { ...process.env, DISPLAY: display }, stdio: 'ignore', detached: true });
  await waitFor(async () => (await fetch(`http://127.0.0.1:${port}/json/version`).catch(() => null))?.ok, 'the DevTools port', 60_000);
  return {
    async stop() {
      try {
        process.kill(-child.pid, 'SIGKILL');
      } catch {
        // already gone
      }
      await new Promise((r) => (child.exitCode !== null ? r() : child.once('exit', r)));
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

describe('Chrome preview', { skip }, () => {
  let x, port, chromium, host, browser, page, ev, work, s;
  before(async () => {
    x = await startXvfb();
    port = await freePort();
    chromium = await startChromium(x.display, port, 'Korvane Red Page');
    host = await startHost({ DISPLAY: x.display, KORVANE_CDP_PORT: String(port) });
    work = mkdtempSync(path.join(tmpdir(), 'korvane-cic-'));
    mkdirSync(path.join(work, 'a'));
    s = await host.call('session_create', { args: { cwd: path.join(work, 'a'), cols: 120, rows: 32, label: 'a' } });
    browser = await launchBrowser();
    ({ page } = await openStage(browser, host));
    ev = (fn, arg) => page.evaluate(fn, arg);
  });
  after(async () => {
    await browser?.close();
    await host?.stop();
    await chromium?.stop();
    x?.child.kill('SIGTERM');
    if (work) rmSync(work, { recursive: true, force: true });
  });

  it('the back end lists and captures the window and reads the tab over DevTools', async () => {
    const windows = await waitFor(async () => {
      const list = await host.call('list_chrome_windows', {});
      return list.length > 0 && list[0].tabs.some((t) => t.title === 'Korvane Red Page') && list;
    }, 'the Chrome window with its tab', 60_000);
    assert.equal(windows[0].width, 1600);
    assert.equal(windows[0].height, 1000);
    const shot = await host.call('capture_chrome_window', { windowId: null });
    assert.equal(shot.width, 800);
    assert.equal(shot.height, 500);
    assert.match(shot.dataUrl, /^data:image\/jpeg;base64,\/9j\//);
    assert.equal(await host.call('cdp_available', {}), true);
    const tabs = await host.call('cdp_list_tabs', {});
    const tab = tabs.find((t) => t.title === 'Korvane Red Page');
    assert.ok(tab);
    const pic = await host.call('cdp_capture_tab', { tabId: tab.id });
    assert.match(pic.dataUrl, /^data:image\/jpeg;base64,\/9j\//);
    assert.equal(pic.width, 0);
  });

  it('a session that drives Chrome shows the picture and the tabs, polled every 3 s, across a browser restart', async () => {
    await waitFor(() => ev(() => document.querySelectorAll('.session-card').length === 1), 'the session on the stage');
    await host.call('session_write', { id: s.id, data: '/cic 1\r', inputOrigin: 'system' });
    await waitFor(() => ev(() => document.querySelector('.cic-preview .cic-body img')?.getAttribute('src')?.startsWith('data:image/jpeg;base64,')), 'the Chrome picture', 30_000);
    await waitFor(() => ev(() => [...document.querySelectorAll('.cic-preview .cic-tab')].some((b) => b.textContent === 'Korvane Red Page')), 'the tab chip', 30_000);
    // A chip switches Chrome to its tab; the layout button puts the preview beside the terminal.
    await page.click('.cic-preview .cic-tab');
    const switched = await waitFor(() => ev(() => window.__harness.calls.find((c) => c.name === 'activate_chrome_tab')?.args), 'the tab switch');
    assert.equal(switched.tabIndex, 1);
    await page.click('.cic-preview .layout-btn');
    await waitFor(() => ev(() => Boolean(document.querySelector('.cic-preview.layout-split-right .cic-split'))), 'the split layout');
    const width = () => ev(() => document.querySelector('.cic-preview').getBoundingClientRect().width);
    const before = await width();
    const handle = await page.locator('.cic-split').boundingBox();
    await page.mouse.move(handle.x + 3, handle.y + 40);
    await page.mouse.down();
    await page.mouse.move(handle.x - 120, handle.y + 40, { steps: 4 });
    await page.mouse.up();
    await waitFor(async () => (await width()) > before + 60, 'a wider preview');
    const captures = () => ev(() => window.__harness.calls.filter((c) => c.name === 'capture_chrome_window').length);
    const first = await captures();
    await waitFor(async () => (await captures()) >= first + 2, 'two more captures', 30_000);

    // The browser goes away and comes back on the same DevTools port with another page.
    await chromium.stop();
    await waitFor(() => ev(() => !document.querySelector('.cic-preview .cic-tab')), 'no tab while the browser is gone', 30_000).catch(() => undefined);
    chromium = await startChromium(x.display, port, 'Korvane Second Page');
    await waitFor(() => ev(() => [...document.querySelectorAll('.cic-preview .cic-tab')].some((b) => b.textContent === 'Korvane Second Page')), 'the new tab chip', 60_000);
    const tabs = await host.call('cdp_list_tabs', {});
    const tab = tabs.find((t) => t.title === 'Korvane Second Page');
    const pic = await host.call('cdp_capture_tab', { tabId: tab.id });
    assert.match(pic.dataUrl, /^data:image\/jpeg;base64,\/9j\//);
    assert.ok(await ev(() => document.querySelector('.cic-preview .cic-body img')?.getAttribute('src')?.startsWith('data:image/jpeg')));
  });
});
