// The memory hub and its first-run overlay in the real interface, against the test host: the
// back end scans a fixture store, the fake claude answers the librarian and streams the first
// run, and user tabs stay cut off from the network.
import assert from 'node:assert/strict';
import http from 'node:http';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, utimesSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { launchBrowser, missingPrerequisites, startHost, waitFor } from './support.mjs';
import { openStage } from './stage_support.mjs';

const missing = missingPrerequisites();
const skip = missing.length ? `missing: ${missing.join(', ')}` : false;

function put(home, rel, text, seconds) {
  const file = path.join(home, rel);
  mkdirSync(path.dirname(file), { recursive: true });
  writeFileSync(file, text);
  if (seconds) utimesSync(file, seconds, seconds);
  return file;
}

const memory = (name, description, type, body = '') => `---\nname: ${name}\ndescription: ${description}\ntype: ${type}\n---\n${body}\n`;

/// The fixture store: shared memories with people, one project whose transcript names its folder.
function fixtureStore(home) {
  const app = path.join(home, 'src/myapp');
  mkdirSync(app, { recursive: true });
  put(home, '.claude/dev-memory/alice.md', memory('alice', '[team] デザイン担当', 'person', 'Works on [[shop-rules]] with [[bob]].'), 1_700_000_300);
  put(home, '.claude/dev-memory/bob.md', memory('bob', 'レビュー担当', 'person', '[[alice]]'), 1_700_000_200);
  put(home, '.claude/memory-hub/global/shop-rules.md', memory('shop-rules', '[rule] 価格は税込', 'feedback', '[[alice]]'), 1_700_000_100);
  put(home, '.claude/dev-memory/broken.md', 'no front matter\n', 1_700_000_400);
  put(home, '.claude/projects/-home-me-src-myapp/memory/deploy.md', memory('deploy-flow', '[myapp] 本番は手動', 'project'), 1_700_000_050);
  put(home, '.claude/projects/-home-me-src-myapp/t.jsonl', `${JSON.stringify({ type: 'user', cwd: app })}\n`);
  return app;
}

