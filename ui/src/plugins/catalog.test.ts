import { describe, expect, it } from 'vitest';
import {
  PLUGIN_CATALOG,
  entryForPlugin,
  installableEntries,
  isPluginInstalled,
  pluginDisplayName,
  pluginIconOfPath,
  readPluginUsage,
  recordPluginUseIn,
  userPluginIds,
} from './catalog';

describe('catalogue lookups', () => {
  it('resolves ids to built-in, user-made and plain entries', () => {
    expect(entryForPlugin('').id).toBe('plain');
    expect(entryForPlugin('plain').workspaceId).toBeUndefined();
    expect(entryForPlugin(undefined).id).toBe('plain');
    expect(entryForPlugin('slack').label).toBe('Slack');
    expect(entryForPlugin('my_tool-x')).toEqual({
      id: 'my_tool-x',
      label: 'my tool x',
      description: 'あなたが作成したプラグイン',
      icon: '🧩',
      workspaceId: 'my_tool-x',
    });
  });

  it.each([
    ['my_tool-x', 'my tool x'],
    ['a--__b', 'a b'],
    ['-lead-', 'lead'],
    ['--', '--'],
  ])('display name of %s is %s', (id, name) => expect(pluginDisplayName(id)).toBe(name));

  it('icons come from the catalogue, any other plugin folder gets the puzzle piece', () => {
    expect(pluginIconOfPath('/h/korvane/plugins/slack')).toEqual({ icon: '💬', iconUrl: '/plugin-icons/slack.svg?v=2' });
    expect(pluginIconOfPath('/h/korvane/plugins/notes')).toEqual({ icon: '🗒️' });
    expect(pluginIconOfPath('/h/korvane/plugins/mine')).toEqual({ icon: '🧩' });
    expect(pluginIconOfPath('/h/work')).toBeNull();
  });

  it('lists installable entries in catalogue order and user plugins in code-unit order', () => {
    expect(installableEntries().map((e) => e.id)).toEqual(['posthog-daily', 'clickup', 'slack', 'gmail', 'gcal', 'notion', 'notes', 'sp-korvane', 'browser']);
    expect(userPluginIds(['zeta', 'slack', 'Alpha', 'beta', 'notes'])).toEqual(['Alpha', 'beta', 'zeta']);
    expect(isPluginInstalled(new Set(['slack']), entryForPlugin('slack'))).toBe(true);
    expect(isPluginInstalled(new Set(), entryForPlugin('slack'))).toBe(false);
    expect(isPluginInstalled(new Set(), entryForPlugin('plain'))).toBe(true);
  });
});

