// Benchmark of the notes plugin's rich-text page in headless chromium against the test host, for
// notes of 0.1, 1 and 4 MB of Markdown (a text file is read up to 4 MiB; NOTES_BENCH_MB="0.1,1"
// picks others): each opened from another tab (its beginning shown, and the editor ready with the
// whole note placed: goal at most 1 s), the jump to its end with Ctrl+End and to its last
// heading by a link at its start (goal at most 1 s each), and typing at its start, middle and end
// (goal: key press to painted frame at most 16 ms at the 95th percentile). The DOM's element
// count at the end shows whether what is in the page grows with the note.
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { launchBrowser, missingPrerequisites, startHost, waitFor } from './support.mjs';
import { openStage, registerMcp } from './stage_support.mjs';

const missing = missingPrerequisites();
if (missing.length) {
  console.log(`notes benchmark skipped (missing: ${missing.join(', ')})`);
  process.exit(0);
}

/// About 1 MB of ordinary notes: headings, paragraphs, lists, quotes, tables and code.
function bigNote(bytes) {
  const parts = [];
  let size = 0;
  for (let i = 0; size < bytes; i++) {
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
  return `[最後の節へ](#節-${parts.length - 2})\n\n${parts.join('')}`;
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
  const sizes = (process.env.NOTES_BENCH_MB ?? '0.1,1,4').split(',').map(Number);
  const texts = sizes.map((mb) => bigNote(mb * 1_000_000));
  texts.forEach((t, k) => writeFileSync(path.join(ws, `notes/big${k}.md`), t));
  writeFileSync(
    path.join(ws, 'pages.json'),
    JSON.stringify([
      { id: 'n1', label: 'small', file: 'notes/n1.md', type: 'wysiwyg' },
      ...texts.map((_, k) => ({ id: `big${k}`, label: `big${k}`, file: `notes/big${k}.md`, type: 'wysiwyg' })),
    ]),
  );
  const { page } = await openStage(browser, host, {});
  await page.evaluate((dir) => window.__stage.folders.push(dir), ws);
  await page.locator('.welcome-empty .welcome-choose').click();
  await waitFor(() => page.evaluate(() => !!document.querySelector('.session-pane .note-rich .ProseMirror')), 'the rich-text editor', 30_000);
  page.setDefaultTimeout(600_000);

  for (let k = 0; k < texts.length; k++) {
    const mb = (Buffer.byteLength(texts[k]) / 1e6).toFixed(2);
    const open = await page.evaluate(async (id) => {
      const tab = (id) => document.querySelector(`.session-pane .plugin-tab[data-tab-id="${id}"]`);
      const rich = () => document.querySelector('.session-pane .note-rich');
      const done = (pred) =>
        new Promise((resolve) => {
          const check = () => (pred() ? requestAnimationFrame(() => resolve()) : requestAnimationFrame(check));
          check();
        });
      tab('n1').click();
      await done(() => rich()?.querySelector('.ProseMirror')?.textContent === 'small');
      const old = rich();
  const ready = old.dataset.ready;
  // The editor is ready when its page's counter moves on (a new page starts it at 0).
  const isReady = () => (rich() === old ? rich().dataset.ready !== ready : rich()?.dataset.ready !== '0');
      // Every frame painted while the note opens: the first with the note's beginning in the
      // editor, and the longest gap between two frames (the window frozen meanwhile).
      const t0 = performance.now();
      let first = null;
      let lastFrame = t0;
      let gap = 0;
      tab(id).click();
      await done(() => {
        const now = performance.now();
        gap = Math.max(gap, now - lastFrame);
        lastFrame = now;
        if (first === null && rich()?.querySelector('.ProseMirror h2')?.textContent === '節 0') first = now - t0;
        return first !== null && isReady();
      });
      return { total: performance.now() - t0, first, gap };
    }, `big${k}`);
    console.log(`[bench] ${mb} MB note in the rich-text editor: beginning shown after ${open.first?.toFixed(0) ?? '-'} ms, whole note usable in ${open.total.toFixed(0)} ms (goal ≤ 1000 ms), longest frame gap ${open.gap.toFixed(0)} ms`);
    await page.waitForTimeout(1000);

    // From a key or a click to the painted frame with `target` in view.
    const lastHeading = [...texts[k].matchAll(/^## (.+)$/gm)].at(-1)[1];
    const setUp = (target) =>
      page.evaluate(([target, lastHeading]) => {
        const root = document.querySelector('.session-pane .note-rich');
        const pm = root.querySelector('.ProseMirror');
        const range = document.createRange();
        range.setStart(pm.firstElementChild, 0);
        range.collapse(true);
        pm.focus();
        window.getSelection().removeAllRanges();
        window.getSelection().addRange(range);
        const shown = () => {
          const box = root.getBoundingClientRect();
          const el = target === 'end' ? [...root.querySelectorAll('p')].find((p) => p.textContent.includes('END-OF-NOTE')) : [...root.querySelectorAll('h2')].find((h) => h.textContent === lastHeading);
          const r = el?.getBoundingClientRect();
          return !!r && r.top < box.bottom && r.bottom > box.top;
        };
        window.__jump = new Promise((resolve) => {
          root.addEventListener(
            target === 'end' ? 'keydown' : 'click',
            (e) => {
              const t0 = e.timeStamp;
              const check = () => (shown() ? requestAnimationFrame(() => resolve(performance.now() - t0)) : requestAnimationFrame(check));
              requestAnimationFrame(check);
            },
            { once: true, capture: true },
          );
        });
      }, [target, lastHeading]);
    // A jump that never shows its target is a figure of its own, not a benchmark that hangs.
    const arrived = () =>
      page.evaluate(() => Promise.race([window.__jump, new Promise((resolve) => setTimeout(() => resolve(Number.POSITIVE_INFINITY), 30_000))]));
    await setUp('end');
    await page.keyboard.press('Control+End');
    const jump = await arrived();
    await page.evaluate(() => (document.querySelector('.session-pane .note-rich').scrollTop = 0));
    await page.waitForTimeout(1000);
    await setUp('heading');
    // The link sits in the note's first part, which scrolling back to the top must bring back
    // into the editor; a part that never comes back is a figure too, not ten minutes of waiting.
    const clicked = await page
      .locator('.session-pane .note-rich a', { hasText: '最後の節へ' })
      .click({ timeout: 30_000 })
      .then(() => true, () => false);
    if (!clicked) console.log(`[bench] ${mb} MB note: the link at the note's start was not in the editor 30 s after scrolling back to the top`);
    const link = clicked ? await arrived() : Number.POSITIVE_INFINITY;
    await page.waitForTimeout(1000);

    // Typing at the start, the middle and the end: each key press to the frame painted after it.
    const typed = {};
    const saves = {};
    for (const where of ['start', 'middle', 'end']) {
      await page.evaluate(async (where) => {
        const root = document.querySelector('.session-pane .note-rich');
        const frame = () => new Promise((r) => requestAnimationFrame(r));
        if (where === 'start') root.scrollTop = 0;
        else if (where === 'middle') root.scrollTop = (root.scrollHeight - root.clientHeight) / 2;
        else root.scrollTop = root.scrollHeight;
        // The paragraph of an editor nearest the middle of the view, once the parts there are in.
        const box = root.getBoundingClientRect();
        const mid = (box.top + box.bottom) / 2;
        let block = null;
        for (let i = 0; i < 600 && !block; i++) {
          await frame();
          const ps = [...root.querySelectorAll('.ProseMirror > p')].filter((p) => {
            const r = p.getBoundingClientRect();
            return r.bottom > box.top && r.top < box.bottom;
          });
          block = where === 'end' ? ps.find((p) => p.textContent.includes('END-OF-NOTE')) : ps.sort((a, b) => Math.abs(a.getBoundingClientRect().top - mid) - Math.abs(b.getBoundingClientRect().top - mid))[0];
        }
        const pm = block.closest('.ProseMirror');
        const range = document.createRange();
        range.selectNodeContents(block);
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
        window.__onKey?.();
        const onKey = (e) => {
          const start = e.timeStamp;
          requestAnimationFrame(() => {
            pending.push(start);
            channel.port2.postMessage(0);
          });
        };
        root.addEventListener('keydown', onKey);
        window.__onKey = () => root.removeEventListener('keydown', onKey);
      }, where);
      await page.waitForTimeout(1000);
      const writes = () => page.evaluate(() => window.__harness.calls.filter((c) => c.name === 'write_text_file' || c.name === 'note_save').length);
      const written = await writes();
      // Twenty keys, or as many as 10 s allow past the third: where a key takes seconds, far past
      // the goal, more of them add minutes to the suite and nothing to the figure.
      const began = Date.now();
      for (let i = 0; i < 20 && (i < 3 || Date.now() - began < 10_000); i++) {
        await page.keyboard.type(i % 10 === 9 ? ' ' : 'x');
        await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))));
      }
      typed[where] = (await page.evaluate(() => window.__typing)).sort((a, b) => a - b);
      // Saves of the note (and its history) while typing: their keys may wait for them.
      saves[where] = (await writes()) - written;
    }
    const elements = await page.evaluate(() => document.querySelector('.session-pane .note-rich').querySelectorAll('*').length);
    const med = (xs) => xs[xs.length >> 1].toFixed(1);
    const p95 = (xs) => xs[Math.min(xs.length - 1, Math.floor(xs.length * 0.95))].toFixed(1);
    console.log(
      `[bench] ${mb} MB note: Ctrl+End to the painted end ${jump.toFixed(0)} ms, link to the last heading ${link.toFixed(0)} ms (goal ≤ 1000 ms); elements in the editor ${elements}; key press to painted frame p95 at the start ${p95(typed.start)} ms, middle ${p95(typed.middle)} ms, end ${p95(typed.end)} ms over ${typed.start.length}/${typed.middle.length}/${typed.end.length} keys (goal ≤ 16 ms), median ${med(typed.start)} / ${med(typed.middle)} / ${med(typed.end)} ms; files written while typing ${saves.start} / ${saves.middle} / ${saves.end}`,
    );
  }
} finally {
  await browser.close();
  await host.stop();
}