describe('memory hub in the browser', { skip }, () => {
  let host;
  let browser;
  let page;
  let errors;
  let app;
  let leaks = [];
  let leakServer;
  let leakUrl;

  before(async () => {
    host = await startHost();
    app = fixtureStore(host.home);
    leakServer = http.createServer((req, res) => {
      leaks.push(req.url);
      res.writeHead(200, { 'access-control-allow-origin': '*' }).end('leaked');
    });
    await new Promise((r) => leakServer.listen(0, '127.0.0.1', r));
    leakUrl = `http://127.0.0.1:${leakServer.address().port}`;
    browser = await launchBrowser();
    ({ page, errors } = await openStage(browser, host));
    await page.click('button[aria-label="記憶ハブ"]');
    await page.waitForSelector('.memory-group');
  });

  after(async () => {
    await browser?.close();
    await host?.stop();
    await new Promise((r) => leakServer?.close(r) ?? r());
  });

  const texts = (sel) => page.$$eval(sel, (els) => els.map((e) => e.textContent.trim()));
  const view = (label) => page.click(`.memory-hub-tabs button:has-text("${label}")`);

  it('lists memories by group, newest first, and search narrows them', async () => {
    assert.deepEqual(await texts('.memory-group-label'), ['共有 (global)', 'myapp']);
    assert.deepEqual(await texts('.memory-group[data-group="global"] .memory-name'), ['alice', 'bob', 'shop-rules']);
    assert.deepEqual(await texts('.memory-item .memory-tag'), ['team', 'rule', 'myapp']);
    assert.equal(await page.textContent('.memory-hub-counts'), '4 件 · 共有 3 · プロジェクト 1');
    assert.equal(await page.getAttribute('.memory-group[data-group="-home-me-src-myapp"] .memory-group-path', 'title'), app);

    await page.fill('.memory-hub-search', '  税込 ');
    await waitFor(async () => (await texts('.memory-name')).join() === 'shop-rules', 'the search result');
    await page.fill('.memory-hub-search', 'MYAPP');
    await waitFor(async () => (await texts('.memory-name')).join() === 'deploy-flow', 'a group kept by its label');
    await page.fill('.memory-hub-search', 'zzz');
    await page.waitForSelector('.memory-empty:has-text("一致する記憶がありません")');
    await page.fill('.memory-hub-search', '');
  });

  it('shows a memory without its front matter, and the raw file in the file view', async () => {
    await page.click('.memory-item:has-text("alice")');
    await page.waitForSelector('.memory-body:has-text("Works on")');
    assert.equal(await page.textContent('.memory-body'), 'Works on [[shop-rules]] with [[bob]].');
    assert.equal(await page.textContent('.memory-detail-links'), '関連: [[shop-rules]]  [[bob]]');
    await view('ファイル');
    await page.click('.memory-item:has-text("alice")');
    await waitFor(async () => (await page.textContent('.memory-body.raw'))?.startsWith('---\nname: alice'), 'the raw file');
  });

  it('draws the people graph with the same coordinates every time', async () => {
    await view('人間関係');
    await page.waitForSelector('.memory-node');
    const coords = () => page.$$eval('.memory-node', (gs) => gs.map((g) => [g.dataset.name, g.querySelector('circle').getAttribute('cx'), g.querySelector('circle').getAttribute('cy'), g.querySelector('circle').getAttribute('r')]));
    const first = await coords();
    assert.deepEqual(first.map((c) => c[0]), ['alice', 'bob', 'shop-rules']);
    assert.equal(await page.$$eval('.memory-graph line', (l) => l.length), 4);
    await view('リスト');
    await view('人間関係');
    await page.waitForSelector('.memory-node');
    assert.deepEqual(await coords(), first);
    await page.click('.memory-node[data-name="bob"] circle');
    await page.waitForSelector('.memory-detail h2:has-text("bob")');
  });

  it('answers in the librarian chat with reference chips', async () => {
    await view('きく');
    await page.waitForSelector('.memory-chat-hint');
    await page.fill('.memory-chat-input textarea', 'shop-rules と alice について');
    await page.keyboard.press('Control+Enter');
    await page.waitForSelector('.memory-msg.librarian .memory-answer-text');
    assert.equal(await page.textContent('.memory-msg.librarian .memory-answer-text'), '司書の回答: shop-rules と alice について');
    assert.deepEqual(await texts('.memory-ref'), ['alice', 'shop-rules']);
    assert.ok(await page.$('.memory-to-session'), 'an ordinary answer offers the launcher by hand');
  });

  it('starts a work session in the guessed folder when the librarian asks for one', async () => {
    await page.fill('.memory-chat-input textarea', '/spawn myapp のビルドを直すセッションを用意します。');
    await page.click('.memory-chat-input button');
    await page.waitForSelector('.memory-launcher:has-text("「myapp」で作業セッションを起動しました")', { timeout: 30_000 });
    const sessions = await host.call('session_list');
    assert.ok(sessions.some((s) => s.cwd === app && s.label === 'myapp'), JSON.stringify(sessions));
    // The second question continued the first conversation.
    const prints = readFileSync(path.join(host.home, 'agent.jsonl'), 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l)).filter((r) => r.event === 'print');
    assert.deepEqual(prints.at(-1).argv.slice(-2), ['--resume', 'fake-librarian-1']);
  });

  it('keeps a user tab away from the network', async () => {
    await page.click('button[aria-label="タブを追加"]');
    await page.waitForSelector('iframe.memory-custom-frame');
    const frameOf = async () => {
      const handle = await page.$('iframe.memory-custom-frame');
      return handle.contentFrame();
    };
    await waitFor(async () => (await (await frameOf())?.textContent('h1')) === 'タブ 1', 'the default page');
    const stats = await (await frameOf()).textContent('#stats');
    assert.equal(stats, '4記憶3共有1プロジェクト');
    // A page that tries every way out of the frame, then says it is done.
    const id = JSON.parse(await page.evaluate(() => localStorage.getItem('korvane.memoryHub.customTabs')))[0].id;
    const probe = `<body><script>
      const tries = [fetch('${leakUrl}/fetch').then(() => 'fetched', () => 'blocked')];
      const img = new Image(); img.src = '${leakUrl}/img';
      tries.push(new Promise((r) => { img.onerror = () => r('blocked'); img.onload = () => r('loaded'); }));
      navigator.sendBeacon?.('${leakUrl}/beacon', 'x');
      Promise.all(tries).then((r) => { document.body.dataset.done = r.join(','); });
    </script></body>`;
    await host.call('memory_hub_tab_write', { id, html: probe });
    await page.click('.memory-custom-bar button[title="再読み込み"]');
    const done = await waitFor(async () => (await frameOf())?.evaluate(() => document.body.dataset.done).catch(() => null), 'the probe page');
    assert.equal(done, 'blocked,blocked');
    // Served after the probe: had anything got out, it would have arrived first.
    await new Promise((resolve) => http.get(`${leakUrl}/check`, (r) => r.resume().on('end', resolve)));
    assert.deepEqual(leaks, ['/check']);
  });

  it('builds HUB.md and switches the rules', async () => {
    await page.click('.memory-hub-build');
    await page.waitForSelector('.memory-hub-build:has-text("生成しました ✓")');
    assert.match(readFileSync(path.join(host.home, '.claude/memory-hub/HUB.md'), 'utf8'), /記憶 4 件 \/ プロジェクト 1 個 \/ 共有 3 件/);
    await view('ルール');
    await page.waitForSelector('.memory-rules-text');
    assert.match(await page.inputValue('.memory-rules-text'), /^# 記憶の運用ルール/);
    await page.click('.memory-switch input');
    await page.waitForSelector('.memory-switch.on');
    // The switch shows its new state before the host has written the file.
    const rules = () => { try { return readFileSync(path.join(host.home, '.claude/CLAUDE.md'), 'utf8'); } catch { return ''; } };
    await waitFor(() => rules().includes('<!-- korvane:memory-rules:start -->'), 'the section written');
    await page.click('.memory-switch input');
    await page.waitForSelector('.memory-switch:not(.on)');
    await waitFor(() => !rules().includes('korvane:memory-rules'), 'the section removed');
    // The harness's own start-up script runs in every frame, the sandboxed tab's included,
    // where storage is refused: only the interface's errors count.
    assert.deepEqual(errors.filter((e) => !/document is sandboxed/.test(e.message)), []);
  });
});

