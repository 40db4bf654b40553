// Usage events and the feedback form in the real interface, against a fake analytics service
// and feedback endpoint on a local port: the interface is built for this test with their
// addresses as its build settings.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { followModeOff, launchBrowser, missingPrerequisites, root, startHost, waitFor } from './support.mjs';

const missing = missingPrerequisites();

function listen(server) {
  return new Promise((r) => server.listen(0, '127.0.0.1', () => r(server.address().port)));
}

describe('usage events and feedback in the browser', { skip: missing.length ? `missing: ${missing.join(', ')}` : false }, () => {
  let host;
  let browser;
  let fake;
  let dist;
  const got = []; // {path, body}
  const captured = () => got.filter((r) => r.path === '/capture/').map((r) => JSON.parse(r.body));
  const feedback = () => got.filter((r) => r.path === '/voc_ingest');

  before(async () => {
    fake = http.createServer((req, res) => {
      const cors = { 'access-control-allow-origin': '*', 'access-control-allow-headers': 'content-type', 'access-control-allow-methods': 'POST' };
      if (req.method === 'OPTIONS') return res.writeHead(204, cors).end();
      let body = '';
      req.setEncoding('utf8');
      req.on('data', (c) => (body += c));
      req.on('end', () => {
        got.push({ path: req.url, body, type: req.headers['content-type'] });
        res.writeHead(200, cors).end('{}');
      });
    });
    const port = await listen(fake);
    dist = mkdtempSync(path.join(tmpdir(), 'korvane-analytics-ui-'));
    execFileSync('npx', ['vite', 'build', '--outDir', dist, '--emptyOutDir', '--logLevel', 'error'], {
      cwd: path.join(root, 'ui'),
      env: {
        ...process.env,
        VITE_KORVANE_ANALYTICS_KEY: 'phc_test_project_key',
        VITE_KORVANE_ANALYTICS_HOST: `http://127.0.0.1:${port}`,
        VITE_KORVANE_FEEDBACK_URL: `http://127.0.0.1:${port}/voc_ingest`,
        VITE_KORVANE_FEEDBACK_SECRET: 'abcdefghijklmnopqrstuvwxyz012345',
        VITE_KORVANE_FEEDBACK_PRODUCT_ID: '6f1c1d2e-3a4b-4c5d-8e9f-0a1b2c3d4e5f',
      },
      stdio: ['ignore', 'ignore', 'inherit'],
    });
    host = await startHost();
    browser = await launchBrowser({ dist });
  });

  after(async () => {
    await browser?.close();
    await host?.stop();
    fake?.close();
    if (dist) rmSync(dist, { recursive: true, force: true });
  });

  async function open(init) {
    const page = await browser.context.newPage();
    await followModeOff(page);
    if (init) await page.addInitScript(init);
    const shim = readFileSync(path.join(root, 'tests/harness/shim.js'), 'utf8').replace('__HARNESS_CONFIG__', JSON.stringify({ url: host.url }));
    await page.addInitScript(shim);
    await page.goto(`${browser.origin}/index.html`);
    await page.locator('.version-badge').filter({ hasText: 'v0.28.0' }).waitFor();
    return page;
  }

  async function sendFeedback(page, text) {
    await page.getByTitle('意見・要望を送る').click();
    await page.locator('.feedback-popover textarea').fill(text);
    const before = feedback().length;
    await page.getByText('送る (Ctrl+Enter)').click();
    await waitFor(() => feedback().length > before, 'the feedback post');
    await page.getByText('送りました。ありがとうございます！').waitFor();
    return feedback().at(-1);
  }

  it('with telemetry off sends no event at all, and the feedback form still posts, byte for byte', async () => {
    const page = await open(() => {
      if (!sessionStorage.getItem('seeded')) {
        localStorage.setItem('korvane.settings.v1', JSON.stringify({ telemetry: false }));
        sessionStorage.setItem('seeded', '1');
      }
    });
    const post = await sendFeedback(page, '  遅いです  ');
    assert.equal(post.type, 'application/json');
    const id = JSON.parse(post.body).external_id;
    assert.match(id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    assert.equal(
      post.body,
      '{"secret":"abcdefghijklmnopqrstuvwxyz012345","product_id":"6f1c1d2e-3a4b-4c5d-8e9f-0a1b2c3d4e5f","source":"in_app",' +
        `"text":"遅いです\\n\\n---\\nkorvane 0.28.0","external_id":"${id}","stage_name":""}`,
    );
    assert.deepEqual(captured(), []);
    await page.close();
  });

  it('sends the first launch once, app_opened on every start, and nothing once turned off', async () => {
    // A fresh profile: the first start ever.
    const page = await open(() => {
      if (!sessionStorage.getItem('seeded')) {
        localStorage.clear();
        sessionStorage.setItem('seeded', '1');
      }
    });
    // The two posts leave one after the other but may arrive in either order.
    await waitFor(() => captured().length >= 2, 'app_first_launch and app_opened');
    assert.deepEqual(captured().map((e) => e.event).sort(), ['app_first_launch', 'app_opened']);
    const first = captured().find((e) => e.event === 'app_opened');
    assert.equal(first.api_key, 'phc_test_project_key');
    assert.deepEqual([first.properties.product, first.properties.surface, first.properties.app_version], ['korvane', 'app', '0.28.0']);

    await page.reload();
    await waitFor(() => captured().length === 3, 'app_opened again');
    assert.equal(captured()[2].event, 'app_opened');

    // Turned off in the settings: the feedback post is the cue that nothing else went out.
    await page.getByTitle('設定').click();
    // Counted while still on; it must have arrived before the slate is wiped.
    await waitFor(() => captured().some((e) => e.event === 'ui_action' && e.properties.control === 'settings'), 'the settings click');
    await page.getByText('送らない', { exact: true }).click();
    got.length = 0;
    await page.getByTitle('設定').click();
    await sendFeedback(page, 'x');
    assert.deepEqual(captured(), [], 'no feedback_sent, nothing at all, once telemetry is off');
    await page.close();
  });
});
