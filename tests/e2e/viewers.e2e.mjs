// The dev preview beside a session in the real interface, against the test host with the fake
// agents: where its native webview is placed in each layout, that the layouts are kept per
// session, and that a picked element reaches the agent as the exact block.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { createAgent, launchBrowser, missingPrerequisites, startHost, waitFor } from './support.mjs';
import { openStage } from './stage_support.mjs';

const missing = missingPrerequisites();

describe('viewer pane layouts in the browser', { skip: missing.length ? `missing: ${missing.join(', ')}` : false }, () => {
  let host;
  let browser;
  let page;
  let errors;
  let first;
  let second;

  before(async () => {
    host = await startHost();
    first = await createAgent(host, 'first');
    second = await createAgent(host, 'second');
    browser = await launchBrowser();
    ({ page, errors } = await openStage(browser, host));
    await waitFor(() => page.evaluate(() => document.querySelectorAll('.session-card').length >= 2), 'both sessions shown');
  });

  after(async () => {
    await browser?.close();
    await host?.stop();
  });

  const inPage = (fn, arg) => page.evaluate(fn, arg);
  const emit = (event, payload) => inPage(([e, p]) => window.__stage.emit(e, p), [event, payload]);
  const calls = (name) => inPage((n) => window.__harness.calls.filter((c) => c.name === n).map((c) => c.args), name);
  const mainId = () => inPage(() => document.querySelector('.session-card.role-main')?.getAttribute('data-session-id'));
  // The pane's rectangle once its card has stopped moving.
  const slot = (id) =>
    waitFor(
      () =>
        inPage((sid) => {
          const pane = document.querySelector(`.session-pane[data-session-id="${sid}"]`);
          const card = pane?.closest('.session-card');
          if (!pane || !card || getComputedStyle(card).transform !== 'none' || card.style.transform) return null;
          const r = pane.getBoundingClientRect();
          return { left: r.left, top: r.top, width: r.width, height: r.height, W: window.innerWidth, H: window.innerHeight };
        }, id),
      'the pane at rest',
    );
  const lastBounds = async (name) => (await calls(name)).at(-1)?.bounds;
  // Where the webview was last put, by an open or a bounds update.
  const placed = () =>
    inPage(() => window.__harness.calls.filter((c) => c.name === 'devview_open' || c.name === 'devview_set_bounds').at(-1)?.args.bounds);
  const frame = () =>
    inPage(() => {
      const el = document.querySelector('.dev-preview-frame');
      if (!el) return null;
      const r = el.getBoundingClientRect();
      return { layout: el.className.replace('dev-preview-frame layout-', ''), left: r.left, top: r.top, width: r.width, height: r.height };
    });
  const near = (a, b) => a && b && ['x', 'y', 'w', 'h'].every((k) => Math.abs(a[k] - b[k]) < 0.51);

  // The rectangles by the layout rules, computed here from the pane's own rectangle.
  const expected = (layout, S) => {
    const right = S.left + S.width;
    const bottom = S.top + S.height;
    if (layout === 'floating') return { x: right - 16 - 480, y: S.top + 36 + 80 + 36, w: 480, h: 340 - 50 };
    if (layout === 'split-right') {
      const sw = Math.floor(S.width * 0.5);
      return { x: right - sw, y: S.top + 72, w: sw, h: S.height - 72 };
    }
    if (layout === 'split-bottom') {
      const sh = Math.floor((S.height - 36) * 0.5);
      return { x: S.left, y: bottom - sh + 36, w: S.width, h: sh - 36 };
    }
    if (layout === 'fullscreen') return { x: S.left, y: S.top + 72, w: S.width, h: S.height - 72 };
    return { x: S.W - 480, y: 80, w: 480, h: S.H - 80 };
  };

  it('places the webview at the computed rectangle in every layout', async () => {
    const id = await mainId();
    const S = await slot(id);
    await emit('mcp://open-dev-preview', { sessionId: id, url: 'http://localhost:5173', layout: 'split-right' });
    await waitFor(async () => near((await calls('devview_open')).at(-1)?.bounds, expected('split-right', S)), 'opened split right');
    assert.equal((await calls('devview_open')).at(-1).url, 'http://localhost:5173');
    const f = await frame();
    assert.equal(f.layout, 'split-right');
    assert.ok(Math.abs(f.top - (S.top + 36)) < 1, 'the address bar sits right below the pane header');

    for (const layout of ['split-bottom', 'fullscreen', 'floating', 'split-right']) {
      await page.click('.dev-preview-frame .layout-btn');
      await waitFor(async () => near(await lastBounds('devview_set_bounds'), expected(layout, S)), `bounds in ${layout}`);
      assert.equal((await frame()).layout, layout);
    }

    // An agent's request for the drawer, which the layout button turns into floating; an unknown
    // layout ("fullscreen" is not one an agent may ask for) floats.
    await emit('mcp://open-dev-preview', { sessionId: id, url: 'http://localhost:5173', layout: 'drawer' });
    await waitFor(async () => near(await lastBounds('devview_set_bounds'), expected('drawer', S)), 'drawer bounds');
    await page.click('.dev-preview-frame .layout-btn');
    await waitFor(async () => (await frame())?.layout === 'floating', 'drawer to floating');
    await emit('mcp://open-dev-preview', { sessionId: null, url: 'http://localhost:4000', layout: 'fullscreen' });
    await waitFor(async () => (await calls('devview_open')).at(-1)?.url === 'http://localhost:4000', 'a new address opens again');
    assert.equal((await frame()).layout, 'floating');
    assert.deepEqual(errors, []);
  });

  it('keeps each session its own layout and hides the webview when the pane goes away', async () => {
    const firstMain = await mainId();
    const other = firstMain === first.id ? second.id : first.id;
    await emit('mcp://open-dev-preview', { sessionId: firstMain, url: 'http://localhost:5173', layout: 'split-bottom' });
    await emit('mcp://open-dev-preview', { sessionId: other, url: 'http://localhost:6000', layout: 'split-right' });
    await waitFor(async () => (await frame())?.layout === 'split-bottom', 'main in split-bottom');
    const hides = (await calls('devview_hide')).length;
    await inPage((sid) => document.querySelector(`.session-card[data-session-id="${sid}"] .thumb`)?.click(), other);
    await waitFor(async () => (await mainId()) === other, 'the other session is main');
    await waitFor(async () => (await frame())?.layout === 'split-right', 'its own layout');
    await waitFor(async () => (await calls('devview_hide')).length > hides, 'the first pane hid the webview');
    const S = await slot(other);
    // The card may still be moving when the preview opens; the webview then follows it.
    await waitFor(async () => near(await placed(), expected('split-right', S)), 'placed at its rectangle');
    assert.equal((await calls('devview_open')).at(-1).url, 'http://localhost:6000');
    await inPage((sid) => document.querySelector(`.session-card[data-session-id="${sid}"] .thumb`)?.click(), firstMain);
    await waitFor(async () => (await frame())?.layout === 'split-bottom', 'the first keeps split-bottom');
  });

  it('types the exact picked block into the agent and steps aside under its dialog', async () => {
    const id = await mainId();
    const shows = (await calls('devview_show')).length;
    const hides = (await calls('devview_hide')).length;
    await emit('devview://picked', {
      selector: '#save', tag: 'button', text: 'Save\u001b[2J', classes: 'btn primary',
      attrs: { class: 'btn primary', id: 'save', 'data-q': 'say "hi"' }, url: 'http://localhost:5173/',
    });
    await page.waitForSelector('.element-dialog');
    await waitFor(async () => (await calls('devview_hide')).length > hides, 'hidden under its own dialog');
    await page.fill('.element-dialog textarea', 'make it blue');
    await page.press('.element-dialog textarea', 'Enter');
    await page.waitForSelector('.element-dialog', { state: 'detached' });
    const want =
      '[korvane picked]\nselector: #save\ntag: <button>\nclass: btn primary\nattrs: id="save" data-q="say \\"hi\\""\n' +
      'text: "Save[2J"\nurl: http://localhost:5173/\n\nmake it blue\n';
    const writes = (await calls('session_write')).filter((a) => a.id === id && a.data.startsWith('[korvane picked]'));
    assert.deepEqual(writes, [{ id, data: want, inputOrigin: 'system' }]);
    await waitFor(async () => (await calls('devview_show')).length > shows, 'back after the dialog');
    // The fake agent received the lines as typed.
    const log = path.join(host.home, 'agent.jsonl');
    await waitFor(() => {
      try {
        return readFileSync(log, 'utf8').includes('make it blue');
      } catch {
        return false;
      }
    }, 'the agent read the request');
    assert.deepEqual(errors, []);
  });
});
