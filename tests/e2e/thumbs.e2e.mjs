// Thumbnails, teams, the keyboard and follow mode in the real interface, against the test host
// running the fake agents. Progress files are read by the host's own file command; statuses come
// from the back end's detector reading the screens the fake agents draw on cue.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { launchBrowser, missingPrerequisites, startHost, terminalText, waitFor } from './support.mjs';
import { FAKE_CODEX, openStage } from './stage_support.mjs';

const missing = missingPrerequisites();
const skip = missing.length ? `missing: ${missing.join(', ')}` : false;

/// A host, a browser and a page over sessions made in separate folders before the page opens,
/// oldest first in the order given; `busy` names the sessions whose agent starts working.
async function world(labels, { follow = false, settings = null, busy = [] } = {}) {
  process.env.KORVANE_CODEX_BIN = FAKE_CODEX;
  const work = mkdtempSync(path.join(tmpdir(), 'korvane-thumbs-'));
  const host = await startHost();
  const s = {};
  for (const label of labels) {
    const cwd = path.join(work, label);
    mkdirSync(cwd);
    const claudeArgs = busy.includes(label) ? ['--cue', '/busy 600'] : [];
    s[label] = await host.call('session_create', { args: { cwd, cols: 120, rows: 32, label, claudeArgs } });
  }
  const browser = await launchBrowser();
  if (settings) {
    browser.context.addInitScript((text) => window.localStorage.setItem('korvane.settings.v1', text), JSON.stringify(settings));
  }
  const { page, errors } = await openStage(browser, host, { follow });
  const ev = (fn, arg) => page.evaluate(fn, arg);
  // A cue typed to a session's fake agent, which draws the screen the detector reads.
  const cue = (id, line, inputOrigin = 'system') => host.call('session_write', { id, data: `${line}\r`, inputOrigin });
  const roleOf = (id) => ev((sid) => document.querySelector(`.session-card[data-session-id="${sid}"]`)?.className.replace('session-card role-', '') ?? null, id);
  const mainId = () => ev(() => document.querySelector('.session-card.role-main')?.dataset.sessionId ?? null);
  const calls = (name) => ev((n) => window.__harness.calls.filter((c) => c.name === n).map((c) => c.args), name);
  const clearCalls = () => ev(() => (window.__harness.calls.length = 0));
  await waitFor(async () => (await ev(() => document.querySelectorAll('.session-card').length)) === labels.length, 'every session on the stage');
  return {
    work, host, browser, page, errors, s, ev, cue, roleOf, mainId, calls, clearCalls,
    async close() {
      await browser.close();
      await host.stop();
      rmSync(work, { recursive: true, force: true });
    },
  };
}

const thumb = (w, id) =>
  w.ev((sid) => {
    const t = document.querySelector(`.thumb[data-session-id="${sid}"]`);
    if (!t) return null;
    const ring = t.querySelector('.progress-ring');
    return {
      cls: t.className,
      header: t.querySelector('.thumb-header').textContent,
      body: t.querySelector('.thumb-body').textContent,
      ring: ring ? { value: ring.dataset.value, indet: ring.classList.contains('indet') } : null,
      agentTitle: t.querySelector('.agent-badge')?.title ?? null,
    };
  }, id);

