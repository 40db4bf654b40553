// The service plugins in the real interface against the test host. The hosted services cannot
// be reached, so the agent's side is played by the test: it writes the files an agent following
// the instructions would write. The MCP registration runs the real `claude` program from npm
// (offline: it only edits ~/.claude.json) or a stand-in that fails.
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdtempSync, readFileSync, rmSync, statSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { contrastFaults, launchBrowser, missingPrerequisites, root, startHost, waitFor } from './support.mjs';
import { agentStarts, openStage, registerMcp, typedLines } from './stage_support.mjs';

const realClaude = path.join(root, 'tests/npm/node_modules/.bin/claude');
const missing = [...missingPrerequisites(), ...(existsSync(realClaude) ? [] : ['the npm claude (scripts/setup)'])];
const bundled = (p) => readFileSync(path.join(root, 'ui/src/plugins/files', p), 'utf8');
const vendors = JSON.parse(bundled('vendors.json'));

/// A host whose `claude` on PATH is `program`, with one plugin workspace installed from the
/// bundled files and opened as the main session.
async function openPlugin(pluginId, program, data) {
  const host = await startHost();
  registerMcp(host.home);
  symlinkSync(program, path.join(host.home, 'bin/claude'));
  const browser = await launchBrowser();
  const { page, errors } = await openStage(browser, host);
  const setup = bundled('shared/state-setup.json');
  const ws = await host.call('plugin_ensure_workspace', {
    pluginId,
    templates: { 'CLAUDE.md': bundled(`${pluginId}/CLAUDE.md`), 'README.md': bundled(`${pluginId}/README.md`) },
    data: { 'settings.json': bundled(`${pluginId}/settings.json`), 'state.json': setup, ...data },
  });
  await page.evaluate((dir) => window.__stage.folders.push(dir), ws);
  await page.locator('.welcome-empty .welcome-choose').click();
  await waitFor(() => agentStarts(host.home).length === 1, 'the agent start');
  const [session] = await host.call('session_list');
  return { host, browser, page, errors, ws, session };
}

/// Every text of the plugin pane (header, board, open drawer) readable on both themes.
async function assertReadable(page, what) {
  for (const theme of ['dark', 'light']) {
    await page.evaluate((th) => (document.documentElement.dataset.theme = th), theme);
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    assert.deepEqual(await contrastFaults(page, '.session-pane, .riv-drawer'), [], `${what} on the ${theme} theme`);
  }
}

const note = (page) => page.evaluate(() => document.querySelector('.session-pane .connector-setup')?.textContent ?? '');

