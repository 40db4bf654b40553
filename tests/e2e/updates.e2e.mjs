// The update check, its dialog and badge, What's New and the release history in the real
// interface. The updater, the process restart and the version are the shell's own services,
// which the test host has no window for: they are answered here, in the page, as the shell would.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { followModeOff, launchBrowser, missingPrerequisites, root, startHost, waitFor } from './support.mjs';
import { agentStarts, registerMcp } from './stage_support.mjs';

const missing = missingPrerequisites();

// In the page, after the harness shim: the shell's updater, restart and version services.
function shellServices({ version, lastSeen, offer = null }) {
  if (lastSeen && !sessionStorage.getItem('seeded')) {
    localStorage.setItem('korvane.lastSeenVersion.v1', lastSeen);
    sessionStorage.setItem('seeded', '1');
  }
  const shell = window.__KORVANE_SHELL__;
  const invoke = shell.invoke.bind(shell);
  const Base = shell.Channel;
  shell.Channel = class extends Base {
    constructor(fn) {
      super(fn);
      this.deliver = fn;
    }
  };
  const up = { checks: 0, restarts: 0, offer, release: null };
  window.__updates = up;
  shell.invoke = async (name, args = {}) => {
    if (name === 'plugin:app|version') return version;
    if (name === 'plugin:updater|check') {
      up.checks++;
      return up.offer;
    }
    if (name === 'plugin:updater|download_and_install') {
      const send = args.onEvent.deliver;
      send({ event: 'Started', data: { contentLength: 200 } });
      send({ event: 'Progress', data: { chunkLength: 50 } });
      // The rest arrives once the test has seen the first quarter.
      await new Promise((r) => (up.release = r));
      send({ event: 'Progress', data: { chunkLength: 150 } });
      send({ event: 'Finished' });
      return null;
    }
    if (name === 'plugin:process|restart') {
      up.restarts++;
      return null;
    }
    return invoke(name, args);
  };
}

describe('updates, What\'s New and the release history in the browser', { skip: missing.length ? `missing: ${missing.join(', ')}` : false }, () => {
  let host;
  let browser;

  before(async () => {
    host = await startHost();
    registerMcp(host.home);
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await host?.stop();
  });

  async function open(opts) {
    const page = await browser.context.newPage();
    await followModeOff(page);
    const shim = readFileSync(path.join(root, 'tests/harness/shim.js'), 'utf8').replace('__HARNESS_CONFIG__', JSON.stringify({ url: host.url }));
    await page.addInitScript(shim);
    await page.addInitScript(shellServices, opts);
    const errors = [];
    page.on('pageerror', (e) => errors.push(e));
    await page.goto(`${browser.origin}/index.html`);
    return { page, errors };
  }

  it('shows What\'s New once after an update, and the release history on the welcome screen', async () => {
    const { page, errors } = await open({ version: '0.16.0', lastSeen: '0.14.0' });
    await page.getByText('v0.16.0 新機能').waitFor();
    assert.ok(await page.getByText('3 つの大きな機能が増えました').isVisible());
    await page.getByText('あとで').click();
    await waitFor(async () => (await page.locator('.whatsnew-dialog').count()) === 0, 'the dialog closed');

    const versions = await page.locator('.welcome-releases .welcome-release-version').allTextContents();
    assert.equal(versions.length, 13);
    assert.equal(versions[0], 'v0.18.0');
    assert.equal(versions.at(-1), 'v0.1.1');

    await page.reload();
    await page.locator('.welcome-releases').waitFor();
    await page.locator('.version-badge').filter({ hasText: 'v0.16.0' }).waitFor();
    assert.equal(await page.locator('.whatsnew-dialog').count(), 0, 'shown once only');
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('adds the plugin a release brought, then opens it as a session in its workspace', async () => {
    const { page, errors } = await open({ version: '0.14.0', lastSeen: '0.13.0' });
    await page.getByText('v0.14.0 新機能').waitFor();
    await page.getByRole('button', { name: 'ノートを追加する' }).click();
    await page.getByRole('button', { name: 'ノートを開く' }).click();
    const ws = path.join(host.home, 'korvane/plugins/notes');
    const [start] = await waitFor(() => {
      const starts = agentStarts(host.home).filter((s) => s.cwd === ws);
      return starts.length === 1 && starts;
    }, 'the notes session');
    assert.equal(start.kind, 'claude');
    assert.ok(existsSync(path.join(ws, 'CLAUDE.md')), 'the workspace was written');
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('opens the dialog by itself when the automatic check finds an update, then downloads with progress and restarts', async () => {
    const offer = { rid: 1, currentVersion: '0.28.0', version: '0.29.0', body: '・速くなりました｜起動が半分の時間に・修正' };
    const { page, errors } = await open({ version: '0.28.0', offer });
    // The check 5 s after start.
    await page.locator('.updater-dialog').waitFor({ timeout: 20_000 });
    assert.equal(await page.locator('.updater-body p').first().textContent(), '新バージョン 0.29.0 が使えます 🎉');
    assert.deepEqual(await page.locator('.updater-note-title').allTextContents(), ['速くなりました', '修正']);
    assert.equal(await page.locator('.updater-note-desc').textContent(), '起動が半分の時間に');
    assert.equal(await page.locator('.version-badge-update').textContent(), '↑ 0.29.0');

    await page.getByText('ダウンロードして再起動').click();
    await page.getByText('ダウンロード中 25%').waitFor();
    await page.evaluate(() => window.__updates.release());
    await waitFor(() => page.evaluate(() => window.__updates.restarts === 1), 'the restart');
    assert.equal(await page.locator('.updater-body').textContent(), 'インストール中。完了後アプリが再起動します…');
    assert.equal(await page.evaluate(() => window.__updates.checks), 1);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('from the badge: up to date, and offers to check again', async () => {
    const { page } = await open({ version: '0.28.0' });
    await page.locator('.version-badge').filter({ hasText: 'v0.28.0' }).click();
    await page.getByText('✓ 最新バージョンを使用しています。').waitFor();
    assert.ok(await page.getByRole('button', { name: '更新を確認' }).isVisible());
    await page.locator('.updater-overlay').click({ position: { x: 5, y: 5 } });
    await waitFor(async () => (await page.locator('.updater-dialog').count()) === 0, 'closed by a click beside it');
    await page.close();
  });
});
