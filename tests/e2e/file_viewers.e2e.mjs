// The Markdown viewer, the editor and the shell pane beside a session in the real interface,
// against the test host: files are read and written by the application's own file commands,
// the shell pane is a real zsh session started by the host.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { deflateSync } from 'node:zlib';
import { after, before, describe, it } from 'node:test';
import { createAgent, launchBrowser, missingPrerequisites, startHost, terminalText, waitFor } from './support.mjs';
import { openStage } from './stage_support.mjs';

const missing = missingPrerequisites();

/// A real PNG of w × h pixels of one colour.
function png(w, h) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf) => {
    let c = 0xffffffff;
    for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type), data]);
    const sum = Buffer.alloc(4);
    sum.writeUInt32BE(crc(body));
    return Buffer.concat([len, body, sum]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr[8] = 8;
  ihdr[9] = 2;
  const rows = Buffer.alloc((w * 3 + 1) * h);
  for (let y = 0; y < h; y++) for (let x = 0; x < w; x++) rows.set([200, 40, 40], y * (w * 3 + 1) + 1 + x * 3);
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', ihdr), chunk('IDAT', deflateSync(rows)), chunk('IEND', Buffer.alloc(0))]);
}

const DOC = [
  '# Title',
  '',
  '| a | b |',
  '|---|---|',
  '| 1 | ~~2~~ |',
  '',
  '- [x] done',
  '- [ ] open',
  '',
  '<script>window.__ran = 1</script>',
  '',
  'Text with <b>bold tag</b> and <img src=x onerror="window.__ran = 2">.',
  '',
  '[bad](javascript:window.__ran=3) [rel](other.md) [web](https://example.com/x) [shot](img/p%20x.png)',
  '',
  '![pic](img/p%20x.png)',
  '',
  '```js',
  'const x = 1;',
  '```',
  '',
].join('\n');