describe('connector setup against the claude program', { skip: missing.length ? `missing: ${missing.join(', ')}` : false }, () => {
  let t;
  before(async () => {
    t = await openPlugin('slack', realClaude, {});
  });
  after(async () => {
    await t?.browser.close();
    await t?.host.stop();
  });

  it('registers the Slack endpoint with its client id and callback port, then opens /mcp', async () => {
    // The registration runs the real claude program, whose start alone takes seconds on a busy machine.
    await waitFor(async () => (await note(t.page)).includes('ターミナルに /mcp の選択画面を自動で開きました。'), 'the sign-in steps', 60_000);
    await waitFor(() => typedLines(t.host.home).includes('/mcp'), '/mcp at the agent');
    const servers = JSON.parse(readFileSync(path.join(t.host.home, '.claude.json'), 'utf8')).mcpServers;
    assert.deepEqual(servers.slack, { type: 'http', url: vendors.slack, oauth: { clientId: vendors.slackClientId, callbackPort: 3118 } });
    assert.match(await note(t.page), /一覧から slack を選ぶ（Authenticate を選択）/);
  });

  it('asks for the fetch when the user says the sign-in is done, and leaves the setup once the agent reports', async () => {
    await t.page.locator('.session-pane button', { hasText: '✓ 認証できた（新着メッセージを取得）' }).click();
    const want = 'Slack の認証が完了しました。 CLAUDE.md の手順に従って新着メッセージを取得し、state.json を更新してください。';
    await waitFor(() => typedLines(t.host.home).includes(want), 'the fetch request at the agent');
    // What the agent writes: one message with a safe and one with a hostile address.
    writeFileSync(path.join(t.ws, 'state.json'), JSON.stringify({
      view: 'report',
      updated_at: '2026-12-16T07:00:00Z',
      report: {
        fetched_at: '2026-12-16T07:00:00Z',
        items: [
          { id: 'm1', channel: '#general', sender: '山田', text: '会議の件', ts: '2026-12-16T06:00:00Z', unread: true, url: 'https://example.slack.com/archives/C1/p1', source: 'メンション', gist: '会議の時間確認', label: '対応必要' },
          { id: 'm2', channel: '#random', sender: '佐藤', text: 'クリックして', ts: '2026-12-16T05:00:00Z', unread: false, url: 'javascript:alert(document.cookie)', source: 'チャンネル', label: '通常' },
        ],
      },
    }));
    await waitFor(() => t.page.evaluate(() => document.querySelectorAll('.session-pane [data-item-id]').length === 2), 'the two messages');
    // The detail drawer links the message only when its address is a web address.
    const drawerLinks = async (id) => {
      await t.page.locator(`.session-pane [data-item-id="${id}"] .gmail-row-body`).click();
      await waitFor(() => t.page.evaluate((id) => document.querySelector('.riv-drawer .riv-drawer-primary')?.textContent.includes(id === 'm1' ? '山田' : '佐藤'), id), `the drawer on ${id}`);
      return t.page.evaluate(() => [...document.querySelectorAll('.riv-drawer a')].map((a) => a.getAttribute('href')));
    };
    assert.ok((await drawerLinks('m1')).includes('https://example.slack.com/archives/C1/p1'));
    const hostile = await drawerLinks('m2');
    assert.ok(!hostile.some((h) => /^javascript:/i.test(h ?? '')), 'a javascript: address is shown as text');
    assert.match(await t.page.locator('.riv-drawer .riv-drawer-title-line').textContent(), /クリックして/);
    await t.page.locator('.riv-drawer button[title="閉じる"]').click();
    assert.equal(await note(t.page), '');
  });

  it('keeps the fetch range in settings.json, re-reading what the agent wrote there', async () => {
    const settingsPath = path.join(t.ws, 'settings.json');
    writeFileSync(settingsPath, JSON.stringify({ connected: true, channels: 'general', range_days: 10, max: 50, team: 'T1' }));
    await t.page.locator('.session-pane .riv-range select').nth(1).selectOption('100');
    await waitFor(() => JSON.parse(readFileSync(settingsPath, 'utf8')).max === 100, 'the new maximum');
    assert.deepEqual(JSON.parse(readFileSync(settingsPath, 'utf8')), { connected: true, channels: 'general', range_days: 10, max: 100, team: 'T1' });
    assert.equal(statSync(settingsPath).mode & 0o777, 0o600);
    await waitFor(async () => (await t.page.locator('.session-pane .riv-range .riv-range-hint').textContent()) === '✓ 保存（次の更新で反映）', 'the saved hint');
  });
});

