// Benchmark of a plugin view in headless chromium against the test host: an artifact page that
// posts 100 messages a second to the host for 10 s (goal: the main page's largest gap between
// animation frames at most 50 ms), and switching between the 20 page tabs of a user-made plugin
// (goal: at most 100 ms from click to the painted tab, each).
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { launchBrowser, missingPrerequisites, startHost, waitFor } from './support.mjs';
import { openStage, registerMcp } from './stage_support.mjs';
import { frameGaps, gapSummary } from './frame_probe.mjs';

const missing = missingPrerequisites();
if (missing.length) {
  console.log(`plugin benchmark skipped (missing: ${missing.join(', ')})`);
  process.exit(0);
}

const TABS = 20;
const host = await startHost();
registerMcp(host.home);
const browser = await launchBrowser();
try {
  const ws = path.join(host.home, 'korvane/plugins/bench-plugin');
  mkdirSync(ws, { recursive: true });
  writeFileSync(path.join(ws, 'CLAUDE.md'), '# bench\n');
  writeFileSync(path.join(ws, 'state.json'), '{"view":"report"}\n');
  const pages = [];
  for (let i = 0; i < TABS; i++) {
    pages.push({ id: `t${i}`, label: `tab ${i}`, file: `page-${i}.html`, type: 'html' });
    writeFileSync(path.join(ws, `page-${i}.html`), `<!doctype html><p>page ${i}</p>`);
  }
  // The first page posts 100 messages a second; the host takes each and ignores its type.
  writeFileSync(path.join(ws, 'page-0.html'), `<!doctype html><p>poster</p><script>
    let n = 0; setInterval(() => parent.postMessage({ type: 'korvane:bench', n: n++ }, '*'), 10);
  </script>`);
  writeFileSync(path.join(ws, 'pages.json'), JSON.stringify(pages));
  const { page } = await openStage(browser, host, {});
  await page.evaluate((dir) => window.__stage.folders.push(dir), ws);
  await page.locator('.welcome-empty .welcome-choose').click();
  await waitFor(() => page.evaluate(() => document.querySelectorAll('.session-pane .plugin-tab[data-tab-id]').length >= 20), 'the plugin tabs', 30_000);
  await new Promise((r) => setTimeout(r, 1500));

  const gap = gapSummary(await frameGaps(page, 10_000), 50).max;
  console.log(`[bench] artifact posting 100 msg/s for 10 s: largest frame gap ${gap.toFixed(1)} ms (goal ≤ 50 ms)`);

  const times = await page.evaluate(async (n) => {
    const out = [];
    for (let k = 0; k < 2 * n; k++) {
      const id = `t${(k + 1) % n}`;
      const tab = document.querySelector(`.session-pane .plugin-tab[data-tab-id="${id}"]`);
      const t0 = performance.now();
      tab.click();
      await new Promise((resolve) => {
        const check = () => (tab.classList.contains('active') ? requestAnimationFrame(() => resolve()) : requestAnimationFrame(check));
        check();
      });
      out.push(performance.now() - t0);
    }
    return out;
  }, TABS);
  times.sort((a, b) => a - b);
  console.log(`[bench] switching ${TABS} plugin tabs: max ${times.at(-1).toFixed(1)} ms, median ${times[times.length >> 1].toFixed(1)} ms (goal ≤ 100 ms each)`);
} finally {
  await browser.close();
  await host.stop();
}