describe('thumbnails and teams in the browser', { skip }, () => {
  let w;
  before(async () => {
    w = await world(['main', 'ring', 'half', 'range', 'lines', 'other'], { busy: ['ring', 'other'] });
  });
  after(async () => w?.close());

  it('draws progress rings from the progress files and the terminal summary without one', async () => {
    const { s } = w;
    const status = (label, text) => {
      mkdirSync(path.join(s[label].cwd, '.korvane'), { recursive: true });
      writeFileSync(path.join(s[label].cwd, '.korvane', `status-${s[label].id}.json`), text);
    };
    status('ring', '{"phase":"testing","progress":0.7,"activity":"テストを修正中"}');
    status('half', '{"activity":"書きかけ');
    status('range', '{"phase":"testing","progress":7,"activity":"範囲外"}');
    await w.host.call('session_write', { id: s.lines.id, data: '/print thumb-line-42\r', inputOrigin: 'system' });

    const ring = await waitFor(async () => {
      const t = await thumb(w, s.ring.id);
      return t?.ring?.value === '70' && t;
    }, 'the ring at 70');
    assert.equal(ring.ring.indet, false);
    assert.match(ring.body, /検証中/);
    assert.match(ring.body, /テストを修正中/);
    assert.equal(ring.agentTitle, 'エージェント: Claude');
    assert.match(ring.cls, /\bstatus-running\b/);

    // After a human's instruction the same file of a session awaiting approval stops the ring.
    await w.cue(s.ring.id, '/approve', 'human');
    await waitFor(async () => /❗直接指示の承認待ちテストを修正中/.test((await thumb(w, s.ring.id))?.body ?? ''), 'the approval stop view');
    assert.equal((await thumb(w, s.ring.id)).ring, null);
    assert.match((await thumb(w, s.ring.id)).header, /承認待ち/);

    // Files that are half-written or out of range show the terminal summary, no ring, no error.
    const lines = await waitFor(async () => {
      const t = await thumb(w, s.lines.id);
      return t?.body === 'thumb-line-42' && t;
    }, 'the last printed line');
    assert.equal(lines.ring, null);
    for (const label of ['half', 'range']) {
      const t = await thumb(w, s[label].id);
      assert.equal(t.ring, null, label);
      assert.doesNotMatch(t.body, /範囲外|書きかけ|NaN/, label);
    }
    assert.doesNotMatch(await w.ev(() => document.body.textContent), /NaN/);

    // The files were read by the back end's command, polled again after about 900 ms (every
    // thumbnail's files in one call a tick).
    const reads = await waitFor(async () => {
      const r = (await w.calls('read_text_files')).filter((a) => a.paths.some((p) => p.endsWith(`status-${s.ring.id}.json`)));
      return r.length >= 3 && r;
    }, 'repeated reads of the progress file');
    assert.ok(reads.length >= 3);

    // An agent driving Chrome: the CIC badge, and the Chrome capture in place of the summary.
    await w.cue(s.other.id, '/cic 1');
    const cic = await waitFor(async () => {
      const t = await thumb(w, s.other.id);
      return t?.body === 'Chrome を捕捉中…' && t;
    }, 'the Chrome body');
    assert.match(cic.header, /CIC/);
    assert.equal(await w.ev((id) => document.querySelector(`.thumb[data-session-id="${id}"] .cic-badge`).title, s.other.id), 'Chrome (CIC) を使用中');
    assert.deepEqual(w.errors, []);
  });

  it('reorders stayed thumbnails by dragging, and a short drag picks the session', async () => {
    const { s, page } = w;
    const top = (id) => w.ev((sid) => parseFloat(document.querySelector(`.session-card[data-session-id="${sid}"]`)?.style.top ?? 'NaN'), id);
    // Ctrl+S three times outside a terminal: main goes on stay and main passes on each time.
    await w.ev(() => document.activeElement?.blur());
    const order = [];
    for (let i = 0; i < 3; i++) {
      const m = await w.mainId();
      order.push(m);
      await page.keyboard.press('Control+s');
      await waitFor(async () => (await w.mainId()) !== m, 'main passing on after stay');
      await w.ev(() => document.activeElement?.blur());
    }
    assert.deepEqual(order, [s.main.id, s.ring.id, s.half.id]);
    await waitFor(async () => (await top(s.main.id)) === 0 && (await top(s.ring.id)) === 176 && (await top(s.half.id)) === 352, 'stays at the top of the rail in stay order');
    assert.match((await thumb(w, s.main.id)).header, /📌 ステイ/);

    const box = async (id) => page.locator(`.thumb[data-session-id="${id}"] .thumb-header`).boundingBox();
    // Cards glide to a new place; a press lands where the card is drawn, so wait until none moves.
    const settled = () =>
      waitFor(() => w.ev(() => [...document.querySelectorAll('.session-card')].every((c) => c.getAnimations().length === 0 && getComputedStyle(c).transform === 'none')), 'the cards at rest');
    const drag = async (id, dx, dy, steps = 8) => {
      await settled();
      const b = await box(id);
      const x = b.x + 20;
      const y = b.y + b.height / 2;
      await page.mouse.move(x, y);
      await page.mouse.down();
      await page.mouse.move(x + dx, y + dy, { steps });
      await page.mouse.up();
    };
    // Drag the third stay above the first.
    await drag(s.half.id, 0, -400);
    await waitFor(async () => (await top(s.half.id)) === 0 && (await top(s.main.id)) === 176, 'the dragged stay first');
    assert.equal(await w.mainId(), s.range.id, 'a drag never picks the session');

    // A drag that ends outside the rail changes nothing.
    await drag(s.ring.id, -700, -300);
    await new Promise((r) => setTimeout(r, 300));
    assert.deepEqual([await top(s.half.id), await top(s.main.id), await top(s.ring.id)], [0, 176, 352]);

    // Less than 5 pixels is a click.
    await drag(s.main.id, 0, 3, 2);
    await waitFor(async () => (await w.mainId()) === s.main.id, 'the short drag picking the session');
  });

  it('forms a team from the watch button and shows its summary', async () => {
    const { s, page, ev } = w;
    await w.clearCalls();
    await page.click('.group-button');
    await waitFor(async () => (await ev(() => document.querySelector('.grouping-bar')?.textContent)) === '見張ってもらうセッションをクリックして選択キャンセル決定', 'the empty grouping bar');
    assert.equal(await ev(() => document.querySelector('.grouping-confirm').disabled), true);
    for (const label of ['lines', 'range', 'other']) await page.click(`.session-card[data-session-id="${s[label].id}"] .grouping-pick`);
    assert.equal(await ev(() => document.querySelector('.grouping-text').textContent), '3 個を見張る親を作ります');
    assert.equal(await ev((id) => document.querySelector(`.session-card[data-session-id="${id}"] .grouping-check`).textContent, s.lines.id), '✓');
    await page.click('.grouping-confirm');
    await waitFor(async () => (await ev(() => document.querySelector('.agent-choice-title')?.textContent)) === 'どちらのエージェントに見張らせますか？', 'the agent choice');
    assert.equal(await ev(() => document.querySelector('.agent-choice-subtitle').textContent), '3 個のセッションを見張ります');
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('Enter');

    const create = await waitFor(async () => (await w.calls('session_create'))[0], 'the parent started');
    assert.deepEqual([create.args.cwd, create.args.label, create.args.agentKind], [s.lines.cwd, 'Codex 親 (子3)', 'codex']);
    const parent = await waitFor(async () => {
      const id = await w.mainId();
      return id && !Object.values(s).some((x) => x.id === id) && id;
    }, 'the parent as main');
    assert.equal(await ev(() => document.querySelector('.grouping-bar')), null);

    await w.cue(s.lines.id, '/busy 600');
    await w.cue(s.range.id, '/busy 600');
    await w.cue(s.other.id, '/idle');
    const badge = await waitFor(async () => {
      const t = await ev((pid) => document.querySelector(`.session-card[data-session-id="${pid}"] .team-badge`)?.textContent, parent);
      return t === '子3 · 作業中2 / 待ち1' && t;
    }, 'the team summary');
    assert.equal(badge, '子3 · 作業中2 / 待ち1');
    assert.equal(await ev((pid) => document.querySelector(`.session-card[data-session-id="${pid}"] .team-badge`).title, parent), 'このセッションが束ねている子の状況');
    const childFrame = await ev((id) => {
      const f = document.querySelector(`.session-card[data-session-id="${id}"] .card-frame`);
      return { cls: f.className, accent: f.style.getPropertyValue('--team-accent'), bare: Boolean(f.querySelector('.thumb-header.bare')) };
    }, s.other.id);
    assert.match(childFrame.cls, /team-child/);
    assert.match(childFrame.accent, /^hsl\(\d+ 70% 62%\)$/);
    assert.equal(childFrame.bare, true);
    assert.equal(await ev((pid) => document.querySelector(`.session-card[data-session-id="${pid}"] .card-frame`).style.getPropertyValue('--team-accent'), parent), childFrame.accent);
    assert.deepEqual(w.errors, []);
  });
});

