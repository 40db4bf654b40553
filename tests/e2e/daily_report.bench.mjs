// Benchmark of the daily report plugin in headless chromium against the test host: switching to
// the chart tab of a report with 365 rows (one per day), from the click to the painted chart
// (goal: at most 200 ms each).
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { launchBrowser, missingPrerequisites, root, startHost, waitFor } from './support.mjs';
import { openStage, registerMcp } from './stage_support.mjs';

const missing = missingPrerequisites();
if (missing.length) {
  console.log(`daily report benchmark skipped (missing: ${missing.join(', ')})`);
  process.exit(0);
}

const DAYS = 365;
const bundled = (p) => readFileSync(path.join(root, 'ui/src/plugins/files', p), 'utf8');
const host = await startHost();
registerMcp(host.home);
const browser = await launchBrowser();
try {
  const ws = await host.call('plugin_ensure_workspace', {
    pluginId: 'posthog-daily',
    templates: { 'CLAUDE.md': bundled('posthog-daily/CLAUDE.md') },
    data: { 'settings.json': bundled('posthog-daily/settings.json') },
  });
  const cards = Array.from({ length: DAYS }, (_, i) => {
    const day = new Date(Date.UTC(2026, 0, 1 + i)).toISOString().slice(0, 10);
    const today = 1000 + ((i * 7919) % 5000);
    const yesterday = 1000 + ((i * 104729) % 5000);
    return { product: day, today, yesterday, delta_pct: Math.round(((today - yesterday) / yesterday) * 100) };
  });
  writeFileSync(path.join(ws, 'state.json'), JSON.stringify({ view: 'report', updated_at: '2026-12-31T00:00:00Z', report: { date: '2026-12-31', cards, anomalies: ['x'] } }));
  const { page } = await openStage(browser, host);
  await page.evaluate((dir) => window.__stage.folders.push(dir), ws);
  await page.locator('.welcome-empty .welcome-choose').click();
  await waitFor(() => page.evaluate(() => document.querySelectorAll('.session-pane .dr-card').length === 365), 'the cards', 30_000);

  const times = await page.evaluate(async (n) => {
    const tab = (label) => [...document.querySelectorAll('.session-pane .plugin-tab')].find((t) => t.textContent.includes(label));
    const painted = (done) =>
      new Promise((resolve) => {
        const check = () => (done() ? requestAnimationFrame(() => setTimeout(resolve, 0)) : requestAnimationFrame(check));
        check();
      });
    const out = [];
    for (let k = 0; k < 10; k++) {
      const t0 = performance.now();
      tab('チャート').click();
      await painted(() => document.querySelectorAll('.session-pane .plugin-chart-bar-today').length === n);
      out.push(performance.now() - t0);
      tab('カード').click();
      await painted(() => document.querySelectorAll('.session-pane .dr-card').length === n);
    }
    return out;
  }, DAYS);
  const sorted = [...times].sort((a, b) => a - b);
  console.log(
    `[bench] daily report chart of ${DAYS} days: max ${sorted.at(-1).toFixed(1)} ms, median ${sorted[Math.floor(sorted.length / 2)].toFixed(1)} ms over ${times.length} switches (goal ≤ 200 ms each)`,
  );
} finally {
  await browser.close();
  await host.stop();
}
