// The real interface in headless chromium against the test host and real pseudo-terminals.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { createAgent, launchBrowser, missingPrerequisites, openInterface, startHost, terminalText, waitFor } from './support.mjs';

const missing = missingPrerequisites();

describe('terminal hosting in the browser', { skip: missing.length ? `missing: ${missing.join(', ')}` : false }, () => {
  let host;
  let browser;
  let page;
  let errors;
  let a;
  let b;

  before(async () => {
    host = await startHost();
    a = await createAgent(host, 'agent-a');
    b = await createAgent(host, 'agent-b');
    browser = await launchBrowser();
    ({ page, errors } = await openInterface(browser, host.url));
    // The back end lists its sessions in registry order, which is no particular order: the one
    // the interface made main is `a`.
    const mainId = await waitFor(
      () => page.evaluate(() => document.querySelector('.session-pane.variant-main')?.getAttribute('data-session-id')),
      'the main pane',
    );
    if (mainId === b.id) [a, b] = [b, a];
  });

  after(async () => {
    await browser?.close();
    await host?.stop();
  });

  const calls = (name, id) =>
    page.evaluate(([n, sid]) => window.__harness.calls.filter((c) => c.name === n && (!sid || c.args.id === sid)).map((c) => c.args), [name, id]);

  it('shows the fake agent output live and sends typed keys to the program', async () => {
    await waitFor(async () => (await terminalText(page, a.id))?.includes('Claude Code'), 'the agent start screen');
    await page.locator('.term-host-main').click();
    await page.keyboard.type('/print typed-through-the-page');
    await page.keyboard.press('Enter');
    // The agent prints the cue's text on a line of its own: it read the typed line.
    await waitFor(async () => /^typed-through-the-page$/m.test((await terminalText(page, a.id)) ?? ''), 'the printed line');
    const writes = await calls('session_write', a.id);
    assert.ok(writes.length > 0 && writes.every((w) => w.inputOrigin === 'human'), 'every keystroke goes with the origin "human"');
    assert.equal(writes.map((w) => w.data).join(''), '/print typed-through-the-page\r');

    // Output that does not come from typing shows as well.
    await host.call('session_write', { id: a.id, data: '/print from-the-back-end\r', inputOrigin: 'system' });
    await waitFor(async () => /^from-the-back-end$/m.test((await terminalText(page, a.id)) ?? ''), 'output written by the back end');
  });

  it('moves the terminal between places without losing scroll-back or opening a second stream', async () => {
    await page.keyboard.type('/flood 300 0');
    await page.keyboard.press('Enter');
    // The agent redraws its screen after the flood, so the early lines live on in the scroll-back only.
    await waitFor(async () => {
      const t = (await terminalText(page, a.id)) ?? '';
      return t.includes('flood done 300') && t.includes('flood line 100');
    }, 'the flood');
    // Everything received is parsed (the agent is idle after its redraw), so the text below is final.
    await waitFor(
      () => page.evaluate((sid) => {
        const e = document.querySelector(`.term-wrapper[data-session-id="${sid}"]`).__korvane;
        return e.parsedBytes === e.receivedBytes;
      }, a.id),
      'every received byte parsed',
    );
    const mark = () =>
      page.evaluate((sid) => {
        const el = document.querySelector(`.term-wrapper[data-session-id="${sid}"]`);
        el.__mark ??= Math.random();
        const term = el.__korvane.term;
        return { mark: el.__mark, length: term.buffer.active.length, place: el.parentElement.className, cols: term.cols, rows: term.rows };
      }, a.id);
    const before = await mark();
    assert.equal(before.place, 'term-host term-host-main');
    assert.ok(before.length > 300, `scroll-back holds the flood (${before.length} lines)`);
    const textBefore = await terminalText(page, a.id);

    await page.locator(`.thumb[data-session-id="${b.id}"]`).click();
    await waitFor(async () => (await mark()).place === 'term-host term-host-thumb', 'a in the rail');
    // Shown only as a thumbnail, the program sees a 120 x 30 terminal once the layout settles.
    await waitFor(async () => (await calls('session_resize', a.id)).some((r) => r.cols === 120 && r.rows === 30), 'the thumbnail size');

    await page.locator(`.thumb[data-session-id="${a.id}"]`).click();
    // The element moves at once and fits its new place a moment later; the text is compared once
    // the terminal has its stage size again and has told the program so.
    const back = await waitFor(async () => {
      const m = await mark();
      const last = (await calls('session_resize', a.id)).at(-1);
      const settled = m.cols === before.cols && m.rows === before.rows && last.cols === before.cols && last.rows === before.rows;
      return m.place === 'term-host term-host-main' && settled && m;
    }, 'a back on the stage at its stage size');
    assert.equal(back.mark, before.mark, 'the same terminal element, not a new one');
    // Blank rows below the content come and go as the terminal is resized for each place.
    const content = (t) => (t ?? '').replace(/\n+$/, '');
    assert.equal(content(await terminalText(page, a.id)), content(textBefore), 'scroll-back unchanged');
    assert.equal((await calls('session_attach', a.id)).length, 1, 'one output stream for the session');
    assert.equal((await calls('session_attach', b.id)).length, 1);
  });

  it('copies a selection with Ctrl+C and interrupts without one', async () => {
    await page.locator('.term-host-main').click();
    await page.evaluate((sid) => document.querySelector(`.term-wrapper[data-session-id="${sid}"]`).__korvane.term.select(0, 0, 6), a.id);
    const writesBefore = (await calls('session_write', a.id)).length;
    await page.keyboard.press('Control+c');
    await waitFor(() => page.evaluate(() => window.__harness.clipboard.length === 1), 'the clipboard write');
    assert.equal(await page.evaluate(() => window.__harness.clipboard[0]), '╭─────');
    assert.equal((await calls('session_write', a.id)).length, writesBefore, 'the copy sends nothing to the agent');

    // Ctrl+Shift+V pastes the clipboard as typed input.
    await page.evaluate(() => navigator.clipboard.writeText('pasted-text'));
    await page.keyboard.press('Control+Shift+V');
    await waitFor(async () => (await calls('session_write', a.id)).some((w) => w.data.includes('pasted-text')), 'the pasted text');

    await page.evaluate((sid) => document.querySelector(`.term-wrapper[data-session-id="${sid}"]`).__korvane.term.clearSelection(), a.id);
    await page.keyboard.press('Control+c');
    await waitFor(async () => (await calls('session_write', a.id)).some((w) => w.data === '\x03'), 'the interrupt');
    assert.deepEqual(errors, []);
  });
});

