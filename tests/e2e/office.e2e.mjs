// The virtual office in the real interface, against the test host running the fake agents:
// departments over sessions in two folders and a master, LEDs from the progress files the
// host's file command reads, absent cards from the back end's transcript history resumed with
// one click, the department and focus views and the keyboard alone.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, utimesSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { launchBrowser, missingPrerequisites, startHost, waitFor } from './support.mjs';
import { FAKE_CODEX, agentStarts, openStage } from './stage_support.mjs';

const missing = missingPrerequisites();
const skip = missing.length ? `missing: ${missing.join(', ')}` : false;

describe('the virtual office in the browser', { skip }, () => {
  let work, host, browser, page, errors;
  const s = {};
  const ev = (fn, arg) => page.evaluate(fn, arg);
  const card = (id) =>
    ev((sid) => {
      const c = document.querySelector(`.vo-card[data-session-id="${sid}"]`);
      if (!c) return null;
      const r = c.getBoundingClientRect();
      return {
        cls: c.className,
        hidden: c.hidden,
        led: c.querySelector('.vo-led')?.title ?? null,
        state: c.querySelector('.vo-state-line')?.textContent ?? null,
        dept: c.querySelector('.vo-dept-name')?.textContent ?? null,
        name: c.querySelector('.vo-name')?.textContent ?? null,
        x: r.x + r.width / 2,
        y: r.y + r.height / 2,
      };
    }, id);
  const path_ = () => ev(() => document.querySelector('.vo-path')?.textContent ?? null);
  const status = (label, text, shared = false) => {
    const dir = path.join(s[label].cwd, '.korvane');
    mkdirSync(dir, { recursive: true });
    writeFileSync(path.join(dir, shared ? 'status.json' : `status-${s[label].id}.json`), text);
  };
  const pastId = '5f1c2d3e-0000-4000-8000-00000000beef';

  before(async () => {
    process.env.KORVANE_CODEX_BIN = FAKE_CODEX;
    work = mkdtempSync(path.join(tmpdir(), 'korvane-office-'));
    const app = path.join(work, 'app');
    const tool = path.join(work, 'tool');
    const master = path.join(work, 'korvane/master');
    for (const d of [app, tool, master]) mkdirSync(d, { recursive: true });
    host = await startHost();
    // A past claude session of "app", long closed, found by the back end's history.
    const project = path.join(host.home, '.claude/projects', app.replace(/[^A-Za-z0-9]/g, '-'));
    mkdirSync(project, { recursive: true });
    const t0 = Date.now() - 5 * 3600_000;
    const at = (ms) => new Date(ms).toISOString();
    writeFileSync(path.join(project, `${pastId}.jsonl`), [
      { type: 'user', cwd: app, timestamp: at(t0), message: { role: 'user', content: '古い   作業の\n続き' } },
      { type: 'assistant', cwd: app, timestamp: at(t0 + 1000), message: { role: 'assistant', content: [{ type: 'text', text: 'ログイン画面を直しました' }] } },
    ].map((l) => JSON.stringify(l)).join('\n') + '\n');
    utimesSync(path.join(project, `${pastId}.jsonl`), (t0 + 1000) / 1000, (t0 + 1000) / 1000);
    const make = async (label, cwd) => {
      // Busy agents: the office state then comes from the progress files.
      s[label] = await host.call('session_create', { args: { cwd, cols: 120, rows: 32, label, claudeArgs: ['--cue', '/busy 600'] } });
    };
    await make('boss', master);
    await make('a1', app);
    await make('a2', app);
    // An emoji and a right-to-left label in a folder of its own.
    await make('🚀 עברית', tool);
    browser = await launchBrowser();
    ({ page, errors } = await openStage(browser, host));
    await waitFor(async () => (await ev(() => document.querySelectorAll('.session-card').length)) === 4, 'every session on the stage');
    await page.click('.virtual-office-toggle');
    await waitFor(async () => (await ev(() => document.querySelectorAll('.vo-card').length)) === 4, 'four desks in the office');
  });
  after(async () => {
    await browser?.close();
    await host?.stop();
    if (work) rmSync(work, { recursive: true, force: true });
  });

  it('draws departments for the two folders around the master, with the tools and the legend', async () => {
    const zones = await ev(() => [...document.querySelectorAll('.vo-zone-label')].map((z) => z.textContent));
    assert.deepEqual(zones.sort(), ['🏢app', '🏢master', '🏢tool'].sort());
    const boss = await card(s.boss.id);
    assert.match(boss.cls, /tier-master/);
    assert.match(boss.cls, /is-master/);
    assert.equal(await ev((id) => document.querySelector(`.vo-card[data-session-id="${id}"] .vo-crown`)?.textContent, s.boss.id), '👑 マスター');
    // The master's department sits in the middle: the others above it, left and right.
    const [a1, tool] = [await card(s.a1.id), await card(s['🚀 עברית'].id)];
    assert.ok(a1.y < boss.y && tool.y < boss.y, 'departments above the master');
    assert.ok((a1.x - boss.x) * (tool.x - boss.x) < 0, 'one on each side');
    assert.equal(await ev(() => document.querySelector('.vo-legend').getAttribute('aria-label')), '階層の色');
    assert.equal(await ev(() => document.querySelector('.vo-legend').textContent), 'マスター親子孫');
    assert.equal(await ev(() => document.querySelector('.vo-title-text').nextElementSibling.textContent), '4');
    const toggle = await ev(() => {
      const b = document.querySelector('.virtual-office-toggle');
      return [b.className, b.getAttribute('aria-pressed'), b.title];
    });
    assert.deepEqual(toggle, ['keyboard-btn virtual-office-toggle is-on', 'true', 'バーチャルオフィスを閉じる']);
  });

  it('lays an emoji and right-to-left name on the nameplate without overlapping its neighbours', async () => {
    const boxes = await ev((id) => {
      const plate = document.querySelector(`.vo-card[data-session-id="${id}"] .vo-plate-text`);
      const rects = [...plate.children].map((c) => c.getBoundingClientRect());
      const outer = plate.getBoundingClientRect();
      return { rects: rects.map((r) => [r.left, r.top, r.right, r.bottom]), outer: [outer.left, outer.right], text: plate.textContent };
    }, s['🚀 עברית'].id);
    assert.match(boxes.text, /🚀 עברית · /);
    for (let i = 1; i < boxes.rects.length; i++) assert.ok(boxes.rects[i][1] >= boxes.rects[i - 1][3] - 0.5, `line ${i} below line ${i - 1}`);
    for (const r of boxes.rects) assert.ok(r[0] >= boxes.outer[0] - 0.5 && r[2] <= boxes.outer[1] + 0.5, 'inside the plate');
  });

  it('lights the LEDs from the progress files: own file first, the shared file only when alone', async () => {
    status('a1', '{"phase":"done","activity":"完了"}');
    status('a2', '{"phase":"blocked"}');
    // Both app sessions share the folder: its common file is never read for them.
    status('a1', '{"phase":"done"}', true);
    status('🚀 עברית', '{"phase":"blocked"}', true);
    status('boss', '{"phase": "done"');
    await waitFor(async () => (await card(s.a1.id)).led === '休憩中', 'a1 resting');
    assert.equal((await card(s.a2.id)).led, '指示待ち');
    await waitFor(async () => (await card(s['🚀 עברית'].id)).led === '指示待ち', 'the lone session reads the shared file');
    // A damaged file counts as none: the running master works.
    assert.equal((await card(s.boss.id)).led, '作業中');
    assert.match((await card(s.a1.id)).cls, /state-resting/);
    const summary = await ev(() => [...document.querySelectorAll('.vo-sum')].map((e) => [e.textContent, e.classList.contains('is-zero')]));
    assert.deepEqual(summary, [['作業中1', false], ['指示待ち2', false], ['承認待ち0', true], ['休憩中1', false]]);
  });

  it('shows a past session of a department as an absent desk and resumes it on a click', async () => {
    const absent = await waitFor(() => ev(() => {
      const a = document.querySelector('.vo-absent');
      return a && { text: a.textContent, title: a.title, id: a.dataset.sessionId };
    }), 'the absent desk');
    assert.equal(absent.id, pastId);
    assert.match(absent.text, /不在/);
    assert.match(absent.text, /5時間前/);
    assert.match(absent.text, /ログイン画面を直しました/);
    assert.match(absent.title, /\nクリックで再開 \(resume\)$/);
    const before = agentStarts(host.home).length;
    await page.click('.vo-absent');
    const start = await waitFor(() => agentStarts(host.home)[before], 'the resumed agent started');
    assert.deepEqual(start.argv.slice(-2), ['--resume', pastId]);
    await waitFor(async () => (await ev(() => document.querySelectorAll('.vo-card').length)) === 5, 'the resumed session as a desk');
    // The start ended: the desk takes clicks again.
    await waitFor(() => ev(() => !document.querySelector('.vo-absent').classList.contains('is-waking')), 'the waking state over');
  });

  it('walks departments and sessions by keyboard alone, and Escape climbs back out', async () => {
    const ctrl = async (key) => page.keyboard.press(`Control+${key}`);
    const esc = async () => page.keyboard.press('Escape');
    await ev(() => document.activeElement?.blur());
    // Down from the floor: the main session's department when it has a zone.
    await ctrl('ArrowDown');
    const first = await waitFor(async () => {
      const p = await path_();
      return p && p !== '全体' && p;
    }, 'a department selected');
    const shownCards = await ev(() => [...document.querySelectorAll('.vo-card')].filter((c) => !c.hidden).length);
    assert.ok(shownCards >= 1 && shownCards < 5, 'other departments hidden');
    // Right steps through the zones and wraps round.
    const seen = [first];
    for (let i = 0; i < 3; i++) {
      await ctrl('ArrowRight');
      seen.push(await waitFor(async () => {
        const p = await path_();
        return p !== seen[seen.length - 1] && p;
      }, 'the next department'));
    }
    assert.equal(seen[3], seen[0]);
    assert.equal(new Set(seen.slice(0, 3)).size, 3);
    // Go to app, then down into its first session.
    while ((await path_()) !== '全体›app') await ctrl('ArrowRight');
    await ctrl('ArrowDown');
    await waitFor(async () => (await path_()) === '全体›app›a1', 'a1 focused');
    assert.ok(await ev(() => document.querySelector('.vo-focus-card.is-focused .session-pane, .vo-focus-card.is-focused .pane') !== null || document.querySelector('.vo-focus-card.is-focused') !== null));
    await ctrl('ArrowRight');
    await waitFor(async () => (await path_()) === '全体›app›a2', 'a2 focused');
    assert.equal(await ev(() => document.querySelector('.vo-guide').textContent.includes('セッション切替')), true);
    // The strip and its hide button name the keys as they are pressed here.
    const strip = await ev(() => [document.querySelector('.vo-guide').textContent, document.querySelector('.vo-guide button').title]);
    assert.deepEqual([strip[0].match(/Ctrl\+[↑↓←→LK]/g), strip[1]], [['Ctrl+↑', 'Ctrl+↓', 'Ctrl+←', 'Ctrl+→', 'Ctrl+L', 'Ctrl+K'], 'ショートカットを隠す (Ctrl+K)']);
    assert.doesNotMatch(strip.join(' '), /⌘/);
    // The focused session's terminal has the keyboard; there Control+Shift stands for ⌘, so
    // ⌘L hides the rail and ⌘K the guide while plain Control keys stay the program's.
    await waitFor(() => ev(() => document.activeElement?.closest('.xterm') != null), 'the terminal focused');
    await ctrl('k');
    assert.notEqual(await ev(() => document.querySelector('.vo-guide')), null);
    await ctrl('Shift+l');
    await waitFor(async () => (await ev(() => document.querySelector('.vo-rail-head'))) === null, 'rail hidden');
    await ctrl('Shift+k');
    await waitFor(async () => (await ev(() => document.querySelector('.vo-guide'))) === null, 'guide hidden');
    // Escape reaches the office before the terminal.
    await esc();
    await waitFor(async () => (await path_()) === '全体›app', 'back to the department');
    await esc();
    await waitFor(async () => (await path_()) === '全体', 'back to the floor');
    await ev(() => document.activeElement?.blur());
    await ctrl('k');
    await waitFor(async () => (await ev(() => document.querySelector('.vo-guide'))) !== null, 'guide shown again');
    assert.equal(await ev(() => [...document.querySelectorAll('.vo-card')].every((c) => !c.hidden)), true);
    // Left without a department does nothing.
    await ctrl('ArrowLeft');
    assert.equal(await path_(), '全体');
    await esc();
    await waitFor(async () => (await ev(() => document.querySelector('.vo-overlay'))) === null, 'office closed');
    await page.click('.virtual-office-toggle');
    await waitFor(async () => (await ev(() => document.querySelectorAll('.vo-card').length)) === 5, 'office open again');
  });

  it('opens a department from its label, pins from the card, and a card click opens the focus view', async () => {
    await page.click('.vo-zone-label:has-text("app")');
    await waitFor(async () => (await path_()) === '全体›app', 'app selected');
    await waitFor(() => ev(() => document.querySelector('.vo-add')?.textContent === '＋ この部署に追加'), 'the add tool names the department');
    await page.click(`.vo-card[data-session-id="${s.a2.id}"] button[aria-label="ピン留め"]`);
    await waitFor(() => ev(() => document.querySelector('.vo-workspace') !== null), 'the pinned workspace');
    assert.match(await ev(() => document.querySelector('.vo-workspace-head').textContent), /a2/);
    await page.click('.vo-workspace-head button');
    await waitFor(() => ev(() => document.querySelector('.vo-workspace') === null), 'workspace gone after unpinning');
    // A press that moves 3 px is still a click.
    const c = await card(s.a1.id);
    await page.mouse.move(c.x, c.y + 40);
    await page.mouse.down();
    await page.mouse.move(c.x + 3, c.y + 40);
    await page.mouse.up();
    await waitFor(async () => (await path_()) === '全体›app›a1', 'focus view by click');
    await page.click('.vo-focus-head button:has-text("戻る")');
    await waitFor(async () => (await path_()) === '全体›app', 'back from the focus');
    assert.deepEqual(errors, []);
  });

  it('hands the workspace back on "このセッションで作業": that session main, its terminal there and focused', async () => {
    const stageTerms = () =>
      ev(() => ({
        shown: getComputedStyle(document.querySelector('.main-area')).display !== 'none',
        main: document.querySelector('.term-host-main .term-wrapper')?.dataset.sessionId ?? null,
        inStage: [...document.querySelectorAll('.main-area .term-wrapper')].map((w) => w.dataset.sessionId).sort(),
        focused: document.activeElement?.closest('.term-host-main') != null,
      }));
    // Meanwhile the office holds every terminal and the workspace under it is set aside.
    assert.equal((await stageTerms()).shown, false);
    const c = await card(s.a2.id);
    await page.mouse.click(c.x, c.y + 40);
    await waitFor(async () => (await path_()) === '全体›app›a2', 'a2 focused');
    // A role chosen in the focus view shows on the desk at once.
    const role = await ev(() => document.querySelector('.vo-role-select select option:nth-child(2)').value);
    await page.selectOption('.vo-role-select select', role);
    await page.click('.vo-focus-head button:has-text("戻る")');
    await waitFor(() => ev(([sid, r]) => document.querySelector(`.vo-card[data-session-id="${sid}"] .vo-role`)?.textContent === r, [s.a2.id, role]), 'the role on the desk');
    await page.mouse.click(c.x, c.y + 40);
    await waitFor(async () => (await path_()) === '全体›app›a2', 'a2 focused again');
    await page.click('.vo-focus-head button:has-text("このセッションで作業")');
    await waitFor(async () => (await ev(() => document.querySelector('.vo-overlay'))) === null, 'office closed');
    const want = [s.boss.id, s.a1.id, s.a2.id, s['🚀 עברית'].id].sort();
    const got = await waitFor(async () => {
      const t = await stageTerms();
      return t.shown && t.main === s.a2.id && t.focused && want.every((id) => t.inStage.includes(id)) && t;
    }, 'the terminals back in the workspace, a2 main and focused');
    assert.equal(got.main, s.a2.id);
    assert.deepEqual(errors, []);
  });
});
