import { describe, expect, it } from 'vitest';
import { entryForPlugin } from '../catalog';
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
    for (const words of ['`max`', '`range_days`', '"対応必要"', '"通常"', '「<id> についての質問: …」', '「<id> の詳細を要約して summaries.json に保存」', `各${what}に`])
      expect(section).toContain(words);
  });

  it('gives the other plugins no such section', () => {
    for (const id of ['gmail', 'gcal', 'posthog-daily']) expect(claudeMd(id)).not.toContain(HEAD);
  });

  it('asks in the summary prompt for the shape the instructions name', () => {
    expect(summaryPrompt('タスク', { id: 'x', primary: 'p' })).toContain('./summaries.json に {"x": {"summary": "...", "title": "p", "created_at": "<ISO8601>"}}');
  });
});
