// Benchmark of the review list in headless chromium against the test host, with 5,000 items of
// the four services: a filter chip pressed and an item marked read, each from the click to the
// painted list (goal: at most 50 ms each); first on the list's own page, then in the whole
// interface, where the Slack plugin's session shows 5,000 messages.
import { readFileSync, rmSync } from 'node:fs';
import path from 'node:path';
import { writeFileSync } from 'node:fs';
import { createAgent, launchBrowser, missingPrerequisites, root, startHost, waitFor } from './support.mjs';
import { openStage, registerMcp } from './stage_support.mjs';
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

const show = (name, xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return `${name} max ${s.at(-1).toFixed(1)} ms, median ${s[Math.floor(s.length / 2)].toFixed(1)} ms`;
};

/// The page's clicks, shared with the real window's benchmark.
const clicks = readFileSync(path.join(root, 'tests/e2e/review_clicks.js'), 'utf8').replace(/^\/\/.*\n/gm, '');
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

  const figures = await page.evaluate(`(${clicks})()`);
  console.log(`[bench] review list of ${N} items, its own page: ${show('filter chip', figures.filter)}; ${show('mark read', figures.mark)} (goal ≤ 50 ms each)`);
} finally {
  await browser.close();
  await host.stop();
  rmSync(dist, { recursive: true, force: true });
}

// The same clicks in the interface: a Slack plugin session whose state holds 5,000 messages.
const appHost = await startHost();
const appBrowser = await launchBrowser();
try {
  registerMcp(appHost.home);
  const bundled = (p) => readFileSync(path.join(root, 'ui/src/plugins/files', p), 'utf8');
  const slack = await appHost.call('plugin_ensure_workspace', {
    pluginId: 'slack',
    templates: { 'CLAUDE.md': bundled('slack/CLAUDE.md') },
    data: { 'settings.json': bundled('slack/settings.json') },
  });
  const messages = items.map((it, i) => ({
    id: it.id, channel: `#ch${i % 12}`, sender: `Person ${i % 50}`, text: `message ${i} https://x.example/${i}`, ts: it.date,
    unread: i % 3 === 0, source: i % 2 ? 'メンション' : 'チャンネル', gist: `gist ${i}`, label: it.label, reason: 'listed',
  }));
  writeFileSync(path.join(slack, 'state.json'), JSON.stringify({ view: 'report', updated_at: 't1', report: { fetched_at: 't1', items: messages } }));
  const app = (await openStage(appBrowser, appHost)).page;
  await app.evaluate((dir) => window.__stage.folders.push(dir), slack);
  await app.locator('.welcome-empty .welcome-choose').click();
  await waitFor(() => app.evaluate(() => document.querySelectorAll('.session-pane .riv-row').length > 0), 'the messages', 30_000);
  const inApp = await app.evaluate(`(${clicks})()`);
  console.log(`[bench] review list of ${N} items in the interface: ${show('filter chip', inApp.filter)}; ${show('mark read', inApp.mark)} (goal ≤ 50 ms each)`);
} finally {
  await appBrowser.close();
  await appHost.stop();
}