describe('the keyboard in the browser', { skip }, () => {
  let w;
  before(async () => {
    w = await world(['k1', 'k2', 'k3']);
    await w.ev(() => {
      window.__seen = [];
      for (const name of ['korvane:cycle-tab', 'korvane:office-navigate']) window.addEventListener(name, (e) => window.__seen.push([name, e.detail]));
      window.__stage.window = {
        available_monitors: [{ position: { x: 0, y: 0 }, size: { width: 1920, height: 1080 }, workArea: { x: 0, y: 32, width: 1920, height: 1048 } }],
        outer_position: { x: 40, y: 60 },
        is_maximized: false,
      };
    });
  });
  after(async () => w?.close());

  it('gives every shortcut its effect, with the terminal keeping its Control keys', async () => {
    const { page, s, ev } = w;
    const blur = () => ev(() => document.activeElement?.blur());
    let typedInto = null;
    const intoTerminal = async () => {
      typedInto = await ev(() => document.querySelector('.session-pane.variant-main .term-host-main').dataset.sessionId);
      await page.locator('.session-pane.variant-main .term-host-main').click();
      await waitFor(() => ev(() => Boolean(document.activeElement?.closest('.xterm'))), 'the terminal focused');
    };
    const lastCall = async (name) => (await w.calls(name)).at(-1);
    const fontSize = () => ev((id) => document.querySelector(`.term-wrapper[data-session-id="${id}"]`).__korvane.term.options.fontSize, s.k1.id);
    const railOn = () => ev(() => document.querySelector('.rail-toggle').classList.contains('is-on'));
    const writes = async (id) => (await w.calls('session_write')).filter((a) => a.id === id).map((a) => [a.data, a.inputOrigin]);
    await waitFor(async () => (await terminalText(page, s.k1.id))?.includes('Claude Code'), 'the agent start screen');

    // Each row: where the focus is, the keys, and what must follow.
    const rows = [
      { keys: 'Control+l', at: 'page', then: async () => assert.equal(await railOn(), false) },
      { keys: 'native meta+l', at: 'terminal', then: async () => assert.equal(await railOn(), true) },
      { keys: 'Control+Shift+L', at: 'terminal', then: async () => assert.equal(await railOn(), false) },
      { keys: 'Control+l', at: 'page', then: async () => assert.equal(await railOn(), true) },
      { keys: 'Control+b', at: 'page', then: async () => assert.equal(await ev(() => localStorage.getItem('korvane.fileTreeOpen.v1')), '1') },
      { keys: 'Control+b', at: 'page', then: async () => assert.equal(await ev(() => localStorage.getItem('korvane.fileTreeOpen.v1')), '0') },
      { keys: 'Control+m', at: 'page', then: async () => assert.equal(await ev(() => document.querySelector('.korvane-mode-toggle').classList.contains('active')), true) },
      { keys: 'Control+m', at: 'page', then: async () => assert.equal(await ev(() => localStorage.getItem('korvane.followMode.v1')), '0') },
      {
        keys: 'Control+k', at: 'page', then: async () => {
          const guide = await waitFor(() => ev(() => document.querySelector('.shortcut-guide')?.textContent), 'the guide');
          assert.match(guide, /^メイン表示で使えるキー/);
          assert.match(guide, /Ctrl\+N/);
          assert.match(guide, /端末内 Ctrl\+Shift\+N/);
          assert.doesNotMatch(guide, /⌘N/);
        },
      },
      { keys: 'Control+k', at: 'page', then: async () => assert.equal(await ev(() => document.querySelector('.shortcut-guide')), null) },
      { keys: 'Control+ArrowRight', at: 'page', then: async () => assert.equal(await w.mainId(), s.k2.id) },
      { keys: 'Control+ArrowLeft', at: 'page', then: async () => assert.equal(await w.mainId(), s.k1.id) },
      { keys: 'Control+Shift+ArrowRight', at: 'terminal', then: async () => assert.equal(await w.mainId(), s.k2.id) },
      { keys: 'Control+ArrowLeft', at: 'terminal', then: async () => {
        assert.equal(await w.mainId(), s.k2.id, 'Control+← stays the program\'s in a terminal');
        assert.deepEqual((await writes(s.k2.id)).at(-1), ['\x1b[1;5D', 'human']);
      } },
      { keys: 'Control+ArrowUp', at: 'page', then: async () => assert.equal(await ev(() => document.querySelector('.session-stage').dataset.viewMode), 'tile') },
      { keys: 'Control+ArrowDown', at: 'page', then: async () => assert.equal(await ev(() => document.querySelector('.session-stage').dataset.viewMode), 'main') },
      { keys: 'Control+w', at: 'terminal', then: async () => {
        assert.deepEqual((await writes(s.k2.id)).at(-1), ['\x17', 'human']);
        assert.equal((await w.calls('session_kill')).length, 0);
      } },
      { keys: 'Control+r', at: 'terminal', then: async () => assert.deepEqual((await writes(s.k2.id)).at(-1), ['\x12', 'human']) },
      { keys: 'Control+Shift+R', at: 'terminal', then: async () => {
        await waitFor(async () => JSON.stringify((await writes(s.k2.id)).slice(-2)) === JSON.stringify([['/resume', 'system'], ['\r', 'system']]), '/resume and then a carriage return');
      } },
      { keys: 'Control+p', at: 'page', then: async () => assert.equal(await w.roleOf(s.k2.id), 'pinned') },
      // The waiting main took the focus when it came to the stage: pick the pinned pane again.
      { keys: 'Control+p', at: 'page', before: () => page.locator(`.session-pane[data-session-id="${s.k2.id}"] .pane-header`).click({ position: { x: 4, y: 4 } }), then: async () => assert.equal(await w.roleOf(s.k2.id), 'rail') },
      { keys: 'Control+=', at: 'terminal', then: async () => assert.equal(await fontSize(), 14) },
      { keys: 'Control+0', at: 'page', then: async () => assert.equal(await fontSize(), 13) },
      { keys: 'Control+d', at: 'page', then: async () => {
        const c = await waitFor(() => lastCall('session_create'), 'the duplicate');
        assert.deepEqual([c.args.cwd, c.args.label, c.args.agentKind], [s.k1.cwd, 'k1', 'claude']);
      } },
      // The duplicate is main: once it waits its terminal takes the focus; press after that.
      { keys: 'Control+Shift+D', at: 'page', before: () => waitFor(() => ev(() => document.querySelector('.session-pane.variant-main')?.dataset.status === 'awaiting-input' && Boolean(document.activeElement?.closest('.xterm'))), 'the duplicate waiting, its terminal focused'), then: async () => {
        await waitFor(async () => (await ev(() => document.querySelector('.agent-choice-title')?.textContent)) === 'どちらで複製しますか？', 'the agent choice');
        assert.equal(await ev(() => document.querySelector('.agent-choice-help').textContent), '← → で選択Enter で複製Esc で取消');
        await page.keyboard.press('Escape');
        assert.equal(await ev(() => document.querySelector('.agent-choice')), null);
      } },
      { keys: 'Control+Shift+ArrowLeft', at: 'page', then: async () => {
        const size = await waitFor(() => lastCall('plugin:window|set_size'), 'the window placed by the fallback');
        assert.deepEqual((await lastCall('snap_window')).mode, 'leftHalf');
        assert.deepEqual((await lastCall('plugin:window|set_position')).value, { Physical: { x: 0, y: 32 } });
        assert.deepEqual(size.value, { Physical: { width: 960, height: 1048 } });
      } },
      { keys: 'Alt+Tab', at: 'page', then: async () => assert.deepEqual((await ev(() => window.__seen)).at(-1), ['korvane:cycle-tab', { dir: 1 }]) },
      // With sessions open the key brings the picker; inside it the same key chooses a folder.
      { keys: 'Control+n', at: 'page', then: async () => {
        await waitFor(() => ev(() => Boolean(document.querySelector('.ns-picker-dialog'))), 'the new-session picker');
        await page.keyboard.press('Control+n');
        await waitFor(async () => (await w.calls('plugin:dialog|open')).length > 0, 'the folder dialog');
        assert.equal(await ev(() => document.querySelector('.ns-picker-dialog')), null);
      } },
      { keys: 'Control+t', at: 'page', then: async () => {
        const c = await waitFor(async () => (await w.calls('session_create')).find((a) => a.args.command === '/bin/zsh'), 'the shell pane');
        assert.deepEqual([c.args.label, c.args.parentId, c.args.cols, c.args.rows], ['shell', await w.mainId(), 100, 24]);
        // The page took the new pane in (its id is listed among the command sessions) before the
        // next press, which must find it.
        const shell = (await w.host.call('session_list')).find((r) => r.label === 'shell');
        assert.ok(shell);
        assert.ok((await ev(() => localStorage.getItem('korvane.commandSessions.v1')) ?? '').includes(shell.id));
      } },
      { keys: 'Control+t', at: 'page', then: async () => {
        const shell = (await w.host.call('session_list')).find((r) => r.label === 'shell');
        assert.equal(shell, undefined, 'the second press closes the shell pane');
      } },
      { keys: 'Shift+ArrowUp', at: 'page', before: async () => {
        await w.host.call('session_write', { id: await w.mainId(), data: '/flood 120 0\r', inputOrigin: 'system' });
        await waitFor(async () => (await terminalText(page, await w.mainId()))?.includes('flood done 120'), 'scroll-back to scroll');
        await ev(() => new Promise((r) => setTimeout(r, 200)));
        viewport = await viewportOf(await w.mainId());
      }, then: async () => assert.equal(await viewportOf(await w.mainId()), viewport - 1) },
      { keys: 'Control+Shift+ArrowDown', at: 'page', then: async () => assert.ok((await viewportOf(await w.mainId())) >= viewport) },
      { keys: 'Control+Shift+ArrowUp', at: 'page', then: async () => assert.deepEqual((await lastCall('snap_window')).mode, 'max') },
      { keys: 'Control+p', at: 'page', before: async () => {
        pinned = await w.mainId();
      }, then: async () => assert.equal(await w.roleOf(pinned), 'pinned') },
      { keys: 'Alt+ArrowRight', at: 'page', before: async () => {
        mainBefore = await w.mainId();
      }, then: async () => {
        assert.equal(await w.mainId(), pinned);
        assert.equal(await w.roleOf(mainBefore), 'pinned');
      } },
      { keys: 'Alt+ArrowRight', at: 'page', then: async () => {
        assert.equal(await w.mainId(), mainBefore);
        assert.equal(await w.roleOf(pinned), 'pinned');
      } },
      { keys: 'Control+Shift+W', at: 'terminal', then: async () => {
        const k = await waitFor(() => lastCall('session_kill'), 'the close');
        assert.equal(k.id, typedInto);
        assert.equal(await w.roleOf(typedInto), null);
      } },
    ];
    let viewport = 0;
    let pinned = null;
    let mainBefore = null;
    const viewportOf = (id) => ev((sid) => document.querySelector(`.term-wrapper[data-session-id="${sid}"]`).__korvane.term.buffer.active.viewportY, id);
    for (const row of rows) {
      await row.before?.();
      if (row.at === 'terminal') await intoTerminal();
      else await blur();
      if (row.keys.startsWith('native ')) {
        const [, combo] = row.keys.split(' ');
        const key = combo.split('+').at(-1);
        await ev((k) => window.__stage.emit('native://hotkey', { key: k, code: `Key${k.toUpperCase()}`, meta: true, ctrl: false, alt: false, shift: false }), key);
      } else {
        await page.keyboard.press(row.keys);
      }
      try {
        await waitFor(async () => {
          try {
            await row.then();
            return true;
          } catch {
            return false;
          }
        }, row.keys, 5000);
      } catch {
        // Run once more outside the poll for the assertion's own message.
        await row.then().catch((e) => {
          e.message = `${row.keys} (${row.at}): ${e.message}`;
          throw e;
        });
      }
    }
    assert.deepEqual(w.errors, []);
  });
});