describe('file viewers in the browser', { skip: missing.length ? `missing: ${missing.join(', ')}` : false }, () => {
  let host;
  let browser;
  let page;
  let errors;
  let agent;
  let docs;

  before(async () => {
    host = await startHost();
    docs = path.join(host.home, 'docs');
    mkdirSync(path.join(docs, 'img'), { recursive: true });
    writeFileSync(path.join(docs, 'img', 'p x.png'), png(8, 6));
    writeFileSync(path.join(docs, 'readme.md'), DOC);
    writeFileSync(path.join(docs, 'other.md'), '# Other file\n');
    agent = await createAgent(host, 'md');
    browser = await launchBrowser();
    ({ page, errors } = await openStage(browser, host));
    await waitFor(() => page.evaluate(() => document.querySelector('.session-card.role-main') !== null), 'the session shown');
  });

  after(async () => {
    await browser?.close();
    await host?.stop();
  });

  const inPage = (fn, arg) => page.evaluate(fn, arg);
  const emit = (event, payload) => inPage(([e, p]) => window.__stage.emit(e, p), [event, payload]);
  const viewer = (sel) => inPage((s) => {
    const el = document.querySelector(s);
    if (!el) return null;
    return {
      title: el.querySelector('.dom-viewer-title')?.textContent ?? '',
      tip: el.querySelector('.dom-viewer-title')?.getAttribute('title') ?? '',
      body: el.querySelector('.dom-viewer-body')?.textContent ?? '',
      // A read error: the interface's words in the body, the back end's text in the tooltip.
      error: el.querySelector('.viewer-error')?.getAttribute('title') ?? null,
      html: el.querySelector('.dom-viewer-body')?.innerHTML ?? '',
    };
  }, sel);

  it('shows an agent\'s Markdown file in the main session, raw HTML as text, unsafe links without address', async () => {
    // Without a session id the main session takes it.
    await emit('mcp://open-markdown', { sessionId: null, path: path.join(docs, 'readme.md') });
    const v = await waitFor(async () => {
      const x = await viewer('.markdown-viewer');
      return x?.html.includes('<table') ? x : null;
    }, 'the rendered document');
    assert.equal(v.title, '📄 readme.md');
    assert.equal(v.tip, path.join(docs, 'readme.md'));
    const facts = await inPage(() => {
      const body = document.querySelector('.markdown-viewer .markdown-body');
      const links = Object.fromEntries([...body.querySelectorAll('a')].map((a) => [a.textContent, a.getAttribute('href')]));
      return {
        ran: window.__ran ?? null,
        scripts: body.querySelectorAll('script').length,
        tags: body.querySelectorAll('b, img[onerror]').length,
        text: body.textContent,
        links,
        img: body.querySelector('img')?.getAttribute('src'),
        del: body.querySelector('del')?.textContent,
        checked: [...body.querySelectorAll('input[type=checkbox]')].map((i) => i.checked),
        code: body.querySelector('pre code')?.textContent,
      };
    });
    assert.equal(facts.ran, null);
    assert.equal(facts.scripts, 0);
    assert.equal(facts.tags, 0);
    assert.ok(facts.text.includes('<script>window.__ran = 1</script>'), 'the script tag is shown as text');
    assert.ok(facts.text.includes('<b>'), 'inline HTML is shown as text');
    assert.deepEqual(facts.links, { bad: null, rel: 'other.md', web: 'https://example.com/x', shot: 'img/p%20x.png' });
    assert.equal(facts.img, `korvane-file://localhost${docs}/img/p%20x.png`);
    assert.equal(facts.del, '2');
    assert.deepEqual(facts.checked, [true, false]);
    assert.equal(facts.code, 'const x = 1;\n');

    // A click on a web link goes to the desktop's browser, one on an image to the media viewer.
    const before = await inPage(() => location.href);
    await page.click('.markdown-viewer a:text("web")');
    await waitFor(() => {
      try {
        return readFileSync(path.join(host.home, 'opened.txt'), 'utf8').includes('https://example.com/x');
      } catch {
        return false;
      }
    }, 'the desktop browser given the address');
    await page.click('.markdown-viewer a:text("shot")');
    await page.waitForSelector('.media-overlay');
    assert.equal(await inPage(() => document.querySelector('.media-overlay .media-name').textContent), 'p x.png');
    assert.equal(await inPage(() => document.querySelector('.media-overlay .media-main img').getAttribute('src')), `korvane-file://localhost${docs}/img/p%20x.png`);
    await page.keyboard.press('Escape');
    await waitFor(() => inPage(() => !document.querySelector('.media-overlay')), 'overlay closed');
    // A click on a relative Markdown link opens that file in the viewer; the page stays.
    await page.click('.markdown-viewer a:text("rel")');
    await waitFor(async () => (await viewer('.markdown-viewer'))?.title === '📄 other.md', 'the linked file shown');
    assert.equal(await inPage(() => location.href), before);
    assert.deepEqual(errors, []);
  });

  it('follows the file within 2 s: changes, deletion as the error text, recreation', async () => {
    const file = path.join(docs, 'live.md');
    writeFileSync(file, '# One\n');
    await emit('mcp://open-markdown', { sessionId: agent.id, path: file });
    await waitFor(async () => (await viewer('.markdown-viewer'))?.body.includes('One'), 'first text');
    writeFileSync(file, '# Two\n');
    await waitFor(async () => (await viewer('.markdown-viewer'))?.body.includes('Two'), 'the change', 6000);
    rmSync(file);
    await waitFor(async () => /^open: /.test((await viewer('.markdown-viewer'))?.error ?? ''), 'the read error', 6000);
    assert.match((await viewer('.markdown-viewer')).body, /見つかりません/);
    writeFileSync(file, '# Three\n');
    await waitFor(async () => (await viewer('.markdown-viewer'))?.body.includes('Three'), 'back after recreation', 6000);
    // An oversized file says so in the body.
    const big = path.join(docs, 'big.md');
    writeFileSync(big, Buffer.alloc(4 * 1024 * 1024 + 1, 0x61));
    await emit('mcp://open-markdown', { sessionId: agent.id, path: big });
    await waitFor(async () => (await viewer('.markdown-viewer'))?.error === `file too large: ${4 * 1024 * 1024 + 1} bytes`, 'too large');
    assert.equal((await viewer('.markdown-viewer')).body, 'ファイルが大きすぎて開けません（4,194,305 バイト）。ターミナル側で開いてください');
    // Deep nesting is shown or refused in the body, never a broken window.
    const deep = path.join(docs, 'deep.md');
    writeFileSync(deep, `${'> '.repeat(10000)}x\n\n${'- '.repeat(10000)}y\n`);
    await emit('mcp://open-markdown', { sessionId: agent.id, path: deep });
    await waitFor(async () => (await viewer('.markdown-viewer'))?.tip === deep, 'the deep file');
    await waitFor(async () => (await viewer('.markdown-viewer'))?.body.length > 0, 'something in the body');
    assert.equal(await inPage(() => document.querySelector('.region-error')), null);
  });

  it('lays out only the sections of a long document near the view, and its end when scrolled there', async () => {
    const file = path.join(docs, 'long.md');
    const N = 1200;
    const sections = Array.from({ length: N }, (_, i) => `## Part ${i}\n\n${'Some words of the part. '.repeat(20)}\n\n`);
    // A link to the last heading and one to the second of two equal titles, as GitHub numbers them.
    sections[0] += '[to the end](#part-1199) and [the second notes](#notes-1)\n\n';
    sections.splice(600, 0, '## Notes\n\nfirst\n\n', '## Notes\n\nsecond\n\n');
    writeFileSync(file, sections.join(''));
    await emit('mcp://open-markdown', { sessionId: agent.id, path: file });
    await waitFor(() => inPage(() => !!document.querySelector('.markdown-viewer .markdown-body h2')), 'the first section');
    const state = () =>
      inPage(() => {
        const box = document.querySelector('.markdown-viewer .markdown-sections');
        const laid = box.querySelectorAll(':scope > .markdown-section').length;
        return { total: Number(box.dataset.sections), laid, first: box.dataset.from === '0', headings: [...box.querySelectorAll('h2')].map((h) => h.textContent) };
      });
    const start = await state();
    assert.equal(start.total, N + 2);
    assert.ok(start.first && start.laid > 0 && start.laid < 60, JSON.stringify({ laid: start.laid }));
    // Scrolled to the end, as End does: the last part is laid out and the first let go.
    await waitFor(
      async () => {
        await inPage(() => {
          const body = document.querySelector('.markdown-viewer .markdown-body');
          body.scrollTop = body.scrollHeight;
        });
        return (await state()).headings.includes(`Part ${N - 1}`);
      },
      'the last part',
    );
    const end = await state();
    assert.ok(!end.first && end.laid < 60, JSON.stringify({ laid: end.laid, first: end.first }));
    // Back to the top: the first part again, where the reader left it.
    await inPage(() => (document.querySelector('.markdown-viewer .markdown-body').scrollTop = 0));
    await waitFor(async () => (await state()).headings[0] === 'Part 0', 'the first part again');
    // A `#title` link lays out the far section and shows its heading at the top of the view.
    const shownAtTop = (id) =>
      inPage((i) => {
        const h = document.querySelector(`.markdown-viewer [id="${i}"]`);
        const body = document.querySelector('.markdown-viewer .markdown-body').getBoundingClientRect();
        const r = h?.getBoundingClientRect();
        return !!r && r.top >= body.top - 2 && r.top < body.top + body.height / 2 ? h.textContent : null;
      }, id);
    await page.click('.markdown-viewer a[href="#part-1199"]');
    assert.equal(await waitFor(() => shownAtTop('part-1199'), 'the last heading in view'), `Part ${N - 1}`);
    await inPage(() => (document.querySelector('.markdown-viewer .markdown-body').scrollTop = 0));
    await waitFor(async () => (await state()).headings[0] === 'Part 0', 'the first part once more');
    await page.click('.markdown-viewer a[href="#notes-1"]');
    await waitFor(() => shownAtTop('notes-1'), 'the second notes heading in view');
    assert.match(await inPage(() => document.querySelector('.markdown-viewer [id="notes-1"]').nextElementSibling.textContent), /second/);
  });

  it('hands the file to the editor, saves with Ctrl+S and switches back to the Markdown view', async () => {
    const file = path.join(docs, 'edit.md');
    writeFileSync(file, '# Edit me\n');
    await emit('mcp://open-markdown', { sessionId: agent.id, path: file });
    await waitFor(async () => (await viewer('.markdown-viewer'))?.body.includes('Edit me'), 'shown');
    await page.click('.markdown-viewer .to-editor-btn');
    await page.waitForSelector('.editor-viewer .cm-editor');
    assert.equal(await viewer('.markdown-viewer'), null);
    assert.equal(await inPage(() => document.querySelector('.editor-viewer').getAttribute('data-sid')), agent.id);
    assert.equal((await viewer('.editor-viewer')).title, 'edit.md');
    assert.equal(await inPage(() => document.querySelector('.editor-viewer .save-btn').disabled), true);

    await page.click('.editor-viewer .cm-content');
    await page.keyboard.press('Control+End');
    await page.keyboard.type('added line');
    await waitFor(async () => (await viewer('.editor-viewer'))?.title === '● edit.md', 'dirty mark');
    assert.equal(await inPage(() => document.querySelector('.editor-viewer .save-btn').title), '保存 (Ctrl+S)');
    await page.keyboard.press('Control+s');
    await waitFor(() => readFileSync(file, 'utf8') === '# Edit me\nadded line', 'written to disk');
    await waitFor(async () => (await viewer('.editor-viewer'))?.title === 'edit.md', 'clean again');
    assert.ok((await viewer('.editor-viewer')).title.indexOf('●') < 0);
    await waitFor(() => inPage(() => document.querySelector('.editor-viewer .saved-badge')?.textContent === '保存'), 'the saved badge');
    // One save for one press (the editor's own binding does not save a second time).
    const writes = await inPage((f) => window.__harness.calls.filter((c) => c.name === 'write_text_file' && c.args.path === f).length, file);
    assert.equal(writes, 1);

    // Unsaved edits are dropped when switching to the Markdown view: it shows the file on disk.
    await page.keyboard.type(' unsaved');
    await page.click('.editor-viewer .to-markdown-btn');
    await waitFor(async () => (await viewer('.markdown-viewer'))?.body.includes('added line'), 'the file on disk');
    assert.ok(!(await viewer('.markdown-viewer')).body.includes('unsaved'));
    assert.equal(await viewer('.editor-viewer'), null);
    await page.click('.markdown-viewer .close-btn');
    await waitFor(async () => (await viewer('.markdown-viewer')) === null, 'closed');
  });

  it('shows the read error in the editor\'s place and picks the language by extension', async () => {
    const big = path.join(docs, 'huge.TXT');
    writeFileSync(big, Buffer.alloc(4 * 1024 * 1024 + 7, 0x62));
    await inPage(([sid, p]) => window.__stage.folders.push(p), [agent.id, big]);
    await page.click(`.session-pane[data-session-id="${agent.id}"] .pane-header .pane-btn[title="エディター (ファイルをささっと編集)"]`);
    await waitFor(async () => (await viewer('.editor-viewer'))?.error === `file too large: ${4 * 1024 * 1024 + 7} bytes`, 'the size error');
    assert.match((await viewer('.editor-viewer')).body, /ファイルが大きすぎて開けません/);
    const dialog = await inPage(() => window.__harness.calls.filter((c) => c.name === 'plugin:dialog|open').at(-1)?.args);
    assert.equal(dialog.options.title, '編集するファイルを選択');
    assert.equal(dialog.options.defaultPath, host.home);
    await page.click('.editor-viewer .close-btn');

    const ts = path.join(docs, 'x.TS');
    writeFileSync(ts, 'const a: number = 1;\n');
    await inPage((p) => window.__stage.folders.push(p), ts);
    await page.click(`.session-pane[data-session-id="${agent.id}"] .pane-header .pane-btn[title="エディター (ファイルをささっと編集)"]`);
    await page.waitForSelector('.editor-viewer .cm-editor');
    // Highlighted tokens mean a language was chosen; plain text has none.
    await waitFor(() => inPage(() => document.querySelectorAll('.editor-viewer .cm-line span').length > 0), 'highlighted TypeScript');
    assert.equal(await inPage(() => document.querySelector('.editor-viewer .to-markdown-btn')), null);
    await page.click('.editor-viewer .close-btn');
  });

  it('places the viewer in each layout and gives the terminal the room left', async () => {
    const file = path.join(docs, 'other.md');
    await emit('mcp://open-markdown', { sessionId: agent.id, path: file });
    await waitFor(async () => (await viewer('.markdown-viewer'))?.title === '📄 other.md', 'shown');
    const rects = () =>
      inPage((sid) => {
        const pane = document.querySelector(`.session-pane[data-session-id="${sid}"]`);
        const r = (el) => {
          const b = el.getBoundingClientRect();
          return { x: Math.round(b.left), y: Math.round(b.top), w: Math.round(b.width), h: Math.round(b.height) };
        };
        const v = pane.querySelector('.markdown-viewer');
        const t = pane.querySelector('.term-area');
        return { body: r(pane.querySelector('.pane-body')), viewer: r(v), layout: v.className.split(' ').find((c) => c.startsWith('layout-')), term: r(t), hidden: getComputedStyle(t).display === 'none' && t.getBoundingClientRect().width === 0 && t.getBoundingClientRect().height === 0 };
      }, agent.id);
    const near = (a, b) => Math.abs(a - b) <= 1;
    let r = await rects();
    assert.equal(r.layout, 'layout-floating');
    assert.ok(near(r.viewer.x + r.viewer.w, r.body.x + r.body.w - 16) && near(r.viewer.y, r.body.y + 280) && r.viewer.w === 420 && r.viewer.h === 360, JSON.stringify(r));
    const cycle = [
      ['layout-split-right', (x) => near(x.viewer.w, x.body.w / 2) && near(x.viewer.x + x.viewer.w, x.body.x + x.body.w) && near(x.term.w, x.body.w / 2) && !x.hidden],
      ['layout-split-bottom', (x) => near(x.viewer.h, x.body.h / 2) && near(x.viewer.y + x.viewer.h, x.body.y + x.body.h) && near(x.term.h, x.body.h / 2) && near(x.term.w, x.body.w)],
      ['layout-fullscreen', (x) => x.viewer.w === x.body.w && x.viewer.h === x.body.h && x.hidden],
      ['layout-floating', (x) => x.viewer.w === 420 && !x.hidden && x.term.w === x.body.w],
    ];
    let last = null;
    for (const [layout, ok] of cycle) {
      await page.click('.markdown-viewer .layout-btn');
      r = await waitFor(async () => {
        const x = await rects();
        last = x;
        return x.layout === layout && ok(x) ? x : null;
      }, layout, 3000).catch((e) => {
        throw new Error(`${e.message}: ${JSON.stringify(last)}`);
      });
    }
    await page.click('.markdown-viewer .close-btn');
  });

  it('opens the shell pane in the session folder with zsh and closes it from its viewer', async () => {
    await page.click(`.session-pane[data-session-id="${agent.id}"] .term-host`);
    await page.keyboard.press('Control+Shift+T');
    const shell = await waitFor(async () => (await host.call('session_list')).find((s) => s.parent_id === agent.id || s.parentId === agent.id), 'the shell session');
    assert.equal(shell.label, 'shell');
    assert.equal(shell.cwd, host.home);
    const v = await waitFor(() => viewer('.terminal-viewer'), 'the terminal viewer');
    assert.ok(v.title.includes('shell') && v.title.includes(host.home));
    await page.click('.terminal-viewer .term-host');
    await page.keyboard.type('echo "$0:$PWD" > shell_probe.txt\n');
    await waitFor(() => {
      try {
        return readFileSync(path.join(host.home, 'shell_probe.txt'), 'utf8').trim();
      } catch {
        return null;
      }
    }, 'the shell ran the line').then((out) => assert.match(out, new RegExp(`zsh:${host.home.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`)));
    assert.ok((await terminalText(page, shell.id)) !== null);
    await page.click('.terminal-viewer .close-btn');
    await waitFor(async () => (await viewer('.terminal-viewer')) === null, 'viewer gone');
    await waitFor(async () => !(await host.call('session_list')).some((s) => s.id === shell.id), 'shell ended');
    assert.ok((await host.call('session_list')).some((s) => s.id === agent.id), 'the owner stays');
    assert.deepEqual(errors, []);
  });

  it('saves with Ctrl+S only the editor that holds the focus, unchanged files included', async () => {
    const known = new Set((await host.call('session_list')).map((x) => x.id));
    await page.locator(`.session-pane[data-session-id="${agent.id}"] .dup-btn`).click();
    const other = await waitFor(async () => (await host.call('session_list')).find((x) => !known.has(x.id)), 'the duplicate');
    const a = path.join(docs, 'a.txt');
    const b = path.join(docs, 'b.txt');
    writeFileSync(a, 'alpha\n');
    writeFileSync(b, 'beta\n');
    await page.locator('.topbar .view-mode-toggle:not(.rail-toggle)').click();
    await waitFor(() => inPage((ids) => ids.every((id) => document.querySelector(`.session-pane.is-tile[data-session-id="${id}"]`)), [agent.id, other.id]), 'both tiles');
    for (const [sid, file] of [[agent.id, a], [other.id, b]]) {
      await inPage(([s, f]) => {
        window.__stage.folders.push(f);
        document.querySelector(`.session-pane[data-session-id="${s}"] .pane-btn[title="エディター (ファイルをささっと編集)"]`).click();
      }, [sid, file]);
      await waitFor(() => inPage((s) => !!document.querySelector(`.editor-viewer[data-sid="${s}"] .cm-content`), sid), 'editor in the tile');
    }
    // Only these two files: a session start may write its agent's instruction file meanwhile.
    const writes = () => inPage((files) => window.__harness.calls.filter((c) => c.name === 'write_text_file' && files.includes(c.args.path)).map((c) => c.args.path), [a, b]);
    const before = (await writes()).length;
    await inPage((s) => document.querySelector(`.editor-viewer[data-sid="${s}"] .cm-content`).focus(), other.id);
    await page.keyboard.press('Control+s');
    await waitFor(async () => (await writes()).length > before, 'a write');
    await waitFor(() => inPage((s) => document.querySelector(`.editor-viewer[data-sid="${s}"] .saved-badge`) !== null, other.id), 'its badge');
    assert.deepEqual((await writes()).slice(before), [b]);
    assert.equal(await inPage((s) => document.querySelector(`.editor-viewer[data-sid="${s}"] .save-btn`).disabled, other.id), true);
    assert.equal(readFileSync(b, 'utf8'), 'beta\n');
    await page.locator('.topbar .view-mode-toggle:not(.rail-toggle)').click();
    assert.deepEqual(errors, []);
  });
});
