// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { entryForPlugin, SLACK_CLIENT_ID } from '../catalog';

const claude = (id: string) => entryForPlugin(id).workspaceTemplates!['CLAUDE.md']!;
const headings = (text: string) => text.split('\n').filter((l) => /^#{1,3} /.test(l));

describe('service plugin instruction files', () => {
  it('give the three template plugins the same sections in the same order', () => {
    const expected = (title: string) => [
      `# ${title} — korvane プラグイン (MCP 連携)`,
      '## 🚨 最重要: ユーザーはこのターミナルを見ません',
      '## 1. 認証情報 (./settings.json)',
      '## 2. 接続 (★ claude.ai 公式コネクタを最優先 ★)',
      '## 3. データ取得',
      '## 4. state.json を更新 (UI 描画用) — 重要',
      '## UI からのアクション (自由入力で届く例)',
      '## artifact (自由生成ビュー) — ★ メインセッションの Claude を呼べる',
    ];
    expect(headings(claude('slack'))).toEqual([...expected('Slack'), '## リッチ UI 連携 (ラベル / 要約 / チャット) — 取得時に必ず反映']);
    expect(headings(claude('gmail'))).toEqual(expected('Gmail 受信トレイ'));
    expect(headings(claude('gcal'))).toEqual(expected('Google カレンダー'));
  });

  it('repeat each plugin settings file as its settings block', () => {
    for (const id of ['slack', 'gmail', 'gcal', 'clickup']) {
      const settings = entryForPlugin(id).workspaceData!['settings.json']!.trim();
      expect(claude(id), id).toContain(`\`\`\`json\n${settings}\n\`\`\``);
    }
  });

  it('end the review-list plugins with the rich UI section, worded for their groups', () => {
    const tail = (id: string) => claude(id).slice(claude(id).indexOf('## リッチ UI 連携'));
    expect(tail('clickup')).toContain('「グループ」は **リスト名**');
    expect(tail('slack')).toContain('「グループ」は **チャンネル名 or 送信者**');
    expect(tail('notion')).toContain('「グループ」は **親ページ/DB or 種別**');
    expect(claude('gmail')).not.toContain('## リッチ UI 連携');
  });

  it('name the exact commands and fallbacks each service needs', () => {
    expect(claude('slack')).toContain('`claude mcp add --transport http --client-id <client id> --callback-port 3118 -s user slack <endpoint>`');
    expect(claude('slack')).toContain('"does not support dynamic client registration"');
    expect(claude('gmail')).toContain('名前 "gmail" で登録');
    expect(claude('gcal')).toContain('名前 "gcal" で登録');
    expect(claude('gcal')).toContain('「今日だけ」「来週」→ range を変えて再取得。');
    expect(claude('clickup')).toContain('CLICKUP_API_KEY と CLICKUP_TEAM_ID');
    expect(claude('clickup')).toContain('"Authorization: <api_key>"');
    expect(claude('clickup')).toContain('### 3. タスク取得 (★ 検証済みの確定手順。質問しない ★)');
    expect(claude('notion')).toContain('## 取得方針: 「自分が作成」 OR 「自分がメンションされた」ページを最近更新順');
    expect(claude('notion')).toContain('「settings.me を設定すると自分基準で絞れます」');
    // The client id itself is configuration: the file never carries it.
    expect(claude('slack')).not.toContain(SLACK_CLIENT_ID);
  });

  it.each([
    [
      'slack',
      '# Slack (korvane plugin workspace)\n\n~/korvane/plugins/slack/ — CLAUDE.md / settings.json / state.json。\n初回に Claude が Slack MCP を登録します。\n',
    ],
    ['gmail', '# Gmail (korvane plugin workspace)\n\n~/korvane/plugins/gmail/ — 初回に Claude が Google OAuth で Gmail MCP を接続します。\n'],
    ['gcal', '# Google カレンダー (korvane plugin workspace)\n\n~/korvane/plugins/gcal/ — 初回に Claude が Google OAuth で Calendar MCP を接続します。\n'],
    ['notion', '# Notion (korvane plugin workspace)\n\n~/korvane/plugins/notion/ — 初回に Claude が Notion 公式コネクタ (OAuth) を接続します。\n'],
  ])('writes the %s README', (id, text) => {
    expect(entryForPlugin(id).workspaceTemplates!['README.md']).toBe(text);
  });
});
