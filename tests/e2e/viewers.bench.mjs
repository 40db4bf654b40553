// Benchmarks of the file viewers in headless chromium against the test host; prints figures.
//   markdown: 0.1, 4 and 1 MB documents (tables, code blocks, 2,000 headings a MB): first screen
//             (goal: at most 500 ms) and the jump to the last heading (goal: at most 1 s)
//   re-read:  the 2 s re-read of that unchanged file (goal: no read, no new rendering)
//   editor:   a 4 MiB file opened in the editor (goal: at most 500 ms), and the work a keystroke
//             costs up to its painted frame (goal: at most 16 ms at p95)
import { readFileSync, utimesSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { createAgent, launchBrowser, missingPrerequisites, startHost, waitFor } from './support.mjs';
import { openStage } from './stage_support.mjs';

const missing = missingPrerequisites();
if (missing.length) {
  console.log(`viewer benchmarks skipped (missing: ${missing.join(', ')})`);
  process.exit(0);
}

function bigMarkdown(bytes) {
  const parts = [];
  let size = 0;
  for (let i = 0; size < bytes; i++) {
    let s = `## Heading ${i}\n\nSome *text* with \`code\` and a [link](https://example.com/${i}).\n\n`;
    if (i % 4 === 0) s += '| a | b | c |\n|---|---|---|\n' + '| 1 | 2 | 3 |\n'.repeat(8) + '\n';
    if (i % 4 === 2) s += '```ts\n' + 'const value = compute(1, 2, 3);\n'.repeat(8) + '```\n\n';
    parts.push(s);
    size += s.length;
  }
  return parts;
}

const host = await startHost();
const browser = await launchBrowser();
try {
  const agent = await createAgent(host, 'bench');
  const { page } = await openStage(browser, host);
  // The jump to the last heading, shared with the real window's benchmark.
  const jumpToLast = readFileSync(path.join(path.dirname(fileURLToPath(import.meta.url)), 'markdown_jump.js'), 'utf8').replace(/^\/\/.*\n/gm, '');
  await page.evaluate(`window.__jumpToLast = ${jumpToLast}`);
  await waitFor(() => page.evaluate(() => document.querySelector('.session-card.role-main') !== null), 'the session shown');

  // Documents of 2,000 headings per MB: the first screen, the jump to the last heading
  // (End in the viewer), and how many elements the viewer holds after each, for three sizes so
  // that any growth with the length shows. The 1 MB file stays open for the re-read below.
  const viewerOpen = async (file, headings) =>
    page.evaluate(
      ([sid, p, last]) =>
        new Promise((resolve) => {
          const t0 = performance.now();
          let first = null;
          let gap = 0;
          let before = t0;
          window.__stage.emit('mcp://open-markdown', { sessionId: sid, path: p });
          const check = () => {
            const now = performance.now();
            gap = Math.max(gap, now - before);
            before = now;
            const body = document.querySelector('.markdown-viewer .markdown-body');
            if (first === null && body?.querySelector('h2')) {
              first = now - t0;
              const nodes = body.getElementsByTagName('*').length;
              requestAnimationFrame(() => {
                const painted = performance.now() - t0;
                window.__jumpToLast(body, last).then((jump) =>
                  resolve({ first, painted, nodes, jump, endNodes: body.getElementsByTagName('*').length, gap }),
                );
              });
            } else setTimeout(check, 5);
          };
          check();
        }),
      [agent.id, file, headings - 1],
    );
  let file = '';
  let doc = '';
  // The largest stays under the 4 MiB a text file is read up to.
  // A small file first, so that the figures do not hold the viewer's first start.
  const small = path.join(host.home, 'small.md');
  writeFileSync(small, '## Heading 0\n\nwarm\n');
  await viewerOpen(small, 1);
  for (const [mb, headings] of [[0.1, 200], [4, 8000], [1.05, 2000]]) {
    let parts = bigMarkdown(mb * 1_000_000);
    const perHeading = Math.ceil((mb * 1_000_000) / headings);
    parts = parts.slice(0, headings).map((p) => (p.length < perHeading ? p + 'x'.repeat(perHeading - p.length - 2) + '\n\n' : p));
    doc = parts.join('');
    file = path.join(host.home, `big-${mb}.md`);
    writeFileSync(file, doc);
    // Dated a minute back: a file written just now is read again until its stat can be trusted.
    const past = new Date(Date.now() - 60_000);
    utimesSync(file, past, past);
    await page.click('.markdown-viewer .close-btn');
    const r = await viewerOpen(file, headings);
    console.log(`markdown: ${(doc.length / 1e6).toFixed(2)} MB with ${headings} headings: first screen in ${r.first.toFixed(0)} ms, painted ${r.painted.toFixed(0)} ms (goal: at most 500 ms); jump to the last heading ${r.jump.toFixed(0)} ms (goal: at most 1000 ms); elements in the viewer ${r.nodes} at the start, ${r.endNodes} at the end; longest pause ${r.gap.toFixed(0)} ms`);
  }

  // Three polls of the unchanged file: how many reads they make, how much of the page changes,
  // the longest pause, and what one poll's question costs beside a whole read of the file.
  const reread = await page.evaluate(
    (file) =>
      new Promise((resolve) => {
        const body = document.querySelector('.markdown-viewer .markdown-body');
        let mutations = 0;
        const mo = new MutationObserver((list) => (mutations += list.length));
        mo.observe(body, { subtree: true, childList: true, characterData: true, attributes: true });
        const count = (name) => window.__harness.calls.filter((c) => c.name === name).length;
        const stats = count('stat_file') + 1;
        let reads = null;
        let gap = 0;
        let last = performance.now();
        const tick = setInterval(async () => {
          const now = performance.now();
          gap = Math.max(gap, now - last);
          last = now;
          if (reads === null && count('stat_file') >= stats) reads = count('read_text_file');
          if (reads !== null && count('stat_file') - stats >= 3) {
            clearInterval(tick);
            const made = count('read_text_file') - reads;
            mo.disconnect();
            const shell = window.__KORVANE_SHELL__;
            const timed = async (name) => {
              const t0 = performance.now();
              for (let i = 0; i < 5; i++) await shell.invoke(name, { path: file });
              return (performance.now() - t0) / 5;
            };
            resolve({ mutations, gap, made, statMs: await timed('stat_file'), readMs: await timed('read_text_file') });
          }
        }, 10);
      }),
    file,
  );
  console.log(`re-read: 3 polls of the unchanged file made ${reread.made} reads and changed ${reread.mutations} nodes (goal: no read, no new rendering); a poll's stat ${reread.statMs.toFixed(1)} ms against ${reread.readMs.toFixed(1)} ms for a read of the file; longest pause ${reread.gap.toFixed(0)} ms`);
  await page.click('.markdown-viewer .close-btn');

  // The editor with a 4 MiB file.
  const code = [];
  let n = 0;
  while (n < 4 * 1024 * 1024 - 200) {
    const line = `export function f${code.length}(a: number): number { return a * ${code.length}; }\n`;
    code.push(line);
    n += line.length;
  }
  const src = path.join(host.home, 'big.ts');
  writeFileSync(src, code.join(''));
  const openMs = await page.evaluate(
    ([sid, p]) =>
      new Promise((resolve) => {
        window.__stage.folders.push(p);
        const t0 = performance.now();
        document.querySelector(`.session-pane[data-session-id="${sid}"] .pane-btn[title="エディター (ファイルをささっと編集)"]`).click();
        const check = () => {
          if (document.querySelector('.editor-viewer .cm-editor .cm-line')) requestAnimationFrame(() => resolve(performance.now() - t0));
          else setTimeout(check, 2);
        };
        check();
      }),
    [agent.id, src],
  );
  console.log(`editor: ${(n / 1048576).toFixed(2)} MiB opened in ${openMs.toFixed(0)} ms (goal: at most 500 ms)`);

  await page.click('.editor-viewer .cm-content');
  // Per key: the wait for the next frame, and the work in it (the key's handling, then the
  // frame's own script, style, layout and paint up to the first task after it).
  await page.evaluate(() => {
    window.__keyPaint = [];
    let t0 = 0;
    let handled = 0;
    window.addEventListener('keydown', () => (t0 = performance.now()), true);
    window.addEventListener('keydown', () => {
      handled = performance.now();
      requestAnimationFrame(() => {
        const t1 = performance.now();
        const ch = new MessageChannel();
        ch.port1.onmessage = () => window.__keyPaint.push({ frame: performance.now() - t0, work: handled - t0 + (performance.now() - t1) });
        ch.port2.postMessage(0);
      });
    });
  });
  for (let i = 0; i < 60; i++) {
    await page.keyboard.press('x');
    await waitFor(() => page.evaluate((k) => window.__keyPaint.length > k, i), 'the frame after a key');
  }
  const keys = await page.evaluate(() => window.__keyPaint);
  const p95 = (xs) => xs.sort((a, b) => a - b)[Math.floor(xs.length * 0.95)];
  console.log(`editor: keystroke painted, p95 over ${keys.length} keys: ${p95(keys.map((k) => k.work)).toFixed(1)} ms of work (goal: at most 16 ms), ${p95(keys.map((k) => k.frame)).toFixed(1)} ms to the painted frame`);
} finally {
  await browser.close();
  await host.stop();
}
