// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { entryForPlugin } from '../catalog';
import { POSTHOG_SETUP_LEAD } from './dailyReport';
import { summaryPrompt } from './reviewList';

const claudeMd = (id: string) => entryForPlugin(id).workspaceTemplates?.['CLAUDE.md'] ?? '';
const HEAD = '## リッチ UI 連携 (ラベル / 要約 / チャット) — 取得時に必ず反映';

describe('review list instructions', () => {
  it.each([
    ['clickup', 'タスク', 'リスト名'],
    ['slack', 'メッセージ', 'チャンネル名 or 送信者'],
    ['notion', 'ページ', '親ページ/DB or 種別'],
  ])('%s ends with the rich UI section for its items and groups', (id, what, key) => {
    const text = claudeMd(id);
    const section = text.slice(text.indexOf(HEAD));
    expect(text.indexOf(HEAD)).toBeGreaterThan(0);
    expect(section.slice(HEAD.length)).not.toMatch(/\n## /);
    expect(section).toContain(`「グループ」は **${key}**`);
    for (const file of ['./settings.json', './label_rules.json', './summary_rules.json', './summaries.json', './chats.json']) expect(section).toContain(file);
    for (const words of [
      '`max`',
      '`range_days`',
      '"対応必要"',
      '"通常"',
      '「<id> についての質問: …」',
      '「<id> の詳細を要約して summaries.json に保存」',
      `各${what}に`,
    ])
      expect(section).toContain(words);
  });

  it('gives the other plugins no such section', () => {
    for (const id of ['gmail', 'gcal', 'posthog-daily']) expect(claudeMd(id)).not.toContain(HEAD);
  });

  it('asks in the summary prompt for the shape the instructions name', () => {
    expect(summaryPrompt('タスク', { id: 'x', primary: 'p' })).toContain(
      './summaries.json に {"x": {"summary": "...", "title": "p", "created_at": "<ISO8601>"}}',
    );
  });
});

describe('daily report instructions', () => {
  const text = claudeMd('posthog-daily');
  it('keeps the sections in their order', () => {
    const heads = [...text.matchAll(/^#{1,2} .*$/gm)].map((m) => m[0]);
    expect(heads).toEqual([
      '# PostHog Daily Report — korvane プラグイン',
      '## 🚨 最重要: ユーザーはこのターミナルを見ません',
      '## 認証情報の置き場所',
      '## レポート生成手順',
      '## 出力フォーマット (Markdown レポート)',
      '## 📊 PostHog Daily Report (YYYY-MM-DD)',
      '## 注目イベント: dl_button_clicked',
      '## 異常値ハイライト',
      '## 🔌 korvane UI 連携 (state.json) — 重要',
      '## 注意',
    ]);
  });

  it('gives the queries, the endpoint and the report keys word for word', () => {
    for (const words of [
      'SELECT toDate(timestamp) as day, properties.product as product, count() as n FROM events WHERE timestamp >= today() - 2 GROUP BY day, product ORDER BY day DESC, n DESC',
      "SELECT toDate(timestamp) as day, count() as n FROM events WHERE event = '<NAME>' AND timestamp >= today() - 2 GROUP BY day ORDER BY day DESC",
      '/api/projects/<ID>/query/',
      'Authorization: Bearer',
      './reports/YYYY-MM-DD.md',
      '| product | 昨日 | 一昨日 | 変化 |',
      '- 昨日: 42 回 (一昨日比 +5%)',
      '"delta_pct"',
      '{"view": "setup_needed", "updated_at": "<ISO8601>"}',
      '「データ: 」',
      '2 秒ごと',
    ])
      expect(text).toContain(words);
  });

  it('names the folder, its files and how to remove it in the README', () => {
    const readme = entryForPlugin('posthog-daily').workspaceTemplates?.['README.md'] ?? '';
    expect(readme.startsWith('# PostHog Daily Report (korvane plugin workspace)\n')).toBe(true);
    for (const words of ['~/korvane/plugins/posthog-daily/', 'CLAUDE.md', 'settings.json', 'state.json', 'reports/', 'rm -rf ~/korvane/plugins/posthog-daily'])
      expect(readme).toContain(words);
  });

  it('sends the setup lead the instructions wait for', () => {
    expect(POSTHOG_SETUP_LEAD).toBe('PostHog 接続情報を受け取りました。CLAUDE.md の手順に従い settings.json に保存してレポートを生成してください。');
    expect(entryForPlugin('browser').workspaceData?.['CLAUDE.md']).toMatch(/^# ブラウザプラグイン\n\n.*アドレスバー.*質問せず.*待機/s);
  });
});
