// Benchmark of the notes plugin's rich-text page in headless chromium against the test host: a
// note of 1 MB of Markdown opened from another tab (goal: at most 1 s from the click to its last
// paragraph in the editor), and typing into it (goal: key press to painted frame at most 16 ms
// at the 95th percentile).
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { launchBrowser, missingPrerequisites, startHost, waitFor } from './support.mjs';
import { openStage, registerMcp } from './stage_support.mjs';

const missing = missingPrerequisites();
if (missing.length) {
  console.log(`notes benchmark skipped (missing: ${missing.join(', ')})`);
  process.exit(0);
}

/// About 1 MB of ordinary notes: headings, paragraphs, lists, quotes, tables and code.
function bigNote() {
  const parts = [];
  let size = 0;
  for (let i = 0; size < 1_000_000; i++) {
    const s =
      `## 節 ${i}\n\n` +
      `これは ${i} 番目の段落です。**太字** と *斜体* と \`code\` と [リンク](https://example.com/${i}) を含む本文が続きます。The quick brown fox jumps over the lazy dog ${i}.\n\n` +
      `- 項目 ${i}a\n- 項目 ${i}b\n  - ネスト ${i}\n- [ ] 未完了 ${i}\n\n` +
      `> 引用 ${i}\n\n` +
      (i % 10 === 0 ? `| 列A | 列B |\n|---|---|\n| ${i} | ${i + 1} |\n\n\`\`\`js\nconsole.log(${i});\n\`\`\`\n\n` : '');
    parts.push(s);
    size += Buffer.byteLength(s);
  }
  parts.push('最後の段落 END-OF-NOTE\n');
  return parts.join('');
}

const host = await startHost();
registerMcp(host.home);
const browser = await launchBrowser();
try {
  const ws = path.join(host.home, 'korvane/plugins/notes');
  mkdirSync(path.join(ws, 'notes'), { recursive: true });
  writeFileSync(path.join(ws, 'CLAUDE.md'), '# notes\n');
  writeFileSync(path.join(ws, 'state.json'), '{"view":"report"}\n');
  writeFileSync(path.join(ws, 'notes/n1.md'), 'small\n');
  const text = bigNote();
  writeFileSync(path.join(ws, 'notes/big.md'), text);
  writeFileSync(
    path.join(ws, 'pages.json'),
    JSON.stringify([
      { id: 'n1', label: 'small', file: 'notes/n1.md', type: 'wysiwyg' },
      { id: 'big', label: 'big', file: 'notes/big.md', type: 'wysiwyg' },
    ]),
  );
  const { page } = await openStage(browser, host, {});
  await page.evaluate((dir) => window.__stage.folders.push(dir), ws);
  await page.locator('.welcome-empty .welcome-choose').click();
  await waitFor(() => page.evaluate(() => !!document.querySelector('.session-pane .note-rich .ProseMirror')), 'the rich-text editor', 30_000);
  page.setDefaultTimeout(300_000);

  const opens = [];
  for (let run = 0; run < 1; run++) {
    opens.push(
      await page.evaluate(async () => {
        const tab = (id) => document.querySelector(`.session-pane .plugin-tab[data-tab-id="${id}"]`);
        const done = (pred) =>
          new Promise((resolve) => {
            const check = () => (pred() ? requestAnimationFrame(() => resolve()) : requestAnimationFrame(check));
            check();
          });
        tab('n1').click();
        await done(() => document.querySelector('.session-pane .note-rich .ProseMirror')?.textContent === 'small');
        // Every frame painted while the note opens: the first with the note's beginning in the
        // editor, and the longest gap between two frames (the window frozen meanwhile).
        const t0 = performance.now();
        let first = null;
        let lastFrame = t0;
        let gap = 0;
        tab('big').click();
        await done(() => {
          const now = performance.now();
          gap = Math.max(gap, now - lastFrame);
          lastFrame = now;
          const pm = document.querySelector('.session-pane .note-rich .ProseMirror');
          if (first === null && pm?.querySelector('h2')?.textContent === '節 0') first = now - t0;
          return pm?.lastElementChild?.textContent?.includes('END-OF-NOTE');
        });
        return { total: performance.now() - t0, first, gap };
      }),
    );
  }
  const mb = (Buffer.byteLength(text) / 1e6).toFixed(2);
  console.log(`[bench] opening a ${mb} MB note in the rich-text editor: ${opens.map((o) => o.total.toFixed(0)).join(', ')} ms (goal ≤ 1000 ms)`);
  console.log(`[bench] while it opens: its beginning shown after ${opens.map((o) => o.first?.toFixed(0) ?? '-').join(', ')} ms, longest frame gap ${opens.map((o) => o.gap.toFixed(0)).join(', ')} ms`);

  // Typing at the end of the big note: each key press to the frame painted after it.
  await page.evaluate(() => {
    const pm = document.querySelector('.session-pane .note-rich .ProseMirror');
    const last = pm.lastElementChild;
    const range = document.createRange();
    range.selectNodeContents(last);
    range.collapse(false);
    pm.focus();
    const sel = window.getSelection();
    sel.removeAllRanges();
    sel.addRange(range);
    window.__typing = [];
    const channel = new MessageChannel();
    let pending = [];
    channel.port1.onmessage = () => {
      const now = performance.now();
      for (const t of pending) window.__typing.push(now - t);
      pending = [];
    };
    pm.addEventListener('keydown', (e) => {
      const start = e.timeStamp;
      requestAnimationFrame(() => {
        pending.push(start);
        channel.port2.postMessage(0);
      });
    });
  });
  const KEYS = 20;
  for (let i = 0; i < KEYS; i++) {
    await page.keyboard.type(i % 10 === 9 ? ' ' : 'x');
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))));
  }
  // The save after the pause, then the figures.
  await waitFor(() => readFileSync(path.join(ws, 'notes/big.md'), 'utf8').includes('xxxxxxxxx xxxxxxxxx'), 'the typed text saved', 30_000);
  const typing = (await page.evaluate(() => window.__typing)).sort((a, b) => a - b);
  const p95 = typing[Math.min(typing.length - 1, Math.floor(typing.length * 0.95))];
  console.log(
    `[bench] typing ${typing.length} keys into the ${mb} MB note: p95 ${p95.toFixed(1)} ms, median ${typing[typing.length >> 1].toFixed(1)} ms, max ${typing.at(-1).toFixed(1)} ms (goal p95 ≤ 16 ms)`,
  );
} finally {
  await browser.close();
  await host.stop();
}
