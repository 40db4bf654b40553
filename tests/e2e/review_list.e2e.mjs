// The review list against the test host: its rewrites of the rules files keep what the agent
// merged on disk, its prompts reach the plugin session, and service addresses become links only
// when they are web addresses.
import assert from 'node:assert/strict';
import { readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { createAgent, launchBrowser, missingPrerequisites, root, startHost, waitFor } from './support.mjs';
import { typedLines } from './stage_support.mjs';
import { buildReviewPage } from './review_support.mjs';

const missing = missingPrerequisites();

// Items as the ClickUp, Slack, Notion and calendar views hand them over.
const ITEMS = [
  { id: 'cu1', primary: 'Fix login', listName: 'Sprint', date: '2026-12-15T09:00:00Z', label: '対応必要', ruleKey: 'Sprint', primaryUrl: 'https://app.clickup.com/t/cu1' },
  { id: 'sl1', primary: 'Aki', title: 'see https://x.example/p', listName: '#dev', date: '2026-12-15T08:00:00Z', primaryUrl: 'javascript:alert(document.domain)' },
  { id: 'no1', primary: 'Roadmap', title: 'Q2', date: '2026-12-14T08:00:00Z', ruleKey: 'Docs' },
  { id: 'gc1', primary: 'Standup', date: '2026-12-14', dim: true },
];

describe('review list in the browser', { skip: missing.length ? `missing: ${missing.join(', ')}` : false }, () => {
  let host;
  let browser;
  let page;
  let ws;
  let dist;

  before(async () => {
    host = await startHost();
    dist = await buildReviewPage();
    browser = await launchBrowser({ dist });
    ws = await host.call('plugin_ensure_workspace', { pluginId: 'clickup', templates: {}, data: { 'state.json': '{"view":"report"}\n' } });
    const session = await createAgent(host, 'clickup');
    const [meta] = await host.call('session_list');
    page = await browser.context.newPage();
    const shim = readFileSync(path.join(root, 'tests/harness/shim.js'), 'utf8').replace('__HARNESS_CONFIG__', JSON.stringify({ url: host.url }));
    await page.addInitScript(shim);
    await page.addInitScript((review) => (window.__review = review), {
      session: { ...meta, id: session?.id ?? meta.id, cwd: ws },
      items: ITEMS,
      config: { what: 'タスク', labels: ['対応必要'], commentsFile: 'comments.json' },
      updatedAt: 't1',
    });
    await page.goto(`${browser.origin}/index.html`);
    await page.locator('.riv-row').first().waitFor();
  });
  after(async () => {
    await browser?.close();
    await host?.stop();
    if (dist) rmSync(dist, { recursive: true, force: true });
  });

  const file = (name) => path.join(ws, name);
  const read = (name) => {
    try {
      return readFileSync(file(name), 'utf8');
    } catch {
      return null;
    }
  };
  const row = (id) => page.locator(`.riv-row[data-item-id="${id}"]`);

  it('shows a script address as text and a web address as a link', async () => {
    await row('sl1').locator('.gmail-row-body').click();
    const drawer = page.locator('.riv-drawer');
    await drawer.waitFor();
    assert.equal(await drawer.locator('a[href^="javascript"]').count(), 0);
    assert.equal(await drawer.locator('.riv-drawer-head a').count(), 0);
    assert.equal(await drawer.locator('.riv-drawer-title-line').textContent(), 'see https://x.example/p');
    await row('cu1').locator('.gmail-row-body').click();
    await waitFor(async () => (await drawer.locator('.riv-drawer-head a').getAttribute('href').catch(() => null)) === 'https://app.clickup.com/t/cu1', 'the link');
    assert.equal(await drawer.locator('.riv-drawer-head a').getAttribute('rel'), 'noopener noreferrer');
  });

  it('rewrites the label rules from the file as it is now', async () => {
    writeFileSync(file('label_rules.json'), '{"agent wrote": "対応必要"}\n');
    await row('no1').locator('.riv-label-btn').click();
    await waitFor(() => read('label_rules.json')?.includes('Docs'), 'the rule');
    assert.equal(read('label_rules.json'), '{\n  "agent wrote": "対応必要",\n  "Docs": "対応必要"\n}\n');
    await waitFor(() => read('memory.md')?.includes('🏷 「Roadmap」を 対応必要 にした'), 'the memory line');

    writeFileSync(file('label_rules.json'), '{"agent wrote": "対応必要", "Docs": ');
    await row('no1').locator('.riv-label-btn').click();
    assert.equal(await row('no1').locator('.riv-label-btn').textContent(), '対応必要');
    await waitFor(() => read('memory.md')?.includes('を 通常 にした'), 'the second memory line');
    assert.equal(read('label_rules.json'), '{"agent wrote": "対応必要", "Docs": ', 'a broken file is left alone');
  });

  it('types a summary request into the session and shows the summary the agent merges', async () => {
    await row('gc1').locator('.riv-summary-btn').click();
    const line = await waitFor(() => typedLines(host.home).find((l) => l.startsWith('タスク id gc1（Standup）')), 'the summary prompt', 30_000);
    assert.match(line, /"title": "Standup"/);
    assert.equal(read('summary_rules.json'), '{\n  "Standup": true\n}\n');
    writeFileSync(file('summaries.json'), JSON.stringify({ gc1: { summary: 'daily sync', title: 'Standup', created_at: '2026-12-15T00:00:00Z' } }));
    await waitFor(async () => (await row('gc1').locator('.riv-has-summary').count()) === 1, 'the summary badge');
    await page.locator('.riv-drawer button', { hasText: '要約対象から削除' }).click();
    await waitFor(() => read('summaries.json') === '{}\n' && read('summary_rules.json') === '{}\n', 'both entries removed');
    await waitFor(async () => (await page.locator('.riv-drawer').count()) === 0, 'the drawer closed');
  });

  it('draws a long list a page at a time as its end comes into view', async () => {
    const many = Array.from({ length: 150 }, (_, i) => ({ id: `m${i}`, primary: `item ${i}`, date: new Date(Date.UTC(2026, 11, 1) - i * 60_000).toISOString() }));
    await page.evaluate((items) => window.__setReviewItems(items, 't2'), many);
    const rows = () => page.locator('.riv-row').count();
    // The rows fill the list and run past its end, without every item drawn.
    const fills = () => page.locator('.gmail-list').evaluate((el) => el.scrollHeight > el.clientHeight);
    await waitFor(async () => (await rows()) > 0 && (await fills()), 'the first page filling the list');
    const first = await rows();
    assert.ok(first < 150, `${first} rows drawn at first`);
    let seen = first;
    while (seen < 150) {
      await page.locator('.gmail-list').evaluate((el) => el.scrollTo(0, el.scrollHeight));
      await waitFor(async () => (await rows()) > seen, `more rows than ${seen}`);
      seen = await rows();
    }
    assert.equal(seen, 150);
    assert.equal(await page.locator('.riv-row').last().getAttribute('data-item-id'), 'm149');
    // Another filter and back: the list starts again at its first page.
    await page.locator('.gmail-chip', { hasText: '対応必要' }).click();
    await page.locator('.gmail-chip', { hasText: '全' }).click();
    await waitFor(async () => (await rows()) < 150, 'the first page again');
  });

  it('holds a dragged drawer within its bounds and keeps the width it was left at', async () => {
    await page.evaluate((items) => window.__setReviewItems(items, 't3'), ITEMS);
    await row('cu1').locator('.gmail-row-body').click();
    const drawer = page.locator('.riv-drawer');
    await drawer.waitFor();
    const settled = () => drawer.evaluate((el) => Promise.all(el.getAnimations().map((a) => a.finished)).then(() => true));
    const drag = async (dx) => {
      await settled();
      const h = await page.locator('.gmail-drawer-resize').boundingBox();
      await page.mouse.move(h.x + 3, h.y + 40);
      await page.mouse.down();
      await page.mouse.move(h.x + 3 + dx, h.y + 40, { steps: 4 });
      await page.mouse.up();
      return (await drawer.boundingBox()).width;
    };
    assert.equal(await drag(-1000), 680);
    assert.equal(await page.evaluate(() => localStorage.getItem('korvane.riv.drawerW.v1')), '680');
    assert.equal(await drag(1000), 260);
    // A stored 250 is above the floor of 240 and is used; the next drag snaps it to 260.
    await page.evaluate(() => localStorage.setItem('korvane.riv.drawerW.v1', '250'));
    await drawer.locator('button[title="閉じる"]').click();
    await waitFor(async () => (await drawer.count()) === 0, 'the drawer closed');
    await row('no1').locator('.gmail-row-body').click();
    await waitFor(async () => (await settled()) && (await drawer.boundingBox())?.width === 250, 'the stored width');
    assert.equal(await drag(2), 260);
    const pad = await page.locator('.plugin-view').evaluate((el) => el.style.getPropertyValue('--sq-detail'));
    assert.equal(pad, '268px');
  });
});
