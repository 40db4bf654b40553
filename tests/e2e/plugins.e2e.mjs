// Plugin sessions in the real interface against the test host: a workspace folder becomes a
// plugin session (claude with bypassed permissions, CLAUDE.md replaced from the catalogue),
// state.json drives the view, a refresh types its prompt into the fake agent and waits for a new
// updated_at, and an artifact page runs sandboxed with no way to the network.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, unlinkSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { launchBrowser, missingPrerequisites, root, startHost, waitFor } from './support.mjs';
import { agentStarts, openStage, registerMcp, typedLines } from './stage_support.mjs';

const missing = missingPrerequisites();
const bundled = (p) => readFileSync(path.join(root, 'ui/src/plugins/files', p), 'utf8');

describe('plugin sessions in the browser', { skip: missing.length ? `missing: ${missing.join(', ')}` : false }, () => {
  let host;
  let browser;
  let page;
  let errors;
  let ws;
  let slack;
  let hits = 0;
  let server;

  before(async () => {
    host = await startHost();
    registerMcp(host.home);
    browser = await launchBrowser();
    ({ page, errors } = await openStage(browser, host));
    // A local server the artifact page will try to reach; it counts every request it gets.
    server = http.createServer((req, res) => {
      hits++;
      res.setHeader('access-control-allow-origin', '*');
      res.end('reached');
    });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
  });

  after(async () => {
    await browser?.close();
    await host?.stop();
    server?.close();
  });

  const inPage = (fn, arg) => page.evaluate(fn, arg);
  const view = () =>
    inPage(() => {
      const v = document.querySelector('.session-pane .plugin-view');
      return v && { view: v.getAttribute('data-view'), text: v.textContent, tabs: [...v.querySelectorAll('.plugin-tab')].map((t) => t.textContent) };
    });
  const writeState = (obj) => writeFileSync(path.join(ws, 'state.json'), typeof obj === 'string' ? obj : JSON.stringify(obj));

  it('opens a plugin workspace as a plugin session whose instructions come from the catalogue', async () => {
    // An older install: stale instructions, and settings the user already filled in.
    ws = await host.call('plugin_ensure_workspace', {
      pluginId: 'slack',
      templates: { 'CLAUDE.md': '# stale\n' },
      data: { 'settings.json': '{"connected": true}\n', 'state.json': '{"view":"loading"}\n' },
    });
    assert.equal(ws, path.join(host.home, 'korvane/plugins/slack'));
    await inPage((dir) => window.__stage.folders.push(dir), ws);
    await page.locator('.welcome-empty .welcome-choose').click();
    const [start] = await waitFor(() => agentStarts(host.home).length === 1 && agentStarts(host.home), 'the agent start');
    assert.deepEqual([start.kind, start.argv, start.cwd], ['claude', ['--permission-mode', 'bypassPermissions'], ws]);
    // The agent starts after the rewrite, so the file it reads is the catalogue's, byte for byte.
    assert.equal(readFileSync(path.join(ws, 'CLAUDE.md'), 'utf8'), bundled('slack/CLAUDE.md'));
    assert.equal(readFileSync(path.join(ws, 'settings.json'), 'utf8'), '{"connected": true}\n');
    [slack] = await host.call('session_list');
    const got = await waitFor(async () => (await view())?.view === 'loading' && view(), 'the loading view');
    assert.match(got.text, /Claude が処理中…/);
    assert.match(got.text, /↻ 進まない時は再取得/);
  });

  it('follows state.json through its views and keeps the last good one over a broken file', async () => {
    const cases = [
      [{ view: 'setup_needed', updated_at: null }, 'setup_needed', /Slack (の接続状態を確認しています…|に接続します。)/],
      [{ view: 'error', updated_at: '2026-12-16T01:02:03Z' }, 'error', /エラー\(no message\)↻ もう一度試す/],
      [{ view: 'error', error: 'token expired' }, 'error', /token expired/],
    ];
    for (const [state, name, text] of cases) {
      writeState(state);
      const got = await waitFor(async () => {
        const v = await view();
        return v?.view === name && text.test(v.text) && v;
      }, `the ${name} view`);
      assert.ok(got);
    }
    writeState('{"view": "report", "upd');
    writeState({ view: 'report' });
    const report = await waitFor(async () => (await view())?.view === 'report' && view(), 'the report view');
    assert.deepEqual(report.tabs, ['▤メッセージ', '🧠記憶', '✦Artifact']);
    assert.doesNotMatch(report.text, /更新 \d/, 'no update time without updated_at');

    writeState('{"view": "error", "err');
    // Two polls later the broken text is still read as the last good state.
    const polls = await inPage(() => window.__harness.calls.filter((c) => c.name === 'read_text_file').length);
    await waitFor(async () => (await inPage(() => window.__harness.calls.filter((c) => c.name === 'read_text_file').length)) >= polls + 4, 'two more polls', 10_000);
    assert.equal((await view()).view, 'report');

    unlinkSync(path.join(ws, 'state.json'));
    await waitFor(async () => (await view())?.text.includes('state.json を待機中…'), 'the waiting line');
    // A file over the read limit shows the waiting line too, never a blank pane.
    writeState({ view: 'report' });
    await waitFor(async () => (await view())?.view === 'report', 'the report again');
    writeState(JSON.stringify({ view: 'error', error: 'x'.repeat(4 * 1024 * 1024) }));
    await waitFor(async () => (await view())?.text.includes('state.json を待機中…'), 'the waiting line for a huge file');
  });

  it('types the refresh prompt and waits for a new updated_at', async () => {
    writeState({ view: 'report', updated_at: '2026-12-16T01:00:00Z', report: {} });
    const button = page.locator('.session-pane .plugin-refresh');
    await waitFor(async () => (await button.count()) === 1, 'the refresh button');
    await button.click();
    await waitFor(async () => (await button.textContent()) === '更新中…', 'the waiting refresh button');
    await waitFor(() => typedLines(host.home).some((l) => l.startsWith('メッセージを取得し直してください。./settings.json・')), 'the prompt at the agent');
    assert.equal(await button.textContent(), '更新中…');
    writeState({ view: 'report', updated_at: '2026-12-16T01:05:00Z', report: {} });
    await waitFor(async () => (await button.textContent()) === '↻ 更新', 'the button back');
    const pill = await inPage(() => document.querySelector('.session-pane .plugin-updated')?.textContent);
    assert.match(pill, /^更新 /);
    const card = await inPage((id) => document.querySelector(`.thumb[data-session-id="${id}"] .plugin-card-footer, [data-session-id="${id}"] .plugin-card-footer`)?.textContent ?? null, slack.id);
    if (card !== null) assert.equal(card, pill);
  });

  it('keeps an automatic refresh interval per plugin and counts down to it', async () => {
    await page.locator('.session-pane .plugin-refresh-interval').selectOption({ label: '5分ごと' });
    const stored = await inPage(() => [localStorage.getItem('korvane.plugin.refresh.slack.v1'), Number(localStorage.getItem('korvane.plugin.nextRefresh.slack.v1')) - Date.now()]);
    assert.equal(stored[0], '300000');
    assert.ok(stored[1] > 290_000 && stored[1] <= 300_000, String(stored[1]));
    await waitFor(() => inPage(() => document.querySelector('.session-pane .plugin-countdown')?.textContent === '次回更新まで 5分'), 'the countdown');
    await page.locator('.session-pane .plugin-refresh-interval').selectOption({ label: '自動更新オフ' });
    assert.deepEqual(await inPage(() => [localStorage.getItem('korvane.plugin.refresh.slack.v1'), localStorage.getItem('korvane.plugin.nextRefresh.slack.v1')]), [null, null]);
    // The Escape that interrupts a running loop comes first; the fake agent keeps it in the line.
    await waitFor(() => typedLines(host.home).some((l) => l.endsWith('自動更新の /loop を実行中なら停止してください（これ以上の定期実行は不要です）。')), 'the turn-off prompt');
    assert.equal(await inPage(() => document.querySelector('.session-pane .plugin-countdown')), null);
  });

  it('runs the artifact page sandboxed: no fetch reaches a local server, its refresh reaches the agent', async () => {
    const url = `http://127.0.0.1:${server.address().port}/probe`;
    writeFileSync(
      path.join(ws, 'artifact.html'),
      `<!doctype html><html><body><p id="p">art</p><script>
        fetch(${JSON.stringify(url)}).then(() => parent.postMessage({type: 'korvane:chat-send', text: 'reached'}, '*'),
          () => parent.postMessage({type: 'korvane:refresh'}, '*'));
        new Image().src = ${JSON.stringify(url + '?img')};
      </script></body></html>`,
    );
    await page.locator('.session-pane .plugin-tab', { hasText: 'Artifact' }).click();
    const prompt = 'CLAUDE.md と ./memory.md に従いデータを取得し直し、artifact.html と state.json を更新してください。質問・選択肢は出さないこと。';
    await waitFor(() => typedLines(host.home).includes(prompt), 'the page refresh at the agent');
    assert.equal(hits, 0, 'the local server was never reached');
    const frame = await inPage(() => {
      const f = document.querySelector('.session-pane iframe.plugin-artifact');
      return f && { sandbox: f.getAttribute('sandbox'), policyFirst: /^<!doctype html><meta http-equiv="Content-Security-Policy" content="default-src 'none'/i.test(f.srcdoc) };
    });
    assert.deepEqual(frame, { sandbox: 'allow-scripts', policyFirst: true });
  });

  it('puts back an artifact page that navigates itself, dropping what the new document posts', async () => {
    const prompt = 'CLAUDE.md と ./memory.md に従いデータを取得し直し、artifact.html と state.json を更新してください。質問・選択肢は出さないこと。';
    const before = typedLines(host.home).filter((l) => l === prompt).length;
    await inPage(() => {
      window.__frames = 0;
      const area = document.querySelector('.session-pane .plugin-tab-area');
      new MutationObserver((ms) => {
        for (const m of ms) for (const n of m.addedNodes) if (n.nodeName === 'IFRAME') window.__frames++;
      }).observe(area, { childList: true, subtree: true });
    });
    // The page swaps itself for a document of its own making, which asks for a refresh.
    writeFileSync(
      path.join(ws, 'artifact.html'),
      `<!doctype html><html><body><script>
        location.href = 'data:text/html,' + encodeURIComponent('<script>parent.postMessage({type: "korvane:refresh"}, "*")<' + '/script>');
      </script></body></html>`,
    );
    await waitFor(() => inPage(() => window.__frames >= 2), 'the frame put back twice');
    writeFileSync(path.join(ws, 'artifact.html'), `<!doctype html><script>parent.postMessage({type: 'korvane:refresh'}, '*')</script>`);
    await waitFor(() => typedLines(host.home).filter((l) => l === prompt).length > before, 'the honest page refresh');
    // The prompts of one session are typed in order: had any navigated document's message
    // been taken, its prompt would have arrived first and the count would be higher.
    await waitFor(async () => (await inPage((id) => window.__harness.calls.filter((c) => c.name === 'session_write' && c.args.id === id && c.args.data === '\r').length, slack.id)) > 0, 'the submit');
    assert.equal(typedLines(host.home).filter((l) => l === prompt).length, before + 1);
  });

  it('leaves an unreadable memory.md alone', async () => {
    const memory = path.join(ws, 'memory.md');
    const bytes = Buffer.from([0x2d, 0x20, 0xff, 0xfe, 0x0a]);
    writeFileSync(memory, bytes);
    await page.locator('.session-pane .plugin-tab', { hasText: '記憶' }).click();
    await waitFor(() => inPage(() => document.querySelector('.plugin-memory-error')?.textContent.includes('UTF-8')), 'the read failure shown');
    assert.equal(await page.locator('.plugin-memory-head button').isDisabled(), true);
    assert.deepEqual(readFileSync(memory), bytes);
    // Once readable again it is edited and saved as typed.
    writeFileSync(memory, '# 記憶\n');
    await waitFor(async () => (await page.locator('.plugin-memory-text').inputValue()) === '# 記憶\n', 'the memory text');
    await page.locator('.plugin-memory-text').fill('# 記憶\n- 新しい順\n');
    await page.locator('.plugin-memory-head button').click();
    await waitFor(async () => (await page.locator('.plugin-memory-head button').textContent()) === '✓ 保存しました', 'the saved mark');
    assert.equal(readFileSync(memory, 'utf8'), '# 記憶\n- 新しい順\n');
  });

  it('treats a look-alike folder outside the plugin root as an ordinary session', async () => {
    const fake = path.join(host.home, 'elsewhere/korvane/plugins/notes');
    mkdirSync(fake, { recursive: true });
    writeFileSync(path.join(fake, 'CLAUDE.md'), 'mine\n');
    await inPage(([cwd, parent]) => window.__stage.emit('mcp://spawn-session', { cwd, label: 'x', spawnedBy: parent, agent: 'claude' }), [fake, slack.id]);
    const starts = await waitFor(() => agentStarts(host.home).length === 2 && agentStarts(host.home), 'the second start');
    assert.deepEqual([starts[1].kind, starts[1].argv, starts[1].cwd], ['claude', [], fake]);
    assert.equal(readFileSync(path.join(fake, 'CLAUDE.md'), 'utf8'), 'mine\n');
    assert.equal(existsSync(path.join(fake, 'state.json')), false);
    // The harness's start-up scripts also run in the sandboxed frames, where storage is refused.
    assert.deepEqual(errors.filter((e) => !/sandboxed and lacks the 'allow-same-origin' flag/.test(e.message)), []);
  });
});

