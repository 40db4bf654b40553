// The frame around a plugin view, in headless chromium against the test host: the pane's view
// modes (view alone, terminal beside or below it, terminal alone) and the features tab.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { launchBrowser, missingPrerequisites, startHost, waitFor } from './support.mjs';
import { openStage, registerMcp } from './stage_support.mjs';

const missing = missingPrerequisites();

describe('plugin view frame', { skip: missing.length ? `missing: ${missing.join(', ')}` : false }, () => {
  let host;
  let browser;
  let page;
  let errors;
  let ws;

  before(async () => {
    host = await startHost();
    registerMcp(host.home);
    browser = await launchBrowser();
    await browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: browser.origin });
    ({ page, errors } = await openStage(browser, host));
    ws = path.join(host.home, 'korvane/plugins/frame-plugin');
    mkdirSync(ws, { recursive: true });
    writeFileSync(path.join(ws, 'CLAUDE.md'), '# frame\n');
    writeFileSync(path.join(ws, 'state.json'), '{"view":"report"}\n');
    writeFileSync(path.join(ws, 'artifact.html'), '<!doctype html><p>home</p>');
    writeFileSync(path.join(ws, 'meta.json'), '{"label": "枠", "icon": 7}');
    await page.evaluate((dir) => window.__stage.folders.push(dir), ws);
    await page.locator('.welcome-empty .welcome-choose').click();
    await waitFor(() => page.evaluate(() => document.querySelector('.session-pane .plugin-view .plugin-tab[data-tab-id="main"]') !== null), 'the plugin view');
  });

  after(async () => {
    await browser?.close();
    await host?.stop();
  });

  // Where the view and the terminal sit in the pane body, or null when one is not drawn.
  const layout = () =>
    page.evaluate(() => {
      const pane = document.querySelector('.session-pane');
      const rect = (sel) => {
        const el = pane.querySelector(sel);
        if (!el) return null;
        const r = el.getBoundingClientRect();
        return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height };
      };
      const btn = pane.querySelector('.plugin-mode-btn');
      return { mode: btn?.getAttribute('data-mode'), title: btn?.title, glyph: btn?.textContent, view: rect('.plugin-view'), term: rect('.term-area') };
    });

  it('steps the pane through the view alone, the two splits and the terminal alone, and back', async () => {
    const modes = [
      ['ui', 'UI 表示 → 右分割 へ', '▦'],
      ['split-right', '右分割 (左=ターミナル) → 下分割 へ', '◫'],
      ['split-bottom', '下分割 (下=ターミナル) → ターミナル へ', '⊟'],
      ['term', 'ターミナル → UI へ', '⌨︎'],
    ];
    for (const [mode, title, glyph] of modes) {
      const l = await waitFor(async () => {
        const got = await layout();
        return got.mode === mode && got;
      }, `mode ${mode}`);
      assert.equal(l.title, title);
      assert.equal(l.glyph, glyph);
      if (mode === 'ui') assert.ok(l.view && !l.term, 'the view alone');
      if (mode === 'term') assert.ok(l.term && !l.view, 'the terminal alone');
      if (mode === 'split-right') {
        // Terminal on the left with the default share of 0.35, the view on its right.
        assert.ok(l.term.right <= l.view.left, 'terminal left of the view');
        const share = l.term.width / (l.term.width + l.view.width);
        assert.ok(Math.abs(share - 0.35) < 0.03, `terminal share ${share}`);
      }
      if (mode === 'split-bottom') assert.ok(l.view.bottom <= l.term.top, 'view above the terminal');
      await page.locator('.session-pane .plugin-mode-btn').click();
    }
    await waitFor(async () => (await layout()).mode === 'ui', 'back to the view alone');
  });

  it('drags the split divider within its limits and keeps the share after the release', async () => {
    await page.locator('.session-pane .plugin-mode-btn').click();
    await waitFor(async () => (await layout()).mode === 'split-right', 'the right split');
    const box = await page.locator('.plugin-split-divider').boundingBox();
    const body = await page.locator('.session-pane .plugin-split').boundingBox();
    await page.mouse.move(box.x + 3, box.y + box.height / 2);
    await page.mouse.down();
    // Far past the left edge: the terminal keeps its least share.
    await page.mouse.move(body.x - 200, box.y + box.height / 2, { steps: 4 });
    await page.mouse.up();
    const stored = await waitFor(() => page.evaluate(() => localStorage.getItem('korvane.pluginSplit.v1')), 'the stored share');
    assert.equal(Number(stored), 0.15);
    const l = await layout();
    assert.ok(Math.abs(l.term.width / (l.term.width + l.view.width) - 0.15) < 0.03);
    // Back to the view alone for the next case: split-bottom, term, ui.
    for (let i = 0; i < 3; i++) await page.locator('.session-pane .plugin-mode-btn').click();
    await waitFor(async () => (await layout()).mode === 'ui', 'the view alone');
  });

  it('lists the app features and copies an entry with its title and description', async () => {
    await page.locator('.session-pane .plugin-tab[data-tab-id="__features__"]').click();
    const ids = await waitFor(() => page.evaluate(() => [...document.querySelectorAll('.plugin-feature')].map((e) => e.dataset.feature)).then((v) => v.length && v), 'the features');
    assert.deepEqual(ids, ['chat-send', 'chat-recv', 'refresh', 'files', 'drag', 'state', 'memory', 'icon']);
    await page.locator('.plugin-feature[data-feature="refresh"]').click();
    await waitFor(() => page.evaluate(() => document.querySelector('.plugin-feature[data-feature="refresh"] .plugin-feature-copy').textContent === 'コピーしました ✓'), 'the copied mark');
    const text = await page.evaluate(() => navigator.clipboard.readText());
    const lines = text.split('\n');
    assert.deepEqual(lines.slice(0, 2), ['// [korvane機能] データ再取得を依頼', '// 「更新」相当。Claude に最新データの取得と artifact.html / state.json の更新を頼む。']);
    assert.match(lines.slice(2).join('\n'), /postMessage\(\{ type: 'korvane:refresh' \}, '\*'\)/);
    // The mark goes back after a while.
    await waitFor(() => page.evaluate(() => document.querySelector('.plugin-feature[data-feature="refresh"] .plugin-feature-copy').textContent === 'コピー'), 'the mark cleared');
    // The test's own init scripts also run in the sandboxed artifact frame, which has no storage.
    assert.deepEqual(errors.filter((e) => !/sandboxed and lacks the 'allow-same-origin' flag/.test(e.message)), []);
  });

  it('changes the header icon to a typed emoji or a picked image, keeping the rest of meta.json', async () => {
    const headIcon = () =>
      page.evaluate(() => {
        const b = document.querySelector('.session-pane .plugin-icon-btn');
        return { img: b?.querySelector('img')?.getAttribute('src') ?? null, text: b?.textContent };
      });
    // An icon that is not text shows the fallback.
    assert.deepEqual(await headIcon(), { img: null, text: '🧩' });
    await page.locator('.session-pane .plugin-icon-btn').click();
    const field = page.locator('.plugin-icon-panel input');
    assert.equal(await field.getAttribute('placeholder'), '絵文字 (例: 🚀)');
    assert.equal(await page.locator('.plugin-icon-panel button[type=submit]').isDisabled(), true);
    await field.fill('  🚀 ');
    await page.locator('.plugin-icon-panel button[type=submit]').click();
    await waitFor(() => readFileSync(path.join(ws, 'meta.json'), 'utf8').includes('🚀'), 'meta.json with the emoji');
    assert.equal(readFileSync(path.join(ws, 'meta.json'), 'utf8'), '{\n  "label": "枠",\n  "icon": "🚀"\n}\n');
    await waitFor(async () => (await headIcon()).text === '🚀', 'the emoji in the header');
    assert.equal(await page.locator('.plugin-icon-panel').count(), 0);

    // A picked image is stored as its data URL; a cancelled dialog changes nothing.
    const png = path.join(host.home, 'icon.png');
    writeFileSync(png, Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==', 'base64'));
    await page.locator('.session-pane .plugin-icon-btn').click();
    await page.locator('.plugin-icon-panel button:not([type=submit])').click();
    await page.locator('.plugin-icon-panel button:not([type=submit])').waitFor();
    assert.match(readFileSync(path.join(ws, 'meta.json'), 'utf8'), /"icon": "🚀"/);
    await page.evaluate((f) => window.__stage.folders.push(f), png);
    await page.locator('.plugin-icon-panel button:not([type=submit])').click();
    await waitFor(() => /"icon": "data:image\/png;base64,/.test(readFileSync(path.join(ws, 'meta.json'), 'utf8')), 'meta.json with the image');
    assert.equal(JSON.parse(readFileSync(path.join(ws, 'meta.json'), 'utf8')).label, '枠');
    await waitFor(async () => (await headIcon()).img?.startsWith('data:image/png;base64,'), 'the image in the header');
  });

  it('grows a page over the plugin body while the user works in it, and leaves on exit, event or Escape', async () => {
    await page.locator('.session-pane .plugin-tab[data-tab-id="main"]').click();
    const shell = () =>
      page.evaluate(() => {
        const slot = [...document.querySelectorAll('.session-pane .plugin-page-slot')].find((e) => !e.hidden);
        const s = slot?.querySelector('.plugin-tab-shell');
        const body = document.querySelector('.session-pane .plugin-body').getBoundingClientRect();
        const r = s?.getBoundingClientRect();
        const covers = r && s.getAnimations().length === 0 && Math.abs(r.top - body.top) < 1 && Math.abs(r.height - body.height) < 1;
        return { focus: s?.dataset.focus, covers: Boolean(covers), exit: s?.querySelector('.plugin-tab-shell-exit')?.title ?? null };
      });
    const enter = async () => {
      // A press inside the page's frame reaches only the frame; the shell still takes it.
      await page.locator('.session-pane .plugin-page-slot:not([hidden]) iframe').click();
      return waitFor(async () => {
        const s = await shell();
        return s.focus === 'on' && s.covers && s;
      }, 'focus mode over the plugin body');
    };
    await waitFor(async () => (await shell()).focus === 'off', 'the page in its place');
    assert.equal((await enter()).exit, '全画面を終了 (Esc)');
    await page.locator('.plugin-tab-shell-exit').click();
    await waitFor(async () => (await shell()).focus === 'off', 'left by the exit button');

    await enter();
    await page.evaluate(() => window.dispatchEvent(new Event('korvane:tab-defocus')));
    await waitFor(async () => (await shell()).focus === 'off', 'left on the window event');

    // Escape with the keyboard in the app's own page is taken before any other handler.
    await enter();
    await page.evaluate(() => {
      window.__escapes = 0;
      window.addEventListener('keydown', (e) => e.key === 'Escape' && window.__escapes++);
    });
    await page.locator('.plugin-tab-shell-bar').click({ position: { x: 5, y: 5 } });
    assert.equal((await shell()).focus, 'on', 'a press on its own bar keeps focus mode');
    await page.keyboard.press('Escape');
    await waitFor(async () => (await shell()).focus === 'off', 'left on Escape');
    assert.equal(await page.evaluate(() => window.__escapes), 0);

    // Escape with the keyboard inside the artifact's own frame.
    await enter();
    await page.keyboard.press('Escape');
    await waitFor(async () => (await shell()).focus === 'off', 'left on Escape in the frame');
  });

  it('falls back to the default page for a pages.json that is empty or too large', async () => {
    const tabs = () => page.evaluate(() => [...document.querySelectorAll('.session-pane .plugin-tab[data-tab-id]')].map((t) => t.dataset.tabId).join(','));
    const write = (text) => writeFileSync(path.join(ws, 'pages.json'), text);
    const good = JSON.stringify([
      { id: 'a', label: 'A', file: 'artifact.html' },
      { id: 'b', label: 'B', file: 'page-b.html', type: 'html' },
    ]);
    const steps = [
      ['a good list', good, 'a,b,__features__,__memory__'],
      ['an empty list', '[]', 'main,__features__,__memory__'],
      ['a good list again', good, 'a,b,__features__,__memory__'],
      // Over the 4 MiB read limit the file cannot be read: the default page.
      ['a file over 4 MiB', JSON.stringify([{ id: 'big', label: 'x'.repeat(4.5 * 1024 * 1024), file: 'artifact.html' }]), 'main,__features__,__memory__'],
    ];
    for (const [name, text, want] of steps) {
      write(text);
      await waitFor(async () => (await tabs()) === want, `${name}: tabs ${want} (have ${await tabs()})`, 15_000);
    }
    // The view is still whole: header, body and its default page's frame.
    assert.equal(await page.locator('.session-pane .plugin-view .plugin-header').count(), 1);
  });
});
