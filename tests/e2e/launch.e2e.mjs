// The welcome screen and the new-session picker in the real interface, against the test host:
// the first-run setup session and its prompt, the start buttons, the recent folders and the
// session history with the previews the back end reads from the agents' transcripts.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { launchBrowser, missingPrerequisites, startHost, waitFor } from './support.mjs';
import { FAKE_CODEX, openStage } from './stage_support.mjs';

const missing = missingPrerequisites();
const skip = missing.length ? `missing: ${missing.join(', ')}` : false;
const BEGIN = '<!-- korvane:begin -->';
const END = '<!-- korvane:end -->';

const creates = (page) => page.evaluate(() => window.__harness.calls.filter((c) => c.name === 'session_create').map((c) => c.args.args));
const writes = (page) => page.evaluate(() => window.__harness.calls.filter((c) => c.name === 'session_write').map((c) => c.args));

describe('first run: the welcome screen asks for the MCP setup', { skip }, () => {
  let host;
  let browser;
  let page;
  let errors;

  before(async () => {
    host = await startHost();
    browser = await launchBrowser();
    ({ page, errors } = await openStage(browser, host));
  });
  after(async () => {
    await browser?.close();
    await host?.stop();
  });

  it('shows only the setup block, and its session gets the exact prompt', async () => {
    await waitFor(() => page.locator('.welcome-setup').isVisible(), 'the setup block');
    const shown = await page.evaluate(() => ({
      buttons: [...document.querySelectorAll('.welcome-card button')].map((b) => b.textContent),
      tagline: document.querySelector('.welcome-tagline')?.textContent,
      alt: document.querySelector('.welcome-wordmark')?.getAttribute('alt'),
      history: Boolean(document.querySelector('.welcome-history')),
      releases: Boolean(document.querySelector('.welcome-releases')),
      shortcuts: Boolean(document.querySelector('.welcome-shortcuts')),
    }));
    assert.deepEqual(shown, {
      buttons: ['MCP を初期設定して始める'],
      tagline: '複数の Claude Code セッションを 1 ウィンドウで見張る',
      alt: 'korvane',
      history: false,
      releases: false,
      shortcuts: false,
    });

    await page.locator('.welcome-setup-btn').click();
    const [created] = await waitFor(async () => (await creates(page)).length === 1 && creates(page), 'the setup session');
    assert.deepEqual([created.cwd, created.label, created.agentKind], [host.home, 'korvane setup', 'claude']);
    const [w] = await waitFor(async () => (await writes(page)).length > 0 && writes(page), 'the setup prompt');
    const cli = await host.call('mcp_cli_path');
    const lines = w.data.split('\n');
    assert.equal(w.inputOrigin, 'system');
    assert.ok(!w.data.includes('\r'));
    assert.deepEqual(lines.slice(0, 7), [
      '以下を実行して korvane MCP を設定し、最後に動作確認をしてください:',
      '',
      `1. \`claude mcp add --scope user korvane ${cli}\` を実行`,
      '2. `claude mcp list` で korvane が ✓ Connected か確認',
      '3. ~/.claude/CLAUDE.md に下の HEREDOC ブロックを追記 (既存内容は保持)。markdown 内のマーカーで管理されてるので再実行時は重複しないように内側だけ更新:',
      '',
      '```',
    ]);
    const close = lines.indexOf('```', 7);
    assert.equal(lines[7], BEGIN);
    assert.equal(lines[close - 1], END);
    assert.deepEqual(lines.slice(close), [
      '```',
      '',
      '4. /tmp/korvane-demo.md に「korvane MCP setup OK」とだけ書いた Markdown を作成',
      '5. korvane.open_markdown ツールを呼んで開く (= 上のルールが効いてるか確認)',
      '',
      '完了したら手順と結果を簡単に報告してください。',
      '',
    ]);
    // The session stage replaces the screen at once.
    await waitFor(() => page.evaluate(() => !document.querySelector('.welcome-empty') && Boolean(document.querySelector('.session-card'))), 'the stage');
    assert.deepEqual(errors, []);
  });
});