describe('workspace files', () => {
  const files = (id: string) => {
    const e = entryForPlugin(id);
    return { t: Object.keys(e.workspaceTemplates ?? {}).sort(), d: Object.keys(e.workspaceData ?? {}).sort() };
  };
  const labelled = ['settings.json', 'state.json', 'summaries.json', 'label_rules.json', 'summary_rules.json', 'chats.json'];

  it.each([
    ['posthog-daily', ['CLAUDE.md', 'README.md'], ['settings.json', 'state.json', 'artifact.html', 'reports/.gitkeep']],
    ['clickup', ['CLAUDE.md', 'README.md'], [...labelled, 'comments.json', 'artifact.html']],
    ['slack', ['CLAUDE.md', 'README.md'], [...labelled, 'comments.json', 'artifact.html']],
    ['gmail', ['CLAUDE.md', 'README.md'], [...labelled, 'artifact.html']],
    ['gcal', ['CLAUDE.md', 'README.md'], ['settings.json', 'state.json', 'artifact.html']],
    ['notion', ['CLAUDE.md', 'README.md'], [...labelled, 'artifact.html']],
    ['notes', ['CLAUDE.md', 'README.md'], ['state.json', 'meta.json', 'pages.json', 'notes/n1.md', 'assistant.json']],
    ['sp-korvane', ['CLAUDE.md'], ['state.json']],
    ['browser', [], ['CLAUDE.md', 'state.json']],
  ])('%s has its template and data files', (id, t, d) => expect(files(id)).toEqual({ t: [...t].sort(), d: [...d].sort() }));

  it('starts each workspace in its view, with the texts the agents expect', () => {
    const data = (id: string, f: string) => entryForPlugin(id).workspaceData?.[f];
    expect(data('posthog-daily', 'state.json')).toBe('{\n  "view": "loading",\n  "updated_at": null\n}\n');
    for (const id of ['clickup', 'slack', 'gmail', 'gcal', 'notion'])
      expect(data(id, 'state.json')).toBe('{\n  "view": "setup_needed",\n  "updated_at": null\n}\n');
    expect(data('notes', 'state.json')).toBe('{"view":"report"}\n');
    expect(data('browser', 'state.json')).toBe('{"view":"report"}\n');
    expect(data('sp-korvane', 'state.json')).toBe('{"view":"loading"}\n');
    expect(data('slack', 'chats.json')).toBe('{}\n');
    expect(data('notes', 'assistant.json')).toBe('[]\n');
    expect(data('notes', 'meta.json')).toBe('{\n  "label": "ノート",\n  "icon": "🗒️"\n}\n');
    expect(data('notes', 'pages.json')).toBe('[\n  {\n    "id": "n1",\n    "label": "ノート",\n    "file": "notes/n1.md",\n    "type": "wysiwyg"\n  }\n]\n');
    expect(entryForPlugin('notes').workspaceTemplates?.['README.md']?.split('\n')[0]).toBe('# ノート (korvane plugin workspace)');
    expect(data('posthog-daily', 'reports/.gitkeep')).toBe('');
    expect(JSON.parse(data('posthog-daily', 'settings.json')!)).toEqual({ api_key: '', project_id: '', focus_event: '', host: 'https://us.posthog.com' });
    expect(JSON.parse(data('gmail', 'settings.json')!)).toEqual({ connected: false, query: 'newer_than:2d', max: 50 });
    expect(data('gcal', 'artifact.html')).toContain('自由生成ビュー');
  });

  it('gives every CLAUDE.md its title line, and the data plugins the terminal rule', () => {
    for (const e of PLUGIN_CATALOG) {
      const text = e.workspaceTemplates?.['CLAUDE.md'] ?? e.workspaceData?.['CLAUDE.md'];
      if (!e.workspaceId) continue;
      const ownTitle: Record<string, string> = {
        'posthog-daily': '# PostHog Daily Report — korvane プラグイン\n',
        browser: '# ブラウザプラグイン\n',
        'sp-korvane': '# スマホ de Korvane — セットアップガイド (korvane プラグイン)\n',
      };
      const title = { clickup: 'ClickUp タスクボード', gmail: 'Gmail 受信トレイ', notion: 'Notion ノート' }[e.id] ?? e.label;
      const own = ownTitle[e.id];
      if (own) expect(text?.startsWith(own), e.id).toBe(true);
      else expect(text, e.id).toMatch(new RegExp(`^# ${title} — korvane プラグイン`));
      if (!['notes', 'browser'].includes(e.id)) expect(text).toContain('## 🚨 最重要: ユーザーはこのターミナルを見ません');
    }
    expect(entryForPlugin('slack').workspaceTemplates?.['CLAUDE.md']).toMatch(/^# Slack — korvane プラグイン \(MCP 連携\)\n/);
  });

  it('registers the three vendor servers, Slack with its fixed client', () => {
    const servers = PLUGIN_CATALOG.filter((e) => e.mcpServer).map((e) => e.mcpServer!);
    expect(servers.map((s) => s.name)).toEqual(['clickup', 'slack', 'notion']);
    for (const s of servers) expect(new URL(s.url)).toMatchObject({ protocol: 'https:', pathname: '/mcp' });
    expect(servers[1]).toMatchObject({ clientId: '5238047719260.3471826059314', callbackPort: 3118 });
  });
});

describe('usage record', () => {
  const mem = (init: string | null) => {
    let v = init;
    return { getItem: () => v, setItem: (_k: string, x: string) => void (v = x), get: () => v };
  };
  it.each([[null], ['not json'], ['[1,2]'], ['"x"'], ['null']])('reads %s as empty and records over it', (init) => {
    const s = mem(init);
    expect(readPluginUsage(s)).toEqual({});
    recordPluginUseIn(s, 'slack', 42);
    expect(JSON.parse(s.get()!)).toEqual({ slack: 42 });
  });
  it('keeps the other plugins when one is used again', () => {
    const s = mem('{"notes":1,"slack":2}');
    recordPluginUseIn(s, 'notes', 9);
    expect(readPluginUsage(s)).toEqual({ notes: 9, slack: 2 });
  });
});
