// Session start, restart, duplicate, restore and the stage in the real interface, against the
// test host running the fake agents (they log their argument lists).
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { launchBrowser, missingPrerequisites, recordedNotifications, startHost, terminalText, waitFor } from './support.mjs';
import { FAKE_CODEX, agentStarts, openStage, registerMcp, statusEvent } from './stage_support.mjs';

const missing = missingPrerequisites();
const BEGIN = '<!-- korvane:begin -->';
const END = '<!-- korvane:end -->';

describe('sessions and the stage in the browser', { skip: missing.length ? `missing: ${missing.join(', ')}` : false }, () => {
  let host;
  let browser;
  let page;
  let errors;
  let work;
  let proj;
  let other;
  const claudeBefore = '# my own rules\r\n\r\n';
  const claudeAfter = '\nafter the block \t\n';

  before(async () => {
    process.env.KORVANE_CODEX_BIN = FAKE_CODEX;
    work = mkdtempSync(path.join(tmpdir(), 'korvane-stage-work-'));
    proj = path.join(work, 'proj');
    other = path.join(work, 'other');
    mkdirSync(proj);
    mkdirSync(other);
    host = await startHost();
    mkdirSync(path.join(host.home, '.claude'), { recursive: true });
    writeFileSync(path.join(host.home, '.claude/CLAUDE.md'), `${claudeBefore}${BEGIN}\nold text\n${END}${claudeAfter}`);
    registerMcp(host.home);
    browser = await launchBrowser();
    ({ page, errors } = await openStage(browser, host));
  });

  after(async () => {
    await browser?.close();
    await host?.stop();
    if (work) rmSync(work, { recursive: true, force: true });
  });

  const stage = (fn, arg) => page.evaluate(fn, arg);
  const emit = (event, payload) => stage(([e, p]) => window.__stage.emit(e, p), [event, payload]);
  // The back end lists in registry order, which is no particular order: oldest first here.
  const sessions = async () => (await host.call('session_list')).sort((x, y) => x.createdAt - y.createdAt);
  const cardStyle = (id) =>
    stage((sid) => {
      const el = document.querySelector(`.session-card[data-session-id="${sid}"]`);
      if (!el) return null;
      const s = el.style;
      return { role: el.className.replace('session-card role-', ''), left: parseFloat(s.left), top: parseFloat(s.top), width: parseFloat(s.width), height: parseFloat(s.height) };
    }, id);
  const stageSize = () => stage(() => {
    const r = document.querySelector('.session-stage').getBoundingClientRect();
    return { W: r.width, H: r.height };
  });
  const badge = (id) => stage((sid) => {
    const b = document.querySelector(`.session-pane[data-session-id="${sid}"] .status-badge`);
    return b ? { text: b.textContent, cls: b.className, color: getComputedStyle(b).color } : null;
  }, id);

  let a;
  let b;

  it('refreshes the integration block of ~/.claude/CLAUDE.md and keeps every byte around it', async () => {
    const file = path.join(host.home, '.claude/CLAUDE.md');
    const text = await waitFor(() => {
      const t = readFileSync(file, 'utf8');
      return !t.includes('old text') && t;
    }, 'the refreshed block');
    assert.ok(text.startsWith(claudeBefore + BEGIN + '\n## korvane integration\n'));
    assert.ok(text.endsWith(END + claudeAfter));
    assert.equal(text.slice(claudeBefore.length, text.length - claudeAfter.length).split('\n').length, 48);
  });

  it('starts an agent from the welcome screen and shows its terminal and status badges', async () => {
    await stage((dir) => window.__stage.folders.push(dir), proj);
    await page.locator('.welcome-empty .welcome-choose').click();
    const [start] = await waitFor(() => agentStarts(host.home).length === 1 && agentStarts(host.home), 'the agent start');
    assert.deepEqual([start.kind, start.argv, start.cwd], ['claude', [], proj]);
    [a] = await sessions();
    assert.deepEqual([a.label, a.cwd], ['proj', proj]);
    const created = await stage(() => window.__harness.calls.filter((c) => c.name === 'session_create').map((c) => c.args.args));
    assert.deepEqual(created, [{ cwd: proj, cols: 120, rows: 32, label: null, claudeArgs: [], agentKind: 'claude', spawnedBy: null }]);
    await waitFor(async () => (await terminalText(page, a.id))?.includes('Claude Code'), 'the agent screen');
    assert.equal(await badge(a.id), null, 'no badge while running');

    const expected = [
      ['awaiting-approval', '承認待ち', true, 'rgb(245, 178, 58)'],
      ['error', 'エラー', false, 'rgb(248, 113, 113)'],
      ['starting', '起動中', true, 'rgb(148, 176, 189)'],
      ['exited', '終了', false, 'rgb(148, 163, 184)'],
    ];
    for (const [status, label, pulse, color] of expected) {
      await emit('session://state', statusEvent(a.id, status));
      const got = await waitFor(async () => {
        const g = await badge(a.id);
        return g?.text === label && g;
      }, `the ${status} badge`);
      assert.equal(got.cls.includes('pulse'), pulse, status);
      assert.equal(got.color, color, status);
    }
    await emit('session://state', statusEvent(a.id, 'awaiting-input'));
    await waitFor(async () => (await badge(a.id)) === null, 'no badge while waiting for input');
  });

  it('sends notifications for a background finish, throttled, and for a delegated approval', async () => {
    // The back end's notify_native shows them, each on its own pool thread, so they are recorded
    // in no fixed order; the desktop's notify-send records them. The badge test's approval
    // already raised a delegation notice: it is counted out once it is there.
    await waitFor(() => recordedNotifications(host.home).some((n) => n.title === 'proj — 権限移譲'), 'the earlier delegation notice');
    const before = recordedNotifications(host.home).length;
    const byTitle = (x, y) => (x.title < y.title ? -1 : x.title > y.title ? 1 : 0);
    const notes = async () => recordedNotifications(host.home).slice(before).sort(byTitle);
    await emit('session://state', statusEvent(a.id, 'running'));
    await emit('session://state', statusEvent(a.id, 'awaiting-input'));
    await emit('window://blur', null);
    await emit('session://state', statusEvent(a.id, 'running'));
    await emit('session://state', statusEvent(a.id, 'awaiting-input'));
    await emit('session://state', statusEvent(a.id, 'running'));
    await emit('session://state', statusEvent(a.id, 'awaiting-input'));
    await emit('session://state', statusEvent(a.id, 'awaiting-approval', { inputOrigin: 'agent', approvalTool: 'Bash' }));
    await emit('mcp://notify', { title: 'agent says', body: 'hello' });
    await emit('window://focus', null);
    await emit('session://state', statusEvent(a.id, 'running'));
    // The second finish within 30 s is throttled; an approval straight after input waiting is no
    // background notice, but the delegation notice comes whatever the focus.
    await waitFor(async () => (await notes()).length === 3, 'three notifications');
    assert.deepEqual(await notes(), [
      { title: 'proj — 指示待ち', body: '作業が完了しました', sound: 'message-new-instant' },
      { title: 'proj — 権限移譲', body: 'projが承認待ち (Bash)。親で判断するか、このセッションを開いて対応してください。', sound: 'message-new-instant' },
      { title: 'agent says', body: 'hello', sound: 'message-new-instant' },
    ].sort(byTitle));
  });

  it('starts codex for an agent request with full access and writes ~/.codex/AGENTS.md', async () => {
    await emit('mcp://spawn-session', { cwd: other, label: 'child', spawnedBy: a.id, agent: 'codex', codexFullAccess: true });
    const starts = await waitFor(() => agentStarts(host.home).length === 2 && agentStarts(host.home), 'the codex start');
    assert.deepEqual([starts[1].kind, starts[1].argv, starts[1].cwd], ['codex', ['--dangerously-bypass-approvals-and-sandbox'], other]);
    const agents = readFileSync(path.join(host.home, '.codex/AGENTS.md'), 'utf8');
    assert.ok(agents.startsWith(`\n\n${BEGIN}\n## korvane integration\n`) && agents.endsWith(`${END}\n`));
    b = (await sessions())[1];
    assert.equal(b.spawnedBy, a.id);
  });

  it('lays out main with its team child and the tile view by the numbers', async () => {
    const { W, H } = await stageSize();
    const A = W - 280 - 14;
    const C = Math.min(H * 0.26, 150);
    await waitFor(async () => (await cardStyle(b.id))?.role === 'rail', 'the child under main');
    assert.deepEqual(await cardStyle(a.id), { role: 'main', left: 0, top: 0, width: A, height: H - C - 8 });
    assert.deepEqual(await cardStyle(b.id), { role: 'rail', left: 0, top: H - C, width: A, height: C });
    assert.equal(await stage(() => document.querySelector('.rail-empty')?.textContent), 'ここにプレビューサイドバーが出ます');

    await page.locator('.topbar .view-mode-toggle:not(.rail-toggle)').click();
    await waitFor(async () => (await cardStyle(a.id))?.width === W, 'the tile view');
    assert.deepEqual(await cardStyle(a.id), { role: 'main', left: 0, top: 0, width: W, height: H - C - 5 });
    await page.locator('.topbar .view-mode-toggle:not(.rail-toggle)').click();
    await waitFor(async () => (await cardStyle(a.id))?.width === A, 'the main view again');
  });

  it('pins, duplicates and restarts with the exact arguments', async () => {
    await page.locator(`.session-pane[data-session-id="${a.id}"] .pin-btn`).click();
    const { W } = await stageSize();
    const P = Math.round(Math.min(600, Math.max(320, 0.42 * (W - 294))));
    await waitFor(async () => (await cardStyle(a.id))?.role === 'pinned', 'a in the pinned column');
    assert.equal((await cardStyle(a.id)).width, P);
    // Main passed to the only other top-level session, the child; it offers the way back.
    assert.equal((await cardStyle(b.id)).role, 'main');
    assert.equal((await cardStyle(b.id)).left, P + 8);
    assert.equal(await page.locator('.back-to-parent').textContent(), '親にもどる');

    // Dragged far to the left, the column stops at its least width, which is stored at once.
    const box = await page.locator('.pin-resizer').boundingBox();
    await page.mouse.move(box.x + 4, box.y + 50);
    await page.mouse.down();
    await page.mouse.move(2, box.y + 50, { steps: 5 });
    await page.mouse.up();
    await waitFor(async () => (await cardStyle(a.id))?.width === 260, 'the narrowest pinned column');
    assert.equal(await stage(() => localStorage.getItem('korvane.pinColWidth.v1')), '260');
    assert.equal(await stage(() => document.body.classList.contains('resizing')), false);

    await page.locator(`.session-pane[data-session-id="${a.id}"] .dup-btn`).click();
    let starts = await waitFor(() => agentStarts(host.home).length === 3 && agentStarts(host.home), 'the duplicate');
    assert.deepEqual([starts[2].kind, starts[2].argv, starts[2].cwd], ['claude', [], proj]);
    const dup = (await sessions())[2];
    assert.equal(dup.label, 'proj');
    await waitFor(async () => (await cardStyle(dup.id))?.role === 'main', 'the duplicate as main');

    await page.locator(`.session-pane[data-session-id="${dup.id}"] .restart-btn`).click();
    starts = await waitFor(() => agentStarts(host.home).length === 4 && agentStarts(host.home), 'the restart');
    assert.deepEqual([starts[3].kind, starts[3].argv, starts[3].cwd], ['claude', ['--continue'], proj]);
    const list = await sessions();
    assert.deepEqual(list.map((s) => s.id).slice(0, 2), [a.id, b.id]);
    assert.equal(list.length, 3, 'the restarted session replaced the old one');
    await waitFor(async () => (await cardStyle(list[2].id))?.role === 'main', 'the restarted session as main');
  });

  it('after quitting, restores the sessions with pins, team and main, and claude continues', async () => {
    const saved = JSON.parse(await stage(() => localStorage.getItem('korvane.sessionSnapshot.v1')));
    assert.deepEqual(saved, {
      sessions: [
        { cwd: proj, label: 'proj', pinned: true, stay: false, agent: 'claude' },
        { cwd: other, label: 'child', pinned: false, stay: false, agent: 'codex', parentIdx: 0 },
        { cwd: proj, label: 'proj', pinned: false, stay: false, agent: 'claude' },
      ],
      mainCwd: proj,
      stayOrder: [],
    });
    await page.close();
    await host.stop();
    host = await startHost();
    mkdirSync(path.join(host.home, '.claude'), { recursive: true });
    writeFileSync(path.join(host.home, '.claude/CLAUDE.md'), `${BEGIN}\n${END}\n`);
    registerMcp(host.home);
    ({ page, errors } = await openStage(browser, host));
    const starts = await waitFor(() => agentStarts(host.home).length === 3 && agentStarts(host.home), 'the restored agents');
    // The programs log as they come up, in any order; the requests went out one after another.
    const key = (x) => JSON.stringify(x);
    assert.deepEqual(starts.map((s) => key([s.kind, s.argv, s.cwd])).sort(), [
      ['claude', ['--continue'], proj],
      ['claude', ['--continue'], proj],
      ['codex', [], other],
    ].map(key).sort());
    const created = await stage(() => window.__harness.calls.filter((c) => c.name === 'session_create').map((c) => c.args.args));
    assert.deepEqual(created.map((c) => [c.agentKind, c.claudeArgs, c.cwd, c.label]), [
      ['claude', ['--continue'], proj, 'proj'],
      ['codex', [], other, 'child'],
      ['claude', ['--continue'], proj, 'proj'],
    ]);
    const list = await sessions();
    await waitFor(async () => (await cardStyle(list[0].id))?.role === 'pinned', 'the pin restored');
    await waitFor(async () => (await cardStyle(list[2].id))?.role === 'main', 'main restored');
    const again = await waitFor(async () => {
      const t = await stage(() => localStorage.getItem('korvane.sessionSnapshot.v1'));
      const s = JSON.parse(t);
      return s.sessions.length === 3 && s.sessions[1].parentIdx === 0 && s;
    }, 'the snapshot written again');
    assert.deepEqual(again, saved);
  });

  it('a close request closes the focused session, and the window once none is left', async () => {
    const list = await sessions();
    await page.locator(`.session-pane[data-session-id="${list[0].id}"] .pane-header`).click();
    await emit('window://close-requested', null);
    await waitFor(async () => (await sessions()).length === 2, 'one session closed');
    assert.deepEqual((await sessions()).map((s) => s.id), [list[1].id, list[2].id]);
    // Two presses in a row: the second comes while the first close still waits for the back end,
    // and takes the next session instead of the one already closing.
    await stage(() => {
      window.__stage.emit('window://close-requested', null);
      window.__stage.emit('window://close-requested', null);
    });
    await waitFor(async () => (await sessions()).length === 0, 'every session closed');
    const kills = await stage(() => window.__harness.calls.filter((c) => c.name === 'session_kill').map((c) => c.args.id));
    assert.deepEqual(kills.sort(), list.map((s) => s.id).sort());
    assert.equal(await stage(() => window.__stage.destroyed), 0);
    await waitFor(() => page.locator('.welcome-empty .welcome-choose').isVisible(), 'the welcome screen');
    await emit('window://close-requested', null);
    await waitFor(() => stage(() => window.__stage.destroyed === 1), 'the window destroyed');
    assert.deepEqual(errors, []);
  });
});