describe('a flood of terminal output in the browser', { skip: missing.length ? `missing: ${missing.join(', ')}` : false }, () => {
  it('ends drawn in full, with the scroll bar where the buffer is', async () => {
    const { existsSync, writeFileSync, chmodSync } = await import('node:fs');
    const path = await import('node:path');
    const { root } = await import('./support.mjs');
    const host = await startHost();
    const browser = await launchBrowser();
    try {
      // 3 MB in one go, of which the replay holds the last million bytes or more: far more than
      // one slice waits, so drawing is held back while it parses.
      const done = path.join(host.home, 'flood.done');
      const cmd = path.join(host.home, 'flood.sh');
      writeFileSync(cmd, `#!/bin/sh\nexec ${path.join(root, 'tests/e2e/gen_output.py')} 3000000 --done ${done}\n`);
      chmodSync(cmd, 0o755);
      const s = await host.call('session_create', { args: { cwd: host.home, cols: 120, rows: 32, label: 'flood', command: cmd } });
      await waitFor(() => existsSync(done), 'the whole output');
      const { page, errors } = await openInterface(browser, host.url);
      const state = () =>
        page.evaluate((sid) => {
          const el = document.querySelector(`.session-pane.variant-main .term-wrapper[data-session-id="${sid}"]`);
          const e = el?.__korvane;
          if (!e) return null;
          const buf = e.term.buffer.active;
          const rows = [...el.querySelectorAll('.xterm-rows > div')].map((r) => r.textContent.replace(/\s+$/, ''));
          return {
            parsed: e.parsedBytes,
            received: e.receivedBytes,
            held: e.term.modes.synchronizedOutputMode,
            hasHold: e.hold !== null,
            baseY: buf.baseY,
            viewportY: buf.viewportY,
            drawn: rows[buf.cursorY - 1],
            line: buf.getLine(buf.baseY + buf.cursorY - 1)?.translateToString(true),
          };
        }, s.id);
      // Whatever the mode was while parsing, the last screen is drawn once it is all in.
      const end = await waitFor(async () => {
        const st = await state();
        return st && st.parsed >= 1_000_000 && st.parsed === st.received && !st.held && st.drawn && st.drawn === st.line && st;
      }, 'the last screen drawn', 30_000);
      assert.equal(end.hasHold, true, 'the emulator offers the mode the hold relies on');
      assert.equal(end.viewportY, end.baseY);
      // Scrolling back goes from where the buffer is: the scroll bar kept up with the flood.
      await page.evaluate((sid) => document.querySelector(`.term-wrapper[data-session-id="${sid}"]`).__korvane.term.scrollLines(-5), s.id);
      const back = await waitFor(async () => {
        const st = await state();
        return st.viewportY !== st.baseY && st;
      }, 'the scroll back');
      assert.equal(back.viewportY, back.baseY - 5);
      assert.deepEqual(errors, []);
    } finally {
      await browser.close();
      await host.stop();
    }
  });
});