describe('follow mode in the browser', { skip }, () => {
  let w;
  before(async () => {
    w = await world(['m', 'w1', 'w2'], { follow: true, settings: { followDelayMs: 1500 }, busy: ['m', 'w1', 'w2'] });
  });
  after(async () => w?.close());

  const view = () => w.ev(() => document.querySelector('.session-stage').dataset.viewMode);
  const toast = () => w.ev(() => document.querySelector('.follow-countdown:not(.leaving)')?.textContent ?? null);

  it('tiles while everything runs and comes back to the first session that waits', async () => {
    await waitFor(async () => (await view()) === 'tile', 'the automatic tile view');
    await w.cue(w.s.w1.id, '/idle');
    await waitFor(async () => (await view()) === 'main' && (await w.mainId()) === w.s.w1.id, 'w1 main in the main view');
  });

  it('switches main after the countdown to the waiting session, approval first', async () => {
    const { page, s } = w;
    await w.cue(s.m.id, '/idle');
    await w.cue(s.w2.id, '/approve');
    await page.locator('.term-host-main').click();
    await page.keyboard.type('next please');
    await page.keyboard.press('Enter');
    const text = await waitFor(toast, 'the countdown');
    assert.equal(text, '次の指示待ちへ切替:w2ESC キャンセル');
    assert.equal(await w.mainId(), s.w1.id);
    await waitFor(async () => (await w.mainId()) === s.w2.id, 'w2 main after the countdown');
    assert.equal(await toast(), null);
  });

  it('Escape cancels the countdown and keeps main', async () => {
    const { page, s } = w;
    // The instruction sent to w1 set it working: both wait again before the next one.
    await w.cue(s.m.id, '/idle');
    await w.cue(s.w1.id, '/idle');
    await waitFor(async () => /status-awaiting-input/.test((await thumb(w, s.m.id))?.cls ?? '') && /status-awaiting-input/.test((await thumb(w, s.w1.id))?.cls ?? ''), 'm and w1 waiting');
    await page.locator('.term-host-main').click();
    await page.keyboard.type('another');
    await page.keyboard.press('Enter');
    assert.match(await waitFor(toast, 'the countdown'), /^次の指示待ちへ切替:m/);
    await page.keyboard.press('Escape');
    assert.equal(await toast(), null);
    await new Promise((r) => setTimeout(r, 2000));
    assert.equal(await w.mainId(), s.w2.id);
  });

  it('skip moves on to the next waiting session and marks the skipped one', async () => {
    const { page, s } = w;
    // Skip acts on a waiting main: the line typed into w2 has it working for a moment.
    await waitFor(() => w.ev((id) => document.querySelector(`.session-pane[data-session-id="${id}"]`)?.dataset.status === 'awaiting-input', s.w2.id), 'w2 waiting again');
    await page.click(`.session-pane[data-session-id="${s.w2.id}"] .pane-btn[title="スキップ (Ctrl+.)"]`);
    await waitFor(async () => (await w.mainId()) === s.m.id, 'the oldest waiting session main');
    await waitFor(async () => (await thumb(w, s.w2.id))?.header.includes('スキップ済'), 'the skip mark');
    // Nobody else waits: skip marks main skipped and keeps it.
    await w.cue(s.w1.id, '/busy 600');
    // The approval prompt first goes away, then the agent works.
    await w.cue(s.w2.id, '/idle');
    await w.cue(s.w2.id, '/busy 600');
    // Both must be seen working before the key, or skip would move on to one still waiting.
    for (const id of [s.w1.id, s.w2.id]) {
      await waitFor(() => w.ev((sid) => document.querySelector(`.thumb[data-session-id="${sid}"]`)?.dataset.status === 'running', id), 'working again');
    }
    await w.ev(() => document.activeElement?.blur());
    await page.keyboard.press('Control+.');
    await waitFor(async () => (await thumb(w, s.w2.id)) !== null, 'the rail');
    assert.equal(await w.mainId(), s.m.id);
  });

  it('turning follow mode off leaves the automatic tile view', async () => {
    const { page, s } = w;
    // The rail's thumbnails stay, hidden, while the view is tiled, and come back as they were.
    assert.equal(await w.ev(() => (window.__railThumbs = [...document.querySelectorAll('.session-card.role-rail .thumb')]).length), 2);
    await w.cue(s.m.id, '/busy 600');
    await waitFor(async () => (await view()) === 'tile', 'the automatic tile view again');
    // Each terminal is in a pane on show, none in a face kept hidden.
    const terminals = () => w.ev(() => [...document.querySelectorAll('.session-card .term-wrapper')].map((t) => Boolean(t.closest('[hidden]'))));
    assert.deepEqual(await terminals(), [false, false, false]);
    await page.click('.korvane-mode-toggle');
    await waitFor(async () => (await view()) === 'main', 'the main view back');
    assert.equal(await w.ev(() => window.__railThumbs.every((t) => t.isConnected && !t.hidden && t.closest('.role-rail'))), true);
    assert.deepEqual(await terminals(), [false, false, false]);
    assert.equal(await w.ev(() => document.querySelector('.korvane-mode-toggle').classList.contains('active')), false);
    assert.deepEqual(w.errors, []);
  });
});