describe('connector setup when the registration fails', { skip: missing.length ? `missing: ${missing.join(', ')}` : false }, () => {
  let t;
  let dir;
  before(async () => {
    dir = mkdtempSync(path.join(tmpdir(), 'korvane-failing-claude-'));
    const failing = path.join(dir, 'claude');
    writeFileSync(failing, '#!/bin/sh\necho "error: registration refused" >&2\nexit 1\n');
    chmodSync(failing, 0o755);
    t = await openPlugin('clickup', failing, {});
  });
  after(async () => {
    await t?.browser.close();
    await t?.host.stop();
    rmSync(dir, { recursive: true, force: true });
  });

  it('still opens the /mcp picker, and the token form stores the token in settings.json only', async () => {
    await waitFor(() => typedLines(t.host.home).includes('/mcp'), '/mcp at the agent');
    assert.match(await note(t.page), /一覧から clickup を選ぶ/);
    await t.page.locator('.session-pane details.cu-fallback summary').click();
    await t.page.locator('.session-pane input[type=password]').fill('pk_42_SECRET');
    await t.page.locator('.session-pane input[placeholder="9001234567"]').fill('9001');
    await t.page.locator('.session-pane button', { hasText: '接続してタスク取得 →' }).click();
    await waitFor(() => typedLines(t.host.home).some((l) => l.startsWith('ClickUp 接続情報を受け取りました。')), 'the form message at the agent');
    const settingsPath = path.join(t.ws, 'settings.json');
    assert.deepEqual(JSON.parse(readFileSync(settingsPath, 'utf8')), { api_key: 'pk_42_SECRET', team_id: '9001', list_filter: '', range_days: 14, max: 25 });
    assert.equal(statSync(settingsPath).mode & 0o777, 0o600);
    assert.ok(!typedLines(t.host.home).some((l) => l.includes('pk_42_SECRET')), 'the token never passes through the terminal');
  });
});

