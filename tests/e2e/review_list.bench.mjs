// Benchmark of the review list in headless chromium against the test host, with 5,000 items of
// the four services: a filter chip pressed and an item marked read, each from the click to the
// painted list (goal: at most 50 ms each).
import { readFileSync, rmSync } from 'node:fs';
import path from 'node:path';
import { createAgent, launchBrowser, missingPrerequisites, root, startHost } from './support.mjs';
import { buildReviewPage } from './review_support.mjs';

const missing = missingPrerequisites();
if (missing.length) {
  console.log(`review list benchmark skipped (missing: ${missing.join(', ')})`);
  process.exit(0);
}

const N = 5000;
const LABELS = ['対応必要', '要約候補', '掘り起こし', '削除候補', '通常'];
const items = Array.from({ length: N }, (_, i) => {
  const kind = i % 4;
  const date = new Date(Date.UTC(2026, 11, 15, 12) - i * 60_000).toISOString();
  const base = { id: `i${i}`, date, label: LABELS[i % LABELS.length], reason: 'listed' };
  if (kind === 0) return { ...base, primary: `Task ${i}`, listName: 'Sprint', parentName: 'Epic', statusLabel: 'open', statusColor: '#d33', source: 'メンション', meta: ['high'] };
  if (kind === 1) return { ...base, primary: `Person ${i % 50}`, title: `message ${i} https://x.example/${i}`, listName: '#dev', unread: true };
  if (kind === 2) return { ...base, primary: `Page ${i}`, parentName: 'Docs', snippet: 'edited' };
  return { ...base, primary: `Event ${i}`, date: date.slice(0, 10), dim: i % 8 === 3 };
});

const host = await startHost();
const dist = await buildReviewPage();
const browser = await launchBrowser({ dist });
try {
  const ws = await host.call('plugin_ensure_workspace', { pluginId: 'slack', templates: {}, data: { 'state.json': '{"view":"report"}\n' } });
  await createAgent(host, 'slack');
  const [meta] = await host.call('session_list');
  const page = await browser.context.newPage();
  const shim = readFileSync(path.join(root, 'tests/harness/shim.js'), 'utf8').replace('__HARNESS_CONFIG__', JSON.stringify({ url: host.url }));
  await page.addInitScript(shim);
  await page.addInitScript((review) => (window.__review = review), {
    session: { ...meta, cwd: ws },
    items,
    config: { what: 'メッセージ', labels: LABELS.slice(0, 4), showUnread: true, layout: 'task' },
    updatedAt: 't1',
  });
  await page.goto(`${browser.origin}/index.html`);
  await page.locator('.riv-row').first().waitFor();

  const figures = await page.evaluate(async () => {
    const painted = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    const chip = (prefix) => [...document.querySelectorAll('.gmail-chip')].find((c) => c.textContent.startsWith(prefix));
    const filter = [];
    const mark = [];
    const order = ['対応必要', '全', '要約候補', '未読', '削除候補', '全'];
    for (let k = 0; k < 24; k++) {
      const t0 = performance.now();
      chip(order[k % order.length]).click();
      await painted();
      filter.push(performance.now() - t0);
    }
    chip('全').click();
    await painted();
    for (let k = 0; k < 24; k++) {
      const button = document.querySelectorAll('.riv-read-btn')[k];
      const t0 = performance.now();
      button.click();
      await painted();
      mark.push(performance.now() - t0);
    }
    return { filter, mark };
  });
  const show = (name, xs) => {
    const s = [...xs].sort((a, b) => a - b);
    return `${name} max ${s.at(-1).toFixed(1)} ms, median ${s[Math.floor(s.length / 2)].toFixed(1)} ms`;
  };
  console.log(`[bench] review list of ${N} items: ${show('filter chip', figures.filter)}; ${show('mark read', figures.mark)} (goal ≤ 50 ms each)`);
} finally {
  await browser.close();
  await host.stop();
  rmSync(dist, { recursive: true, force: true });
}