describe('the welcome screen and the new-session picker', { skip }, () => {
  let host;
  let browser;
  let page;
  let errors;
  let work;
  let alpha;
  let beta;
  let gamma;
  let parent;
  const t0 = Date.now() - 3 * 3600_000;

  before(async () => {
    process.env.KORVANE_CODEX_BIN = FAKE_CODEX;
    work = mkdtempSync(path.join(tmpdir(), 'korvane-launch-'));
    [alpha, beta, gamma, parent] = ['alpha', 'beta', 'gamma', 'parent'].map((n) => path.join(work, n));
    for (const d of [alpha, beta, gamma, parent]) mkdirSync(d);
    host = await startHost();
    mkdirSync(path.join(host.home, '.claude'), { recursive: true });
    writeFileSync(path.join(host.home, '.claude/CLAUDE.md'), `${BEGIN}\n${END}\n`);
    writeFileSync(path.join(host.home, '.claude.json'), JSON.stringify({ mcpServers: { korvane: { command: 'korvane-mcp' } } }));
    // A claude transcript of alpha's first session, which the back end finds by folder and start time.
    const project = path.join(host.home, '.claude/projects', alpha.replace(/[^A-Za-z0-9]/g, '-'));
    mkdirSync(project, { recursive: true });
    const at = (ms) => new Date(ms).toISOString();
    writeFileSync(path.join(project, 's1.jsonl'), [
      { type: 'user', cwd: alpha, timestamp: at(t0), message: { role: 'user', content: 'first question' } },
      { type: 'assistant', cwd: alpha, timestamp: at(t0 + 1000), message: { role: 'assistant', content: [{ type: 'text', text: 'the last answer' }] } },
      { type: 'user', cwd: alpha, timestamp: at(t0 + 2000), message: { role: 'user', content: 'thanks, commit it' } },
    ].map((l) => JSON.stringify(l)).join('\n') + '\n');

    browser = await launchBrowser();
    ({ page, errors } = await openStage(browser, host));
    const notes = path.join(host.home, 'korvane/plugins/notes');
    await page.evaluate(({ alpha, beta, gamma, notes, t0 }) => {
      const folders = [
        { cwd: notes, label: 'ノート', lastUsedAt: t0 + 40, count: 1 },
        { cwd: gamma, label: 'gamma', lastUsedAt: t0 + 30, count: 1 },
        { cwd: beta, label: 'beta', lastUsedAt: t0 + 20, count: 1 },
        { cwd: alpha, label: 'alpha', lastUsedAt: t0 + 10, count: 1 },
      ];
      const history = [
        { id: 'n1', cwd: notes, label: 'ノート', agent: 'claude', startedAt: t0 + 40 },
        { id: 'b1', cwd: beta, label: 'beta', agent: 'claude', startedAt: t0 + 20 },
        { id: 'a2', cwd: alpha, label: 'alpha', agent: 'codex', startedAt: t0 + 10 },
        { id: 'a1', cwd: alpha, label: 'alpha', agent: 'claude', startedAt: t0 },
      ];
      localStorage.setItem('korvane.cwd-history', JSON.stringify(folders));
      localStorage.setItem('korvane.sessionHistory.v1', JSON.stringify(history));
    }, { alpha, beta, gamma, notes, t0 });
    await page.reload();
  });
  after(async () => {
    await browser?.close();
    await host?.stop();
    if (work) rmSync(work, { recursive: true, force: true });
  });

  const ev = (fn, arg) => page.evaluate(fn, arg);
  const lastCreate = async (n) => {
    const list = await waitFor(async () => (await creates(page)).length >= n && creates(page), `session start ${n}`);
    return list[n - 1];
  };
  // The press comes from the main terminal, where the form with Shift stands for the key.
  const openPicker = async () => {
    await waitFor(() => ev(() => {
      const t = document.querySelector('.session-pane.variant-main .xterm-helper-textarea');
      t?.focus();
      return t !== null && document.activeElement === t;
    }), 'the main terminal focused');
    // A session that has just started may still be taking the keyboard over on a slow machine:
    // the shortcut is pressed again, on the focused terminal, until the picker shows.
    const shown = () => ev(() => Boolean(document.querySelector('.ns-picker-dialog')));
    for (let attempt = 0; attempt < 4 && !(await shown()); attempt++) {
      await ev(() => document.querySelector('.session-pane.variant-main .xterm-helper-textarea')?.focus());
      await page.keyboard.press('Control+Shift+N');
      const until = Date.now() + 3000;
      while (Date.now() < until && !(await shown())) await new Promise((r) => setTimeout(r, 50));
    }
    await waitFor(shown, 'the picker');
  };
  const pickerGone = () => waitFor(() => ev(() => !document.querySelector('.ns-picker-dialog')), 'the picker closed');

  it('lists the recent folders beside the card without plugin workspaces, and removes one for good', async () => {
    await waitFor(() => page.locator('.welcome-card.two-col').isVisible(), 'the history column');
    const labels = () => ev(() => [...document.querySelectorAll('.welcome-history-label')].map((e) => e.textContent));
    assert.deepEqual(await labels(), ['gamma', 'beta', 'alpha']);
    assert.ok(await ev(() => Boolean(document.querySelector('.welcome-side .welcome-releases') && document.querySelector('.welcome-side .welcome-shortcuts'))));
    assert.deepEqual(await ev(() => [...document.querySelectorAll('.welcome-shortcuts .shortcut-desc')].map((e) => e.textContent)), [
      '新しいセッションを起動', '今のセッションを複製', 'メインを前後に切り替え', '全タイル表示に切り替え', '右のプレビューサイドバー開閉',
    ]);
    await page.locator(`.welcome-history-item:has([title="${gamma}"]) .welcome-history-remove`).click();
    assert.deepEqual(await labels(), ['beta', 'alpha']);
    await page.reload();
    await waitFor(async () => (await labels()).length === 2, 'the list after a reload');
    assert.deepEqual(await labels(), ['beta', 'alpha']);
  });

  it('starts a recent folder from the welcome screen with the default agent', async () => {
    await page.locator(`.welcome-history-open[title="${alpha}"]`).click();
    const c = await lastCreate(1);
    assert.deepEqual([c.cwd, c.label, c.agentKind], [alpha, 'alpha', 'claude']);
    await waitFor(() => ev(() => Boolean(document.querySelector('.session-card'))), 'the stage');
  });

  it('shows the history by folder with the last message, and no plugin sessions', async () => {
    await openPicker();
    const groups = await waitFor(
      () =>
        ev(() => {
          const text = document.querySelector('.ns-hist-item.agent-claude .ns-hist-text')?.textContent;
          if (!text) return null;
          return [...document.querySelectorAll('.ns-hist-group')].map((g) => ({
            head: g.querySelector('.ns-hist-head .ns-label').textContent,
            items: [...g.querySelectorAll('.ns-hist-item')].map((i) => [i.className, i.querySelector('.ns-hist-agent').textContent, i.querySelector('.ns-hist-role')?.textContent ?? null, i.querySelector('.ns-hist-text')?.textContent ?? null, i.title]),
          }));
        }),
      'the previews',
    );
    // The start just made leads alpha's group; its transcript does not exist, so it has no message.
    assert.deepEqual(groups, [
      { head: 'alpha', items: [
        ['ns-hist-item agent-claude', 'Claude', null, null, `Claude で ${alpha} を開く`],
        ['ns-hist-item agent-codex', 'Codex', null, null, `Codex で ${alpha} を開く`],
        ['ns-hist-item agent-claude', 'Claude', 'あなた', 'thanks, commit it', 'thanks, commit it'],
      ] },
      { head: 'beta', items: [['ns-hist-item agent-claude', 'Claude', null, null, `Claude で ${beta} を開く`]] },
    ]);
    // Recent folders are numbered; the master button has the focus.
    assert.deepEqual(await ev(() => [...document.querySelectorAll('.ns-recent-item')].map((e) => [e.querySelector('.ns-num').textContent, e.querySelector('.ns-label').textContent])), [['1', 'alpha'], ['2', 'beta']]);
    assert.ok(await ev(() => document.activeElement?.classList.contains('ns-master')));
  });

  it('takes digits for recent folders with the toggled agent, and a codex history entry starts codex', async () => {
    await page.keyboard.press('3');
    assert.ok(await ev(() => Boolean(document.querySelector('.ns-picker-dialog'))), 'no third folder: the picker stays');
    await page.locator('.ns-agent', { hasText: 'Codex' }).click();
    assert.equal(await ev(() => document.querySelector('.ns-agent.active').getAttribute('aria-pressed')), 'true');
    await page.keyboard.press('1');
    await pickerGone();
    let c = await lastCreate(2);
    assert.deepEqual([c.cwd, c.label, c.agentKind], [alpha, 'alpha', 'codex']);

    await openPicker();
    assert.equal(await ev(() => document.querySelector('.ns-agent.active').textContent), 'Claude');
    await page.locator('.ns-hist-item.agent-codex').last().click();
    await pickerGone();
    c = await lastCreate(3);
    assert.deepEqual([c.cwd, c.label, c.agentKind], [alpha, 'alpha', 'codex']);
  });

  it('opens the master workspace with Enter', async () => {
    await openPicker();
    await page.keyboard.press('Enter');
    await pickerGone();
    const c = await lastCreate(4);
    assert.deepEqual([c.cwd, c.label, c.agentKind], [path.join(host.home, 'korvane/master'), 'マスター', 'claude']);
  });

  it('creates a folder and starts there; a cancelled name does nothing', async () => {
    await openPicker();
    await ev((dir) => {
      window.__stage.folders.push(dir);
      window.prompt = () => null;
    }, parent);
    await page.locator('.ns-create').click();
    await waitFor(() => ev(() => window.__stage.folders.length === 0), 'the parent chosen');
    assert.ok(await ev(() => Boolean(document.querySelector('.ns-picker-dialog'))), 'a cancelled name keeps the picker');

    await ev((dir) => {
      window.__stage.folders.push(dir);
      window.prompt = (q) => (window.__asked = q, '  new one  ');
    }, parent);
    await page.locator('.ns-create').click();
    await pickerGone();
    const c = await lastCreate(5);
    assert.equal(c.cwd, path.join(parent, 'new one'));
    assert.ok(existsSync(path.join(parent, 'new one')));
    assert.equal(await ev(() => window.__asked), '新しいフォルダ名 (例: my-project)');
    const dialog = await ev(() => window.__harness.calls.filter((x) => x.name === 'plugin:dialog|open').at(-1).args);
    assert.equal(JSON.stringify(dialog).includes('作成先の親フォルダを選択'), true);
  });

  it('closes on Escape and on a press beside the dialog', async () => {
    await openPicker();
    await page.keyboard.press('Escape');
    await pickerGone();
    await openPicker();
    await page.mouse.click(5, 450);
    await pickerGone();
    assert.equal((await creates(page)).length, 5);
  });

  it('the floating new-session button starts a session through the folder dialog, not the picker', async () => {
    await ev((dir) => window.__stage.folders.push(dir), work);
    await page.locator('.new-session-wrap button.new-session').click();
    const c = await lastCreate(6);
    assert.deepEqual([c.cwd, c.agentKind], [work, 'claude']);
    assert.equal(await ev(() => Boolean(document.querySelector('.ns-picker-dialog'))), false);
    assert.deepEqual(errors, []);
  });
});