describe('the Gmail board over the files the agent writes', { skip: missing.length ? `missing: ${missing.join(', ')}` : false }, () => {
  let t;
  const mails = [
    { id: 'a', from: '"山田 太郎" <Taro@Example.com>', subject: '見積のご確認', snippet: '金曜までに', body: '本文A', date: '2026-12-16T06:00:00Z', unread: true, url: 'https://mail.google.com/mail/u/0/#inbox/a', label: '対応必要' },
    { id: 'b', from: 'news@shop.example', subject: 'セール', snippet: '最大50%', body: '', date: '2026-12-16T05:00:00Z', unread: true, url: 'javascript:alert(1)', label: '削除候補' },
    { id: 'c', from: 'bot <bot@ci.example>', subject: 'ビルド成功', snippet: 'ok', body: '', date: '2026-12-16T04:00:00Z', unread: false, url: 'https://mail.google.com/mail/u/0/#inbox/c', label: '既読候補' },
  ];
  const state = { view: 'report', updated_at: '2026-12-16T07:00:00Z', report: { fetched_at: '2026-12-16T07:00:00Z', items: mails } };
  const chips = () => t.page.evaluate(() => [...document.querySelectorAll('.session-pane .riv-chip')].map((c) => c.textContent));
  const rows = () => t.page.evaluate(() => [...document.querySelectorAll('.session-pane .gmail-row')].map((r) => r.getAttribute('data-id')));

  before(async () => {
    t = await openPlugin('gmail', realClaude, {
      'state.json': JSON.stringify(state),
      'settings.json': '{"connected": true, "query": "in:inbox newer_than:2d", "max": 50, "agent_note": "kept"}\n',
      'label_rules.json': '{"old@x.example": "対応必要"}\n',
    });
    await waitFor(async () => (await rows()).length > 0, 'the mail rows');
  });
  after(async () => {
    await t?.browser.close();
    await t?.host.stop();
  });

  it('counts the read candidate already read as unsorted and starts on unread mails', async () => {
    assert.deepEqual(await chips(), ['全 3', '未読 2', '既読 1', '対応必要 1', '削除候補 1', '未分類 1']);
    assert.deepEqual(await rows(), ['a', 'b']);
    const links = await t.page.evaluate(() => [...document.querySelectorAll('.session-pane .gmail-row-top a')].map((a) => a.getAttribute('href')));
    assert.deepEqual(links, ['https://mail.google.com/mail/u/0/#inbox/a'], 'the javascript: address is plain text');
    assert.equal(await t.page.locator('.session-pane .gmail-fetch-bodies').textContent(), '⬇ 内容取得 (1)');
  });

  it('marks a mail, training the sender rule without losing what the agent merged', async () => {
    // The agent merges a rule after the view has read the file.
    writeFileSync(path.join(t.ws, 'label_rules.json'), '{"old@x.example": "対応必要", "agent@x.example": "通常"}\n');
    await t.page.locator('.session-pane .gmail-row[data-id="a"] button', { hasText: /^既読$/ }).click();
    await waitFor(() => readFileSync(path.join(t.ws, 'label_rules.json'), 'utf8').includes('taro@example.com'), 'the rule');
    assert.deepEqual(JSON.parse(readFileSync(path.join(t.ws, 'label_rules.json'), 'utf8')), { 'old@x.example': '対応必要', 'agent@x.example': '通常', 'taro@example.com': '既読候補' });
    await waitFor(() => existsSync(path.join(t.ws, 'memory.md')) && readFileSync(path.join(t.ws, 'memory.md'), 'utf8').includes('🏷 山田 太郎「見積のご確認」を 既読候補 にした'), 'the memory note');
  });

  it('asks for a summary from the drawer, trains the sender, and removes both again', async () => {
    const file = (n) => path.join(t.ws, n);
    const json = (n) => JSON.parse(readFileSync(file(n), 'utf8'));
    await t.page.locator('.session-pane .gmail-row[data-id="a"] .gmail-row-body').click();
    await waitFor(() => t.page.evaluate(() => document.querySelector('.gmail-drawer .gmail-drawer-body')?.textContent === '本文A'), 'the drawer on the body');
    // The plugin view makes room for the drawer.
    assert.match(await t.page.evaluate(() => document.querySelector('.session-pane .plugin-view').style.paddingRight), /^\d+px$/);
    await t.page.locator('.gmail-drawer .riv-tabs button', { hasText: '要約' }).click();
    await t.page.locator('.gmail-drawer button', { hasText: '✦ 要約を生成' }).click();
    await waitFor(() => typedLines(t.host.home).some((l) => l.startsWith('メール id a（件名: 見積のご確認）の全文を Gmail から取得し')), 'the summary prompt');
    await waitFor(() => existsSync(file('summary_rules.json')) && json('summary_rules.json')['taro@example.com'] === true, 'the sender rule');
    assert.match(await t.page.locator('.gmail-drawer').textContent(), /要約を生成しています…/);
    // The agent answers.
    writeFileSync(file('summaries.json'), JSON.stringify({ a: { summary: '金曜までに見積を確認 https://x.example/q', subject: '見積のご確認', created_at: '2026-12-16T07:01:00Z' }, keep: { summary: 's' } }));
    await waitFor(() => t.page.evaluate(() => document.querySelector('.gmail-drawer a[href="https://x.example/q"]') !== null), 'the summary with its link');
    assert.equal(await t.page.locator('.session-pane .gmail-row[data-id="a"] .gmail-has-summary').textContent(), '✦ 要約あり');
    await t.page.locator('.gmail-drawer button', { hasText: '要約対象から削除' }).click();
    // The two files are rewritten side by side: each is waited for.
    await waitFor(() => !('a' in json('summaries.json')), 'the summary removed');
    await waitFor(() => !('taro@example.com' in json('summary_rules.json')), 'the sender rule removed');
    assert.deepEqual(json('summaries.json'), { keep: { summary: 's' } });
    assert.deepEqual(json('summary_rules.json'), {});
    await waitFor(async () => (await t.page.locator('.gmail-drawer').count()) === 0, 'the drawer closed');
  });

  it('sends a question about a mail into chats.json and the agent', async () => {
    await t.page.locator('.session-pane .gmail-row[data-id="a"] .gmail-row-body').click();
    await t.page.locator('.gmail-drawer input[placeholder="このメールについて質問…"]').fill('期限はいつ？');
    await t.page.locator('.gmail-drawer button', { hasText: '送信' }).click();
    await waitFor(() => existsSync(path.join(t.ws, 'chats.json')) && readFileSync(path.join(t.ws, 'chats.json'), 'utf8').includes('期限はいつ？'), 'the question stored');
    assert.deepEqual(JSON.parse(readFileSync(path.join(t.ws, 'chats.json'), 'utf8')), { a: [{ role: 'user', text: '期限はいつ？' }] });
    await waitFor(() => typedLines(t.host.home).some((l) => l.startsWith('メール id a（件名: 見積のご確認 / 送信者: "山田 太郎" <Taro@Example.com>）についての質問です:')), 'the question at the agent');
    await t.page.locator('.gmail-drawer button[title="閉じる"]').click();
  });

  it('runs the bulk action after confirmation and types one prompt', async () => {
    t.page.once('dialog', (d) => {
      assert.equal(d.message(), '既読 1 件・削除 1 件をまとめて対応しますか？\n（既読候補は既読化、削除候補はゴミ箱へ移動します）');
      void d.accept();
    });
    await t.page.locator('.session-pane .gmail-bulk').click();
    await waitFor(() => typedLines(t.host.home).includes('次の id のメールを既読にする: a。次の id のメールを Gmail のゴミ箱に移動 (trash) する: b。完了後、一覧を取得し直して state.json を更新してください。'), 'the bulk prompt');
    assert.match(await t.page.locator('.session-pane .gmail-bulk-running').textContent(), /対応中… \(2\)/);
    // The next fetch shows the truth and ends the bulk state; the filter falls back to all.
    writeFileSync(path.join(t.ws, 'state.json'), JSON.stringify({ ...state, updated_at: '2026-12-16T07:05:00Z', report: { items: [{ ...mails[2] }] } }));
    await waitFor(async () => (await rows()).join() === 'c', 'the new list');
    assert.equal(await t.page.locator('.session-pane .gmail-bulk-running').count(), 0);
  });

  it('rewrites only the query and maximum from the range bar', async () => {
    await t.page.locator('.session-pane .gmail-range-bar select').first().selectOption('7');
    await waitFor(() => readFileSync(path.join(t.ws, 'settings.json'), 'utf8').includes('newer_than:7d'), 'the new query');
    assert.deepEqual(JSON.parse(readFileSync(path.join(t.ws, 'settings.json'), 'utf8')), { connected: true, query: 'newer_than:7d', max: 50, agent_note: 'kept' });
    assert.equal(statSync(path.join(t.ws, 'settings.json')).mode & 0o777, 0o600);
    await waitFor(async () => (await t.page.locator('.session-pane .plugin-range-hint').textContent()) === '✓ 保存（次の更新で反映）', 'the saved hint');
  });

  it('fetches a missing body on request and jumps back to unread mails at every fetch', async () => {
    const fresh = [
      { ...mails[1], id: 'n1', url: 'https://mail.google.com/mail/u/0/#inbox/n1', label: '通常' },
      { ...mails[2], id: 'n2' },
    ];
    writeFileSync(path.join(t.ws, 'state.json'), JSON.stringify({ view: 'report', updated_at: '2026-12-16T07:10:00Z', report: { items: fresh } }));
    await waitFor(async () => (await rows()).join() === 'n1', 'the unread mail only');
    await t.page.locator('.session-pane .riv-chip', { hasText: /^全 / }).click();
    assert.deepEqual(await rows(), ['n1', 'n2']);
    await t.page.locator('.session-pane .gmail-row[data-id="n1"] button', { hasText: '⬇ 内容' }).click();
    assert.equal(await t.page.locator('.session-pane .gmail-row[data-id="n1"] button', { hasText: '取得中…' }).isDisabled(), true);
    await waitFor(() => typedLines(t.host.home).some((l) => l.startsWith('次の id のメールの本文を Gmail MCP で取得し') && l.endsWith('id: n1')), 'the body request');
    writeFileSync(path.join(t.ws, 'bodies.json'), JSON.stringify({ n1: 'セールのお知らせ本文' }));
    await waitFor(async () => (await t.page.locator('.session-pane .gmail-row[data-id="n1"] button', { hasText: /⬇ 内容|取得中…/ }).count()) === 0, 'the body arrived');
    // A new fetch puts the filter back on unread, whatever the user chose.
    writeFileSync(path.join(t.ws, 'state.json'), JSON.stringify({ view: 'report', updated_at: '2026-12-16T07:15:00Z', report: { items: fresh } }));
    await waitFor(async () => (await rows()).join() === 'n1', 'unread again');
    assert.deepEqual(t.errors, []);
  });

  it('keeps every text of the board readable, sender links and the interval selector too', async () => {
    await t.page.locator('.session-pane .riv-chip', { hasText: /^全 / }).click();
    await assertReadable(t.page, 'the Gmail board');
    await t.page.locator('.session-pane .gmail-row .gmail-row-body').first().click();
    await waitFor(() => t.page.evaluate(() => !!document.querySelector('.riv-drawer, .gmail-drawer')), 'the drawer');
    await assertReadable(t.page, 'the Gmail drawer');
  });
});

