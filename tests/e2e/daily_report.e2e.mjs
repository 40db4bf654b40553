// The daily analytics report plugin in the real interface against the test host: the setup form
// stores the key in the private settings file and types only where it is, and the report the
// agent writes shows as cards, a table and a chart.
import assert from 'node:assert/strict';
import { readFileSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { launchBrowser, missingPrerequisites, root, startHost, waitFor } from './support.mjs';
import { agentStarts, openStage, registerMcp, typedLines } from './stage_support.mjs';

const missing = missingPrerequisites();
const bundled = (p) => readFileSync(path.join(root, 'ui/src/plugins/files', p), 'utf8');

describe('daily report plugin in the browser', { skip: missing.length ? `missing: ${missing.join(', ')}` : false }, () => {
  let host;
  let browser;
  let page;
  let ws;

  before(async () => {
    host = await startHost();
    registerMcp(host.home);
    browser = await launchBrowser();
    ({ page } = await openStage(browser, host));
  });
  after(async () => {
    await browser?.close();
    await host?.stop();
  });

  const view = () =>
    page.evaluate(() => {
      const v = document.querySelector('.session-pane .plugin-view');
      return v && { view: v.getAttribute('data-view'), text: v.textContent, tabs: [...v.querySelectorAll('.plugin-tab')].map((t) => t.textContent) };
    });
  const writeState = (obj) => writeFileSync(path.join(ws, 'state.json'), JSON.stringify(obj));

  it('starts fresh with the waiting view and the instructions of the catalogue', async () => {
    ws = await host.call('plugin_ensure_workspace', {
      pluginId: 'posthog-daily',
      templates: { 'CLAUDE.md': bundled('posthog-daily/CLAUDE.md'), 'README.md': bundled('posthog-daily/README.md') },
      data: { 'settings.json': bundled('posthog-daily/settings.json'), 'state.json': bundled('posthog-daily/state.json'), 'reports/.gitkeep': '' },
    });
    await page.evaluate((dir) => window.__stage.folders.push(dir), ws);
    await page.locator('.welcome-empty .welcome-choose').click();
    await waitFor(() => agentStarts(host.home).length === 1, 'the agent start');
    assert.equal(readFileSync(path.join(ws, 'CLAUDE.md'), 'utf8'), bundled('posthog-daily/CLAUDE.md'));
    await waitFor(async () => (await view())?.text.includes('Claude が処理中…'), 'the loading view');
  });

  it('stores the key privately and types only where it is', async () => {
    writeState({ view: 'setup_needed', updated_at: '2026-12-16T00:00:00Z' });
    const form = page.locator('.session-pane .dr-setup');
    await form.waitFor();
    await form.locator('input[name="api_key"]').fill('  phx_very_secret  ');
    await form.locator('button[type="submit"]').click();
    assert.equal(await form.locator('button[type="submit"]').textContent(), '接続して試す →', 'nothing is sent without a project');
    await form.locator('input[name="project_id"]').fill('398811');
    await form.locator('button[type="submit"]').click();
    const line = await waitFor(() => typedLines(host.home).find((l) => l.startsWith('PostHog 接続情報を受け取りました。')), 'the setup message', 30_000);
    assert.equal(
      line,
      'PostHog 接続情報を受け取りました。CLAUDE.md の手順に従い settings.json に保存してレポートを生成してください。データ: ' +
        '{"api_key":"./settings.json","project_id":"398811","focus_event":"","host":"https://us.posthog.com"}',
    );
    assert.equal(await form.locator('button[type="submit"]').textContent(), '送信中…');
    const settings = path.join(ws, 'settings.json');
    assert.deepEqual(JSON.parse(readFileSync(settings, 'utf8')), { api_key: 'phx_very_secret', project_id: '398811', focus_event: '', host: 'https://us.posthog.com' });
    assert.equal(statSync(settings).mode & 0o777, 0o600);
    assert.ok(!readFileSync(path.join(host.home, 'agent.jsonl'), 'utf8').includes('phx_very_secret'));
  });

  it('shows the report as cards, table and chart with the focus and the anomalies', async () => {
    writeState({
      view: 'report',
      updated_at: '2026-12-16T01:00:00Z',
      report: {
        date: '2026-12-15',
        cards: [
          { product: 'app', today: 1234, yesterday: 1000, delta_pct: 23 },
          { product: '', today: 10, yesterday: 20, delta_pct: -50 },
        ],
        focus: { event_name: 'dl_button_clicked', today: 42, yesterday: 40 },
        anomalies: ['(no product) が半減。計測を確認してください。'],
      },
    });
    const got = await waitFor(async () => (await view())?.view === 'report' && view(), 'the report view');
    assert.deepEqual(got.tabs.slice(0, 3), ['▣カード', '▦テーブル', '▱チャート']);
    const pane = page.locator('.session-pane .plugin-view');
    const changes = await pane.locator('.dr-change').allTextContents();
    assert.deepEqual(changes, ['+23% ↑', '-50% ↓']);
    assert.match(await pane.locator('.dr-focus').textContent(), /dl_button_clicked 今日 42 \/ 昨日 40/);
    assert.match(await pane.locator('.dr-anomalies').textContent(), /⚠️ 異常値ハイライト/);
    await pane.locator('.plugin-tab', { hasText: 'テーブル' }).click();
    const cells = await pane.locator('.dr-table tbody tr').nth(1).locator('td').allTextContents();
    assert.deepEqual(cells, ['(no product)', '10', '20', '-50%']);
    await pane.locator('.plugin-tab', { hasText: 'チャート' }).click();
    const bars = await pane.locator('.plugin-chart-bar-today').evaluateAll((els) => els.map((e) => Number(e.getAttribute('width'))));
    assert.deepEqual(bars, [460, (10 / 1234) * 460]);
    assert.equal(await pane.locator('svg.dr-chart').getAttribute('height'), String(2 * 48 + 24));
  });
});
