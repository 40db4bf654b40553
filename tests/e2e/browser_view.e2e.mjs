// The in-app browser view of a browser-plugin session in the real interface, against the test
// host: it opens over its stage, follows it, steps aside under overlays, navigates to what is
// typed, follows the page's navigations, takes its snapshots and closes when it goes away.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { launchBrowser, missingPrerequisites, startHost, waitFor } from './support.mjs';
import { openStage } from './stage_support.mjs';

const missing = missingPrerequisites();

describe('the in-app browser view', { skip: missing.length ? `missing: ${missing.join(', ')}` : false }, () => {
  let host;
  let browser;
  let page;
  let errors;
  let session;

  before(async () => {
    host = await startHost();
    const workspace = path.join(host.home, 'korvane/plugins/browser');
    mkdirSync(workspace, { recursive: true });
    session = await host.call('session_create', { args: { cwd: workspace, cols: 120, rows: 32, label: 'browser' } });
    browser = await launchBrowser();
    ({ page, errors } = await openStage(browser, host));
  });

  after(async () => {
    await browser?.close();
    await host?.stop();
  });

  const inPage = (fn, arg) => page.evaluate(fn, arg);
  const emit = (event, payload) => inPage(([e, p]) => window.__stage.emit(e, p), [event, payload]);
  const calls = (name) => inPage((n) => window.__harness.calls.filter((c) => c.name === n).map((c) => c.args), name);
  const stageRect = () =>
    inPage(() => {
      const r = document.querySelector('.browser-stage')?.getBoundingClientRect();
      return r && { x: r.left, y: r.top, w: r.width, h: r.height };
    });
  const same = (a, b) => a && b && ['x', 'y', 'w', 'h'].every((k) => Math.abs(a[k] - b[k]) < 0.51);

  it('opens over its stage, follows it and steps aside under overlays', async () => {
    await page.waitForSelector('.browser-view');
    await waitFor(async () => (await calls('browser_open')).length === 1, 'opened once');
    const [open] = await calls('browser_open');
    assert.equal(open.url, 'https://www.google.com/');
    assert.ok(same(open.bounds, await stageRect()), 'over the stage');
    // Re-sent every 500 ms even with nothing happening.
    const before = (await calls('browser_set_bounds')).length;
    await waitFor(async () => (await calls('browser_set_bounds')).length >= before + 2, 'the periodic re-sync');
    // A snapshot 1.5 s after opening, of the stage with the page's pixel ratio.
    await waitFor(async () => (await calls('browser_snapshot')).length === 1, 'the first snapshot');
    const [shot] = await calls('browser_snapshot');
    assert.equal(shot.dpr, 1);

    // Any element with the dialog role hides the view; two overlays need both to go.
    const hides = (await calls('browser_hide')).length;
    await inPage(() => {
      const d = document.createElement('div');
      d.setAttribute('role', 'dialog');
      d.id = 'probe-dialog';
      document.body.appendChild(d);
    });
    await waitFor(async () => (await calls('browser_hide')).length === hides + 1, 'hidden under a dialog');
    const shows = (await calls('browser_show')).length;
    await inPage(() => document.getElementById('probe-dialog').remove());
    await waitFor(async () => (await calls('browser_show')).length === shows + 1, 'shown again');
    assert.ok(same((await calls('browser_show')).at(-1).bounds, await stageRect()));
    assert.deepEqual(errors, []);
  });

  it('navigates to typed text and follows the page', async () => {
    await page.fill('.browser-address', 'example.com/docs');
    await page.press('.browser-address', 'Enter');
    await waitFor(async () => (await calls('browser_navigate')).at(-1)?.url === 'https://example.com/docs', 'typed address');
    await page.fill('.browser-address', 'two words');
    await page.press('.browser-address', 'Enter');
    await waitFor(async () => (await calls('browser_navigate')).at(-1)?.url === 'https://www.google.com/search?q=two%20words', 'a search');

    const snaps = (await calls('browser_snapshot')).length;
    await emit('browser://nav', { url: 'https://a.test/one' });
    const second = await inPage(() => {
      window.__stage.emit('browser://nav', { url: 'https://a.test/two' });
      return performance.now();
    });
    await waitFor(async () => (await inPage(() => document.querySelector('.browser-address').value)) === 'https://a.test/two', 'the field follows');
    // Two navigations within 1.2 s give one snapshot: the first one's was called off, so the
    // first snapshot to come is the one 1.2 s after the second navigation.
    await waitFor(async () => (await calls('browser_snapshot')).length === snaps + 1, 'one snapshot after the navigations');
    const at = await inPage(() => window.__harness.calls.filter((c) => c.name === 'browser_snapshot').at(-1).at);
    assert.ok(at >= second + 1150, `the snapshot came ${at - second} ms after the last navigation`);

    // The star saves the page in the workspace's favourites.
    await page.click('button[title="お気に入りに追加"]');
    await waitFor(async () => (await calls('write_text_file')).some((a) => a.path.endsWith('/bookmarks.json') && a.contents.includes('https://a.test/two')), 'the favourite saved');
    await page.waitForSelector('.browser-fav');
  });

  it('closes the native view when the session goes away', async () => {
    await emit('mcp://kill-session', { id: session.id });
    await waitFor(async () => (await calls('browser_close')).length >= 1, 'closed');
  });
});