describe('the calendar over the events the agent writes', { skip: missing.length ? `missing: ${missing.join(', ')}` : false }, () => {
  let t;
  const iso = (d, h) => {
    const x = new Date();
    x.setDate(x.getDate() + d);
    x.setHours(h, 0, 0, 0);
    return x.toISOString();
  };
  const day = (d) => {
    const x = new Date();
    x.setDate(x.getDate() + d);
    return `${x.getFullYear()}-${String(x.getMonth() + 1).padStart(2, '0')}-${String(x.getDate()).padStart(2, '0')}`;
  };
  before(async () => {
    const items = [
      { id: 'e1', title: '設計レビュー', start: iso(1, 10), end: iso(1, 11), allDay: false, location: '会議室 A', calendar: '仕事', attendees: ['山田', '佐藤'], url: 'https://calendar.google.com/event?eid=e1' },
      { id: 'e2', title: '休暇', start: day(2), allDay: true, calendar: '個人', url: 'javascript:alert(1)' },
    ];
    t = await openPlugin('gcal', realClaude, { 'state.json': JSON.stringify({ view: 'report', updated_at: new Date().toISOString(), report: { items } }) });
    await waitFor(() => t.page.evaluate(() => document.querySelectorAll('.session-pane .gcal-chip').length === 2), 'the two chips');
  });
  after(async () => {
    await t?.browser.close();
    await t?.host.stop();
  });

  it('opens the review list drawer from a chip of the week grid', async () => {
    await t.page.locator('.session-pane .gcal-chip', { hasText: '設計レビュー' }).click();
    await waitFor(() => t.page.evaluate(() => document.querySelector('.riv-drawer .riv-drawer-primary')?.textContent.includes('設計レビュー')), 'the drawer');
    const links = await t.page.evaluate(() => [...document.querySelectorAll('.riv-drawer a')].map((a) => a.getAttribute('href')));
    assert.ok(links.includes('https://calendar.google.com/event?eid=e1'));
    await t.page.locator('.riv-drawer button[title="閉じる"]').click();
    await t.page.locator('.session-pane .gcal-chip', { hasText: '休暇' }).click();
    await waitFor(() => t.page.evaluate(() => document.querySelector('.riv-drawer .riv-drawer-primary')?.textContent.includes('休暇')), 'the drawer on the all-day event');
    const hostile = await t.page.evaluate(() => [...document.querySelectorAll('.riv-drawer a')].map((a) => a.getAttribute('href')));
    assert.ok(!hostile.some((h) => /^javascript:/i.test(h ?? '')));
    assert.deepEqual(t.errors, []);
  });

  it('keeps every text of the calendar and its drawer readable', async () => {
    await assertReadable(t.page, 'the calendar');
  });
});