describe('memory onboarding in the browser', { skip }, () => {
  let host;
  let browser;
  let page;
  let gate;

  before(async () => {
    // The fake claude streams one event per file that appears here.
    gate = mkdtempSync(path.join(tmpdir(), 'korvane-gate-'));
    host = await startHost({ FAKE_AGENT_PRINT_GATE: gate }, { firstRun: true });
    browser = await launchBrowser();
    ({ page } = await openStage(browser, host));
  });

  after(async () => {
    await browser?.close();
    await host?.stop();
    rmSync(gate, { recursive: true, force: true });
  });

  it('turns saving on, then shows the four steps live and the result', async () => {
    // One first-run question at a time: the welcome card's MCP setup step comes first.
    await page.waitForSelector('.welcome-setup-btn');
    assert.equal(await page.$('.memory-onboarding'), null);
    await page.click('.welcome-setup-btn');
    await page.waitForSelector('.memory-onboarding h2:has-text("記憶ハブへようこそ")');
    assert.ok(readFileSync(path.join(host.home, '.claude/CLAUDE.md'), 'utf8').includes('<!-- korvane:memory-rules:start -->'));
    await page.click('button:has-text("今の状態から記憶をつくる")');
    const shows = async (phase, lead) => {
      await page.waitForSelector(`.memory-onboarding-bar[aria-valuenow="${phase}"]`);
      assert.equal(await page.textContent('.memory-onboarding-lead'), lead);
      assert.equal(await page.$$eval('.memory-onboarding-bar span.lit', (s) => s.length), phase);
    };
    const open = (n) => writeFileSync(path.join(gate, String(n)), '');
    await shows(1, '既存の記憶を確認中');
    assert.match(await page.textContent('.memory-onboarding-step'), /^\d+:\d\d · ステップ 1\/4$/);
    open(1);
    open(2);
    await page.waitForSelector('.memory-onboarding-detail:has-text("Grep .claude/dev-memory")');
    open(3);
    await shows(2, 'プロジェクトの状況を把握中');
    open(4);
    await shows(3, '記憶を作成中');
    assert.match(await page.textContent('.memory-onboarding-step'), /ステップ 3\/4 · 記憶を 1 件作成$/);
    open(5);
    await shows(4, 'まとめています');
    open(6);
    await page.waitForSelector('.memory-onboarding h2:has-text("できました")');
    // The answer's Markdown list, rendered.
    assert.equal(await page.textContent('.memory-onboarding-result li strong'), 'fake-first-run');
    await page.click('button:has-text("はじめる")');
    await page.waitForSelector('.memory-onboarding', { state: 'detached' });
    assert.ok(existsSync(path.join(host.home, '.claude/memory-hub/.onboarded')));
    assert.ok(existsSync(path.join(host.home, '.claude/dev-memory/fake-first-run.md')));
  });
});
